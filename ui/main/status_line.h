// The status bar under the pages: which line is used, what runs now and for how long, and what
// the values shown are (read when, opened from which file, or nothing yet).
//
// The window's caption stays the status line the program has always had; this bar says the
// same in more words and keeps saying it after the caption has moved on. StatusText holds the
// texts as plain data, StatusLine shows them in a QStatusBar.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "core/protocol/commands.h"
#include "ui/connect/connection.h"

class QLabel;
class QResizeEvent;
class QShowEvent;
class QStatusBar;

namespace vir05 {

// "TCP 127.0.0.1:10001, адрес 1", "COM3 (/dev/ttyUSB0) 9600 бод, адрес 1",
// "модем 5551234 через COM1 (/dev/ttyS0) 9600 бод, адрес 1". `device` is the device the port
// text names here (empty: not shown).
QString LineText(const ConnectionValues& line, const std::string& device);
// Seconds with one decimal and a decimal comma: "1,1 с", "0,0 с", "125,4 с".
QString SecondsText(double seconds);
// What a command does, as the bar says it while it runs: "Чтение текущих значений", ...
QString CommandText(LinkCommand command);

class StatusText {
  public:
    // The texts of the three fields.
    QString Line() const { return line_; }
    // A failure names the line it happened on when the line field has moved on to another.
    QString Activity() const;
    QString Data() const { return data_; }
    // The values shown are those of an earlier read than the last one tried.
    bool Stale() const { return stale_; }

    void SetLine(const QString& line) { line_ = line; }
    void Started(LinkCommand command);
    void Running(double seconds);
    // `status` as the link reports it; `tookOverRead` when the command brought new values;
    // `errorText` the link's text of a failure; `retries` the failed exchanges it took;
    // `stopped` what a read stopped by the user kept ("прочитано 1 из 4 блоков").
    void Finished(LinkStatus status, double seconds, bool tookOverRead, const QString& now,
                  const QString& errorText = QString(), int retries = 0,
                  const QString& stopped = QString());
    void Opened(const QString& file);
    // A file that was not opened, and why; the values shown stay as they were.
    void NotOpened(const QString& file, const QString& why);
    // The values shown were saved as `path`.
    void Saved(const QString& path);

  private:
    QString line_;
    QString activity_ = QStringLiteral("Готов");
    QString data_ = QStringLiteral(
        "Нет данных: выберите линию в «Подключение» и нажмите «Прочитать текущие» (F5)");
    QString shownSince_;  // what the values shown are, once there are any
    QString failedOn_;    // the line of the failure the activity tells
    bool stale_ = false;
    LinkCommand command_ = LinkCommand::None;
};

// The fields of the bar in the room it has: in one row when they fit, otherwise what the values
// are in a row of its own under the line and what runs, so that neither cuts the other off; a
// text longer than its row wraps. Their tooltips hold them too.
class StatusFields : public QWidget {
  public:
    explicit StatusFields(QWidget* parent = nullptr);
    void SetFields(QLabel* line, QLabel* activity, QLabel* data);
    // Places the fields anew after a text or the width changed.
    void Arrange();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static constexpr int kGap = 12;
    // The fields' places at `width`, applied when `apply`; returns the height they take.
    int Place(int width, bool apply) const;

    QLabel* line_ = nullptr;
    QLabel* activity_ = nullptr;
    QLabel* data_ = nullptr;
    int height_ = 0;
};

class StatusLine : public QObject {
    Q_OBJECT

  public:
    // Adds its fields to `bar`; `device` finds the device of a port text.
    StatusLine(QStatusBar* bar, std::function<std::string(const std::string&)> device,
               QObject* parent = nullptr);

    void SetLine(const ConnectionValues& line);
    void Started(LinkCommand command, const ConnectionValues& line);
    // Called by the command cycle's tick: the elapsed time, shown in tenths of a second.
    void Tick();
    void Finished(LinkStatus status, double seconds, bool tookOverRead, const QString& errorText,
                  int retries = 0, const QString& stopped = QString());
    void Opened(const QString& file);
    void NotOpened(const QString& file, const QString& why);
    void Saved(const QString& path);
    // The line is shown anew whenever `dialog` closes, as `values` gives it then.
    void FollowDialog(QWidget* dialog, std::function<ConnectionValues()> values);

    const StatusText& Text() const { return text_; }
    QLabel* LineLabel() const { return line_; }
    QLabel* ActivityLabel() const { return activity_; }
    QLabel* DataLabel() const { return data_; }
    StatusFields* Fields() const { return fields_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Show();

    std::function<std::string(const std::string&)> device_;
    QWidget* dialog_ = nullptr;
    std::function<ConnectionValues()> dialogValues_;
    StatusText text_;
    StatusFields* fields_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* activity_ = nullptr;
    QLabel* data_ = nullptr;
    QElapsedTimer running_;
    int shownTenths_ = -1;
};

}  // namespace vir05
