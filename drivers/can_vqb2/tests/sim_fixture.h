#pragma once
// The card layer over the simulator core: a slot of CAN_VQB2 on our
// simulated card, whose CAN side reaches devsim's engine in the process.
#include <functional>

#include <devsim/simulator.h>
#include <harness.h>
#include <sim_channel.h>

#include "card_fixture.h"
#include "vqb2/description.h"

namespace vqb2_test {

class SimBusTest : public vqb2_test::CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        vqb2::SetHost({});
        drvx::SetDescription(&vqb2::Description());
    }
    void TearDown() override {
        Drop();
        CardTest::TearDown();
    }
    // The simulator with modules 3 and 4 (of processor type `type` and
    // firmware × 100 `firmware`) and the slot CAN_0 up on a fresh card and driver instance.
    void Up(const char* parameter, devsim::Plan plan = {}, uint8_t type = 5, uint8_t firmware = 126) {
        Drop();
        sim_ = std::make_unique<devsim::Simulator>(plan);
        for (uint32_t m : {3u, 4u}) sim_->AddModule(m, {{uint8_t(0x10 | type), firmware, 120, 0}});
        sim_->SetParameter(3, 0x05, 3, 777);
        card_ = std::make_shared<vqb2::sim::Card>(0x300, [this](int) { return std::make_unique<Channel>(*this); });
        vqb2::kovdev::InstallCard(card_);
        driver_ = std::make_unique<drvx::Driver>();
        use_ = std::make_unique<drvx::UseDriver>(*driver_);
        ASSERT_TRUE(L7_Drv_InitDriverSlot(*driver_, "CAN_0", parameter));
    }
    void Drop() {
        use_.reset();
        driver_.reset();
        vqb2::ResetCardLayer();
        vqb2::kovdev::Shutdown();
        card_.reset();
    }
    // Ticks of the telegrams the simulator saw on `id` (any identifier: 0).
    std::vector<uint32_t> TicksOf(uint32_t id = 0) const {
        std::vector<uint32_t> ticks;
        for (const devsim::FrameRecord& r : sim_->Frames())
            if (!r.out && (id == 0 || r.frame.id == id)) ticks.push_back(r.tick);
        return ticks;
    }
    LONG Transmit(drvx_test::Harness& h, std::vector<S_DATAPOINT*> list) {
        return L7_Drv_SlotTransmitData(h.Slot(), list.data(), LONG(list.size()));
    }

    // The bus to the simulator; a frame `drop` names never reaches it.
    class Channel : public drvx_test::SimChannel {
    public:
        explicit Channel(SimBusTest& t) : SimChannel(*t.sim_), t_(t) {}
        bool Send(const drvx::CanFrame& f) override { return (t_.drop && t_.drop(f)) || SimChannel::Send(f); }

    private:
        SimBusTest& t_;
    };

    std::unique_ptr<devsim::Simulator> sim_;
    std::function<bool(const drvx::CanFrame&)> drop;
    std::unique_ptr<drvx::Driver> driver_;
    std::unique_ptr<drvx::UseDriver> use_;
};

} // namespace vqb2_test
