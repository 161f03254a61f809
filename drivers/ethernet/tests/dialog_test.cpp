// The adapter dialog (126) and the IP address dialog (128): through the
// plug-in's dialog export in a program with an offscreen QApplication, driven
// with real key and mouse events; the details of an adapter on the dialog
// class with an adapter list of the test's own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <platform/settings.h>
#include <tellmar/driver_api.h>

#include "adapter_dialog.h"

namespace fs = std::filesystem;

namespace {

QApplication* App() {
    // QApplication keeps references to argc and argv for its whole life, so they are static like
    // the application itself, which the tests share because a process can hold just one.
    static int argc = 1;
    static char name[] = "ethernet_dialog_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

void Flush() {
    // Handling one event can post another, so a single pass might leave work for the next.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A running dialog, seen through Qt only (its kit classes are the plug-in's own copy).
struct Dialog {
    QWidget* w;
    // Controls are found by object name, "id" followed by the control number; an unknown number
    // gives null, which the helpers below do not check.
    QWidget* Item(int id) const { return w->findChild<QWidget*>(QString("id%1").arg(id)); }
    QComboBox* List() const { return qobject_cast<QComboBox*>(Item(eth::IDC_ADAPTER_LIST)); }
    QStringList Entries() const {
        QStringList out;
        for (int i = 0; i < List()->count(); ++i) out << List()->itemText(i);
        return out;
    }
    QString Text(int id) const { return qobject_cast<QLabel*>(Item(id))->text(); }
    QList<QLineEdit*> Fields() const {
        // Direct children come in the order they were added, so index 0 is the first number of the
        // address and index 3 the last.
        return Item(eth::IDC_IP_ADDRESS)->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void Click(int id) const {
        QWidget* b = Item(id);
        // If the click opens a modal dialog, this call returns after that dialog has closed, so a
        // script for it has to be armed beforehand.
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        Flush();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) const {
        // Keys go to the focused widget as they would from a keyboard; the window itself takes
        // them when nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, key, mods);
        Flush();
    }
    void Type(const char* text) const {
        for (const char* p = text; *p; ++p) {
            // The focus is looked up again for each character, because a dot in the address field
            // moves it to the next number. Something must have the focus, as there is no fallback
            // here.
            QTest::keyClick(QApplication::focusWidget(), *p);
            Flush();
        }
    }
    void Shot(const char* name) const {
        const QString dir = QString(TANDRIX_TEST_BIN_DIR) + "/../screenshots/ethernet";
        QDir().mkpath(dir);
        EXPECT_TRUE(w->grab().save(dir + "/" + name)) << name;
    }
};

using Script = std::function<void(const Dialog&)>;

// Runs `script` on the next modal dialog once the event loop turns; a dialog
// the script leaves open fails the test and is cancelled.
void OnNextModal(const Script& script, bool* ran) {
    // The call that opens a modal dialog blocks, so the timer is armed first and fires inside the
    // dialog's own event loop. The script is captured by copy, since the caller's may be a
    // temporary; the flag is captured as a pointer and has to outlive the timer.
    QTimer::singleShot(0, [script, ran] {
        QWidget* w = QApplication::activeModalWidget();
        // Without a modal dialog the flag stays false, and the caller's check on it reports the
        // failure.
        if (!w) return;
        // Keyboard focus needs an active window, so the dialog is activated before the script
        // sends keys.
        w->activateWindow();
        QApplication::setActiveWindow(w);
        Flush();
        *ran = true;
        script(Dialog{w});
        // A failed ASSERT leaves just the script, with the dialog still open. Unless it is closed
        // here, the blocked call that opened it would not return and the test run would hang.
        if (QApplication::activeModalWidget() == w) {
            ADD_FAILURE() << "the dialog stayed open";
            QTest::keyClick(w, Qt::Key_Escape);
        }
    });
}

class AdapterDialogExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        // mkdtemp writes the generated name into this array, so it cannot be a pointer to a
        // literal.
        char dir[] = "/tmp/ethernet-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // The environment is set before the store is reset, so the next instance starts with it,
        // and the language is written before the plug-in is loaded.
        setenv("TANDRIX_REGISTRY_DIR", dir, 1);
        setenv("TANDRIX_HOST_ADDRESS", "127.0.0.1", 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                             tdx::RegValue::Binary("Language", {0}));
        // RTLD_NOW makes a missing symbol fail here, where dlerror can name it; RTLD_LOCAL keeps
        // the plug-in's symbols apart from the test's own copies of the same classes.
        lib_ = dlopen(TANDRIX_TEST_STAGE_DIR "/DRIVER/ethernet.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        window_ = reinterpret_cast<PFN_Driver_WindowDriverParameter>(dlsym(lib_, DRIVER_EXPORT_WINDOWDRIVERPARAMETER));
        ASSERT_NE(window_, nullptr);
    }
    static void TearDownTestSuite() {
        fs::remove_all(root_);
        // Same order as in the set-up: first the environment, then the reset, so that later tests
        // do not get a store on the removed directory.
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }

    struct Result {
        LONG answer;
        std::string slot, parameter;
    };
    static Result Run(const char* slot, const char* parameter, const Script& script) {
        // The export reads the preset from these buffers and writes its result back into them, so
        // after a cancel they must still hold what was put in.
        char s[20], p[50];
        snprintf(s, sizeof s, "%s", slot);
        snprintf(p, sizeof p, "%s", parameter);
        bool ran = false;
        // Armed before the export is called, because that call blocks until the dialog is closed.
        OnNextModal(script, &ran);
        Result r;
        r.answer = window_(nullptr, 0, s, sizeof s, p, sizeof p);
        EXPECT_TRUE(ran) << "no modal dialog";
        r.slot = s;
        r.parameter = p;
        return r;
    }
    static inline std::string root_;
    static inline void* lib_ = nullptr;
    static inline PFN_Driver_WindowDriverParameter window_ = nullptr;
};

TEST_F(AdapterDialogExport, ListsLocalHostFirstAndAddsThePreset) {
    Result r = Run("<300007F>", "127.0.0.3", [](const Dialog& d) {
        EXPECT_EQ(d.w->windowTitle(), "Karteneinstellung");
        const QStringList entries = d.Entries();
        ASSERT_GE(entries.size(), 2);
        EXPECT_EQ(entries.first(), "LocalHost");
        EXPECT_EQ(entries.last(), "127.0.0.3");
        EXPECT_EQ(entries.count("127.0.0.3"), 1);
        EXPECT_EQ(d.List()->currentText(), "127.0.0.3");
        d.Shot("adapter_dialog.png");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "<300007F>");
    EXPECT_EQ(r.parameter, "127.0.0.3");
}

TEST_F(AdapterDialogExport, TypedAddressIsAddedSelectedAndWritten) {
    bool ipRan = false;
    Result r = Run("LocalHost", "", [&](const Dialog& d) {
        EXPECT_EQ(d.List()->currentText(), "LocalHost");
        // Armed before the click on the manual button, which returns only when the address dialog
        // has closed; its result can therefore be checked right after the click.
        OnNextModal(
            [](const Dialog& ip) {
                EXPECT_EQ(ip.w->windowTitle(), "IP-Adresse manuell");
                const QList<QLineEdit*> fields = ip.Fields();
                ASSERT_EQ(fields.size(), 4);
                // "LocalHost" comes over as 0.0.0.0.
                for (QLineEdit* f : fields) EXPECT_EQ(f->text(), "0");
                QTest::mouseClick(fields[0], Qt::LeftButton, {}, fields[0]->rect().center());
                // The field holds "0"; selecting it makes the typed digits replace it instead of
                // joining it.
                fields[0]->selectAll();
                ip.Type("127.0.0.2");
                EXPECT_EQ(fields[3]->text(), "2");
                ip.Shot("ip_address_dialog.png");
                ip.Click(win::IDOK);
            },
            &ipRan);
        d.Click(eth::IDC_ADAPTER_MANUAL);
        EXPECT_EQ(d.List()->currentText(), "127.0.0.2");
        EXPECT_EQ(d.Entries().count("127.0.0.2"), 1);
        d.Key(Qt::Key_Return);
    });
    EXPECT_TRUE(ipRan);
    EXPECT_EQ(r.answer, 1);
    // The key is derived from the typed address: 7F 00 00 02 in memory reads as 0x0200007F.
    EXPECT_EQ(r.slot, "<200007F>");
    EXPECT_EQ(r.parameter, "127.0.0.2");
}

TEST_F(AdapterDialogExport, PastedAddressFillsTheFourFields) {
    bool ipRan = false;
    Result r = Run("<300007F>", "127.0.0.3", [&](const Dialog& d) {
        const int count = d.List()->count();
        OnNextModal(
            [](const Dialog& ip) {
                EXPECT_EQ(ip.Fields()[3]->text(), "3"); // the selected entry comes over
                // The blank in front and the line break behind are what copied text often brings
                // along; neither may end up in a field or stop the paste.
                QApplication::clipboard()->setText(" 127.0.0.9\n");
                ip.Fields()[0]->setFocus();
                ip.Key(Qt::Key_V, Qt::ControlModifier);
                EXPECT_EQ(ip.Fields()[0]->text(), "127");
                EXPECT_EQ(ip.Fields()[3]->text(), "9");
                ip.Key(Qt::Key_Return);
            },
            &ipRan);
        d.Click(eth::IDC_ADAPTER_MANUAL);
        // The pasted address is new to the list, so it grows by exactly one entry.
        EXPECT_EQ(d.List()->count(), count + 1);
        EXPECT_EQ(d.List()->currentText(), "127.0.0.9");
        d.Click(win::IDOK);
    });
    EXPECT_TRUE(ipRan);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "<900007F>");
    EXPECT_EQ(r.parameter, "127.0.0.9");
}

TEST_F(AdapterDialogExport, LocalHostWritesAnEmptyParameter) {
    Result r = Run("<300007F>", "127.0.0.3", [](const Dialog& d) {
        d.List()->setFocus();
        // Home moves to the first entry, which is LocalHost.
        d.Key(Qt::Key_Home);
        EXPECT_EQ(d.List()->currentText(), "LocalHost");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "LocalHost");
    EXPECT_EQ(r.parameter, "");
}

// A slot named by its address without a parameter (as a project names the
// demo's terminal) shows no entry chosen; confirmed untouched it comes back
// as it came, not as "LocalHost", another slot wherever the host's first
// address is not the one its name holds.
TEST_F(AdapterDialogExport, AnAddressSlotWithoutParameterConfirmedUntouchedStaysAsItCame) {
    Result r = Run("<100007F>", "", [](const Dialog& d) {
        EXPECT_EQ(d.List()->currentText(), "");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.slot, "<100007F>");
    EXPECT_EQ(r.parameter, "");
}

TEST_F(AdapterDialogExport, CancelAndAnEmptyAddressChangeNothing) {
    bool ipRan = false;
    Result r = Run("<300007F>", "127.0.0.3", [&](const Dialog& d) {
        const int count = d.List()->count();
        // 0.0.0.0 confirmed adds nothing.
        OnNextModal(
            [](const Dialog& ip) {
                // Empty fields count as 0, so the confirmed address is 0.0.0.0.
                for (QLineEdit* f : ip.Fields()) f->clear();
                ip.Click(win::IDOK);
            },
            &ipRan);
        d.Click(eth::IDC_ADAPTER_MANUAL);
        EXPECT_EQ(d.List()->count(), count);
        // The selection is moved to LocalHost before the cancel, so a dialog that wrote its choice
        // back anyway would be noticed.
        d.List()->setFocus();
        d.Key(Qt::Key_Home);
        d.Click(win::IDCANCEL);
    });
    EXPECT_TRUE(ipRan);
    // The export answers 2 for a cancel and 1 for a confirmed dialog; Escape below counts as a
    // cancel.
    EXPECT_EQ(r.answer, 2);
    EXPECT_EQ(r.slot, "<300007F>");
    EXPECT_EQ(r.parameter, "127.0.0.3");

    r = Run("LocalHost", "", [](const Dialog& d) { d.Key(Qt::Key_Escape); });
    EXPECT_EQ(r.answer, 2);
    EXPECT_EQ(r.slot, "LocalHost");
}

// The dialog class itself, with adapters the test gives.
TEST(AdapterDialogDetails, DescriptionAndHardwareAddressFollowTheSelection) {
    App();
    // Makes eth7's address the host's own, so that the LocalHost entry has an adapter to show
    // details for.
    setenv("TANDRIX_HOST_ADDRESS", "192.168.1.20", 1);
    uint32_t eth7 = 0, other = 0;
    ASSERT_TRUE(eth::ParseDotted("192.168.1.20", eth7));
    ASSERT_TRUE(eth::ParseDotted("10.0.0.5", other));
    eth::CAdapterDialog dialog(
        {{"eth7", eth7, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}, {"eth8", 0, {1, 2}}, {"eth9", other, {0xAB}}});
    // The preset has to be in place before Create, which builds the list from it.
    dialog.m_strText = "  10.0.0.9 ";
    ASSERT_TRUE(dialog.Create());
    // The dialog is created without being run modally, so it can be driven directly, with no timer
    // or script.
    Dialog d{&dialog};
    // Adapters without an IPv4 address are not listed; the preset is trimmed and added.
    EXPECT_EQ(d.Entries(), QStringList({"LocalHost", "192.168.1.20", "10.0.0.5", "10.0.0.9"}));
    EXPECT_EQ(d.List()->currentText(), "10.0.0.9");
    // The preset belongs to none of the given adapters, so there are no details to show.
    EXPECT_EQ(d.Text(eth::IDC_ADAPTER_DESCRIPTION), "");
    EXPECT_EQ(d.Text(eth::IDC_ADAPTER_HARDWARE), "");

    struct Case {
        int index;
        const char* description;
        const char* hardware;
    } cases[] = {
        // One line: the text's closing line break is not shown.
        {0, "eth7", "00-1A-2B-3C-4D-5E"}, // LocalHost: the host's first address
        {1, "eth7", "00-1A-2B-3C-4D-5E"},
        {2, "eth9", "AB"},
        {3, "", ""},
    };
    for (const Case& c : cases) {
        // Changing the index in code has to update both labels at once, as no events are processed
        // before the checks.
        d.List()->setCurrentIndex(c.index);
        EXPECT_EQ(d.Text(eth::IDC_ADAPTER_DESCRIPTION), c.description) << c.index;
        EXPECT_EQ(d.Text(eth::IDC_ADAPTER_HARDWARE), c.hardware) << c.index;
    }
    unsetenv("TANDRIX_HOST_ADDRESS");
}

} // namespace
