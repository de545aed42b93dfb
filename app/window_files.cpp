// The data files of the window: opening (from the menu, a drop or the command line) and saving.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/window_session.h"
#include "core/completion.h"
#include "model/bytes.h"
#include "model/datafile.h"
#include "model/settings.h"
#include "ui/main/status_line.h"
#include "ui/main/window_frame.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A file name as the engineer's system writes it (backslashes on Windows).
QString Shown(const std::string& name) {
    return QDir::toNativeSeparators(Q(name));
}

std::string DirectoryOf(const std::string& file) {
    std::string dir = QFileInfo(Q(file)).absolutePath().toStdString();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

void WindowSession::OpenDataFile(const std::string& given) {
    const std::string name = StripShellQuotes(given);
    // The file's values replace the engineer's unwritten edits only when the engineer says so.
    if (!MayReplaceEdits(QStringLiteral("Открыть файл %1? Значения из файла заменят эти "
                                        "изменения.")
                             .arg(QFileInfo(Q(name)).fileName()))) {
        status_->NotOpened(QFileInfo(Q(name)).fileName(),
                           QStringLiteral("изменения конфигурации не записаны"));
        return;
    }
    // The file supersedes whatever runs: stopped, and never taken over in its place.
    SetCycleMode(false);
    if (order_->Supersede()) {
        RestorePanels();
        status_->Finished(LinkStatus::Cancelled, link_->Request().DurationDays() * 86400.0, false,
                          QString());
    }
    const OpenStage stage = LoadDataFile(name, areas_);
    if (stage == OpenStage::None || stage == OpenStage::ReadArchive) {
        // The image now holds the file (or, when its archive could not be read, its image), not
        // the controller's memory; only a file that opened whole may be restored.
        controllerRead_ = false;
        openedFile_ = stage == OpenStage::None ? name : std::string();
        UpdateWriteEnabled();
    }
    if (stage != OpenStage::None) {
        window_->SetCaption(Shown(name) + Q(std::string(" ошибка ") + OpenStageText(stage)));
        status_->NotOpened(QFileInfo(Q(name)).fileName(),
                           Q(std::string("ошибка ") + OpenStageText(stage)));
        return;
    }
    ChSys();
    window_->SetCaption(Shown(name));
    status_->Opened(QFileInfo(Q(name)).fileName());
}

void WindowSession::StoreWorkDir(const std::string& chosenFile) {
    workDir_ = DirectoryOf(chosenFile);
    StoreSetting(locations_.settingsDir, "WorkDir", workDir_);
}

void WindowSession::OpenClick() {
    QFileDialog dialog(window_.get(), "Открыть файл", Q(workDir_),
                       "Файлы данных ВИР-05 *.vi5 (*.vi5);;Все файлы: *.* (*)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    UseRussianFileTypes(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString name = dialog.selectedFiles().front();
    OpenDataFile(name.toStdString());
    StoreWorkDir(name.toStdString());
}

void WindowSession::SaveClick() {
    QFileDialog dialog(window_.get(), "Сохранить", Q(workDir_),
                       "Файлы данных ВИР-05 *.vi5 (*.vi5)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("vi5");
    UseRussianFileTypes(dialog);
    // The reading's own name, as the archive read names its file.
    dialog.selectFile(QString::number(I32(areas_.DeviceImage(), addr::DevNumber)) + ".vi5");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string name = dialog.selectedFiles().front().toStdString();
    // A failed save is said, and never leaves a damaged file in place of a good one.
    if (!SaveDataFile(name, areas_))
        window_->SetCaption(Q(FileNotWrittenCaption(Shown(name).toStdString())));
    else
        status_->Saved(Shown(name));
    StoreWorkDir(name);
}

}  // namespace vir05
