#pragma once
// A main dialog against the client double, on the manual clock, with the
// 500 ms steps fired by hand.
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/settings.h>

#include "../../tests/fake_client.h"
#include "../../tests/test_util.h"
#include "download/texts.h"
#include "download/ui/dialogs.h"
#include "ui_test_util.h"

namespace dltest {

class ManualTicks : public dlui::TickSource {
public:
    int Start(QObject*, std::function<void()> step) override {
        steps_[++next_] = std::move(step);
        return next_;
    }
    void Stop(int id) override { steps_.erase(id); }
    // Runs one step of every running timer (a copy: steps may stop timers).
    void Fire() {
        auto steps = steps_;
        for (auto& [id, step] : steps)
            if (steps_.count(id)) step();
    }
    size_t Running() const { return steps_.size(); }

private:
    int next_ = 0;
    std::map<int, std::function<void()>> steps_;
};

// Runs `f` once the next modal dialog has come up.
inline void WhenModal(std::function<void(QWidget*)> f) {
    QTimer::singleShot(0, [f] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            WhenModal(f);
            return;
        }
        f(w);
    });
}

inline const char* const kRunning = "0|Userware Running   |07";
inline const char* const kDerivative = "0|Modul-Derivat      |00";
inline const char* const kSerial = "0|Seriennummer       |112";
inline const char* const kStruct = "0|Userware Struktur  |15";
inline const char* const kFirmware = "0|FIRMWARE Epromstand|00";
inline const char* const kProcessor = "0|Prozessortyp Nummer|00";
inline const char* const kTag = "1|Adr=0001fe04            |Text ";
inline const char* const kDouble = "1|Adr=00008000            |Doppelw.p.";
inline const char* const kCrc = "0|Userware-CRC       |113";

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // A settings store of the test's own: the dialog writes the language
        // there, and nothing of the user's (or of a test beside it) is read.
        setenv("TANDRIX_REGISTRY_DIR", (dir_.Path() / "reg").c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SetClock(&clock_);
        clock_.SetAutoAdvance(true);
        dlui::SetTickSource(&ticks_);
        app_.s.InstallPath = DLTEST_ROOT;
        app_.s.ProgramFolder = dir_.Path().string();
        app_.s.Driver = "DLTEST";
        app_.s.Slot = "CAN_0";
        app_.s.DriverParameter = "125";
        ModuleAnswers();
    }
    void TearDown() override {
        dlg_.reset();
        dlui::SetTickSource(nullptr);
        dlui::SetBrowseRunner({});
        tdx::SetClock(nullptr);
        unsetenv("TANDRIX_REGISTRY_DIR");
        tdx::SettingsStore::ResetInstance();
    }

    void ModuleAnswers() { fake_.CpuModuleAnswers(); }

    dlui::CDownloadDialog& Open() {
        dlg_ = std::make_unique<dlui::CDownloadDialog>(app_, fake_);
        dlg_->Create(nullptr);
        dlg_->show();
        return *dlg_;
    }
    // Steps 5, 10, 20 and the first polling pass.
    void ToPolling() {
        for (int i = 0; i < 4; ++i) ticks_.Fire();
    }
    QWidget* Item(int id) const { return dlg_->GetDlgItem(id); }
    bool Enabled(int id) const { return Item(id)->isEnabled(); }
    QString Text(int id) const { return win::GetWindowText(Item(id)); }
    std::vector<int> MessageIds() const {
        std::vector<int> ids;
        for (const auto& b : rec_.Boxes())
            for (int id = 10000; id < 10100; ++id)
                if (*dl::DefaultText(id) && b.text.rfind(std::string(dl::DefaultText(id)).substr(0, 20), 0) == 0) {
                    ids.push_back(id);
                    break;
                }
        return ids;
    }

    tdx::ManualClock clock_;
    ManualTicks ticks_;
    tdx::MessageBoxRecorder rec_;
    FakeClient fake_;
    TempDir dir_;
    dl::CDownloadApp app_;
    std::unique_ptr<dlui::CDownloadDialog> dlg_;
};

} // namespace dltest
