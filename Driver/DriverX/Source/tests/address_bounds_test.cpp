// Parameter and radio points at and past the bounds of their telegrams on a
// CAN slot, against the simulator: what each sent reaches the module or
// device it names, and only that.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "address_bounds.h"
#include "cycle_fixture.h"
#include "driverx/radio.h"

namespace {

using drvx_test::AddressCase;
using drvx_test::CaseValue;
using drvx_test::Device;
using drvx_test::kAddressCases;

constexpr uint16_t kRadio = 1012;

// The four bytes a marked radio register or memory word holds.
std::array<uint8_t, 4> Marker(DWORD a) { return {0xA0, uint8_t(a >> 8), uint8_t(a), 0x5A}; }
// A marked parameter.
uint32_t Marker(BYTE code, int index) { return uint32_t(code) << 24 | 0x00AA0000u | uint32_t(index); }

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
    // Every parameter of codes 0x15 and 0x16 and every register or word that
    // the case's address, or its address cut to 13 or 15 bits, names.
    void Mark(const AddressCase& c) {
        for (BYTE code : {0x15, 0x16})
            for (int i = 0; i < 256; ++i) sim_.SetParameter(3, code, BYTE(i), Marker(code, i));
        for (LONG k = 0; k < c.count; ++k)
            for (DWORD bits : {0x1FFFu, 0x7FFFu, 0xFFFFu}) {
                DWORD a = (c.address + 4 * DWORD(k)) & bits;
                sim_.SetRadioRegister(kRadio, uint16_t(a), Marker(a));
            }
    }
    Harness h_{"CAN_0"};
};

TEST_F(AddressBounds, APointReachesTheAddressesItNamesOrNothingGoesOut) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.what);
        Mark(c);
        const bool module = c.device == Device::Module;
        S_DATAPOINT* dp = h_.AddPoint(module ? "M3" : "R12", c.mode, c.address, DATATYPE_LONG, c.count);
        for (LONG u = 0; u < c.count; ++u) {
            const DWORD v = CaseValue(DWORD(u));
            memcpy(dp->DataBufferWrite + 4 * u, &v, 4);
        }
        (c.write ? dp->Send : dp->Receive) = 1;
        sent_.clear();
        sim_.ClearWrites();
        Cycle(h_, {dp});

        const WORD flag = c.write ? dp->Send : dp->Receive;
        if (!c.onCan) {
            EXPECT_TRUE(sent_.empty()) << sent_.size() << " telegrams went out";
            EXPECT_EQ(flag, 1) << "answered without a telegram";
            EXPECT_EQ(std::vector<BYTE>(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer),
                      std::vector<BYTE>(size_t(dp->SizeDataBuffer), 0));
        } else {
            EXPECT_FALSE(sent_.empty());
            EXPECT_EQ(flag, 0);
        }
        if (module) {
            const DWORD first = c.address & 0xFF;
            std::vector<int> changed; // code << 8 | index of each parameter not as it should be
            for (BYTE code : {0x15, 0x16})
                for (int i = 0; i < 256; ++i) {
                    const bool named =
                        c.onCan && c.write && code == 0x15 && DWORD(i) >= first && DWORD(i) < first + DWORD(c.count);
                    if (sim_.Parameter(3, code, BYTE(i)) != (named ? CaseValue(DWORD(i) - first) : Marker(code, i)))
                        changed.push_back(code << 8 | i);
                }
            EXPECT_EQ(changed, std::vector<int>{});
            if (c.onCan && !c.write)
                for (LONG u = 0; u < c.count; ++u) {
                    uint32_t v;
                    memcpy(&v, dp->DataBufferRead + 4 * u, 4);
                    EXPECT_EQ(v, Marker(0x15, int(first + DWORD(u)))) << u;
                }
            continue;
        }
        // Radio: the writes the device took, and the words a read brought.
        std::set<DWORD> written, named;
        for (const auto& w : sim_.Writes())
            if (w.target == devsim::Target::Radio1) written.insert(w.address);
        if (c.onCan && c.write)
            for (LONG k = 0; k < c.count; ++k) named.insert(c.address + 4 * DWORD(k));
        EXPECT_EQ(written, named);
        if (c.onCan && !c.write)
            EXPECT_EQ(std::vector<BYTE>(dp->DataBufferRead, dp->DataBufferRead + dp->SizeDataBuffer),
                      sim_.ReadRadioMemory(devsim::Target::Radio1, kRadio, c.address, size_t(dp->SizeDataBuffer)));
    }
}

} // namespace
