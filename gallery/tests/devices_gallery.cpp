// The device libraries' windows: the device dialogs through the client
// library, the data point sheets of both libraries (single through the
// client library, multi through the export an outside program calls) with
// every page, and the dialogs their pages open: the marker definition, the
// data point information, the module configuration, the source files' check
// list and the search result.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <classlib/ui/wkit.h>
#include <fake_client_calls.h>
#include <selection/ui/hardwarepage.h>
#include <selection/ui/projectlist.h>
#include <selection/ui/readconfigdlg.h>
#include <tellmar/device_api.h>

#include "gallery.h"

using gallery::Open;
using gallery::OpenFrom;
using gallery::Sheet;
using gallery::Shoot;
using gallery::ShootSheet;

namespace {

namespace fs = std::filesystem;

// Chooses the item `text` of the menu that is open, by keys.
void ChooseFromMenu(const QString& text) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
        ADD_FAILURE() << "no menu open";
        return;
    }
    for (QAction* a : menu->actions())
        if (a->text() == text) menu->setActiveAction(a);
    EXPECT_EQ(menu->activeAction() ? menu->activeAction()->text() : QString(), text);
    QTest::keyClick(menu, Qt::Key_Return);
}

// The control `id` on the page the sheet shows.
QWidget* Shown(const Sheet& s, int id) {
    for (QWidget* w : s.w->findChildren<QWidget*>(QString("id%1").arg(id)))
        if (w->isVisible()) return w;
    return nullptr;
}

class DeviceWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gallery::InstallRoot();
        // The RAM page needs a map of the ".M66" form.
        std::error_code ec;
        fs::copy_file(gallery::Project("Demo/DEV01") + "/demo.map", gallery::Project("Demo/DEV01") + "/demo.m66",
                      fs::copy_options::overwrite_existing, ec);
    }
    static std::string KraxPara() {
        return gallery::Project("Demo/DEV02") + "/can_krax.map;" + gallery::Project("Demo/DEV02");
    }
    static std::string WrexPara() {
        return gallery::Project("Demo/DEV01") + "/demo.m66;" + gallery::Project("Demo/DEV01");
    }
    static int SelectDataPoint(const char* lib, const char* node, const std::string& para, const char* preset = "") {
        char address[50] = "", unit[32] = "";
        snprintf(address, sizeof address, "%s", preset);
        uint32_t dataType = 0, count = 0;
        uint16_t access = 0;
        DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, defaultValue{};
        return Tellmar_SelectDataPoint(nullptr, 0, "", "", lib, node, para.c_str(), address, int32_t(sizeof address),
                                       &dataType, &access, &count, &sigMin, &sigMax, &varMin, &varMax, unit,
                                       int32_t(sizeof unit), &defaultValue);
    }
    // The multi selection as an outside program calls it, from the plug-in the client library loads.
    static int MultiSelect(const char* lib, const std::string& para) {
        const std::string file = gallery::InstallRoot() + "/DEVICE/" + lib + ".so";
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        if (!handle) return 0;
        auto multi =
            reinterpret_cast<PFN_Device_WindowMultiSelectDataPoint>(dlsym(handle, "Device_WindowMultiSelectDataPoint"));
        EXPECT_NE(multi, nullptr);
        S_SELECTEDDATAPOINT* list = nullptr;
        int count = 0;
        const int r = multi ? multi(0, "M3", para.c_str(), &list, &count) : 0;
        return r;
    }
    // What the pages open: shot as `name`_<what>.
    static void PageDialogs(const Sheet& s, const QString& name) {
        // The information on a chosen catalogue entry, beside the sheet.
        if (QWidget* info = Shown(s, 1025); info && Shown(s, 1006)) {
            auto* list = qobject_cast<QListWidget*>(Shown(s, 1006));
            if (list && list->count() > 0 && !s.w->property("galleryInfo").toBool()) {
                s.w->setProperty("galleryInfo", true);
                list->setCurrentRow(0);
                list->item(0)->setSelected(true);
                sheet_robot::Flush();
                if (info->isEnabled()) {
                    s.Click(info);
                    QWidget* shown = nullptr;
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (top->isVisible() && top != s.w && top->parentWidget() &&
                            top->parentWidget()->window() == s.w)
                            shown = top;
                    EXPECT_NE(shown, nullptr) << name.toStdString() << ": no information window";
                    if (shown) {
                        Shoot(shown, name + "_info", {.beside = true});
                        shown->close();
                        sheet_robot::Flush();
                    }
                    s.w->activateWindow();
                    QApplication::setActiveWindow(s.w);
                    list->setFocus();
                    sheet_robot::Flush();
                }
            }
        }
        // The marker definition of the global page.
        if (QWidget* create = Shown(s, 1224); create && Shown(s, 1261))
            OpenFrom([&] { s.Click(create); }, name + "_marker");
        // The source files to search for special telegrams.
        if (QWidget* sources = Shown(s, 1099); sources && Shown(s, 1081))
            OpenFrom([&] { s.Click(sources); }, name + "_source_files",
                     [&](const Sheet& files) {
                         Shoot(files.w, name + "_source_files", {.resizable = true});
                         files.Key(Qt::Key_Escape);
                     });
    }
};

TEST_F(DeviceWindows, DeviceDialogs) {
    struct Case {
        const char* lib;
        const char* node;
        std::string para;
        const char* name;
    } cases[] = {
        {"CAN_KRAX", "M3", KraxPara(), "can_krax_select_device"},
        {"wrex_QZ1", "N012", WrexPara() + ";10.0.0.2", "wrex_qz1_select_device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char node[20], para[256];
        snprintf(node, sizeof node, "%s", c.node);
        snprintf(para, sizeof para, "%s", c.para.c_str());
        Open(
            [&] {
                return Tellmar_SelectDeviceParameter(nullptr, 0, "", "", c.lib, node, 20, para, int32_t(sizeof para));
            },
            [&](const Sheet& s) {
                Shoot(s.w, c.name);
                s.Key(Qt::Key_Escape);
            });
    }
}

TEST_F(DeviceWindows, DataPointSheets) {
    for (const auto& [lib, node, para, name] : {std::tuple{"CAN_KRAX", "M3", KraxPara(), "can_krax_datapoints"},
                                                {"wrex_QZ1", "N012", WrexPara(), "wrex_qz1_datapoints"}}) {
        SCOPED_TRACE(name);
        Open([&] { return SelectDataPoint(lib, node, para); },
             [&](const Sheet& s) { ShootSheet(s, name, [&](const Sheet& sheet, int) { PageDialogs(sheet, name); }); });
    }
}

TEST_F(DeviceWindows, MultiSelectionSheets) {
    for (const auto& [lib, para, name] :
         {std::tuple{"CAN_KRAX", KraxPara(), "can_krax_multi"}, {"wrex_QZ1", WrexPara(), "wrex_qz1_multi"}}) {
        SCOPED_TRACE(name);
        Open([&] { return MultiSelect(lib, para); },
             [&](const Sheet& s) { ShootSheet(s, name, [&](const Sheet& sheet, int) { PageDialogs(sheet, name); }); });
    }
}

// With the outside dialog library installed an input/output address opens the
// single sheet on the graphical input/output page; its menu edits the rack
// with the module types of the project, each drawn from its bitmap.
TEST_F(DeviceWindows, GraphicalInputOutputPage) {
    const std::string kov = gallery::InstallRoot() + "/Bin/libkovddlg.so";
    fs::create_directories(fs::path(kov).parent_path());
    std::ofstream(kov).put('\0');
    using Page = sel::CPageHardware;
    Open([&] { return SelectDataPoint("wrex_QZ1", "N012", WrexPara(), "9|Digital Input|01.03"); },
         [&](const Sheet& s) {
             EXPECT_NE(Shown(s, sel::CPageEinAusGrafik::IDC_KIND), nullptr) << "not on the graphical page";
             Shoot(s.w, "wrex_qz1_io_graphical");
             // "Bearbeiten" of the configuration menu, chosen from the menu as a person would.
             QTimer::singleShot(50, [] { ChooseFromMenu("Bearbeiten"); });
             if (QWidget* menu = Shown(s, Page::IDC_MENU)) s.Click(menu);
             sheet_robot::Flush();
             EXPECT_NE(Shown(s, Page::IDC_TYPES), nullptr) << "no module types to drag";
             Shoot(s.w, "wrex_qz1_io_graphical_edit");
             if (QWidget* cancel = Shown(s, Page::IDC_CANCEL_EDIT)) s.Click(cancel);
             s.Key(Qt::Key_Escape);
         });
    fs::remove(kov);
}

} // namespace

namespace {

// The module configuration dialog of the graphical input/output page.
TEST_F(DeviceWindows, ModuleConfiguration) {
    // A device that answers nothing: the dialog stays at its first line.
    tdxtest::FakeClient calls;
    calls.readResultDefault = 0;
    sel::CReadConfigDialog dialog(nullptr, &calls);
    dialog.m_params.driver = "CAN_VQB3";
    dialog.m_params.slot = "CAN_0";
    dialog.m_params.node = "N012";
    dialog.m_params.deviceFolder = gallery::Project("Demo/DEV01");
    Open([&] { return int(dialog.DoModal()); },
         [](const Sheet& s) {
             Shoot(s.w, "module_configuration");
             // A cancel ends the dialog at the engine's next step.
             s.Key(Qt::Key_Escape);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !s.w->isVisible(); }));
         });
}

} // namespace

namespace {

// The project's source files to search for special telegrams, as a window of its own.
TEST_F(DeviceWindows, ProjectCheckList) {
    Open([] { return sel::RunProjectCheckList(QString::fromStdString(gallery::Project("Demo/DEV01") + "/demo.map")); },
         [](const Sheet& s) {
             Shoot(s.w, "project_check_list", {.resizable = true});
             s.Key(Qt::Key_Escape);
         });
}

} // namespace
