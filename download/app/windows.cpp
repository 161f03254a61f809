#include "windows.h"

#include <QApplication>

#include <platform/display.h>
#include <platform/msgbox.h>
#include <platform/msgbox_qt.h>
#include <platform/ui/blocked_close.h>
#include <platform/ui/modal_windows.h>
#include <platform/ui/qt_language.h>

#include "download/app.h"
#include "download/machines.h"
#include "download/texts.h"
#include "download/ui/dialogs.h"

namespace dl {

int RunWindows(CDownloadApp& app, int& argc, char** argv, bool validCommandLine) {
    tdx::ui::PrepareQtDates();
    // A display that went after the program's own check: Qt lands on its
    // offscreen platform, and the program runs on the terminal instead.
    tdx::GuiArguments args(argc, argv);
    QApplication qapp(args.Count(), args.Values());
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return kNoWindows;
    tdx::ui::UseProgramLanguageInQt();
    tdx::ui::KeepModalWindowsWithTheProgram();
    tdx::ui::PassCloseOfBlockedWindows();
    tdx::QtMessageBoxHandler boxes;
    if (!validCommandLine) {
        dlui::CCommandLineHelpDialog help(app.s.LanguageCode);
        help.DoModal();
        return 2;
    }
    Client& client = TellmarClient();
    if (!client.Init()) {
        Message(Text(T_LOGIN_FAILED), tdx::MB_ICONSTOP);
        return 1;
    }
    dlui::RunMainDialog(app, client);
    client.DeInit();
    return 0;
}

} // namespace dl
