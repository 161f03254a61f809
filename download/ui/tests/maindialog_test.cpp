// Dialog 102 against the client double: which controls a module enables,
// the status line, the module number, the compare menu, settings changes and
// the language change.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <driverx/files/hex_record.h>

#include "dialog_fixture.h"
#include "download/hexfile.h"

namespace {

using namespace dltest;
using dlui::CDownloadDialog;

// Opens the main dialog against the client double, fires its steps by hand and compares controls,
// texts, message boxes and the polling state with what the double was told to answer. A test sets
// `app_` and `fake_` first, then calls Open and, where module data matters, ToPolling, because no
// timer runs by itself here. Opening again replaces the dialog, but settings, the double's values
// and the recorded boxes carry over from case to case. State 30 is the running polling and 5 its
// restart, which is how the tests tell whether a change started it anew. Menu runner and selector
// are program-wide hooks, cleared at the end of the tests that set them.
class MainDialog : public DialogTest {};

TEST_F(MainDialog, ControlsFollowTheConnectionAndTheModule) {
    // Without an answer or with the other processor the module number, its spin and the scan stay
    // usable, so another module can still be chosen; without a network they are disabled too. The
    // firmware file follows FirmwareAllowed alone.
    struct Case {
        const char* name;
        bool network, answering;
        uint8_t processor;
        const char* tag;
        bool firmwareAllowed;
        // download, upload, firmware download, history, module, spin, scan, firmware file
        std::array<bool, 8> enabled;
    } cases[] = {
        {"no network", false, true, 2, "HistoryV1.0", true, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"no answer", true, false, 2, "HistoryV1.0", true, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"other processor", true, true, 1, "HistoryV1.0", true, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"C167 with history", true, true, 2, "HistoryV1.0", true, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"no history, no firmware", true, true, 2, "Other123", false, {1, 1, 0, 0, 1, 1, 1, 0}},
    };
    // The order must match the columns of `enabled`, as both are read with the same index.
    const int ids[8] = {dl::IDC_DOWNLOAD, dl::IDC_UPLOAD,      dl::IDC_FW_DOWNLOAD, dl::IDC_HISTORY,
                        dl::IDC_MODULE,   dl::IDC_MODULE_SPIN, dl::IDC_SCAN,        dl::IDC_FILE_FIRMWARE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.networkOk = c.network;
        fake_.answering = c.answering;
        fake_.values[kProcessor] = {c.processor};
        fake_.SetText(kTag, c.tag);
        app_.s.FirmwareAllowed = c.firmwareAllowed;
        Open();
        ToPolling();
        for (int i = 0; i < 8; ++i) EXPECT_EQ(Enabled(ids[i]), c.enabled[size_t(i)]) << ids[i];
        // A module with the other processor still counts as answering: it gets the connected icon
        // and tip, but no serial number and no transfers.
        const bool answered = c.network && c.answering;
        EXPECT_EQ(dlg_->StatusBar()->IconId(1), answered ? 131 : 130);
        EXPECT_EQ(dlg_->StatusBar()->TipText(1),
                  QString::fromUtf8(answered ? "Verbindung zum Gerät" : "Keine Verbindung"));
        EXPECT_EQ(Text(dlui::IDC_SERIAL), answered && c.processor == 2 ? "12345" : "");
        if (c.processor == 1) {
            EXPECT_EQ(Text(dlui::IDC_STATUS_LINE),
                      QString::fromUtf8("Das angeschlossene Gerät besitzt keinen SAB80167 Prozessor."));
        }
    }
    // The boxes of all five openings are collected together, so this also shows that the four
    // cases with a network brought no message.
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_NETWORK_FAILED});
}

TEST_F(MainDialog, TheStatusLineShowsTheUserwareStateInItsColour) {
    const std::string file = dir_ / "user.hex";
    // Intel HEX: the type 4 record sets the upper address half to 1, so the data lies at 0x10000,
    // and type 1 ends the file. The explicit length 2 is needed because the string starts with a
    // zero byte, which would otherwise end it at once.
    WriteText(file, HexLine(4, 0, std::string("\x00\x01", 2)) + HexLine(0, 0, "userware") + HexLine(1, 0, ""));
    drvx::files::HexImage image(64);
    dl::HexFile_Read(file, image);
    // The sum is computed from the same file the dialog is given, so the matching case needs no
    // fixed number and `sum + 1` is sure to differ.
    const uint32_t sum = *dl::UserwareCrcSum(image, 0x10000, 0x20000);
    // The order of the checks shows in the cases: userware that is not running wins over a
    // matching sum, and a wrong double word (0x1234) wins over it too. The sum decides only when
    // both are right.
    struct Case {
        const char* name;
        uint8_t running;
        uint32_t doubleWord, crc;
        int text;
        QColor colour;
    } cases[] = {
        {"no userware", 0, 0x8000, sum, dl::T_NO_USERWARE, Qt::black},
        {"no extended information", 1, 0x1234, sum, dl::T_NO_EXTENDED, Qt::black},
        {"crc ok", 1, 0x8000, sum, dl::T_CRC_OK, QColor(0, 128, 0)},
        {"crc differs", 1, 0x8000, sum + 1, dl::T_CRC_BAD, QColor(255, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.values[kRunning] = {c.running};
        fake_.SetU32(kDouble, c.doubleWord);
        fake_.SetU32(kCrc, c.crc);
        app_.s.UserwareFile = file;
        app_.s.UserwareExtension = ".HEX";
        Open();
        ToPolling();
        auto* line = static_cast<dlui::CColorStatusEdit*>(Item(dlui::IDC_STATUS_LINE));
        EXPECT_EQ(line->text(), QString::fromUtf8(dl::DefaultText(c.text)));
        EXPECT_EQ(line->palette().color(QPalette::Text), c.colour);
        if (c.text == dl::T_CRC_OK) Screenshot(dlg_.get(), "main_crc_ok");
        if (c.text == dl::T_CRC_BAD) Screenshot(dlg_.get(), "main_crc_bad");
    }
    // File and module values stay as the last case left them; the missing answer alone must empty
    // the line and move the message to the status bar.
    fake_.answering = false;
    Open();
    ToPolling();
    EXPECT_EQ(Text(dlui::IDC_STATUS_LINE), "");
    EXPECT_EQ(dlg_->StatusBar()->Text(0), QString::fromUtf8("Keine Verbindung zum Gerät"));
    Screenshot(dlg_.get(), "main_no_connection");
}

TEST_F(MainDialog, TheModuleNumberKeepsItsRangeAndRestartsThePollingOnlyForAnotherNode) {
    app_.s.Node = "M5";
    Open();
    ToPolling();
    auto* edit = dlg_->ModuleEdit();
    EXPECT_EQ(edit->text(), "5");
    EXPECT_EQ(Text(dlui::IDC_NODE_LETTER), "M");

    // The same number again: no restart.
    const int registered = fake_.registered;
    // Setting the number it already has must not disturb the polling: the state stays 30 and no
    // point is registered again.
    edit->setText("5");
    EXPECT_EQ(dlg_->Machine().State(), 30);
    EXPECT_EQ(fake_.registered, registered);

    // Another number: node M7 and polling from state 5.
    ASSERT_TRUE(ShowActive(dlg_.get()));
    edit->setFocus();
    // With the old number selected the typed 7 replaces it; otherwise the field would read 57 or
    // 75.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_7);
    EXPECT_EQ(app_.s.Node, "M7");
    EXPECT_EQ(dlg_->Machine().State(), 5);

    // Two digits at most; 64 is typed, and leaving brings the range message and 63.
    edit->selectAll();
    QTest::keyClicks(edit, "645");
    EXPECT_EQ(edit->text(), "64");
    // Typing passes through 6, which is in range, so the check is just that the out-of-range 64
    // did not reach the node.
    EXPECT_NE(app_.s.Node, "M64"); // never polled
    QTest::keyClick(edit, Qt::Key_Tab);
    Flush();
    ASSERT_EQ(rec_.Boxes().size(), 1u);
    EXPECT_EQ(rec_.Boxes()[0].text, "'64' ist kein gültiger Wert.\nEs sind nur Werte von 0 bis 63 erlaubt!\n");
    EXPECT_EQ(rec_.Boxes()[0].caption, "Falscheingabe");
    EXPECT_EQ(edit->text(), "63");
    EXPECT_EQ(app_.s.Node, "M63");
    // The Tab does not get away: after the correction the focus is back in the field.
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // A step up from 63 by a click on the upper arrow stays at 63.
    ToPolling();
    auto* spin = dlg_->ModuleSpin();
    ASSERT_TRUE(spin);
    EXPECT_EQ(win::GetDlgCtrlID(spin), int(dl::IDC_MODULE_SPIN));
    // One pixel from the top hits the upper arrow; the later click, two pixels short of the
    // height, hits the lower one.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 1));
    EXPECT_EQ(edit->text(), "63");
    EXPECT_EQ(dlg_->Machine().State(), 30);
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
    EXPECT_EQ(edit->text(), "62");
    EXPECT_EQ(app_.s.Node, "M62");
}

TEST_F(MainDialog, DraggingOnTheModuleSpinStepsTheNumber) {
    app_.s.Node = "M20";
    Open();
    ToPolling();
    ASSERT_TRUE(ShowActive(dlg_.get()));
    auto* edit = dlg_->ModuleEdit();
    auto* spin = dlg_->ModuleSpin();
    // The press lands between the two arrows, where a drag can start.
    const QPoint mid(spin->width() / 2, spin->height() / 2);
    QTest::mousePress(spin, Qt::LeftButton, {}, mid);
    EXPECT_TRUE(spin->IsDragging());
    EXPECT_EQ(QApplication::focusWidget(), edit);
    // Up by six pixels, back down by one: five steps up.
    for (int dy : {-2, -6, -5}) {
        const QPoint p = mid + QPoint(0, dy);
        // Built by hand so that it carries the left button as held; a move event itself has no
        // button that caused it, hence NoButton.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(spin->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(spin, &move);
    }
    QTest::mouseRelease(spin, Qt::LeftButton, {}, mid + QPoint(0, -5));
    EXPECT_FALSE(spin->IsDragging());
    EXPECT_EQ(edit->text(), "25");
    EXPECT_EQ(app_.s.Node, "M25");
    EXPECT_EQ(dlg_->Machine().State(), 5);
}

TEST_F(MainDialog, TheDeviceComparisonIsOfferedOnlyForAnAnsweringCpuModule) {
    bool offered = false;
    // Takes the place of the popup menu, which would otherwise wait for a person. It notes whether
    // the entry is enabled and returns null, so nothing is chosen.
    win::WinMenuButton::SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->data().toInt() == dl::IDM_COMPARE_DEVICE) offered = a->isEnabled();
        return nullptr;
    });
    struct Case {
        bool answering;
        uint8_t processor;
        const char* device;
        bool offered;
    } cases[] = {{true, 2, "CAN_KRAX", true},
                 {false, 2, "CAN_KRAX", false},
                 {true, 1, "CAN_KRAX", false},
                 {true, 0, "WREX_QZ1", false}};
    for (const Case& c : cases) {
        fake_.answering = c.answering;
        fake_.values[kProcessor] = {c.processor};
        app_.s.Device = c.device;
        // The device kind is derived from the device name, so it has to be renewed after each
        // change of the name and before the dialog opens.
        app_.s.UpdateDeviceKind();
        Open();
        ToPolling();
        QTest::mouseClick(dlg_->CompareButton(), Qt::LeftButton);
        EXPECT_EQ(offered, c.offered) << c.device << " " << c.answering << " " << int(c.processor);
    }
    // The runner refers to the local `offered` and must not outlive this test.
    win::WinMenuButton::SetMenuRunner({});
}

TEST_F(MainDialog, ATerminalHidesTheFirmwareAndWidensTheModuleNumber) {
    app_.s.Device = "WREX_QZ1";
    app_.s.Node = "N12";
    app_.s.UpdateDeviceKind();
    Open();
    // isVisibleTo asks whether the control would show along with the dialog, so the answer does
    // not depend on the window being on screen.
    EXPECT_FALSE(Item(dl::IDC_FILE_FIRMWARE)->isVisibleTo(dlg_.get()));
    EXPECT_FALSE(Item(dl::IDC_FW_DOWNLOAD)->isVisibleTo(dlg_.get()));
    EXPECT_EQ(Text(dlui::IDC_NODE_LETTER), "N");
    EXPECT_EQ(dlg_->ModuleEdit()->text(), "12");
    // Three digits up to 999.
    ToPolling();
    dlg_->ModuleEdit()->selectAll();
    QTest::keyClicks(dlg_->ModuleEdit(), "9876");
    // The fourth digit is dropped, and 987 goes to the node at once, where a CPU module takes two
    // digits and stops at 63.
    EXPECT_EQ(dlg_->ModuleEdit()->text(), "987");
    EXPECT_EQ(app_.s.Node, "N987");
    EXPECT_FALSE(dlg_->UserwareFilter().contains("*.bin"));
    app_.s.Device = "WREX_KM10";
    app_.s.UpdateDeviceKind();
    // The terminal kind alone does not decide about *.bin: the filter lacks it for the first
    // device and has it for this one.
    Open();
    EXPECT_TRUE(dlg_->UserwareFilter().contains("*.bin"));
}

TEST_F(MainDialog, AMissingRangeHeaderEndsTheDialogRightAfterOpening) {
    app_.s.InstallPath = dir_ / "nothing";
    Open();
    // The dialog does not end inside Open but once events are handled, so they have to run before
    // the result is read.
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(dlg_->result(), int(win::IDCANCEL));
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_RANGE167_OPEN});
}

} // namespace

namespace {

using namespace dltest;

// Answers the driver's parameter selection without a window. The first method fills both buffers
// within their given sizes and returns 1; the second returns 0 and writes nothing.
class FixedSelector : public dlui::Selector {
public:
    int SelectDriverParameter(QWidget*, const char*, char* slot, int slotSize, char* parameter,
                              int parameterSize) override {
        std::snprintf(slot, size_t(slotSize), "ETH_1");
        std::snprintf(parameter, size_t(parameterSize), "127.0.0.1");
        return 1;
    }
    int SelectDeviceParameter(QWidget*, const char*, const char*, const char*, char*, int, char*, int) override {
        return 0;
    }
};

TEST_F(MainDialog, AConnectionChangeRebuildsTheFieldsAndRestartsThePolling) {
    // An install tree with a second driver: the test driver under the name ETHERNET.
    const fs::path root = dir_.Path() / "install";
    // Works on a copy in the test's own folder, so the extra driver never appears in the shared
    // install tree.
    fs::copy(DLTEST_ROOT, root, fs::copy_options::recursive);
    fs::copy_file(root / "DRIVER" / "DLTEST.so", root / "DRIVER" / "ETHERNET.so");
    app_.s.InstallPath = root.string();
    FixedSelector selector;
    dlui::SetSelector(&selector);
    Open();
    ToPolling();
    ASSERT_EQ(dlg_->Machine().State(), 30);
    const int registered = fake_.registered;
    // Queued before the click, because the click opens a modal dialog and returns only after that
    // has closed.
    WhenModal([&](QWidget* w) {
        auto* settings = static_cast<dlui::CSettingsDialog*>(w);
        win::WinComboBox* list = settings->List();
        list->setCurrentIndex(list->FindStringExact(-1, "ETHERNET"));
        // setCurrentIndex does not emit `activated`, which Qt keeps for a choice by the user, so
        // it is sent by hand as a real choice would.
        emit list->activated(list->currentIndex());
        QTest::mouseClick(settings->GetDlgItem(dlui::IDC_SETTINGS_SELECT), Qt::LeftButton);
        QTest::mouseClick(settings->GetDlgItem(win::IDOK), Qt::LeftButton);
    });
    QTest::mouseClick(Item(dlui::IDC_CHANGE_CONNECTION), Qt::LeftButton);
    EXPECT_EQ(app_.s.Driver, "ETHERNET");
    EXPECT_EQ(app_.s.Device, "WREX_QZ1");
    // The earlier node does not survive the change of driver: letter and number are both set anew.
    EXPECT_EQ(app_.s.Node, "N0");
    EXPECT_EQ(Text(dlui::IDC_CONNECTION), "ETHERNET, ETH_1, 127.0.0.1");
    EXPECT_EQ(Text(dlui::IDC_NODE_LETTER), "N");
    EXPECT_FALSE(Item(dl::IDC_FW_DOWNLOAD)->isVisibleTo(dlg_.get()));
    // The file edit holds its own copy of the filter text, which has to follow the new device.
    EXPECT_EQ(dlg_->UserwareEdit()->Filter(), dlg_->UserwareFilter());
    EXPECT_FALSE(dlg_->UserwareFilter().contains("*.bin"));
    EXPECT_EQ(dlg_->Machine().State(), 5);
    ToPolling();
    EXPECT_GT(fake_.registered, registered); // the information points anew
    // ETHERNET: module numbers up to 999.
    dlg_->ModuleEdit()->selectAll();
    QTest::keyClicks(dlg_->ModuleEdit(), "4321");
    EXPECT_EQ(app_.s.Node, "N432");
    // The selector is a local object, so the global pointer is cleared before it is destroyed.
    dlui::SetSelector(nullptr);
}

// A network that fails is told, at the opening as after a connection change,
// and the status bar says so beside the red plug; the polling starts the
// network of a failed change again.
TEST_F(MainDialog, AFailedNetworkIsToldAndStartedAgainByThePolling) {
    const QString none = QString::fromUtf8("Keine Verbindung zum Gerät");
    fake_.networkOk = false;
    Open();
    ToPolling();
    // One message, although the steps after the opening ran without a network too.
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_NETWORK_FAILED});
    EXPECT_EQ(dlg_->StatusBar()->Text(0), none);
    EXPECT_EQ(dlg_->StatusBar()->IconId(1), 130);

    // Connected and answering, then a connection that fails.
    rec_.Clear();
    fake_.networkOk = true;
    dlg_->Machine().RestartPolling();
    ToPolling();
    ASSERT_EQ(dlg_->StatusBar()->IconId(1), 131);
    ASSERT_EQ(dlg_->StatusBar()->Text(0), QString::fromUtf8("Verbindung zum Gerät"));
    // Confirms the settings dialog without changing anything; that already counts as a connection
    // change and starts the network again. The handler is queued first, since the click returns
    // after the dialog has closed.
    auto change = [&] {
        WhenModal([](QWidget* w) {
            QTest::mouseClick(static_cast<QDialog*>(w)->findChild<QWidget*>("id1"), Qt::LeftButton);
        });
        QTest::mouseClick(Item(dlui::IDC_CHANGE_CONNECTION), Qt::LeftButton);
    };
    fake_.networkOk = false;
    change();
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_NETWORK_FAILED});
    EXPECT_EQ(dlg_->Machine().State(), 5);
    // The change has told its failure and left the polling at state 5. The steps that follow start
    // the network again and, as this succeeds, add no second message.
    fake_.networkOk = true; // the second start works
    ToPolling();
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_NETWORK_FAILED});
    EXPECT_EQ(dlg_->StatusBar()->IconId(1), 131);
    EXPECT_EQ(dlg_->StatusBar()->Text(0), QString::fromUtf8("Verbindung zum Gerät"));

    // Failing again: told by the change and by the polling's start.
    rec_.Clear();
    fake_.networkOk = false;
    change();
    ToPolling();
    // A second round of steps shows that the failure is not told over and over: one message from
    // the change and one from the polling, however long it goes on.
    ToPolling();
    EXPECT_EQ(MessageIds(), (std::vector<int>{dl::T_NETWORK_FAILED, dl::T_NETWORK_FAILED}));
    EXPECT_EQ(dlg_->StatusBar()->Text(0), none);
    EXPECT_EQ(dlg_->StatusBar()->IconId(1), 130);
}

// Nothing in the dialog grows with it: its size is fixed.
TEST_F(MainDialog, TheSizeIsFixed) {
    Open();
    QApplication::processEvents();
    EXPECT_EQ(dlg_->minimumSize(), dlg_->maximumSize());
    EXPECT_EQ(dlg_->maximumSize(), dlg_->size());
}

TEST_F(MainDialog, ALanguageChangeEndsTheDialogForARebuild) {
    Open();
    if (!dlg_->LanguageOffered()) GTEST_SKIP() << "a language setting of the programming environment exists";
    WhenModal([&](QWidget* w) {
        auto* list = w->findChild<QListWidget*>("languages");
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->count(), 1);
        list->setCurrentRow(0); // German, always there
        QTest::keyClick(list, Qt::Key_Return);
    });
    // Returns once the language list has closed, so the handler that picks the entry is queued
    // beforehand.
    dlg_->OnCommand(dlui::IDM_LANGUAGE, 0);
    // A result of its own, unlike IDCANCEL, lets the caller tell a rebuild from an ordinary end.
    EXPECT_EQ(dlg_->result(), 4);
    EXPECT_FALSE(dlg_->isVisible());
}

} // namespace
