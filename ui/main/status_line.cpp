#include "ui/main/status_line.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTime>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/protocol/commands.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString DeviceSuffix(const std::string& port, const std::string& device) {
    if (device.empty() || device == port) return {};
    return " (" + Q(device) + ")";
}

}  // namespace

StatusFields::StatusFields(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatusFields::SetFields(QLabel* line, QLabel* activity, QLabel* data) {
    line_ = line;
    activity_ = activity;
    data_ = data;
    // What does not fit beside the others wraps at its blanks.
    activity_->setWordWrap(true);
    data_->setWordWrap(true);
    Arrange();
}

QSize StatusFields::sizeHint() const {
    return QSize(width(), height_);
}

QSize StatusFields::minimumSizeHint() const {
    return QSize(0, height_);
}

void StatusFields::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

void StatusFields::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Arrange();
}

int StatusFields::Place(int width, bool apply) const {
    if (!line_ || !activity_ || !data_) return 0;
    auto natural = [](const QLabel* l) {
        l->ensurePolished();
        const QMargins m = l->contentsMargins();
        return l->fontMetrics().horizontalAdvance(l->text()) + m.left() + m.right() +
               2 * l->margin() + 2;
    };
    const int row = std::max({line_->fontMetrics().height(), activity_->fontMetrics().height(),
                              data_->fontMetrics().height()});
    const int lw = std::min(natural(line_), width);
    const int aw = natural(activity_);
    const int dw = natural(data_);
    std::array<QRect, 3> at;
    int height = row;
    // Until the bar is shown its width is no measure: a row, as every text then fits.
    if (!isVisible() || lw + kGap + aw + kGap + dw <= width) {
        // One row: the line, what runs, and at the right end what the values are.
        at = {QRect(0, 0, lw, row), QRect(lw + kGap, 0, width - lw - dw - 2 * kGap, row),
              QRect(width - dw, 0, dw, row)};
    } else {
        // The values' field in a row of its own under the others, each in full.
        const int ax = lw + kGap;
        const int awidth = std::max(1, width - ax);
        const int ah = std::max(row, activity_->heightForWidth(awidth));
        const int dh = std::max(row, data_->heightForWidth(std::max(1, width)));
        at = {QRect(0, 0, lw, row), QRect(ax, 0, awidth, ah), QRect(0, ah, width, dh)};
        height = ah + dh;
    }
    if (apply) {
        line_->setGeometry(at[0]);
        activity_->setGeometry(at[1]);
        data_->setGeometry(at[2]);
    }
    return height;
}

void StatusFields::Arrange() {
    const int needed = Place(width(), true);
    if (needed == height_) return;
    height_ = needed;
    setFixedHeight(height_);
    updateGeometry();
}

QString LineText(const ConnectionValues& line, const std::string& device) {
    const QString address = QStringLiteral(", адрес %1").arg(line.netAddr);
    if (line.IsTcp())
        return QStringLiteral("TCP %1:%2").arg(Q(line.host)).arg(line.tcpPort) + address;
    const QString serial = Q(line.port) + DeviceSuffix(line.port, device) +
                           QStringLiteral(" %1 бод").arg(line.baudRate);
    if (!line.phone.empty()) return "модем " + Q(line.phone) + " через " + serial + address;
    return serial + address;
}

QString SecondsText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return QString::number(seconds, 'f', 1).replace('.', ',') + QStringLiteral(" с");
}

QString CommandText(LinkCommand command) {
    switch (command) {
        case LinkCommand::ReadCurrent:
            return QStringLiteral("Чтение текущих значений");
        case LinkCommand::ReadArchive:
            return QStringLiteral("Чтение архива");
        case LinkCommand::WriteConfig:
            return QStringLiteral("Запись конфигурации");
        case LinkCommand::SetClock:
            return QStringLiteral("Установка часов прибора");
        case LinkCommand::WriteSerial:
            return QStringLiteral("Запись серийного номера");
        case LinkCommand::EmulatorStep:
            return QStringLiteral("Эмуляция: обмен с прибором");
        default:
            return QStringLiteral("Сервисная команда");
    }
}

QString StatusText::Activity() const {
    if (failedOn_.isEmpty() || failedOn_ == line_) return activity_;
    const QString what = CommandText(command_);
    return what + " (" + failedOn_ + ")" + activity_.mid(what.size());
}

void StatusText::Started(LinkCommand command) {
    command_ = command;
    failedOn_.clear();
    activity_ = CommandText(command) + QStringLiteral("…");
    // The hint where to begin has been followed: no values yet, and what is being done.
    if (shownSince_.isEmpty() && !stale_)
        data_ = QStringLiteral("Нет данных: ") + CommandText(command).toLower() +
                QStringLiteral(" ещё не закончено");
}

void StatusText::Running(double seconds) {
    activity_ = CommandText(command_) + QStringLiteral("… ") + SecondsText(seconds);
}

void StatusText::Finished(LinkStatus status, double seconds, bool tookOverRead, const QString& now,
                          const QString& errorText, int retries, const QString& stopped) {
    const QString retried = retries > 0 ? QStringLiteral(", повторов %1").arg(retries) : QString();
    if (shownSince_.isEmpty() && data_.contains(QStringLiteral("ещё не закончено")))
        data_ = QStringLiteral("Нет данных: значения ещё не прочитаны");
    if (status == LinkStatus::Success) {
        activity_ = stopped.isEmpty()
                        ? CommandText(command_) + QStringLiteral(": выполнено за ") +
                              SecondsText(seconds) + retried
                        : CommandText(command_) + QStringLiteral(": остановлено через ") +
                              SecondsText(seconds) + QStringLiteral(", ") + stopped;
        if (tookOverRead) {
            shownSince_ = QStringLiteral("прочитаны в ") + now;
            // A stopped archive read brought the controller's memory and a part of its archive.
            data_ =
                QStringLiteral("Значения прочитаны в ") + now +
                (stopped.isEmpty() ? QString() : QStringLiteral(", архив прочитан не полностью"));
            stale_ = false;
        }
        return;
    }
    activity_ = status == LinkStatus::Cancelled
                    ? CommandText(command_) + QStringLiteral(": остановлено")
                    : CommandText(command_) + QStringLiteral(": ошибка после ") +
                          SecondsText(seconds) + retried;
    // A failure names the line and the address it went to: the line field beside it, and the
    // activity itself once the line field has moved on.
    if (status != LinkStatus::Cancelled) failedOn_ = line_;
    if (status != LinkStatus::Cancelled && !errorText.isEmpty())
        activity_ += QStringLiteral(" — ") + errorText;
    // Only a read changes what the values are; a stopped or failed write leaves them as they were.
    if (command_ != LinkCommand::ReadCurrent && command_ != LinkCommand::ReadArchive) return;
    if (shownSince_.isEmpty()) return;
    stale_ = true;
    data_ = QStringLiteral("Показаны значения последнего успешного чтения: ") + shownSince_;
}

void StatusText::Opened(const QString& file) {
    failedOn_.clear();
    shownSince_ = QStringLiteral("из файла ") + file;
    data_ = QStringLiteral("Показаны значения из файла ") + file;
    stale_ = false;
}

void StatusText::NotOpened(const QString& file, const QString& why) {
    failedOn_.clear();
    activity_ = QStringLiteral("Файл не открыт: ") + file + QStringLiteral(" — ") + why;
}

void StatusText::Saved(const QString& path) {
    failedOn_.clear();
    activity_ = QStringLiteral("Сохранено в ") + path;
}

StatusLine::StatusLine(QStatusBar* bar, std::function<std::string(const std::string&)> device,
                       QObject* parent)
    : QObject(parent), device_(std::move(device)) {
    fields_ = new StatusFields(bar);
    fields_->setObjectName("StatusFields");
    line_ = new QLabel(fields_);
    line_->setObjectName("StatusLine");
    line_->setToolTip(QStringLiteral("Линия связи с прибором (меню «Подключение»)"));
    activity_ = new QLabel(fields_);
    activity_->setObjectName("StatusActivity");
    activity_->setToolTip(QStringLiteral("Что выполняется сейчас и сколько это длится"));
    data_ = new QLabel(fields_);
    data_->setObjectName("StatusData");
    data_->setToolTip(QStringLiteral("Откуда взяты показанные значения"));
    fields_->SetFields(line_, activity_, data_);
    if (bar) bar->addWidget(fields_, 1);
    Show();
}

void StatusLine::SetLine(const ConnectionValues& line) {
    text_.SetLine(LineText(line, line.IsTcp() || !device_ ? std::string() : device_(line.port)));
    Show();
}

void StatusLine::Started(LinkCommand command, const ConnectionValues& line) {
    SetLine(line);
    text_.Started(command);
    running_.start();
    shownTenths_ = 0;
    Show();
}

void StatusLine::Tick() {
    if (!running_.isValid()) return;
    const int tenths = int(running_.elapsed() / 100);
    if (tenths == shownTenths_) return;
    shownTenths_ = tenths;
    text_.Running(tenths / 10.0);
    Show();
}

void StatusLine::Finished(LinkStatus status, double seconds, bool tookOverRead,
                          const QString& errorText, int retries, const QString& stopped) {
    running_.invalidate();
    text_.Finished(status, seconds, tookOverRead, QTime::currentTime().toString("HH:mm:ss"),
                   errorText, retries, stopped);
    Show();
}

void StatusLine::Opened(const QString& file) {
    text_.Opened(file);
    Show();
}

void StatusLine::NotOpened(const QString& file, const QString& why) {
    text_.NotOpened(file, why);
    Show();
}

void StatusLine::Saved(const QString& path) {
    text_.Saved(path);
    Show();
}

void StatusLine::FollowDialog(QWidget* dialog, std::function<ConnectionValues()> values) {
    dialog_ = dialog;
    dialogValues_ = std::move(values);
    if (dialog_) dialog_->installEventFilter(this);
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_ && event->type() == QEvent::Hide && dialogValues_)
        SetLine(dialogValues_());
    return QObject::eventFilter(watched, event);
}

void StatusLine::Show() {
    line_->setText(text_.Line());
    activity_->setText(text_.Activity());
    data_->setText(text_.Data());
    // A narrow window cuts the fields; their tooltips hold them in full.
    line_->setToolTip(QStringLiteral("Линия связи с прибором (меню «Подключение»): ") +
                      text_.Line());
    activity_->setToolTip(text_.Activity());
    data_->setToolTip(text_.Data());
    // Old values must not pass for new ones: the field stands out while they are shown.
    QFont font = data_->font();
    font.setBold(text_.Stale());
    data_->setFont(font);
    data_->setStyleSheet(text_.Stale() ? QStringLiteral("QLabel { color: #a00000; }") : QString());
    fields_->Arrange();
}

}  // namespace vir05
