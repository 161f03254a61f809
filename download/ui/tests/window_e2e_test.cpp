// The windows on the real road: the main dialog through the client library
// and the real server with DLTEST; a userware download pressed and typed.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <platform/clock.h>
#include <platform/msgbox.h>

#include "../../tests/with_server.h"
#include "dialog_fixture.h"

namespace {

using namespace dlui;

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
        dlg_.reset();
        SetTickSource(nullptr);
        dltest::WithServer::TearDown();
    }
    // Steps on the real clock until `done` holds (at most about 60 s).
    template <class F>
    bool StepUntil(F done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            ticks_.Fire();
            QApplication::processEvents();
            if (!done()) tdx::SleepMs(100);
        }
        return done();
    }
    QString Text(int id) const { return win::GetWindowText(dlg_->GetDlgItem(id)); }

    dltest::ManualTicks ticks_;
    tdx::MessageBoxRecorder boxes_;
    dl::CDownloadApp app_;
    std::unique_ptr<CDownloadDialog> dlg_;
};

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
    dltest::WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<CUserwareDownloadDialog*>(w);
        auto* user = static_cast<QLineEdit*>(dlg->GetDlgItem(IDC_DL_USER));
        user->clear();
        user->setFocus();
        QTest::keyClicks(user, "tester");
        QTest::mouseClick(dlg->GetDlgItem(win::IDOK), Qt::LeftButton);
        WriteScript("crc=" + std::to_string(sum) + "\nbusy=3\nlabel=Demo2\n");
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
    const std::string log = tellmar::testing::ReadFile(Log());
    EXPECT_NE(log.find("flags=00000007 path=" + hex), std::string::npos) << log;

    ASSERT_TRUE(StepUntil([&] { return Text(IDC_UW_LABEL) == "Demo2"; }));
    EXPECT_EQ(boxes_.Boxes().size(), 0u);
}

} // namespace
