// The module configuration dialog while its configuration read waits: the
// window paints its text and takes its Cancel, and a Cancel ends it.
#include "selection/ui/readconfigdlg.h"

#include <fake_client_calls.h>

#include "platform/msgbox.h"
#include "sel_test_util.h"
#include "temp_folder.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// A terminal whose first type read waits until the test lets it go.
class HeldTerminal : public tdxtest::FakeClient {
public:
    std::atomic<bool> entered{false}, waiting{false};
    std::atomic<int> typeReads{0};

    void Release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    int32_t SetDriverParameter(const char*, const char*, const char*) override { return 1; }
    uint32_t RegisterDataPoint(const char*, const char*, const char*, const char*, const char*, const char*, uint16_t,
                               DATABUFFER4, DATABUFFER4, DATABUFFER4, DATABUFFER4, uint32_t, int32_t) override {
        return ++next_;
    }
    int32_t ActivateDataPoint(uint32_t, int32_t) override { return 1; }
    int32_t ReadDataPoint(uint32_t, void* buf) override {
        if (typeReads++ == 0) {
            waiting = entered = true;
            // The bound only turns a window that never serves its events into a failure.
            std::unique_lock lock(m_);
            cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
            waiting = false;
        }
        std::memset(buf, 0, 4);
        return 1;
    }
    int32_t ClearDataPoint(uint32_t) override { return 1; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    uint32_t next_ = 0;
};

// Counts the paint events of a widget.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

TEST(ReadConfigDialog, ItPaintsAndTakesItsCancelWhileTheReadWaits) {
    TestApp();
    tdx::MessageBoxRecorder boxes;
    TempFolder dir;
    HeldTerminal terminal;
    sel::CReadConfigDialog dlg(nullptr, &terminal);
    dlg.m_params.driver = "NONE";
    dlg.m_params.slot = "NONE_1";
    dlg.m_params.node = "N3";
    dlg.m_params.deviceFolder = dir.Path();
    dlg.SetPeriod(1);
    QWidget* text = nullptr;
    QAbstractButton* cancel = nullptr;
    bool painted = false, cancelTaken = false, checked = false;
    Paints paints;
    // Looked at from the windows' thread once the read waits.
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!terminal.entered || checked) return;
        if (!text) {
            text = dlg.GetDlgItem(sel::CReadConfigDialog::IDC_PROGRESS);
            cancel = static_cast<QAbstractButton*>(dlg.GetDlgItem(win::IDCANCEL));
            text->installEventFilter(&paints);
            text->update();
            return;
        }
        if (paints.count == 0) return; // the next look, after the paint
        checked = terminal.waiting;
        painted = text->isVisible() && win::GetWindowText(text).startsWith("Die Konfiguration wird eingelesen.");
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_EQ(cancel->text(), "Abbrechen");
        QTest::mouseClick(cancel, Qt::LeftButton);
        cancelTaken = !cancel->isEnabled();
        terminal.Release();
    });
    look.start();
    const int result = dlg.DoModal();
    terminal.Release();
    EXPECT_TRUE(checked) << "the window served no event while the read waited";
    EXPECT_TRUE(painted);
    EXPECT_TRUE(cancelTaken);
    EXPECT_EQ(result, int(win::IDCANCEL));
    // The cancel ends the reading at the held read.
    EXPECT_EQ(terminal.typeReads, 1);
}

} // namespace
