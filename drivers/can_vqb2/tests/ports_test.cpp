// Port access through the port-access stand-in, and the simulated card's ports.
#include "card_fixture.h"

using namespace vqb2;
using vqb2_test::CardTest;

TEST_F(CardTest, BeforeTheFirstInitialisationNoPortIsReached) {
    ASSERT_TRUE(CanCard_OpenPortDriver(0));
    CardSlotView before = CardSlot(0);
    EXPECT_EQ(before.portBase, 0);
    uint64_t requests = kovdev::Requests();
    EXPECT_EQ(CanCard_ReadMemory(0, sim::kVersion), 0);
    CanCard_WriteMemory(0, sim::kDistance, 7);
    EXPECT_EQ(CanCard_ReadSemaphore(0, 1), 0);
    EXPECT_EQ(kovdev::Requests(), requests);
    EXPECT_EQ(card_->Peek(0, sim::kDistance), 0);
}

TEST_F(CardTest, PortOffsetsAreOredWithTheSlotsBase) {
    Up(1);
    EXPECT_EQ(CardSlot(1).portBase, 0x700);
    // Channel 1 of the card (ports 0x700 to 0x703) took the timing bytes and answered the handshake.
    EXPECT_EQ(card_->Peek(1, sim::kTiming0), 0x03);
    EXPECT_EQ(card_->Peek(1, sim::kTiming1), 0x2B);
    EXPECT_TRUE(card_->Started(1));
    EXPECT_FALSE(card_->Started(0));
    EXPECT_EQ(buses_[1]->openedKbit, 125u);

    // A base with low bits set: the offsets fold onto it instead of counting on from it.
    auto odd = std::make_shared<sim::Card>(0x301, nullptr);
    EXPECT_EQ(odd->ChannelOf(0x300), 0);
    EXPECT_EQ(odd->ChannelOf(0x303), 0);
    EXPECT_EQ(odd->ChannelOf(0x304), -1);
    EXPECT_EQ(odd->ChannelOf(0x701), 1);
    EXPECT_EQ(odd->ChannelOf(0xF00), 3);
    EXPECT_EQ(odd->ChannelOf(0x1300), -1);
}

TEST_F(CardTest, ReadCountsOnlyWithExactlyOneByteReturned) {
    Up(0);
    EXPECT_EQ(CanCard_ReadMemory(0, sim::kVersion), sim::kDefaultVersion);
    for (DWORD size : {0u, 2u}) {
        kovdev::SetReadAnswerSize(size);
        EXPECT_EQ(CanCard_ReadPortNt(0, 0x301), 0) << size;
    }
    kovdev::SetReadAnswerSize(1);
    EXPECT_EQ(CanCard_ReadMemory(0, sim::kVersion), sim::kDefaultVersion);
}

TEST_F(CardTest, OpeningTwiceClosesTheFirstHandle) {
    ASSERT_TRUE(CanCard_OpenPortDriver(2));
    EXPECT_EQ(kovdev::OpenHandles(), 1);
    ASSERT_TRUE(CanCard_OpenPortDriver(2));
    EXPECT_EQ(kovdev::OpenHandles(), 1);
    EXPECT_EQ(CanCard_ClosePortDriver(2), 0);
    EXPECT_EQ(kovdev::OpenHandles(), 0);
    EXPECT_EQ(CanCard_ClosePortDriver(2), 0); // nothing held

    // A handle the device no longer knows cannot be closed: it stays recorded.
    ASSERT_TRUE(CanCard_OpenPortDriver(3));
    kovdev::Shutdown();
    EXPECT_EQ(CanCard_ClosePortDriver(3), 1);
    EXPECT_EQ(CanCard_ClosePortDriver(3), 1);

    kovdev::SetOpenFails(true);
    EXPECT_FALSE(CanCard_OpenPortDriver(0));
}

TEST_F(CardTest, DeviceTakesTheTwoRequestsByteForByte) {
    kovdev::Handle h = kovdev::CreateFile("\\\\.\\KovDev");
    ASSERT_NE(h, kovdev::kInvalidHandle);
    EXPECT_EQ(kovdev::CreateFile("\\\\.\\Other"), kovdev::kInvalidHandle);
    BYTE write[5] = {0x00, 0x03, 0, 0, 0x12}; // port 0x300: address latch low
    BYTE high[5] = {0x02, 0x03, 0, 0, 0x00};
    BYTE data[5] = {0x01, 0x03, 0, 0, 0x77}; // port 0x301: data
    DWORD n = 99;
    EXPECT_TRUE(kovdev::DeviceIoControl(h, 0x9C40A440, high, 5, nullptr, 0, &n));
    EXPECT_TRUE(kovdev::DeviceIoControl(h, 0x9C40A440, write, 5, nullptr, 0, &n));
    EXPECT_TRUE(kovdev::DeviceIoControl(h, 0x9C40A440, data, 5, nullptr, 0, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(card_->Peek(0, 0x12), 0x77);
    BYTE read[4] = {0x01, 0x03, 0, 0};
    BYTE out[2] = {0, 0};
    EXPECT_TRUE(kovdev::DeviceIoControl(h, 0x9C406400, read, 4, out, 1, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 0x77);

    struct Bad {
        DWORD code;
        DWORD inSize;
        DWORD outSize;
    } bad[] = {{0x9C406400, 5, 1}, {0x9C406400, 4, 0}, {0x9C40A440, 4, 0}, {0x9C40A440, 5, 1}, {0x9C406401, 4, 1}};
    BYTE in[5] = {0x01, 0x03, 0, 0, 0x55};
    for (const Bad& b : bad)
        EXPECT_FALSE(kovdev::DeviceIoControl(h, b.code, in, b.inSize, out, b.outSize, &n)) << std::hex << b.code;
    EXPECT_EQ(card_->Peek(0, 0x12), 0x77);
    BYTE beyond[4] = {0x01, 0x03, 0x01, 0}; // port 0x10301: not a 16-bit port
    EXPECT_FALSE(kovdev::DeviceIoControl(h, 0x9C406400, beyond, 4, out, 1, &n));
    EXPECT_TRUE(kovdev::CloseHandle(h));
    EXPECT_FALSE(kovdev::DeviceIoControl(h, 0x9C406400, read, 4, out, 1, &n));
}

TEST_F(CardTest, CardPortsLatchesAndSemaphores) {
    // Ports of no channel, and a channel without card, read 0xFF.
    EXPECT_EQ(card_->ReadPort(0x200), 0xFF);
    EXPECT_EQ(card_->ReadPort(0x1301), 0xFF);
    sim::Faults none;
    none.noCard = true;
    card_->SetFaults(2, none);
    EXPECT_EQ(card_->ReadPort(0xB01), 0xFF);

    // Memory through the latch; the version byte belongs to the card.
    card_->WritePort(0x302, 0x04);
    card_->WritePort(0x300, 0x4E);
    card_->WritePort(0x301, 0x99);
    EXPECT_EQ(card_->Peek(0, 0x044E), 0x99);
    card_->WritePort(0x302, 0);
    card_->WritePort(0x300, sim::kVersion);
    card_->WritePort(0x301, 0x01);
    EXPECT_EQ(card_->ReadPort(0x301), sim::kDefaultVersion);

    // Semaphore 3: write 0 requests, reading 0 means granted, write 1 releases.
    card_->WritePort(0x300, 3);
    EXPECT_EQ(card_->ReadPort(0x303), 1);
    card_->WritePort(0x303, 0);
    EXPECT_EQ(card_->ReadPort(0x303), 0);
    EXPECT_TRUE(card_->SemaphoreHeld(0, 3));
    card_->WritePort(0x303, 1);
    EXPECT_FALSE(card_->SemaphoreHeld(0, 3));

    sim::Faults denied;
    denied.deniedSemaphore = 3;
    card_->SetFaults(0, denied);
    card_->WritePort(0x303, 0);
    EXPECT_EQ(card_->ReadPort(0x303), 1);
}
