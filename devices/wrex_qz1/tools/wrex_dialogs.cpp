// wrex_dialogs: opens a dialog of the terminal device library on the desktop,
// so that a person can look at it.
//   wrex_dialogs config --project DIR --node NODE [--save NAME...]
//   wrex_dialogs checklist FILE
//   wrex_dialogs gallery
// DIR is the device folder (device.cfg, hardware/hardware.set); the
// connection comes from section "Connection" of its device.cfg. The names
// after --save are the wanted module types of positions 1, 2, ...
#include "platform/msgbox_qt.h"
#include "platform/profile.h"
#include "selection/ui/gallery.h"
#include "selection/ui/projectlist.h"
#include "selection/ui/readconfigdlg.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage() {
    std::fputs(
        "usage: wrex_dialogs config --project DIR --node NODE [--save NAME...]\n"
        "       wrex_dialogs checklist FILE\n"
        "       wrex_dialogs gallery\n",
        stderr);
    return 2;
}

int Config(int argc, char** argv) {
    sel::CReadConfigDialog dlg;
    sel::ReadConfigParams& p = dlg.m_params;
    int wanted = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--project" && i + 1 < argc) p.deviceFolder = argv[++i];
        else if (a == "--node" && i + 1 < argc) p.node = argv[++i];
        else if (a == "--save") p.saveMode = true;
        else if (p.saveMode && wanted < 64) p.wanted[size_t(wanted++)] = a;
        else return Usage();
    }
    if (p.deviceFolder.empty() || p.node.empty()) return Usage();
    const tdx::ProfileFile cfg(p.deviceFolder + "/device.cfg");
    p.driver = cfg.Read("Connection", "Network").value_or("");
    p.slot = cfg.Read("Connection", "Slot").value_or("");
    p.networkPara = cfg.Read("Connection", "NetworkPara").value_or("");
    const int result = dlg.DoModal();
    std::printf("%d\n", result);
    return result == win::IDOK ? 0 : 1;
}

int CheckList(const char* file) {
    QDialog dlg;
    dlg.setWindowTitle("Dateien nach Sondertelegrammen durchsuchen");
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new sel::CProjektCheckListBox(&dlg, win::LBS_EXTENDEDSEL);
    list->Fill(QString::fromLocal8Bit(file));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    dlg.resize(560, 320);
    if (dlg.exec() != QDialog::Accepted) return 1;
    list->SaveChecks();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string what = argv[1];
    if (what != "config" && what != "checklist" && what != "gallery") return Usage();
    if (what == "checklist" && argc != 3) return Usage();
    QApplication app(argc, argv);
    tdx::QtMessageBoxHandler boxes;
    if (what == "config") return Config(argc, argv);
    if (what == "checklist") return CheckList(argv[2]);
    sel::CGalleryDialog gallery;
    return gallery.DoModal() == win::IDOK ? 0 : 1;
}
