#include "app/window_run.h"

#include <QApplication>

#include "model/settings.h"
#include "ui/main/export.h"
#include "ui/main/window_frame.h"

namespace vir05 {

int RunWindow(int argc, char** argv, CommandLine& commandLine, const StartupOutcome& startup,
              MemoryAreas& areas, RunLog& log) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("VIR05Win");
    InstallToolkitTranslations(app);
    const std::string separator = SystemDecimalSeparator();
    WindowSession session(areas, commandLine, startup, log, LinkTiming::Default(), separator);
    // Window places go to the same "vir05.ini" as the other settings, wherever that is kept.
    session.KeepPlaces(SettingsPath(session.Locations().settingsDir));
    session.Window().show();
    session.FormShow();
    return QApplication::exec();
}

}  // namespace vir05
