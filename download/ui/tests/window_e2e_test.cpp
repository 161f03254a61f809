// The windows on the real road: the main dialog through the client library
// and the real server with DLTEST; the controls a module enables, and a
// userware download pressed and typed.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <array>
#include <cstdlib>

#include <platform/clock.h>
#include <platform/msgbox.h>

#include "../../tests/with_server.h"
#include "dialog_fixture.h"

namespace {

using namespace dlui;

// Runs the main dialog against a real server process and the DLTEST driver, with no fake client in
// between. A test writes the driver's script, fills the application state, builds the dialog and
// then fires its timer ticks by hand, so the dialog's steps advance under the test's control. What
// the module answers shows up in the dialog's controls, status line and icon, which the tests
// compare. The tick source must be set before a dialog is created and outlive it, and the server
// goes last.
class Windows : public dltest::WithServer {
protected:
    void SetUp() override {
        dltest::App();
        dltest::WithServer::SetUp();
        SetTickSource(&ticks_);
        dl::DownloadState& s = app_.s;
        s.InstallPath = DLTEST_ROOT;
        s.Driver = "DLTEST";
        s.Slot = "CAN_0";
        s.DriverParameter = "none";
        s.Device = "DLTESTDEV";
        s.Node = "M3";
    }
    void TearDown() override {
        // The dialog goes first, while the tick source and the server it works with still exist;
        // the global tick source is then unset because ticks_ ends with the fixture.
        dlg_.reset();
        SetTickSource(nullptr);
        dltest::WithServer::TearDown();
    }
    // Steps until `done` holds (at most about 60 s of the fixture's clock).
    template <class F>
    bool StepUntil(F done) {
        // Each pass sleeps about 100 ms, so a scale of 1 gives 600 passes or 60 s, and a scale of
        // 10 gives 6000 passes, 600 s of real time.
        for (int i = 0; i < 600 * std::atoi(dltest::kTimeScale) && !done(); ++i) {
            ticks_.Fire();
            QApplication::processEvents();
            if (!done()) tdx::SleepMs(100);
        }
        // Asked once more after the last pass, so `done` runs several times per pass and must bear
        // repeated calls.
        return done();
    }
    QString Text(int id) const { return win::GetWindowText(dlg_->GetDlgItem(id)); }

    dltest::ManualTicks ticks_;
    tdx::MessageBoxRecorder boxes_;
    dl::CDownloadApp app_;
    std::unique_ptr<CDownloadDialog> dlg_;
};

TEST_F(Windows, ControlsFollowTheConnectionAndTheModule) {
    struct Case {
        const char* name;
        const char* driver;
        const char* script; // DLTEST's lines after the CPU module's
        bool firmwareAllowed;
        bool answers;
        // download, upload, firmware download, history, module, spin, scan, firmware file
        std::array<bool, 8> enabled;
        // Text id expected in the status line; 0 means the line must be empty.
        int status;
    } const cases[] = {
        {"no network", "NODLTEST", "", true, false, {0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"C167 with history", "DLTEST", "", true, true, {1, 1, 1, 1, 1, 1, 1, 1}, dl::T_CRC_OK},
        {"no history, no firmware", "DLTEST", "tag=Other123\n", false, true, {1, 1, 0, 0, 1, 1, 1, 0}, 0},
        {"no userware", "DLTEST", "running=0\n", true, true, {1, 1, 1, 1, 1, 1, 1, 1}, dl::T_NO_USERWARE},
        {"other processor", "DLTEST", "proc=1\n", true, true, {0, 0, 0, 0, 1, 1, 1, 1}, dl::T_NOT_C167},
        // Last: the silent module stays in the server's error mode for a while.
        {"no answer", "DLTEST", "silent=1\n", true, false, {0, 0, 0, 0, 1, 1, 1, 1}, 0},
    };
    // Same order as the columns of `enabled`: in "no network" only the last, the firmware file,
    // stays enabled.
    const int ids[8] = {dl::IDC_DOWNLOAD, dl::IDC_UPLOAD,      dl::IDC_FW_DOWNLOAD, dl::IDC_HISTORY,
                        dl::IDC_MODULE,   dl::IDC_MODULE_SPIN, dl::IDC_SCAN,        dl::IDC_FILE_FIRMWARE};
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteScript("crc=" + std::to_string(sum) + "\n" + c.script);
        boxes_.Clear();
        app_.s.Driver = c.driver;
        app_.s.UserwareFile = hex;
        app_.s.FirmwareAllowed = c.firmwareAllowed;
        dlg_ = std::make_unique<CDownloadDialog>(app_, dl::TellmarClient());
        dlg_->Create(nullptr);
        dlg_->show();
        if (c.answers) {
            ASSERT_TRUE(StepUntil([&] { return dlg_->Machine().AnsweredBefore() == 1; }));
        } else {
            // Silence gives no condition to wait for, so a fixed number of ticks is fired before
            // checking that nothing answered.
            for (int i = 0; i < 8; ++i) ticks_.Fire(); // the set-up steps and a few passes
            EXPECT_FALSE(dlg_->Machine().Answered());
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(dlg_->GetDlgItem(ids[i])->isEnabled(), c.enabled[size_t(i)]) << ids[i];
        EXPECT_EQ(dlg_->StatusBar()->IconId(1), c.answers ? 131 : 130);
        EXPECT_EQ(Text(IDC_STATUS_LINE), c.status ? QString::fromUtf8(dl::DefaultText(c.status)) : QString());
        // Only the failed connection says something.
        ASSERT_EQ(boxes_.Boxes().size(), std::string(c.driver) == "DLTEST" ? 0u : 1u);
        if (!boxes_.Boxes().empty()) {
            // rfind from position 0 can match only at the start, so the box may carry more text
            // after the default one.
            EXPECT_EQ(boxes_.Boxes()[0].text.rfind(dl::DefaultText(dl::T_NETWORK_FAILED), 0), 0u);
        }
        dlg_.reset();
    }
}

TEST_F(Windows, ADownloadPressedInTheMainDialogRunsThroughTheServer) {
    uint32_t sum = 0;
    const std::string hex = MakeHex(&sum);
    WriteScript("crc=" + std::to_string(sum) + "\nbusy=3\n");
    app_.s.UserwareFile = hex;
    dlg_ = std::make_unique<CDownloadDialog>(app_, dl::TellmarClient());
    dlg_->Create(nullptr);
    dlg_->show();
    ASSERT_TRUE(StepUntil([&] { return dlg_->Machine().AnsweredBefore() == 1; }));
    EXPECT_EQ(Text(IDC_FW_DERIVATIVE), "C167CR");
    EXPECT_EQ(Text(IDC_SERIAL), "4711");
    EXPECT_EQ(Text(IDC_UW_LABEL), "Demo");
    EXPECT_EQ(Text(IDC_STATUS_LINE), QString::fromUtf8(dl::DefaultText(dl::T_CRC_OK)));
    dltest::Screenshot(dlg_.get(), "e2e_main");

    // The module's label changes with the download; the next pass reads it again.
    std::vector<QString> statusTexts;
    bool sawWriteState = false;
    int result = -1;
    // Set up before the click below, which returns only when the modal dialog has ended; the
    // locals captured by reference therefore outlive the handler.
    dltest::WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CUserwareDownloadDialog*>(w);
        auto* user = static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_DL_USER));
        // Typed keys are added to whatever the field holds, so a name already there would mix with
        // "tester".
        user->clear();
        user->setFocus();
        QTest::keyClicks(user, "tester");
        QTest::mouseClick(dlg->GetDlgItem(win::IDOK), Qt::LeftButton);
        // Changed only after the start was pressed, with crc and busy kept, so the label is the
        // one difference a later pass can find.
        WriteScript("crc=" + std::to_string(sum) + "\nbusy=3\nlabel=Demo2\n");
        // The condition also records: it samples the main dialog's status text around each tick
        // and stores a text only when it differs from the last one.
        StepUntil([&] {
            const QString t = dlg_->StatusBar()->Text(0);
            if (statusTexts.empty() || statusTexts.back() != t) statusTexts.push_back(t);
            if (dlg->Job() && dlg->Job()->State() == 20) sawWriteState = true;
            return !dlg->isVisible();
        });
        result = dlg->result();
    });
    QTest::mouseClick(dlg_->GetDlgItem(dl::IDC_DOWNLOAD), Qt::LeftButton);
    EXPECT_EQ(result, int(win::IDOK));
    EXPECT_TRUE(sawWriteState);
    EXPECT_NE(std::find(statusTexts.begin(), statusTexts.end(), QString::fromUtf8("Download wird durchgeführt...")),
              statusTexts.end());
    // The driver's log proves that the request got through the server with the file's path intact,
    // which the dialog's result alone would not.
    const std::string log = tellmar::testing::ReadFile(Log());
    EXPECT_NE(log.find("flags=00000007 path=" + hex), std::string::npos) << log;

    ASSERT_TRUE(StepUntil([&] { return Text(IDC_UW_LABEL) == "Demo2"; }));
    EXPECT_EQ(boxes_.Boxes().size(), 0u);
}

} // namespace
