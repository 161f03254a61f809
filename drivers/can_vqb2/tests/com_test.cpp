// The serial-routing slots of CAN_VQB2: its port opening sequence and texts,
// on a pseudo-terminal that the ComPorts setting names.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <driverx/com_port.h>
#include <driverx/progress.h>

#include "card_fixture.h"
#include "vqb2/com.h"
#include "vqb2/description.h"

namespace {

// Puts a pseudo-terminal behind COM1. SetUp keeps the master end and writes the other end's path
// into the ComPorts setting, so the driver's serial code opens a real tty and the test can inspect
// it from the master side.
class ComTest : public vqb2_test::CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        // grantpt and unlockpt must come before the other end is opened, because a locked one
        // cannot be opened.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        MapPort(1, ptsname(master_));
        drvx::SetDescription(&vqb2::Description());
    }
    void TearDown() override {
        // The ports go before the master, so no port is still open on the terminal when its other
        // end disappears.
        for (BYTE i = 0; i < 4; ++i) Com_Close(i);
        close(master_);
        CardTest::TearDown();
    }
    // n is the number in the COM name, one above the port index used elsewhere: MapPort(1) serves
    // index 0 and MapPort(2) serves index 1.
    static void MapPort(int n, const std::string& path) {
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar\\ComPorts",
                                             tdx::RegValue::String("COM" + std::to_string(n), path));
    }
    int master_ = -1;
};

} // namespace

// The stop code is not a bit count: 0, 1 and 2 read as 1, 1.5 and 2 bits. In the last row 9 data
// bits, parity 4 and stop 3 lie outside the known codes, and each is replaced by its own "wrong"
// text while the port and baud rate still appear.
TEST_F(ComTest, OpeningTextNamesTheSettings) {
    struct Case {
        BYTE index;
        DWORD baud;
        BYTE bits, parity, stop;
        const char* text;
    } cases[] = {
        {0, 9600, 8, 0, 0, "Initialisiere RS232 COM1,9600Baud,8Bits,1Bit,none"},
        {3, 19200, 5, 1, 1, "Initialisiere RS232 COM4,19200Baud,5Bits,1.5Bits,odd"},
        {1, 4800, 6, 2, 2, "Initialisiere RS232 COM2,4800Baud,6Bits,2Bits,even"},
        {2, 1200, 7, 3, 0, "Initialisiere RS232 COM3,1200Baud,7Bits,1Bit,mark"},
        {0, 9600, 9, 4, 3, "Initialisiere RS232 COM1,9600Baud,wrong Bits,wrong stopbit,wrong parity"},
    };
    for (const Case& k : cases) EXPECT_EQ(vqb2::ComOpeningText(k.index, k.baud, k.bits, k.parity, k.stop), k.text);
}

TEST_F(ComTest, ComSlotOpensItsPortWithProgress) {
    drvx::ProgressRecorder progress;
    drvx::Driver driver;
    drvx::UseDriver use(driver);
    const uint64_t slept = clock_.Slept();
    ASSERT_TRUE(L7_Drv_InitDriverSlot(driver, "COM_1", ""));
    // COM_1 has a context of its own, beside CAN_0's.
    EXPECT_EQ(driver.Slot(4).State, SLOTSTATE_OPEN);
    EXPECT_EQ(driver.Slot(0).State, SLOTSTATE_FRESH);
    EXPECT_TRUE(Com_IsOpen(0));
    EXPECT_GE(clock_.Slept() - slept, 3000u); // 1000 ms after the close, 2000 ms for the port to settle

    std::vector<int> positions;
    std::string title, text;
    for (const auto& e : progress.Events()) {
        if (e.instance != 0) continue;
        // Title and text come from the first event of instance 0; the positions are gathered from
        // all of its events.
        if (title.empty()) title = e.state.title, text = e.state.text;
        positions.push_back(e.state.position);
    }
    EXPECT_EQ(title, "CAN_VQB2.DLL V2.80.0");
    EXPECT_EQ(text, "Initialisiere RS232 COM1,9600Baud,8Bits,1Bit,none");
    EXPECT_EQ(drvx::progress::Animation(), "ANFANG_AVI");
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);
    EXPECT_NE(std::find(positions.begin(), positions.end(), 20), positions.end());

    termios t{};
    // On Linux the master reports the line settings made on the other end, so this reads the speed
    // the driver really set, not just the one in its text.
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
}

TEST_F(ComTest, BadIndexOrMissingDeviceFails) {
    drvx::ProgressRecorder progress;
    // Index 4 is the first one past COM4.
    EXPECT_FALSE(vqb2::Com_OpenPort(4, 9600, 8, 0, 0, true));
    EXPECT_TRUE(progress.Events().empty()); // nothing shown for an index out of range

    MapPort(2, (runtime_.Dir() / "no-such-tty").string());
    EXPECT_FALSE(vqb2::Com_OpenPort(1, 9600, 8, 0, 0, true));
    EXPECT_FALSE(Com_IsOpen(1));
    // Either outcome will do for instance 1, ended or at 100; what must not remain is a window
    // stuck halfway.
    EXPECT_TRUE(drvx::ProgressOf(1).ended || drvx::ProgressOf(1).position == 100);
}
