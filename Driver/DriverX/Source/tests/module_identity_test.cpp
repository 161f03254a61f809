// The module information the driver keeps is taken only from two
// identification answers that agree: a module whose first answer is
// corrupted is known by the answers after it, one that never answers
// the same twice stays unknown.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "cycle_fixture.h"

namespace {

using Ident = std::array<uint8_t, 4>;

// The simulator's identification answers (index 0, code 0xFF), replaced in turn by a script.
class IdentScriptChannel : public RecordingChannel {
public:
    IdentScriptChannel(devsim::Simulator& sim, std::vector<drvx::CanFrame>& log, std::deque<Ident>& script)
        : RecordingChannel(sim, log), script_(script) {}
    bool Receive(drvx::CanFrame& f) override {
        if (!RecordingChannel::Receive(f)) return false;
        if (f.len == 6 && f.data[0] == 0 && f.data[1] == 0xFF && !script_.empty()) {
            for (size_t i = 0; i < 4; ++i) f.data[2 + i] = script_.front()[i];
            script_.pop_front();
        }
        return true;
    }

private:
    std::deque<Ident>& script_;
};

class ModuleIdentity : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        drvx::SetChannelFactory([this](int) { return std::make_unique<IdentScriptChannel>(sim_, sent_, script_); });
        sim_.AddModule(3); // processor type 5, firmware 1.26
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        c_ = &drvx::Slot(0);
        c_->Modul = 3;
    }
    std::deque<Ident> script_;
    S_DRIVERSLOT* c_ = nullptr;
};

TEST_F(ModuleIdentity, TakenFromTwoAnswersThatAgree) {
    const Ident older{0x12, 110, 120, 0}, other{0x11, 124, 120, 0};
    struct Case {
        const char* what;
        std::deque<Ident> answers;
        BOOL known;
    };
    const Case cases[] = {
        {"a corrupted first answer", {older}, 1},
        {"two corrupted answers that differ", {older, other}, 1},
        {"never the same twice", {older, other, older, other, older, other, older, other, older, other}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        script_ = k.answers;
        c_->FirmwareVersion = 0;
        c_->ProcessorType = 0;
        EXPECT_EQ(L7_Drv_GetModulInformation(c_, "CAN_0", "M3"), k.known);
        if (k.known) {
            EXPECT_EQ(c_->FirmwareVersion, 126u);
            EXPECT_EQ(c_->ProcessorType, 5);
        }
    }
}

} // namespace
