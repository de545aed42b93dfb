#include "app/window_session.h"

#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>
#include <QTableView>

#include "core/text_output.h"
#include "model/locations.h"
#include "model/ports.h"
#include "model/safe_file.h"
#include "model/settings.h"
#include "ui/connect/comport.h"
#include "ui/graph/graph.h"
#include "ui/main/about.h"
#include "ui/main/archive_view.h"
#include "ui/main/binder.h"
#include "ui/main/edit_marks.h"
#include "ui/main/emulation.h"
#include "ui/main/export.h"
#include "ui/main/service_actions.h"
#include "ui/main/status_line.h"
#include "ui/main/window_frame.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

WindowSession::WindowSession(MemoryAreas& areas, CommandLine& commandLine,
                             const StartupOutcome& startup, RunLog& log, const LinkTiming& timing,
                             std::string decimalSeparator)
    : areas_(areas),
      commandLine_(commandLine),
      log_(log),
      decimalSeparator_(std::move(decimalSeparator)) {
    window_ = std::make_unique<TFormCfg>();
    marks_ = std::make_unique<EditMarks>(window_->Pages(), this);
    window_->SetCloseGuard([this] {
        return MayReplaceEdits(QStringLiteral("Закрыть программу? Эти изменения будут потеряны."));
    });
    locations_ = ProgramLocations(QCoreApplication::applicationDirPath().toStdString() + "/");
    // An installed program keeps the link's trace with its other files, not wherever the
    // desktop started it.
    UseUserDirectories();
    const std::string trace = locations_.installed ? locations_.dataDir + "test.txt" : "test.txt";
    link_ = std::make_unique<TRWClass>(areas_, timing, trace, SettingsPath(locations_.settingsDir));
    link_->SetShowLinkText([this](const std::string& text) { window_->SetCaption(Q(text)); });
    driver_ = std::make_unique<CommandDriver>(*link_, areas_);
    order_ = std::make_unique<CommandOrder>(*driver_, *link_, OrderHooks(), this);
    status_ = std::make_unique<StatusLine>(window_->statusBar(), [this](const std::string& p) {
        IniFile ini;
        ini.Load(SettingsPath(locations_.settingsDir));
        return ShownDevice(ResolvePortDevice(p, &ini));
    });
    WireDialogs(startup, commandLine);
    WireWindow();
    archive_ = std::make_unique<ArchiveView>(*window_, this);
    WireGraphEditor();
    window_->WireKorrMirror();
    WireServiceAndExport();
    WireEmulation();
    // An installed program writes to the user's data directory from the start, so also the
    // text output of a file named on the command line goes there.
    if (locations_.installed) areas_.ProgramDir = locations_.dataDir;
    if (!startup.caption.empty()) window_->SetCaption(Q(startup.caption));
    StartFromCommandLine(startup);
    UpdateWriteEnabled();
}

WindowSession::~WindowSession() {
    order_->Supersede();
    link_->CancelCommand();
    link_->WaitParked();
}

void WindowSession::WireDialogs(const StartupOutcome& startup, CommandLine& commandLine) {
    connect_ = std::make_unique<TFormConnect>(window_.get());
    connect_->setWindowFlag(Qt::Window);
    AddRussianHints(*connect_);
    // The COM port browser gives the dialog its port list; "?" refreshes and shows it.
    comport_ = std::make_unique<TFormComPort>(window_.get());
    comport_->setWindowFlag(Qt::Window);
    AttachComPortBrowser(*connect_, *comport_);
    connect(connect_.get(), &TFormConnect::portBrowserRequested, this,
            [this] { comport_->ShowBrowser(); });
    // The dialog takes the command line's values only when the command line went as far as its
    // run (an empty -o stops it before): a command, or run options with the window.
    commandLineConnect_ =
        startup.commandLineConnect != 0 || startup.kind == StartupOutcome::StartCommand ? -1 : 0;
    connect_->SetCommandLine(commandLine, commandLineConnect_);
    status_->FollowDialog(connect_.get(), [this] { return connect_->ConnectionValues(); });
    connect(connect_.get(), &TFormConnect::ServiceModeChanged, this, [this](bool on) {
        window_->SetServicePagesVisible(on);
        serviceMode_ = on;
        UpdateWriteEnabled();
    });
}

void WindowSession::WireWindow() {
    TFormCfg* w = window_.get();
    connect(w, &TFormCfg::ReadTekClick, this, [this] { ReadTekClick(true); });
    connect(w, &TFormCfg::ReadCycleClick, this, &WindowSession::ReadCycleClick);
    connect(w, &TFormCfg::ReadArchClick, this, [this] { ReadArchClick(true); });
    connect(w, &TFormCfg::WriteCfgClick, this, [this](bool rewrite) { WriteCfgClick(rewrite); });
    connect(w, &TFormCfg::StopButtonClick, this, &WindowSession::StopButtonClick);
    connect(w, &TFormCfg::ErrCountClick, this, &WindowSession::ErrCountClick);
    connect(w, &TFormCfg::RadioButtonS0Click, this, [this] { SelectCircuit(0); });
    connect(w, &TFormCfg::RadioButtonS1Click, this, [this] { SelectCircuit(1); });
    connect(w, &TFormCfg::OpenClick, this, &WindowSession::OpenClick);
    connect(w, &TFormCfg::SaveClick, this, &WindowSession::SaveClick);
    connect(w, &TFormCfg::DataFileDropped, this,
            [this](const QString& name) { OpenDataFile(name.toStdString()); });
    connect(w, &TFormCfg::NotADataFileDropped, this, [this](const QString& name) {
        status_->NotOpened(QFileInfo(name).fileName(),
                           QStringLiteral("это не файл данных ВИР-05 (*.vi5)"));
    });
    connect(w, &TFormCfg::N2Click, this, [this] {
        connect_->show();
        connect_->raise();
    });
    connect(w, &TFormCfg::FormClose, this, &WindowSession::FormClose);
}

void WindowSession::WireGraphEditor() {
    // The value graph editor: "Просмотр" opens graph 0, "Просмотр графика 1,2" graph 1,
    // "Просмотр графика 3,4" graph 2 of the circuit shown.
    graph_ = std::make_unique<TValueGraph>(areas_, window_.get());
    graph_->setWindowFlag(Qt::Window);
    auto showGraph = [this](int k) {
        graph_->SetGraph(k);
        graph_->ShowItClick();
        graph_->ShowNonModal();
    };
    connect(window_->Circuits(), &PageCircuits::valueGraphRequested, this, showGraph);
    connect(window_->Pumps(), &PagePumps::valueGraphRequested, this, showGraph);
    // While a command runs the image is the command's: the editor applies nothing then.
    connect(order_.get(), &CommandOrder::runningChanged, graph_.get(),
            &TValueGraph::SetCommandRunning);
}

void WindowSession::StartFromCommandLine(const StartupOutcome& startup) {
    // A command the command line asked for with the window shown starts at once, with the
    // command line's connection values.
    if (startup.kind == StartupOutcome::StartCommand) {
        StartCommand(startup.command, CommandLineConnection(commandLine_),
                     commandLine_.archiveSlots);
        window_->SetReadPanelVisible(false);
    }
    if (startup.openedFile) {
        // The file named on the command line was opened, presented and written out there; the
        // window shows it without writing its text output a second time.
        openedFile_ = startup.caption;
        ChSys(false);
    }
}

void WindowSession::FormShow() {
    if (shown_) return;
    shown_ = true;
    // A copy in a folder of its own keeps everything beside the program; an installed one
    // keeps its settings and the files it writes by itself in the user's directories.
    UseUserDirectories();
    areas_.ProgramDir = locations_.dataDir;
    connect_->SetProgramDir(locations_.settingsDir);
    connect_->ButtonCancelClick(nullptr);
    if (commandLineConnect_ != 0) connect_->ModulSet(nullptr);
    // The pages follow the PIN code also when the command line gave the connection.
    connect_->ShowFullClick(nullptr);
    window_->PageControl()->setCurrentIndex(0);
    if (!placesPath_.empty()) RestoreLastPage(*window_->PageControl(), placesPath_);
    if (!Busy()) status_->SetLine(connect_->ConnectionValues());
    const WorkSettings s = LoadWorkSettings(locations_.settingsDir, locations_.dataDir);
    workDir_ = s.workDir;
    nextSerial_ = s.nextSerial;
    ControlState serial;
    serial["NextSerial"].text = nextSerial_;
    ApplyControlState(window_->Pages(), serial);
}

std::string WindowSession::FocusedControl(const ControlState& state) const {
    for (QWidget* w = QApplication::focusWidget(); w && w != window_.get(); w = w->parentWidget()) {
        const std::string name = w->objectName().toStdString();
        if (!name.empty() && state.count(name)) return name;
    }
    return {};
}

void WindowSession::UseUserDirectories() {
    if (!locations_.installed) return;
    // A directory that cannot be made fails later like a full disk.
    MakeDirectories(locations_.settingsDir);
    MakeDirectories(locations_.dataDir);
}

void WindowSession::ChSys(bool writeTextOutput) {
    // During cyclic reading the field the engineer is typing in keeps what is typed.
    Present(writeTextOutput, {}, cycleMode_);
}

void WindowSession::Present(bool writeTextOutput, std::vector<std::string> keep, bool keepFocused) {
    ControlState state;
    PresentImage(areas_, presentation_, state);
    state["NextSerial"].text = nextSerial_;
    if (keepFocused) keep.push_back(FocusedControl(state));
    ControlState presented;
    for (const std::string& name : keep) {
        const auto it = state.find(name);
        if (it == state.end()) continue;
        presented[name] = it->second;
        state.erase(it);
    }
    ApplyControlState(window_->Pages(), state);
    // What the controls show now: a later collect writes only the fields that differ from it.
    shown_controls_ = ReadControlState(window_->Pages());
    for (const auto& [name, value] : presented)
        shown_controls_[name] = value;  // a kept value stays an edit
    RefreshEditMarks();
    archive_->FillEvents(areas_.ArchiveImage());
    archive_->Fill(areas_, areas_.SelectedCircuit, presentation_.snapshot);
    graph_->ShowItClick();  // the editor follows every presentation, shown or not
    if (writeTextOutput && !commandLine_.outputName.empty())
        WriteTextOutputOf(commandLine_.outputName, areas_, log_);
}

void WindowSession::WireServiceAndExport() {
    ServiceQueries queries;
    queries.linkBusy = [this] { return !link_->Parked(); };
    service_ = std::make_unique<ServiceActions>(window_->Service(), areas_.DeviceImage(),
                                                std::move(queries), this);
    connect(service_.get(), &ServiceActions::serviceCommandRequested, this,
            [this](LinkCommand command, bool serialLine) {
                const ConnectionTexts t = connect_->Texts();
                const ConnectionValues line =
                    serialLine ? connect_->ServiceConnectionValues() : connect_->ConnectionValues();
                StartCommand(command, line);
                // Set after the start, which clears it for the commands of the chosen line.
                serialLineNote_ = serialLine && t.transport != Transport::Rs485
                                      ? " (через порт " + t.port + ", RS485)"
                                      : std::string();
            });
    WireServiceToWindow(*service_, *window_, *connect_);
    connect(service_.get(), &ServiceActions::nextSerialChosen, this,
            [this](const std::string& n) { nextSerial_ = n; });

    ExportHooks exportHooks = ViewExportHooks(window_->Archive()->Grid());
    exportHooks.setCaption = [this](const QString& t) { window_->SetCaption(t); };
    exporter_ = std::make_unique<SpreadsheetExport>(window_.get(), std::move(exportHooks),
                                                    decimalSeparator_);
    TFormCfg* w = window_.get();
    connect(w, &TFormCfg::Excel1Click, this, [this](bool hourly) {
        exporter_->SetDirectory(Q(workDir_));
        exporter_->Excel1Click(hourly);
    });
    connect(w, &TFormCfg::HelpClick, this, [this] {
        HelpClick(Q(locations_.helpDir), {}, [this](const QString& t) { window_->SetCaption(t); });
    });
    connect(w, &TFormCfg::AboutMnuClick, this, [this] { AboutMnuClick(window_.get()); });
}

void WindowSession::WireEmulation() {
    EmulationQueries queries;
    queries.image = [this] { return areas_.DeviceImage(); };
    queries.circuit = [this] { return areas_.SelectedCircuit; };
    queries.linkBusy = [this] { return !link_->Parked(); };
    emulation_ = std::make_unique<EmulationPage>(window_->Emulation(), std::move(queries), this);
    connect(emulation_.get(), &EmulationPage::emulatorStepRequested, this, [this] {
        SetCycleMode(false);  // an emulator tick ends cyclic reading
        StartCommand(LinkCommand::EmulatorStep);
        window_->SetCaption(Q("Эмуляция системы " + PortCaption()));
        window_->SetReadPanelVisible(false);
    });
    connect(emulation_.get(), &EmulationPage::readPanelRestoreRequested, this,
            &WindowSession::RestorePanels);
}

void WindowSession::UpdateWriteEnabled() {
    // A changed-values write needs the controller's memory to compare with; a full rewrite may
    // also restore an opened data file. Nothing is written from an image that holds neither.
    const QString notService = QStringLiteral(
        "доступно в сервисном режиме (код доступа в поле «Пин-код» окна «Подключение»)");
    const QString notRead = QStringLiteral("сначала прочитайте прибор (F5)");
    window_->SetWriteEnabled(
        serviceMode_ && controllerRead_, serviceMode_ && (controllerRead_ || !openedFile_.empty()),
        !serviceMode_ ? notService : notRead,
        !serviceMode_ ? notService : notRead + QStringLiteral(" или откройте файл данных"));
}

void WindowSession::SelectCircuit(int circuit) {
    // While a command sends image bytes the image holds still; reads leave it alone.
    const LinkCommand running = link_->Request().StartCommand;
    if (!link_->Parked() && running != LinkCommand::ReadCurrent &&
        running != LinkCommand::ReadArchive) {
        window_->SetCircuit(areas_.SelectedCircuit);
        return;
    }
    WriteClick();
    areas_.SelectedCircuit = circuit;
    window_->SetCircuit(circuit);
    ChSys();
}

void WindowSession::KeepPlaces(const std::string& settingsPath) {
    placesPath_ = settingsPath;
    auto over = [](QWidget* owner) {
        return [owner] { return owner ? owner->frameGeometry() : QRect(); };
    };
    new WindowPlace(window_.get(), "FormCfg", settingsPath);
    new WindowPlace(connect_.get(), "FormConnect", settingsPath, over(window_.get()));
    new WindowPlace(graph_.get(), "ValueGraph", settingsPath, over(window_.get()));
    // The port browser opens beside the connection dialog, not over it.
    new WindowPlace(comport_.get(), "FormComPort", settingsPath, [this] {
        const QRect d = connect_->frameGeometry();
        return QRect(d.right() + 8, d.top(), comport_->width(), comport_->height());
    });
}

void WindowSession::FormClose() {
    if (!placesPath_.empty()) StoreLastPage(*window_->PageControl(), placesPath_);
    SetCycleMode(false);
    // Closing supersedes whatever runs: it is stopped and waited for, and takes nothing over.
    order_->Supersede();
    link_->CancelCommand();
    link_->WaitParked();
}

}  // namespace vir05
