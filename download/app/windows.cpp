#include "windows.h"

#include <QApplication>

#include <platform/msgbox.h>
#include <platform/msgbox_qt.h>
#include <platform/ui/qt_language.h>

#include "download/app.h"
#include "download/machines.h"
#include "download/texts.h"
#include "download/ui/dialogs.h"

namespace dl {

int RunWindows(CDownloadApp& app, int& argc, char** argv, bool validCommandLine) {
    tdx::ui::PrepareQtDates();
    QApplication qapp(argc, argv);
    tdx::ui::UseProgramLanguageInQt();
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
