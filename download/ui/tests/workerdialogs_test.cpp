// The worker dialogs, the history, the scan and choice, the settings
// dialogs and the help, with real clicks and keys.
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <driverx/files/history.h>

#include "dialog_fixture.h"

namespace {

using namespace dltest;
using namespace dlui;
namespace fs = std::filesystem;

// Drives the program's dialogs with mouse clicks and key strokes and checks what they show, what
// they hand to the driver and how they end. A test fills app_.s with settings and fake_ with
// driver answers, creates and shows a dialog, then clicks. Longer work moves on as ticks_ is
// fired, so a test can look between two steps. Messages land in rec_ and are compared as a whole
// list, so rec_ is cleared between cases; the answer to a question has to be queued before the
// click that raises it.
class Workers : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        app_.s.UserwareBegin = 0x10000;
        app_.s.UserwareLength = 0x20000;
    }
    void Click(QWidget* dlg, int id) { QTest::mouseClick(win::GetDlgItem(dlg, id), Qt::LeftButton); }
    // Fires the steps until the dialog has ended.
    void RunToEnd(QWidget* dlg) {
        // At most 200 steps, so a dialog that never ends makes the caller's result check fail
        // instead of hanging the run. Events are handled after each step because a step may leave
        // work in Qt's queue.
        for (int i = 0; i < 200 && dlg->isVisible(); ++i) {
            ticks_.Fire();
            QApplication::processEvents();
        }
    }
    // The text is the key under which the fake driver holds a cell, so it has to match to the last
    // blank: address 0x1fe30 and "Zeit" give "1|Adr=0001fe30       |Zeit". The same function
    // serves to fill a cell and to refuse it.
    static std::string HistoryAddress(const char* kind, uint32_t a) {
        char t[64];
        std::snprintf(t, sizeof t, "1|Adr=%08x       |%s", a, kind);
        return t;
    }
    // The module's history: the first `valid` entries dated, the rest zero.
    void SetHistory(uint32_t valid) {
        // Four tables of eight entries follow one another without a gap: dates from 0x1FE10, times
        // from 0x1FE30, names from 0x1FE50 and comments from 0x1FEF0. A text takes 20 bytes, so
        // entry 1 has its name at 0x1FE64 and its comment at 0x1FF04.
        const uint32_t base = 0x1FE00;
        for (uint32_t i = 0; i < 8; ++i) {
            // The date alone tells a used entry from an empty one: time, name and comment are
            // filled for all eight, so a list that went by those would show too many rows. With
            // valid = 2, entries 0 and 1 get 7 and 8 March 2005.
            fake_.SetU32(HistoryAddress("Datum", base + 0x10 + 4 * i),
                         i < valid ? drvx::files::PackHistoryDate(2005, 3, 7 + i) : 0);
            fake_.SetU32(HistoryAddress("Zeit", base + 0x30 + 4 * i), drvx::files::PackHistoryTime(14, 5, 9));
            fake_.SetText(HistoryAddress("Text", base + 0x50 + 20 * i), "user" + std::to_string(i));
            fake_.SetText(HistoryAddress("Text", base + 0xF0 + 20 * i), "comment" + std::to_string(i));
        }
    }
    // Runs while the fixture is constructed, before SetUp, and so relies on dir_ of the base class
    // being ready by then.
    std::string hexFile_ = [this] {
        const std::string f = dir_ / "user.hex";
        WriteText(f, HexLine(0, 0, "abc") + HexLine(1, 0, ""));
        return f;
    }();
};

TEST_F(Workers, TheDownloadDialogKeepsTheFocusOnTheFieldThatIsMissing) {
    CUserwareDownloadDialog dlg(app_, fake_);
    dlg.Create(nullptr);
    dlg.show();
    // focusWidget() reports a widget of the active window, so without this the focus checks below
    // would have nothing to compare.
    QApplication::setActiveWindow(&dlg);
    auto* user = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_DL_USER));
    struct Case {
        const char* user;
        std::string file;
        int message;
        QWidget* focus;
    } cases[] = {
        {"", hexFile_, dl::T_NAME_REQUIRED, user},
        {"Alf", "", dl::T_FILE_REQUIRED, dlg.FileEdit()},
        {"Alf", dir_ / "missing.hex", dl::T_FILE_NOT_OPENED, dlg.FileEdit()},
    };
    // Each case has one fault, so the single expected message also shows which check answered: the
    // empty name is paired with a file that exists, the bad files with a good name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        rec_.Clear();
        user->setText(c.user);
        dlg.FileEdit()->setText(QString::fromStdString(c.file));
        Click(&dlg, win::IDOK);
        EXPECT_EQ(MessageIds(), std::vector<int>{c.message});
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), c.focus);
        EXPECT_TRUE(dlg.GetDlgItem(win::IDOK)->isEnabled());
    }
    // Typed names and comments stop at 19 characters, what the history keeps,
    // and say so as the first character past them is refused; up to them, nothing shows.
    auto* comment = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_DL_COMMENT));
    for (QLineEdit* field : {user, comment}) {
        QToolTip::hideText();
        // Qt hides a tip with a delay. Without the wait, the tip raised by the name field could
        // still be up when the comment field is checked for showing none.
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        // The name field still holds "Alf" from the last case; with it in place the 19 letters
        // typed next would already run over the limit.
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, "abcdefghijklmnopqrs");
        EXPECT_FALSE(QToolTip::isVisible());
        QTest::keyClicks(field, "tuvwxyz");
        EXPECT_EQ(field->text(), "abcdefghijklmnopqrs");
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), "Hier sind höchstens 19 Zeichen möglich; der Rest wird nicht übernommen.");
    }
    QToolTip::hideText();
    Screenshot(&dlg, "userware_download");
}

// Three dialogs in turn: cancelled while idle, cancelled while running, and run through.
// handlePoints records what was registered with the driver, so its being empty after the second
// shows that the stop came in time.
TEST_F(Workers, ADownloadRunsToItsEndAndCancelStopsBeforeTheRegistration) {
    // Idle: Cancel closes.
    {
        CUserwareDownloadDialog dlg(app_, fake_);
        dlg.Create(nullptr);
        dlg.show();
        Click(&dlg, win::IDCANCEL);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), int(win::IDCANCEL));
    }
    // Running: the first Cancel only asks; the machine ends before the handle exists.
    {
        CUserwareDownloadDialog dlg(app_, fake_);
        dlg.Create(nullptr);
        dlg.show();
        static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_DL_USER))->setText("Alf");
        dlg.FileEdit()->setText(QString::fromStdString(hexFile_));
        Click(&dlg, win::IDOK);
        EXPECT_TRUE(dlg.TimerRunning());
        EXPECT_FALSE(dlg.GetDlgItem(win::IDOK)->isEnabled());
        Click(&dlg, win::IDCANCEL);
        EXPECT_TRUE(dlg.isVisible());
        RunToEnd(&dlg);
        EXPECT_EQ(dlg.result(), int(win::IDCANCEL));
        EXPECT_TRUE(fake_.handlePoints.empty());
    }
    // To the end: from the registration on Cancel is disabled.
    fake_.writeStates = {1, 1, 2};
    CUserwareDownloadDialog dlg(app_, fake_);
    dlg.Create(nullptr);
    dlg.show();
    static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_DL_USER))->setText("Alf");
    dlg.FileEdit()->setText(QString::fromStdString(hexFile_));
    Click(&dlg, win::IDOK);
    bool cancelDisabled = false;
    // Stepped by hand instead of through RunToEnd, since the Cancel button has to be looked at
    // between two ticks, while the job is in state 20. If that state is never seen, cancelDisabled
    // stays false and the test fails.
    for (int i = 0; i < 50 && dlg.isVisible(); ++i) {
        ticks_.Fire();
        if (dlg.Job() && dlg.Job()->State() == 20) cancelDisabled = !dlg.GetDlgItem(win::IDCANCEL)->isEnabled();
    }
    EXPECT_TRUE(cancelDisabled);
    EXPECT_EQ(dlg.result(), int(win::IDOK));
    ASSERT_EQ(fake_.handlePoints.size(), 1u);
    EXPECT_EQ(fake_.handlePoints[0].flags, 0x07u);
    EXPECT_EQ(fake_.handlePoints[0].written, fs::absolute(hexFile_).string());
}

TEST_F(Workers, AnAutomaticDownloadPressesOkAndTheProgramClosesAfterIt) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Set anew in each round, since the run clears AutoDownload again, in the failing round
        // too.
        app_.s.AutoDownload = true;
        app_.s.UserwareFile = hexFile_;
        app_.s.UserName = "Auto";
        fake_.writeStates = {uint16_t(fails ? 5 : 2)};
        fake_.handlePoints.clear();
        SetHistory(8);
        Open();
        // Has to be in place before polling starts: the download dialog is modal and holds up the
        // code below until it ends. The handler fires the steps but does not click OK; the start
        // comes from the dialog itself.
        WhenModal([&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Userware Download");
            RunToEnd(w);
        });
        ToPolling();
        QApplication::processEvents();
        EXPECT_FALSE(app_.s.AutoDownload);
        EXPECT_EQ(fake_.handlePoints.size(), 1u);
        EXPECT_FALSE(dlg_->isVisible()); // "Beenden"
    }
}

TEST_F(Workers, TheFirmwareDialogStartsInTheDerivativesFolder) {
    const fs::path folder = fs::path(DLTEST_ROOT) / "can_sys" / "C167CR";
    // The device name comes padded with blanks and the folder has none, so the dialog has to trim
    // the name to arrive at can_sys/C167CR.
    CFirmwareDownloadDialog dlg(app_, fake_, "C167CR   ");
    dlg.Create(nullptr);
    dlg.show();
    EXPECT_EQ(dlg.FileEdit()->InitialFolder().toStdString(), folder.string());
    dlg.FileEdit()->setText(QString::fromStdString(dir_ / "missing.hex"));
    Click(&dlg, win::IDOK);
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_FILE_NOT_OPENED});
    EXPECT_TRUE(dlg.isVisible());
    Screenshot(&dlg, "firmware_download");
    dlg.FileEdit()->setText(QString::fromStdString(hexFile_));
    Click(&dlg, win::IDOK);
    RunToEnd(&dlg);
    EXPECT_EQ(dlg.result(), int(win::IDOK));
    ASSERT_EQ(fake_.handlePoints.size(), 1u);
    EXPECT_EQ(fake_.handlePoints[0].flags, 0x27u);
}

TEST_F(Workers, TheUploadAsksBeforeItReplacesAFile) {
    const std::string target = dir_ / "up.hex";
    WriteText(target, "old");
    CUserwareUploadDialog dlg(app_, fake_);
    dlg.Create(nullptr);
    dlg.show();
    dlg.FileEdit()->setText(QString::fromStdString(target));

    rec_.QueueAnswer(tdx::IDNO);
    Click(&dlg, win::IDOK);
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_FILE_EXISTS});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.TimerRunning());
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(dlg.FileEdit()->text(), QString::fromStdString(target));

    // A name that cannot be deleted (a folder with files in it): 10054, the dialog stays.
    rec_.Clear();
    const std::string busy = dir_ / "busy.hex";
    WriteText(busy + "/inside", "x");
    dlg.FileEdit()->setText(QString::fromStdString(busy));
    rec_.QueueAnswer(tdx::IDYES);
    Click(&dlg, win::IDOK);
    EXPECT_EQ(MessageIds(), (std::vector<int>{dl::T_FILE_EXISTS, dl::T_ACCESS_DENIED}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.TimerRunning());
    EXPECT_TRUE(fs::exists(busy + "/inside"));

    rec_.Clear();
    dlg.FileEdit()->setText(QString::fromStdString(target));
    rec_.QueueAnswer(tdx::IDYES);
    Click(&dlg, win::IDOK);
    // No tick has been fired yet, so the old file goes during the click itself, before the first
    // step of the transfer.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(dlg.TimerRunning());
    EXPECT_FALSE(dlg.FileEdit()->isEnabled());
    Screenshot(&dlg, "userware_upload");
}

TEST_F(Workers, ThreeTickedAreasGiveThreeSaveAsDialogsThenThreeTransfers) {
    app_.s.IecCodeBegin = 0x40000;
    app_.s.IecCodeLength = 0x10000;
    app_.s.IecDataBegin = 0x60000;
    app_.s.IecDataLength = 0x20000;
    app_.s.ResourceBegin = 0x90000;
    app_.s.ResourceLength = 0x10000;
    std::vector<QString> titles;
    // The runner is set on the class, not on one dialog, and holds references to locals of this
    // test, so it has to be taken out again at the end. It replaces the save-as window and accepts
    // the suggested name, placed in the test folder.
    CResourceUploadDialog::SetSaveAsRunner([&](QWidget*, const BrowseRequest& r) {
        titles.push_back(r.title);
        return QString::fromStdString(dir_ / r.presetFile.toStdString());
    });
    fake_.onWrite = [&](const Point& p) { WriteText(p.written, "area"); };
    CResourceUploadDialog dlg(app_, fake_);
    dlg.Create(nullptr);
    dlg.show();
    // The click lands near the left edge, on the box itself. The middle of a wide check box can
    // lie beyond its label, where Qt does not take the click.
    for (int id : {IDC_AREA_IEC_CODE, IDC_AREA_IEC_DATA, IDC_AREA_RESOURCE})
        QTest::mouseClick(dlg.GetDlgItem(id), Qt::LeftButton, {}, QPoint(6, 6));
    Screenshot(&dlg, "resource_upload");
    Click(&dlg, win::IDOK);
    EXPECT_EQ(titles, (std::vector<QString>{"IEC Code speichern unter", "IEC Daten speichern unter",
                                            "Ressource speichern unter"}));
    RunToEnd(&dlg);
    EXPECT_EQ(dlg.result(), int(win::IDOK));
    ASSERT_EQ(fake_.handlePoints.size(), 3u);
    // One bit for each 0x10000 block, counted from bit 12: the code area at 0x40000 is block 4 and
    // gives bit 16, or 0x10080 with 0x80. The data area at 0x60000 has two blocks, 6 and 7, hence
    // 3 shifted by 18, or 0xC0080.
    EXPECT_EQ(fake_.handlePoints[0].flags, 0x80u | (1u << (12 + 4)));
    EXPECT_EQ(fake_.handlePoints[1].flags, 0x80u | (3u << (12 + 6)));
    EXPECT_EQ(fake_.handlePoints[2].written, fs::absolute(dir_ / "resource.res").string());

    // A cancelled save-as unticks its box; nothing left ticked ends the dialog.
    CResourceUploadDialog::SetSaveAsRunner([](QWidget*, const BrowseRequest&) { return QString(); });
    CResourceUploadDialog again(app_, fake_);
    again.Create(nullptr);
    again.show();
    QTest::mouseClick(again.GetDlgItem(IDC_AREA_IEC_DATA), Qt::LeftButton, {}, QPoint(6, 6));
    Click(&again, win::IDOK);
    EXPECT_FALSE(static_cast<QCheckBox*>(again.GetDlgItem(IDC_AREA_IEC_DATA))->isChecked());
    EXPECT_EQ(again.result(), int(win::IDCANCEL));
    CResourceUploadDialog::SetSaveAsRunner({});
}

TEST_F(Workers, TheHistoryListsOnlyValidEntries) {
    SetHistory(2);
    CHistoryDialog dlg(app_, fake_);
    dlg.Create(nullptr);
    dlg.show();
    win::WinListCtrl* list = dlg.List();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), "Datum/Uhrzeit");
    EXPECT_EQ(list->headerItem()->text(1), "Benutzername");
    EXPECT_EQ(list->headerItem()->text(2), "Kommentar");
    EXPECT_EQ(list->columnWidth(0), 120);
    // "Benutzername" needs more than 80 in some fonts: the heading stays whole.
    EXPECT_EQ(list->columnWidth(1), std::max(80, list->header()->fontMetrics().horizontalAdvance("Benutzername") + 16));
    EXPECT_EQ(list->columnWidth(2), 180);
    EXPECT_EQ(list->GetItemText(0, 0),
              QLocale().toString(QDateTime(QDate(2005, 3, 7), QTime(14, 5, 9)), QLocale::ShortFormat));
    EXPECT_EQ(list->GetItemText(1, 1), "user1");
    EXPECT_EQ(list->GetItemText(1, 2), "comment1");
    Screenshot(&dlg, "history");

    // A history that cannot be read: 10013 and the dialog ends.
    fake_.refused.insert(HistoryAddress("Zeit", 0x1FE30));
    // The time of entry 0 is now refused, and this one unreadable cell is enough to give up the
    // whole list.
    CHistoryDialog broken(app_, fake_);
    broken.Create(nullptr);
    QApplication::processEvents();
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_HISTORY_READ_FAILED});
    EXPECT_EQ(broken.result(), int(win::IDCANCEL));
}

TEST_F(Workers, TheScanShowsItsProgressAndTheChoiceTakesOnlyKnownDevices) {
    const std::string file = dir_ / "SCAN.OUT";
    fake_.progress = {"Modul 1", "Modul 2"};
    fake_.onWrite = nullptr;
    CAutoScanDialog scan(app_, fake_, file);
    scan.Create(nullptr);
    scan.show();
    ticks_.Fire(); // 10: the old file goes
    ticks_.Fire(); // 20: the scan starts
    ticks_.Fire();
    EXPECT_EQ(win::GetWindowText(scan.GetDlgItem(IDC_SCAN_TEXT)), "Modul 1");
    Screenshot(&scan, "autoscan");
    ticks_.Fire();
    EXPECT_EQ(win::GetWindowText(scan.GetDlgItem(IDC_SCAN_TEXT)), "Modul 2");
    ticks_.Fire(); // "End of Scan"
    EXPECT_EQ(scan.result(), int(win::IDOK));
    EXPECT_FALSE(scan.isVisible());
    EXPECT_GE(fake_.escapes, 1);
    EXPECT_EQ(fake_.scanFile, file);

    // A block is a name in brackets, the device, then info lines. The first two blocks have five
    // of these, blank ones included; the last has one and still becomes an entry.
    WriteText(file,
              "[M5]\nCAN_KRAX\nVersion : 1.23\n\n\n\n\n[N0123456789ABC]\nWREX_QZ1\nIP=192.168.1.7\nTyp QZ1\n\n\n\n"
              "[M7]\nOTHER\ninfo\n");
    CScanResultDialog choice(file);
    choice.Create(nullptr);
    choice.show();
    win::WinListBox* list = choice.List();
    ASSERT_EQ(list->count(), 3);
    // The name takes exactly 12 places: M5 is filled up with ten blanks, and N0123456789ABC is cut
    // to N0123456789A, so the device follows it without a gap.
    EXPECT_EQ(list->item(0)->text(), "M5          CAN_KRAX");
    EXPECT_EQ(list->item(1)->text(), "N0123456789AWREX_QZ1");
    EXPECT_FALSE(choice.GetDlgItem(win::IDOK)->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(win::GetWindowText(choice.GetDlgItem(IDC_FOUND_INFO)), "IP=192.168.1.7\nTyp QZ1");
    // The address is what follows "IP=" in the info lines. The node is cut shorter than in the
    // list, to 10 characters: N012345678.
    EXPECT_EQ(choice.Choice().ip, "192.168.1.7");
    EXPECT_EQ(choice.Choice().node, "N012345678");
    Screenshot(&choice, "scan_choice");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    Click(&choice, win::IDOK);
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_ONLY_C167});
    EXPECT_TRUE(choice.isVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    Click(&choice, win::IDOK);
    EXPECT_EQ(choice.result(), int(win::IDOK));
    EXPECT_EQ(choice.Choice().device, "CAN_KRAX");

    // No result file: 10031 and the choice ends at once.
    rec_.Clear();
    CScanResultDialog none(dir_ / "none.out");
    none.Create(nullptr);
    QApplication::processEvents();
    EXPECT_EQ(MessageIds(), std::vector<int>{dl::T_NO_DEVICES});
    EXPECT_EQ(none.result(), int(win::IDCANCEL));
}

// Takes the place of the selection windows behind "...". The answer 1 means confirmed, 0 means
// left without confirming. The buffers are filled in both cases, so a dialog that enabled OK
// without looking at the answer would be found out.
class FakeSelector : public Selector {
public:
    int answer = 1;
    int calls = 0;
    int SelectDriverParameter(QWidget*, const char*, char* slot, int slotSize, char* parameter,
                              int parameterSize) override {
        ++calls;
        std::snprintf(slot, size_t(slotSize), "CAN_1");
        std::snprintf(parameter, size_t(parameterSize), "500");
        return answer;
    }
    int SelectDeviceParameter(QWidget*, const char*, const char*, const char*, char* node, int nodeSize,
                              char* parameter, int parameterSize) override {
        ++calls;
        std::snprintf(node, size_t(nodeSize), "M9");
        std::snprintf(parameter, size_t(parameterSize), "a;b;");
        return answer;
    }
};

TEST_F(Workers, TheSettingsNeedTheSelectionAfterADriverChange) {
    FakeSelector selector;
    // The selector is a local object registered outside this test's scope, so it has to be taken
    // out again before the test returns.
    SetSelector(&selector);
    CSettingsDialog net(CSettingsDialog::Network, app_);
    net.Create(nullptr);
    net.show();
    win::WinComboBox* list = net.List();
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->currentText(), "DLTEST"); // the preset
    Screenshot(&net, "network_settings");
    // Choosing a driver empties slot and parameter and disables OK ...
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    // Emitted by hand: with DLTEST as the sole entry the Down key moves nothing and Qt sends no
    // signal.
    emit list->activated(list->currentIndex());
    EXPECT_FALSE(net.GetDlgItem(win::IDOK)->isEnabled());
    EXPECT_TRUE(net.second.empty());
    // ... until "..." has confirmed.
    selector.answer = 0;
    Click(&net, IDC_SETTINGS_SELECT);
    EXPECT_FALSE(net.GetDlgItem(win::IDOK)->isEnabled());
    selector.answer = 1;
    Click(&net, IDC_SETTINGS_SELECT);
    EXPECT_TRUE(net.GetDlgItem(win::IDOK)->isEnabled());
    Click(&net, win::IDOK);
    EXPECT_EQ(app_.s.Slot, "CAN_1");
    EXPECT_EQ(app_.s.DriverParameter, "500");

    // The device dialog's OK without "..." changes only the library.
    app_.s.Node = "M3";
    app_.s.DeviceParameter = "x;";
    CSettingsDialog dev(CSettingsDialog::Device, app_);
    dev.Create(nullptr);
    dev.show();
    Screenshot(&dev, "device_settings");
    ASSERT_GE(dev.List()->count(), 1);
    // Qt sends activated for a choice by the user, not for setCurrentIndex, so node and parameter
    // are not emptied and OK stays enabled.
    dev.List()->setCurrentIndex(0);
    const std::string library = dev.List()->currentText().toStdString();
    Click(&dev, win::IDOK);
    EXPECT_EQ(app_.s.Device, library);
    EXPECT_EQ(app_.s.Node, "M3");
    EXPECT_EQ(app_.s.DeviceParameter, "x;");
    SetSelector(nullptr);
}

TEST_F(Workers, TheHelpKeepsItsMinimumSizeAndItsButtonInTheCorner) {
    CCommandLineHelpDialog help("de");
    help.Create(nullptr);
    help.show();
    EXPECT_TRUE(help.Text()->isReadOnly());
    EXPECT_TRUE(help.Text()->toPlainText().startsWith(QString::fromUtf8("Mindestens einer")));
    Screenshot(&help, "help_opened");
    QWidget* ok = help.GetDlgItem(win::IDOK);
    // Distance from the button's top left corner to the dialog's bottom right one. Staying equal
    // after the resize means that the button has moved with the corner.
    const QSize corner(help.width() - ok->x(), help.height() - ok->y());
    help.resize(600, 700);
    EXPECT_EQ(QSize(help.width() - ok->x(), help.height() - ok->y()), corner);
    EXPECT_LT(help.Text()->y() + help.Text()->height(), ok->y());
    help.resize(100, 100);
    EXPECT_GE(help.width(), 340);
    EXPECT_GE(help.height(), 360);
    Screenshot(&help, "help");
    CCommandLineHelpDialog english("en");
    english.Create(nullptr);
    EXPECT_TRUE(english.Text()->toPlainText().startsWith("At least one"));

    // Every default of the parameter table stands in the column of its heading, in both languages.
    for (CCommandLineHelpDialog* d : {&help, &english}) {
        const QStringList lines = d->Text()->toPlainText().split(QLatin1Char('\n'));
        // Stays -1 if no line has the heading, and the assertion then stops the test before column
        // is used as an index.
        int column = -1;
        for (const QString& line : lines)
            for (const char* heading : {"Default", "Vorgabe"})
                if (line.startsWith("  Parameter") && line.indexOf(heading) > 0) column = int(line.indexOf(heading));
        ASSERT_GT(column, 0);
        for (const QString& line : lines) {
            // Drops lines that are not indented or end before the column, which also keeps
            // line[column] within the text.
            if (!line.startsWith("  ") || line.size() <= column) continue;
            // Blank just before, something at the column itself: a default shifted by one place to
            // either side breaks one of the two checks. With the heading at 30, places 29 and 30
            // are looked at.
            EXPECT_EQ(line[column - 1], QLatin1Char(' ')) << line.toStdString();
            EXPECT_NE(line[column], QLatin1Char(' ')) << line.toStdString();
        }
    }

    CAboutDialog about;
    about.Create(nullptr);
    about.show();
    EXPECT_TRUE(win::GetWindowText(about.GetDlgItem(IDC_ABOUT_TEXT)).startsWith("Download Version"));
    Screenshot(&about, "about");
}

} // namespace
