// Parameter and radio points at and past the bounds of their telegrams on a
// CAN slot, against the simulator: what each sent reaches the module or
// device it names, and only that.
#include <gtest/gtest.h>

#include "address_bounds.h"
#include "cycle_fixture.h"

namespace {

using drvx_test::AddressCase;
using drvx_test::Device;

constexpr uint16_t kRadio = 1012;

class AddressBounds : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        sim_.AddModule(3);
        sim_.AddRadioController(kRadio);
        ASSERT_EQ(L7_Drv_InitDriverSlot("CAN_0", "125KBAUD"), 1);
        Restart(h_, "M3");
        sim_.RecordWrites(true);
    }
    Harness h_{"CAN_0"};
};

TEST_F(AddressBounds, APointReachesTheAddressesItNamesOrNothingGoesOut) {
    for (const AddressCase& c : drvx_test::kAddressCases) {
        SCOPED_TRACE(c.what);
        drvx_test::MarkCase(sim_, kRadio, c);
        S_DATAPOINT* dp = drvx_test::CasePoint(h_, c, c.device == Device::Module ? "M3" : "R12");
        sent_.clear();
        Cycle(h_, {dp});
        drvx_test::ExpectOnlyNamed(sim_, kRadio, c, c.onCan, sent_.size(), dp);
    }
}

} // namespace
