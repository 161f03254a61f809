// One communication path at a time: COM ports held by client programs, or the
// one modem path; the processes behind them; the byte layer's redirection.
#include <signal.h>
#include <sys/wait.h>

#include <driverx/com_port.h>

#include "rs232_fixture.h"

namespace {

using rs232_test::g_client;
using rs232_test::g_modem;
using rs232_test::Rs232Test;
using namespace std::chrono_literals;

// A client program of its own: a child that sleeps until it is ended.
class Child {
public:
    // The child becomes /bin/sleep under a chosen first argument, so its command line shows that
    // name. If the exec fails, _exit ends the copy without running the exit handlers it inherited
    // from the test process.
    explicit Child(const char* argv0 = "client") {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sleep", argv0, "60", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Child() { End(); }
    pid_t Pid() const { return pid_; }
    // May be called twice, as the destructor calls it again: pid_ becomes -1 after the first time.
    // The guard also covers a failed fork, since kill with -1 would signal every process this one
    // may signal. waitpid reaps the child, so no zombie keeps its id in the process table.
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Speed, data bits, stop bits, parity, then routing|vpp|module.
const char* const kCom = "9600Baud,8Bits,1Bits,keine,0|0|M0";
// The empty field before the comma is the phone number; the last field, 250, is the scheduler
// cycle in ms.
const char* const kTapi = ",0|0|M0|250";

using PathRules = Rs232Test;

// g_client is the process id the driver takes for its caller, so one test process can play several
// clients by changing it between Init calls.
TEST_F(PathRules, TheModemIsRefusedWhileAnotherClientHoldsAPortAndFreeAfterItEnded) {
    Child a;
    g_client = a.Pid();
    ASSERT_EQ(Init("COM_1", kCom), 1);
    ASSERT_EQ(rs232::PortOwners().size(), 1u);
    g_client = getpid();
    EXPECT_EQ(Init("TAPI", kTapi), 0);
    // The refusal comes before the factory is called, so no modem path was built and had to be
    // undone.
    EXPECT_EQ(g_modem.created, 0);
    auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Bitte Beenden Sie die Kommunikation über COM");
    EXPECT_TRUE(Com_IsOpen(0));

    // End returns only after the child is reaped, so the next Init finds the recorded owner ended.
    a.End();
    EXPECT_EQ(Init("TAPI", kTapi), 1);
    EXPECT_TRUE(rs232::PortOwners().empty()) << "the ended client's entry is dropped";
    EXPECT_EQ(g_modem.created, 1);
}

// COM_2 is port index 1 and makes the caller's entry; COM_3, index 2, adds none. Starting the
// modem closes what the entries name, so index 1 closes and index 2 stays open.
TEST_F(PathRules, TheModemCloseTheCallersOwnPorts) {
    ASSERT_EQ(Init("COM_2", kCom), 1);
    ASSERT_EQ(Init("COM_3", kCom), 1);
    ASSERT_EQ(rs232::PortOwners(), (std::vector<std::pair<LONG, int>>{{getpid(), 1}}))
        << "an entry for a client's first port only";
    EXPECT_EQ(Init("TAPI", kTapi), 1);
    EXPECT_FALSE(Com_IsOpen(1));
    EXPECT_TRUE(Com_IsOpen(2)) << "a port without an entry stays";
    EXPECT_TRUE(rs232::PortOwners().empty());
}

TEST_F(PathRules, AComSlotEndsTheModemOfItsOnlyClientAndIsRefusedWithOthers) {
    ASSERT_EQ(Init("TAPI", kTapi), 1);
    ASSERT_NE(rs232::Modem(), nullptr);
    EXPECT_EQ(Drv_GetSizeDataListByBaud(&Ctx(0)), 5u);

    // The double now reports further clients on the modem path. Both slot kinds that would replace
    // it must be refused, and the path must survive.
    g_modem.onlyProcess = false;
    EXPECT_EQ(Init("COM_1", kCom), 0);
    EXPECT_EQ(Init("NONE", ""), 0);
    auto boxes = Boxes(1);
    // Two refusals came before this, but the driver shows one box at a time, so only the first
    // text is relied on.
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Bitte beenden Sie die Kommunikation über das Modem,\n", 0), 0u) << boxes[0];
    EXPECT_NE(rs232::Modem(), nullptr);

    g_modem.onlyProcess = true;
    EXPECT_EQ(Init("COM_1", kCom), 1);
    // The path is shut down once before it is deleted; the two refused calls above must not have
    // added to the count.
    EXPECT_EQ(g_modem.shutdowns, 1);
    EXPECT_EQ(rs232::Modem(), nullptr);
    EXPECT_FALSE(Com_IsModemActive());
    EXPECT_TRUE(Com_IsOpen(0));
    EXPECT_EQ(Drv_GetSizeDataListByBaud(&Ctx(0)), 30u) << "no longer halved";
}

TEST_F(PathRules, DisconnectHangsUpOnlyAConnectedModem) {
    ASSERT_EQ(Init("TAPI", kTapi), 1);
    Child b;
    g_client = b.Pid();
    // The unconnected round has to come first: hangUps keeps counting over the loop, so it reads 0
    // and then 1.
    for (bool connected : {false, true}) {
        g_modem.connected = connected;
        EXPECT_EQ(Init("TAPI", "@DISCONNECT@"), 1);
        EXPECT_EQ(g_modem.hangUps, connected ? 1 : 0);
    }
    EXPECT_EQ(g_modem.created, 1) << "the existing path takes the clients";
    // The first id comes from the constructor, the two of b from AddProcess, one for each
    // disconnect call.
    EXPECT_EQ(g_modem.processes, (std::vector<LONG>{getpid(), b.Pid(), b.Pid()}));
    EXPECT_EQ(Drv_GetSchedulerCycleByBaud(&Ctx(0)), 250u) << "the context is not parsed again";
}

TEST_F(PathRules, AModemThatCannotStartFailsWithItsMessage) {
    // A line application of 0 fails at once; with 1 the start gets as far as the line, where -1
    // means that no modem was found.
    struct {
        intptr_t lineApp, line;
        const char* text;
    } cases[] = {
        {0, 0, "Das Betriebssystem konnte TAPI nicht initialisieren !"},
        {1, -1,
         "Es konnte kein Modem gefunden werden, bitte tragen Sie Ihr angeschlossenes Modem\n"
         "in den Einstellungen unter Software\\tandrix\\Telephony\\Lines\\0\n"},
    };
    // The recorder keeps all boxes of the test, so each case waits for one more than before and
    // looks at the last.
    size_t shown = 0;
    for (auto& k : cases) {
        g_modem.lineApp = k.lineApp;
        g_modem.line = k.line;
        EXPECT_EQ(Init("TAPI", kTapi), 0);
        EXPECT_EQ(rs232::Modem(), nullptr) << "the path is deleted again";
        auto boxes = Boxes(++shown);
        ASSERT_EQ(boxes.size(), shown);
        EXPECT_EQ(boxes.back().rfind(k.text, 0), 0u) << boxes.back();
    }
    // The driver's own path has no telephony.
    rs232::SetModemFactory(nullptr);
    EXPECT_EQ(Init("TAPI", kTapi), 0);
    auto boxes = Boxes(shown + 1);
    EXPECT_EQ(boxes.back(), "Das Betriebssystem konnte TAPI nicht initialisieren !");
}

// The channel must exist before Init. It is a raw pseudo-terminal, so control bytes such as 1, 2
// and 3 arrive unchanged.
TEST_F(PathRules, WhileTheModemExistsEveryByteGoesThroughItsChannel) {
    GiveModemAChannel();
    ASSERT_EQ(Init("TAPI", kTapi), 1);
    ASSERT_TRUE(Com_IsModemActive());
    const BYTE out[] = {'<', 1, 2, 3};
    Com_SetLastActivityTime(); // the time of the clock this test started, not what an earlier test left
    uint32_t before = Com_GetLastActivityTime();
    // The manual clock has to move, or the write would be stamped with the same time as before.
    clock_.Advance(5);
    ASSERT_TRUE(Com_Write(3, sizeof out, out)) << "port index 3 is not COM4 now";
    EXPECT_EQ(modemPeer_.Read(4), std::string("<\x01\x02\x03", 4));
    EXPECT_GT(Com_GetLastActivityTime(), before);
    modemPeer_.Write("ab");
    // Waits in real time for the bytes to cross the pseudo-terminal, with a sleep of 1 ms in each
    // of at most 60,000 rounds.
    for (int i = 0; i < 60000 && Com_GetInQueue(0) < 2; ++i) std::this_thread::sleep_for(1ms);
    BYTE in[2];
    ASSERT_TRUE(Com_Read(2, 2, in));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 2), "ab");
    // The write above named port index 3, so its own far end has to stay silent.
    EXPECT_EQ(peers_[3].Read(1, std::chrono::milliseconds(50)), "");

    // Without a channel every byte operation fails; in-queue 0.
    g_modem.channel = -1;
    EXPECT_EQ(Com_GetInQueue(0), 0);
    EXPECT_FALSE(Com_Write(0, sizeof out, out));
    // Restored so that the close below meets a modem path with a working channel.
    g_modem.channel = channel_;

    // Closing a port ends the modem path and leaves the ports alone.
    Com_Close(1);
    EXPECT_EQ(rs232::Modem(), nullptr);
    EXPECT_FALSE(Com_IsModemActive());
}

// A process is known by its id together with its start time, because the system gives ids out
// again.
TEST(Processes, AnIdGivenToAnotherProcessCountsAsEnded) {
    rs232::ProcessId self = rs232::Identify(getpid());
    EXPECT_NE(self.start, 0u);
    EXPECT_TRUE(rs232::IsRunning(self));
    rs232::ProcessId reused = self;
    reused.start += 1; // the same id, another start time
    EXPECT_FALSE(rs232::IsRunning(reused));
    EXPECT_FALSE(rs232::IsRunning(rs232::Identify(-1)));
    Child c;
    rs232::ProcessId child = rs232::Identify(c.Pid());
    EXPECT_TRUE(rs232::IsRunning(child));
    c.End();
    EXPECT_FALSE(rs232::IsRunning(child));
}

// The part after the last separator must match as a whole: the first child counts as Gateway.exe,
// the second as gateway.exe.bak, which is another name.
TEST(Processes, ProcIsRunningComparesTheExecutableNameWithoutFolderOrCase) {
    Child gateway("C:\\Programme\\Gateway\\Gateway.exe");
    Child other("/opt/x/gateway.exe.bak");
    // The child has exec'd when its command line shows the new first argument.
    for (int i = 0; i < 2000 && !rs232::Proc_IsRunning("Gateway.exe"); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(rs232::Proc_IsRunning("gateway.EXE"));
    EXPECT_TRUE(rs232::Proc_IsRunning("GATEWAY.exe"));
    EXPECT_FALSE(rs232::Proc_IsRunning("Gateway"));
    EXPECT_FALSE(rs232::Proc_IsRunning(""));
    gateway.End();
    // The second child still runs here, so this also shows that a longer name with the same
    // beginning does not match.
    EXPECT_FALSE(rs232::Proc_IsRunning("Gateway.exe"));
}

} // namespace
