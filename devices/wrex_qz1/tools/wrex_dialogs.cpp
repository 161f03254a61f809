// wrex_dialogs: opens a dialog of the terminal device library on the desktop,
// so that a person can look at it.
//   wrex_dialogs config --project DIR --node NODE [--save NAME...]
//   wrex_dialogs checklist FILE
//   wrex_dialogs gallery
//   wrex_dialogs device [--node NODE] [--para "map;project;ip"]
//   wrex_dialogs select [--preset ADDRESS] [--number N] [--para "map;project"] [--node NODE]
//   wrex_dialogs multiselect [--para "map;project"] [--node NODE]
//   wrex_dialogs hardware --project DIR [--node NODE]
//   wrex_dialogs selfdefined [--project DIR] [--multi]
//   wrex_dialogs global [--project DIR] [--multi]
// NODE is the terminal's node as a project names it ("N3"), the same in
// every dialog that reads from the terminal; select and multiselect pass it
// as the caller's text (--caller TEXT: any other text). DIR is the device
// folder (device.cfg, hardware/hardware.set); the connection comes from
// section "Connection" of its device.cfg. The names
// after --save are the wanted module types of positions 1, 2, ...
// "device" calls the library's Device_SelectDevice as an outside caller does
// (the plug-in from <install>/DEVICE) and prints the node and the parameter.
// select and multiselect call the selection exports in the same way, without
// an application object of their own, and print what came back.
// "hardware" opens the graphical input/output page on a host sheet over the
// project folder DIR, with the node as the sheet keeps it, and prints the result.
#include "devcommon/devlib.h"
#include "platform/gui_check.h"
#include "platform/msgbox_qt.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/ui/modal_windows.h"
#include "platform/ui/qt_language.h"
#include "selection/datapoints.h"
#include "selection/ui/gallery.h"
#include "selection/ui/globalpage.h"
#include "selection/ui/hardwarepage.h"
#include "selection/ui/usertypespage.h"
#include "selection/ui/hostsheet.h"
#include "selection/ui/projectlist.h"
#include "selection/ui/readconfigdlg.h"
#include "tellmar/device_api.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

const char kUsage[] =
    "usage: wrex_dialogs config --project DIR --node NODE [--save NAME...]\n"
    "       wrex_dialogs checklist FILE\n"
    "       wrex_dialogs gallery\n"
    "       wrex_dialogs device [--node NODE] [--para \"map;project;ip\"]\n"
    "       wrex_dialogs select [--preset ADDRESS] [--number N] [--para \"map;project\"] [--node NODE]\n"
    "       wrex_dialogs multiselect [--para \"map;project\"] [--node NODE]\n"
    "       wrex_dialogs hardware --project DIR [--node NODE]\n"
    "       wrex_dialogs selfdefined [--project DIR] [--multi]\n"
    "       wrex_dialogs global [--project DIR] [--multi]\n"
    "Opens a dialog of the terminal device library and prints what was chosen.\n"
    "NODE is the terminal's node as the project names it, e.g. N3 (the same in every dialog that\n"
    "reads from the terminal; select and multiselect also take --caller TEXT, the caller's text);\n"
    "DIR is the terminal's project folder (device.cfg, hardware/hardware.set).\n"
    "Beispiel:\n"
    "  wrex_dialogs multiselect\n";

int Usage() {
    std::fputs(kUsage, stderr);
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

// Prints the files ticked on OK, one a line.
int CheckList(const char* file) {
    QStringList checked;
    if (sel::RunProjectCheckList(QString::fromLocal8Bit(file), nullptr, &checked) != win::IDOK) return 1;
    for (const QString& f : checked) std::printf("%s\n", f.toLocal8Bit().constData());
    return 0;
}

int Device(int argc, char** argv) {
    char node[20] = "", para[256] = "";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--node" && i + 1 < argc) std::snprintf(node, sizeof node, "%s", argv[++i]);
        else if (a == "--para" && i + 1 < argc) std::snprintf(para, sizeof para, "%s", argv[++i]);
        else return Usage();
    }
    const auto file = tdx::FindPluginFile(tdx::DeviceDir(), "wrex_QZ1");
    void* lib = file ? dlopen(file->c_str(), RTLD_NOW) : nullptr;
    auto* select = lib ? reinterpret_cast<PFN_Device_SelectDevice>(dlsym(lib, "Device_SelectDevice")) : nullptr;
    if (!select) {
        std::fprintf(stderr, "wrex_dialogs: no Device_SelectDevice in %s\n", tdx::DeviceDir().c_str());
        return 1;
    }
    const int result = select(nullptr, 0, node, int(sizeof node), para, int(sizeof para));
    std::printf("%d\nnode %s\ndevice parameter %s\n", result, node, para);
    return result == 1 ? 0 : 1;
}

int Hardware(int argc, char** argv) {
    sel::CPageEinAusGrafik page;
    sel::HostSheet sheet;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--project" && i + 1 < argc) sheet.projectFolder = argv[++i];
        else if (a == "--node" && i + 1 < argc) sheet.callerText = argv[++i];
        else return Usage();
    }
    if (sheet.projectFolder.empty()) return Usage();
    sheet.AddPage(&page);
    const int result = sheet.DoModal();
    char text[256];
    int value = 0;
    std::printf("%d\n", result);
    while (sheet.ResultList().PopFront(text, sizeof text, &value)) std::printf("%s\t%d\n", text, value);
    return result == win::IDOK ? 0 : 1;
}

// The self-defined or the global data point page on a host sheet over the
// project's datpkt.set (the install tree's without a project); prints the
// chosen addresses.
int DataPointPage(int argc, char** argv, bool global) {
    sel::HostSheet sheet;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--project" && i + 1 < argc) sheet.projectFolder = argv[++i];
        else if (a == "--multi") sheet.multi = true;
        else return Usage();
    }
    const std::string install = devcommon::InstallPath();
    sheet.datpktSetPath = sel::DatpktSetPath(install, sheet.projectFolder);
    sheet.deviceSettingsFile = sel::DeviceSettingsFile(install, "wrex_QZ1");
    if (global) sheet.AddPage(new wrex::CPageGlobalSingle(sheet.multi));
    else sheet.AddPage(new sel::CPageUserTypenSingle(sheet.multi));
    const int result = sheet.DoModal();
    char text[256];
    int value = 0;
    std::printf("%d\n", result);
    while (sheet.ResultList().PopFront(text, sizeof text, &value)) std::printf("%s\t%d\n", text, value);
    return result == win::IDOK ? 0 : 1;
}

// The selection exports through dlopen, as any caller of the library.
int Select(int argc, char** argv, bool multi) {
    std::string preset, para, caller = "wrex_dialogs";
    int number = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--preset" && i + 1 < argc && !multi) preset = argv[++i];
        else if (a == "--number" && i + 1 < argc && !multi) number = std::atoi(argv[++i]);
        else if (a == "--para" && i + 1 < argc) para = argv[++i];
        else if ((a == "--caller" || a == "--node") && i + 1 < argc) caller = argv[++i];
        else return Usage();
    }
    const auto file = tdx::FindPluginFile(tdx::DeviceDir(), "wrex_QZ1");
    void* lib = file ? dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib) {
        std::fprintf(stderr, "wrex_dialogs: cannot load wrex_QZ1 from %s\n", tdx::DeviceDir().c_str());
        return 1;
    }
    int result = 0;
    if (multi) {
        auto fn =
            reinterpret_cast<PFN_Device_WindowMultiSelectDataPoint>(dlsym(lib, "Device_WindowMultiSelectDataPoint"));
        S_SELECTEDDATAPOINT* records = nullptr;
        int count = 0;
        result = fn ? fn(1, caller.c_str(), para.c_str(), &records, &count) : 0;
        std::printf("answer %d\ncount %d\n", result, count);
        for (int i = 0; i < count; ++i) {
            std::printf("%s\t%d\n", records[i].Text, int(records[i].Value));
            std::free(records[i].Text);
        }
        std::free(records);
    } else {
        auto fn = reinterpret_cast<PFN_Device_WindowSelectDataPoint>(dlsym(lib, "Device_WindowSelectDataPoint"));
        char address[256] = {};
        std::snprintf(address, sizeof address, "%s", preset.c_str());
        result = fn ? fn(0, 0, caller.c_str(), address, int(sizeof address), &number, para.c_str()) : 2;
        std::printf("answer %d\naddress %s\nnumber %d\n", result, address, number);
    }
    dlclose(lib);
    return result == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string what = argv[1];
    if (argc == 2 && (what == "--help" || what == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (what != "config" && what != "checklist" && what != "gallery" && what != "device" && what != "hardware" &&
        what != "selfdefined" && what != "global" && what != "select" && what != "multiselect") {
        std::fprintf(stderr, "wrex_dialogs: unknown dialog '%s'\n", what.c_str());
        return Usage();
    }
    if (what == "checklist" && argc != 3) return Usage();
    if (!tdx::CheckGuiPlatform("wrex_dialogs")) return 1;
    // No application object here: the library makes its own, as for any caller.
    if (what == "select" || what == "multiselect") return Select(argc, argv, what == "multiselect");
    tdx::ui::PrepareQtDates();
    QApplication app(argc, argv);
    tdx::ui::UseProgramLanguageInQt();
    tdx::ui::KeepModalWindowsWithTheProgram();
    tdx::QtMessageBoxHandler boxes;
    if (what == "config") return Config(argc, argv);
    if (what == "checklist") return CheckList(argv[2]);
    if (what == "device") return Device(argc, argv);
    if (what == "hardware") return Hardware(argc, argv);
    if (what == "selfdefined" || what == "global") return DataPointPage(argc, argv, what == "global");
    sel::CGalleryDialog gallery;
    return gallery.DoModal() == win::IDOK ? 0 : 1;
}
