// The configuration write of the window: the PIN check, the question that names what goes out,
// the collect of the controls into the image and the start of the write.
#include <QMessageBox>
#include <cstring>

#include "app/window_session.h"
#include "core/present/untouched.h"
#include "core/present/write_plan.h"
#include "ui/main/binder.h"
#include "ui/main/edit_marks.h"
#include "ui/main/service_actions.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// "\nконтур 2, Поле: было → станет" for each change.
QString ChangesText(const std::vector<ConfigChange>& changes) {
    QString text;
    for (const ConfigChange& c : changes) {
        QString where = c.circuit == 0 ? QString() : QString("контур %1, ").arg(c.circuit);
        text += "\n" + where + Q(c.field) + ": " + Q(c.oldText) + " → " + Q(c.newText);
    }
    return text;
}

}  // namespace

std::unique_ptr<MemoryAreas> WindowSession::CollectedPreview(const ControlState& in) const {
    auto preview = std::make_unique<MemoryAreas>();
    preview->block = areas_.block;
    preview->SelectedCircuit = areas_.SelectedCircuit;
    if (!CollectInto(in, *preview)) return nullptr;
    KeepOnlyEditableBytes(preview->DeviceImage(), areas_.ConfigShadow());
    return preview;
}

std::vector<ConfigChange> WindowSession::UnwrittenChanges() const {
    if (!controllerRead_ && openedFile_.empty()) return {};  // nothing shown to change
    const auto preview = CollectedPreview(ReadControlState(window_->Pages()));
    if (!preview) return {};
    // Against the controller's memory, or the opened file's own configuration.
    const std::uint8_t* reference = controllerRead_ ? controller_.data() : areas_.ConfigShadow();
    return DescribeConfigWrite(preview->DeviceImage(), areas_.ConfigShadow(), reference, false);
}

bool WindowSession::MayReplaceEdits(const QString& question) {
    const auto changes = UnwrittenChanges();
    if (changes.empty()) return true;
    return ConfirmOperation(window_.get(), "Изменения конфигурации не записаны в прибор:" +
                                               ChangesText(changes) + "\n\n" + question);
}

ControlState WindowSession::ControllerControls() const {
    // The controller's memory as the presentation would show it, for the circuit shown.
    auto controller = std::make_unique<MemoryAreas>();
    controller->block = areas_.block;
    controller->SelectedCircuit = areas_.SelectedCircuit;
    if (controllerRead_)
        std::memcpy(controller->DeviceImage(), controller_.data(), kImageSize);
    else
        std::memcpy(controller->DeviceImage(), areas_.ConfigShadow(), kImageSize);
    PresentationState state;
    ControlState out;
    PresentImage(*controller, state, out);
    return out;
}

void WindowSession::RefreshEditMarks() {
    if (!controllerRead_ && openedFile_.empty()) {
        marks_->SetReference({});
        return;
    }
    marks_->SetReference(ControllerControls());
}

bool WindowSession::CollectInto(MemoryAreas& target) const {
    return CollectInto(ReadControlState(window_->Pages()), target);
}

bool WindowSession::CollectInto(const ControlState& in, MemoryAreas& target) const {
    std::array<std::uint8_t, kImageSize> before;
    std::memcpy(before.data(), target.DeviceImage(), kImageSize);
    if (!CollectControls(in, target)) return false;
    if (!shown_controls_.empty()) KeepUntouchedFields(in, shown_controls_, before.data(), target);
    return true;
}

bool WindowSession::WriteClick() {
    if (!CollectInto(areas_)) {
        window_->SetCaption(Q(std::string(kCollectFailedCaption)));
        return false;
    }
    ChSys();
    return true;
}

QString WindowSession::WriteQuestion(bool rewrite, const ControlState& in) const {
    QString text = "Записать конфигурацию в прибор?";
    // What the write will send, collected into a copy first.
    const auto preview = CollectedPreview(in);
    if (!preview) return text;
    if (!controllerRead_) {
        // A restore of the opened file: nothing read from the controller to compare with.
        return text +
               "\n\nКонфигурация прибора не прочитана. Все значения конфигурации в "
               "приборе, в том числе серийный номер, сетевой адрес и скорость обмена, "
               "будут заменены значениями из файла\n" +
               Q(openedFile_);
    }
    const auto changes = DescribeConfigWrite(preview->DeviceImage(), areas_.ConfigShadow(),
                                             controller_.data(), rewrite);
    if (rewrite) text += "\n\nБудут записаны все значения конфигурации.";
    if (changes.empty()) text += "\n\nИзменённых значений нет.";
    if (changes.empty() && !rewrite &&
        !ConfigWriteSpans(preview->DeviceImage(), areas_.ConfigShadow(), false).empty())
        text += " Уже записанные значения будут отправлены ещё раз.";
    if (!changes.empty()) text += "\n\nИзменятся:" + ChangesText(changes);
    return text;
}

void WindowSession::WriteCfgClick(bool rewrite, bool confirm) {
    if (!link_->Parked()) {  // a start while busy only stops the running command
        link_->CancelCommand();
        return;
    }
    // Without a reading of the controller the image is no reference for a write: an all-zero
    // image, or a data file whose values would replace the controller's in every sent span.
    if (!controllerRead_ && (!rewrite || openedFile_.empty())) {
        const QString why = openedFile_.empty()
                                ? "Конфигурация прибора не прочитана: сначала прочитайте прибор."
                                : "Открыт файл, а не память прибора: сначала прочитайте прибор "
                                  "или восстановите всю конфигурацию из файла командой "
                                  "\"Перезаписать конфигурацию\".";
        window_->SetCaption("Ошибка: " + why);
        if (confirm) QMessageBox::warning(window_.get(), "Ошибка", why, QMessageBox::Ok);
        return;
    }
    link_->Request().RewriteAll = rewrite ? 1 : 0;
    const std::string pin = connect_->PinCodeText().toStdString();
    const ControlState shown = ReadControlState(window_->Pages(), {"PinCode"});
    const auto it = shown.find("PinCode");
    const std::string controllerPin = it != shown.end() ? it->second.text : std::string();
    if (!IsServiceCode(pin) && pin != controllerPin) {
        if (confirm)
            QMessageBox::critical(window_.get(), "Ошибка", "Пин-код прибора введен неправильно",
                                  QMessageBox::Ok);
        connect_->show();
        connect_->FocusPinCode();
        return;
    }
    // The controls are read once: the question shows exactly what the write then sends.
    const ControlState in = ReadControlState(window_->Pages());
    // The same question as every other command that sends something: "Отмена" by default.
    if (confirm && !ConfirmOperation(window_.get(), WriteQuestion(rewrite, in))) return;
    if (!CollectInto(in, areas_)) {
        window_->SetCaption(Q(std::string(kCollectFailedCaption)));
        return;
    }
    // Only the engineer's edits go out: what the emulation or another command left in the image
    // is put back as the controller holds it.
    KeepOnlyEditableBytes(areas_.DeviceImage(), areas_.ConfigShadow());
    ChSys();
    writeSpans_ = ConfigWriteSpans(areas_.DeviceImage(), areas_.ConfigShadow(), rewrite);
    std::memcpy(writeImage_.data(), areas_.DeviceImage(), kImageSize);
    StartCommand(LinkCommand::WriteConfig);
    window_->SetCaption(Q("Запись конфигурации " + PortCaption()));
    window_->SetReadPanelVisible(false);
}

}  // namespace vir05
