// A host process for the library's UI entry: it starts without an application
// object, calls the entry as an export of the library does and prints what it
// saw, one "key=value" per line.
//   wrex_ui_host own|thread|box|core
#include "ui_entry.h"

#include "platform/msgbox.h"
#include "selection/context.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

void Print(const char* key, const std::optional<int>& result) {
    if (result) std::printf("%s=%d\n", key, *result);
    else std::printf("%s=cancelled\n", key);
}

// A modal dialog that ends itself with 7 once its loop runs; it notes what it
// found around it.
int Dialog() {
    std::printf("app=%d\n", qobject_cast<QApplication*>(QCoreApplication::instance()) ? 1 : 0);
    std::printf("caption=%s\n", sel::CurrentLibrary().messageCaption.c_str());
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.done(7); });
    return dialog.exec();
}

// A message box inside the dialog's call: which kind of box shows it.
int DialogWithBox() {
    bool qtBox = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            qtBox = true;
            box->button(QMessageBox::No)->click();
        }
    });
    const int answer = tdx::MessageBox("Konfiguration speichern?", "Wrex_QZ1", tdx::MB_YESNO);
    std::printf("qtbox=%d\n", qtBox ? 1 : 0);
    return answer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    if (mode == "own") {
        Print("first", wrex::RunLibraryDialog("test dialog", Dialog));
        Print("second", wrex::RunLibraryDialog("test dialog", Dialog));
    } else if (mode == "thread") {
        std::optional<int> result;
        std::thread([&] { result = wrex::RunLibraryDialog("test dialog", Dialog); }).join();
        Print("result", result);
    } else if (mode == "box") {
        Print("result", wrex::RunLibraryDialog("test dialog", DialogWithBox));
        std::printf("handler=%d\n", tdx::CurrentMessageBoxHandler() ? 1 : 0);
    } else if (mode == "core") {
        int n = 1;
        char name[] = "wrex_ui_host";
        char* args[] = {name, nullptr};
        QCoreApplication app(n, args);
        Print("result", wrex::RunLibraryDialog("test dialog", Dialog));
    } else {
        return 2;
    }
    std::printf("after=%d\n", QCoreApplication::instance() && mode != "core" ? 1 : 0);
    std::printf("alive=1\n");
    return 0;
}
