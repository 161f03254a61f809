// A slot set up again while a write telegram of its list is out, as every
// client program does at its start: the write's state says what the module
// did with that telegram, whatever the module answers after the set-up.
#include <vector>

#include "server_fixture.h"

namespace tlm::test {
namespace {

class SetUpBesideWrite : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ctl = Control();
        ASSERT_NE(ctl, nullptr);
        ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "p"), 1);
        slot = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
        ASSERT_NE(slot, nullptr);
        ctl->maxWriteBytes = 4;
        ctl->moduleBytes = true;
        ctl->writesChangeValues = true;
        ctl->PutBytes(0, 0x15, kWord, 4);
    }
    S_DATAPOINT* P(uint32_t h) { return Core().Server_IsValidDataPoint(h); }
    // A client's read-write point at parameter 0x15: byte 0 of the word, or the whole word.
    uint32_t Point(int client, bool byte) {
        std::string address = byte ? "0|15|32|3|4|4" : "0|15|32|3";
        return Core().Server_RegisterDataPoint(client, "TestDrv", "CAN_0", "TestDev", "M1", "map.map;proj",
                                               address.data(), ACCESS_RD | ACCESS_WR_CONFIRMED, {},
                                               byte ? DATATYPE_CHAR : DATATYPE_LONG, 1);
    }
    static constexpr BYTE kWord[4] = {0x09, 0x55, 0x66, 0x77};
    TestDrvControl* ctl = nullptr;
    S_SLOT* slot = nullptr;
};

// Another client logs in, sets the slot up and registers on the address
// while the byte's telegram is out; the module then confirms writes or not.
TEST_F(SetUpBesideWrite, AWriteOutWhenTheSlotIsSetUpSaysWhatTheModuleDidWithIt) {
    struct Case {
        const char* what;
        bool takenAtTransmit; // the module takes a write as it is sent, its answer comes with the receive
        bool confirmOut;      // the module confirms the telegram out at the set-up
        LONG transmitOut;     // what the transmit of that list returned
        bool confirmAfter;    // the module confirms the writes sent after the set-up
        int state;
        BYTE held; // byte 0 of the word in the end
    };
    const Case cases[] = {
        {"taken as sent, nothing confirmed after the set-up", true, true, 1, false, FLAGWRITE_DONE, 0xB0},
        {"taken with its answer, nothing confirmed after the set-up", false, true, 1, false, FLAGWRITE_DONE, 0xB0},
        {"taken with its answer, writes confirmed after the set-up", false, true, 1, true, FLAGWRITE_DONE, 0xB0},
        {"not sent (transmit 0): it goes out after the set-up", false, true, 0, true, FLAGWRITE_DONE, 0xB0},
        {"not confirmed at the set-up, taken after it", false, false, 1, true, FLAGWRITE_DONE, 0xB0},
        {"taken by the module neither at the set-up nor after it", false, false, 1, false, FLAGWRITE_FAILED, 0x09},
    };
    int client = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->PutBytes(0, 0x15, kWord, 4);
        ctl->writesTakenAtTransmit = c.takenAtTransmit;
        ctl->confirmWrites = true;
        ctl->transmitResult = 1;
        const int writer = client++, other = client++;
        const uint32_t low = Point(writer, true);
        ASSERT_NE(low, 0u);
        // The word is read once, so the byte's telegram goes out without a read.
        ASSERT_EQ(Core().Server_ActivateDataPoint(writer, low, 1), 1);
        Cycle(slot, 3);
        ASSERT_EQ(P(low)->ExistData, 1);
        ctl->written.clear();
        ctl->confirmWrites = c.confirmOut;
        ctl->transmitResult = c.transmitOut;
        BYTE value[4] = {0xB0};
        ASSERT_EQ(Core().Server_WriteDataPoint(writer, low, value, sizeof value), 1);
        Cycle(slot); // the byte's telegram goes out
        ctl->transmitResult = 1;
        ASSERT_EQ(Core().Server_InitSlot(other, "TestDrv", "CAN_0", "p"), 1);
        ctl->confirmWrites = c.confirmAfter;
        const uint32_t word = Point(other, false);
        ASSERT_NE(word, 0u);
        ASSERT_EQ(Core().Server_SetPollTime(other, word, 200), 1);
        ASSERT_EQ(Core().Server_ActivateDataPoint(other, word, 1), 1);
        for (int i = 0; i < 10 && slot->WriteList; ++i) Cycle(slot);
        const std::vector<BYTE> held = ctl->Bytes(0, 0x15, 4);
        EXPECT_EQ(held[0], c.held);
        EXPECT_EQ(std::vector<BYTE>(held.begin() + 1, held.end()), std::vector<BYTE>(kWord + 1, kWord + 4));
        EXPECT_EQ(Core().Server_ModeWriteDataPoint(low), c.state);
        // A write the module took is not sent again.
        if (c.confirmOut && c.transmitOut) {
            EXPECT_EQ(ctl->written.size(), 1u);
        }
        ASSERT_EQ(Core().Server_ClearDataPoint(other, word), 1);
        ASSERT_EQ(Core().Server_ClearDataPoint(writer, low), 1);
        Cycle(slot, 2);
    }
}

} // namespace
} // namespace tlm::test
