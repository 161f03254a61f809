// CAN slots of CAN_VQB2 set up through the frame on the card layer.
#include <fstream>
#include <unistd.h>

#include <driverx/att_check.h>
#include <driverx/description.h>
#include <driverx/drvlog.h>
#include <platform/msgbox.h>

#include "card_fixture.h"
#include "vqb2/description.h"
#include "vqb2/slot.h"

using namespace vqb2;

namespace {

// Each test goes from text to card: WriteRanges puts the lock table on disk, Init hands a
// parameter string to the driver frame, and the test then reads both the slot structure and the
// simulated card behind it. The table has to be written before Init, because the locks are set
// while the slot opens.
class SlotTest : public vqb2_test::CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        SetHost({});
        drvx::SetDescription(&description_);
        // An ofstream creates no folders, so without this WriteRanges would silently write
        // nothing.
        std::filesystem::create_directories(runtime_.Dir() / "DRIVER");
        WriteRanges({}); // no ranges: nothing is locked
    }
    void TearDown() override {
        // Waits at most about half a second for a message box still showing, so that it does not
        // outlast the fixture it was raised under.
        for (int i = 0; i < 500 && drvx::MessageShowing(); ++i) usleep(1000);
        CardTest::TearDown();
    }
    // Section "Seite 2" of canvqb2.set: rows of start and end.
    void WriteRanges(std::vector<std::pair<DWORD, DWORD>> rows) {
        // Opening truncates the file, so a second call replaces the table that SetUp wrote.
        std::ofstream f(runtime_.Dir() / "DRIVER" / "canvqb2.set");
        f << "[Seite 2]\r\n";
        for (int n = 1; n <= 8; ++n) {
            DWORD a = 0, b = 0;
            // All eight rows are written every time; those not given become 0 to 0. With the
            // single row {0x100, 0x17F}, row 1 holds it and rows 2 to 8 are zero. A ninth row
            // would be dropped.
            if (size_t(n) <= rows.size()) std::tie(a, b) = rows[n - 1];
            char line[128];
            snprintf(line, sizeof line, "IDC_SPERR%d_START=0x%X\r\nIDC_SPERR%d_ENDE=0x%X\r\n", n, a, n, b);
            f << line;
        }
    }
    BOOL Init(const char* slot, const char* parameter) { return L7_Drv_InitDriverSlot(driver_, slot, parameter); }

    drvx::DriverDescription description_{"CAN_VQB2",           "CAN_VQB2", "2.80.0",    "CAN_QLX",
                                         kovdev::kSettingsKey, {},         SlotKinds(), {}};
    // Must stay ahead of use_, which is built from it and has to be destroyed first.
    drvx::Driver driver_;
    drvx::UseDriver use_{driver_};
};

} // namespace

TEST_F(SlotTest, ParameterStringGivesTheSlotsSettings) {
    // The bar parts the card settings from the protocol settings. Card type and identifiers are
    // read as hexadecimal (300 gives 0x300), the module limit 64 as decimal, and the leading 1
    // after the bar becomes protocol 10.
    ASSERT_TRUE(Init("CAN_1", "300,125kBaud,1,20ms|1,11BIT,200,240,64"));
    const S_DRIVERSLOT& c = driver_.Slot(1);
    EXPECT_EQ(c.CardType, 0x300);
    EXPECT_EQ(c.Baud, 125000u);
    EXPECT_EQ(c.NetworkVpp, 1);
    EXPECT_EQ(c.Distance, 20);
    EXPECT_EQ(c.ConfiguredProtocol, 10);
    EXPECT_EQ(c.SendBaseId, 0x200u);
    EXPECT_EQ(c.ReceiveBaseId, 0x240u);
    EXPECT_EQ(c.MaxModul, 64u);
    EXPECT_EQ(c.State, SLOTSTATE_OPEN);
    // Read from the card itself, which shows that the distance got past the slot structure.
    EXPECT_EQ(card_->Peek(1, sim::kDistance), 20);
    EXPECT_EQ(card_->Peek(1, sim::kTiming0), 0x03);

    struct Case {
        const char* part;
        WORD io;
        DWORD baud;
        BYTE flag, distance;
    } cases[] = {
        {"300", 0x300, 123000, 0, 0}, // one value read: the rate stays
        {"", 0x300, 123000, 0, 0},
        {"2A0,1000kBaud,0,0ms", 0x2A0, 1000000, 0, 0},
        {"300,50kBaud", 0x300, 50000, 0, 0},
        {"300,50kBaud,1", 0x300, 50000, 1, 0},
        {"700,20kBaud,0,5", 0x700, 20000, 0, 5},
    };
    for (const Case& k : cases) {
        // The slot starts zeroed, so the 0x300 and 123000 expected for an empty part are defaults
        // that ParseCardPart sets itself.
        S_DRIVERSLOT s{};
        ParseCardPart(s, k.part, 2);
        EXPECT_EQ(s.CardType, k.io) << k.part;
        EXPECT_EQ(s.Baud, k.baud) << k.part;
        EXPECT_EQ(s.NetworkVpp, k.flag) << k.part;
        EXPECT_EQ(s.Distance, k.distance) << k.part;
        EXPECT_EQ(s.Channel, 2) << k.part;
    }
}

TEST_F(SlotTest, ListSizeAndCycleByBitRate) {
    // The list size does not follow the rate steadily: 30, 22, 40, 50, then 30 again below 20000.
    // The pair 20000 and 19999 pins that last edge, where the cycle stays at 1000.
    struct Case {
        DWORD baud, list, cycle;
    } cases[] = {{1000000, 30, 100}, {250000, 30, 100}, {125000, 22, 100}, {100000, 22, 100},
                 {50000, 40, 500},   {20000, 50, 1000}, {19999, 30, 1000}, {10000, 30, 1000}};
    for (const Case& k : cases) {
        S_DRIVERSLOT s{};
        s.Transport = TRANSPORT_CAN;
        s.Baud = k.baud;
        EXPECT_EQ(Drv_GetSizeDataListByBaud(&s), k.list) << k.baud;
        EXPECT_EQ(Drv_GetSchedulerCycleByBaud(&s), k.cycle) << k.baud;
    }
}

TEST_F(SlotTest, SameStringTwiceOpensTheCardOnce) {
    const char* p = "300,125kBaud,1,20ms|1,11BIT,200,240,64";
    ASSERT_TRUE(Init("CAN_0", p));
    ASSERT_TRUE(Init("CAN_0", p));
    EXPECT_EQ(card_->Count(0).starts, 1u);
    ASSERT_TRUE(Init("CAN_0", "300,250kBaud,1,20ms|1,11BIT,200,240,64"));
    // Only the rate differs, 250 instead of 125 kBaud, and that is enough to start the card again.
    EXPECT_EQ(card_->Count(0).starts, 2u);
    EXPECT_EQ(buses_[0]->openedKbit, 250u);
}

TEST_F(SlotTest, AFailedOpenIsFinalUntilTheLibraryIsReloaded) {
    sim::Faults none;
    none.noCard = true;
    card_->SetFaults(3, none);
    EXPECT_FALSE(Init("CAN_3", "300,125kBaud,0,0ms|1,11BIT,200,240,64"));
    EXPECT_EQ(driver_.Slot(3).State, SLOTSTATE_FAILED);
    // The fault is gone before the second try, so its failure can come only from the remembered
    // state.
    card_->SetFaults(3, {});
    uint64_t requests = kovdev::Requests();
    EXPECT_FALSE(Init("CAN_3", "300,125kBaud,0,0ms|1,11BIT,200,240,64"));
    EXPECT_EQ(kovdev::Requests(), requests); // the card is not asked again
    EXPECT_FALSE(Init("XYZ_0", "300"));
    ResetCardLayer(); // reloaded
    EXPECT_TRUE(Init("CAN_3", "300,125kBaud,0,0ms|1,11BIT,200,240,64"));
}

TEST_F(SlotTest, BlockedRangesAreLockedOnTheCard) {
    // Both ends of a range are locked. The second row reaches past 11 bits and is locked only up
    // to 0x7FF; the third lies wholly beyond and locks nothing.
    WriteRanges({{0x120, 0x122}, {0x7FE, 0x1FFFFFFF}, {0x800, 0x900}});
    ASSERT_TRUE(Init("CAN_0", "300,125kBaud,0,0ms|1,11BIT,200,240,64"));
    for (DWORD id : {0x120u, 0x121u, 0x122u, 0x7FEu, 0x7FFu}) EXPECT_TRUE(card_->Locked(0, id)) << std::hex << id;
    EXPECT_FALSE(card_->Locked(0, 0x123));
    EXPECT_FALSE(card_->Locked(0, 0x000)); // 0x800 is not cut down onto 0x000
    // The locked identifier goes in first: if it got through, the first Receive would return 0x121
    // instead of 0x124.
    Inject(0, 0x121, {1});
    Inject(0, 0x124, {2});
    drvx::LineTelegram t;
    ASSERT_TRUE(driver_.Slot(0).Line->Receive(t));
    EXPECT_EQ(t.id, 0x124u);
    EXPECT_FALSE(driver_.Slot(0).Line->Receive(t));
}

TEST_F(SlotTest, ACardThatTakesNoLockShowsTheBoxAndTheSlotStaysOpen) {
    // The range names 128 identifiers, enough to fill the ring while the stuck card takes nothing
    // out.
    WriteRanges({{0x100, 0x17F}});
    sim::Faults stuck;
    stuck.ringStuck = true;
    card_->SetFaults(0, stuck);
    tdx::MessageBoxRecorder boxes;
    uint32_t start = clock_.TickCount();
    ASSERT_TRUE(Init("CAN_0", "300,125kBaud,0,0ms|1,11BIT,200,240,64"));
    EXPECT_EQ(driver_.Slot(0).State, SLOTSTATE_OPEN);
    EXPECT_GE(clock_.TickCount() - start, 500u);
    // The box may appear only after Init has returned, so it is polled for before being counted.
    for (int i = 0; i < 500 && boxes.Boxes().empty(); ++i) usleep(1000);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "CAN/VQB-2 Karte konnte nicht gelockt werden!");
    EXPECT_EQ(card_->Peek(0, sim::kTxWrite), 63); // the ring filled, nothing after the failed one
}

// The attribute-file and graphical-program windows carry the driver's title.
TEST(Description, TitleOfTheAttributeFileAndProgramWindows) {
    drvx::SetDescription(&vqb2::Description());
    EXPECT_EQ(drvx::AttProgressTitle({}), "CAN_VQB2.DLL V2.80.0");
    // The description is set for the whole process, so it is taken back for whatever test runs
    // next.
    drvx::SetDescription(nullptr);
}
