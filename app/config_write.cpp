// The configuration write of the window: the PIN check, the question that names what goes out,
// the collect of the controls into the image and the start of the write.
#include <QMessageBox>
#include <cstring>

#include "app/window_session.h"
#include "core/present/untouched.h"
#include "ui/main/binder.h"
#include "ui/main/service_actions.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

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
    auto preview = std::make_unique<MemoryAreas>();
    preview->block = areas_.block;
    preview->SelectedCircuit = areas_.SelectedCircuit;
    if (!CollectInto(in, *preview)) return text;
    KeepOnlyEditableBytes(preview->DeviceImage(), areas_.ConfigShadow());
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
    if (!changes.empty()) text += "\n\nИзменятся:";
    for (const ConfigChange& c : changes) {
        QString where = c.circuit == 0 ? QString() : QString("контур %1, ").arg(c.circuit);
        text += "\n" + where + Q(c.field) + ": " + Q(c.oldText) + " → " + Q(c.newText);
    }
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
