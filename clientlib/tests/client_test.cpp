// The client library against a real server process.
#include "tellmar/tellmar.h"

#include "platform/named_objects.h"
#include "platform/settings.h"
#include "tellmar/wire.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>

using namespace tellmar;
using namespace tellmar::testing;

namespace {

// Drives the client library's calls against a server process and checks each result together with
// Tellmar_GetLastError. The ClientLib fixture points the "Path" setting at the test install,
// starts a server and logs in; its teardown logs out again. The ClientLibNoServer tests begin with
// no server running, so Tellmar_Init has to fail or start one itself. What the server saw is
// checked through its events, and the Select tests run plug-ins that answer with fixed results.
// Settings and environment variables belong to the whole process, so a test sets what it needs
// before Tellmar_Init.
const DATABUFFER4 kZero{};

// One settings folder for the whole run: the library keeps its own settings
// store, so tests change the "Path" value instead of the folder.
class Registry : public ::testing::Environment {
public:
    // mkdtemp fills in the X's in place, so the template is a writable array and no literal
    // pointer. The variable is set before the store is reset, so that a store opened afterwards
    // can find the new folder.
    void SetUp() override {
        char tmpl[] = "/tmp/tellmar-reg-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("TANDRIX_REGISTRY_DIR", dir_.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_;
};
// GoogleTest takes ownership of the environment. Registering it from a static initialiser puts it
// in place before the tests run.
[[maybe_unused]] auto* const g_registry = ::testing::AddGlobalTestEnvironment(new Registry);

// The value outlasts the test that wrote it, so a test that depends on the install root writes its
// own before Tellmar_Init.
void SetInstallRoot(const fs::path& root) {
    tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                         tdx::RegValue::String("Path", root.string()));
}

class ClientLib : public ::testing::Test {
protected:
    // Declared before the server, so it is destroyed after it: the process object goes first, then
    // the folder it works in.
    RuntimeFolder rt;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        SetInstallRoot(CLIENT_TEST_INSTALL);
        server = std::make_unique<ServerProcess>(rt);
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_EQ(Tellmar_Init(), 1);
    }
    // Also runs after a test that has logged out itself; the second call then just answers 0.
    void TearDown() override { Tellmar_DeInit(); }

    // Registers a point with fixed names and zero limits and returns its handle, or 0 when
    // refused. The defaults describe one 32-bit value, so reads and writes need a buffer of four
    // bytes.
    uint32_t Register(const char* address, uint32_t type = 32, int32_t count = 1) {
        return Tellmar_RegisterDataPoint("CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "a.map;proj", address, 1, kZero,
                                         kZero, kZero, kZero, type, count);
    }
};

// Tellmar_Init with the test server the library starts noting its start in
// `events` and ending at the last logout.
int InitStartingTestServer(const fs::path& events) {
    // A server started by Tellmar_Init inherits these variables. They are removed again whatever
    // the result, so that no server started later picks them up.
    setenv("TELLMAR_TESTSERVER_EVENTS", events.c_str(), 1);
    setenv("TELLMAR_TESTSERVER_EXIT_ON_LAST_LOGOUT", "1", 1);
    const int ok = Tellmar_Init();
    unsetenv("TELLMAR_TESTSERVER_EVENTS");
    unsetenv("TELLMAR_TESTSERVER_EXIT_ON_LAST_LOGOUT");
    return ok;
}

// The server the library started answers, and the last logout ends it.
void ExpectStartedServerAnswersAndEndsAtTheLastLogout(const fs::path& events) {
    // The file starts with "server" and the process id. Without it the word stays empty, and the
    // assertion returns before a pid of 0 reaches kill, where 0 means the caller's whole process
    // group.
    std::ifstream in(events);
    std::string word;
    int pid = 0;
    in >> word >> pid;
    ASSERT_EQ(word, "server");
    EXPECT_EQ(Tellmar_DeviceState("CAN_VQB3", "CAN_0", "N001"), 3);
    EXPECT_EQ(Tellmar_DeInit(), 1);
    bool gone = false;
    // Signal 0 sends nothing and only asks whether the process exists. 500 rounds of 10 ms give it
    // about five seconds to end.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = kill(pid, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stops a server that outlived the wait, so it does not linger into later tests. The flag
    // stays false, so the test still fails.
    if (!gone) kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
}

} // namespace

TEST_F(ClientLib, DataPointLifeCycle) {
    EXPECT_TRUE(server->WaitEvent("login 1 " + std::to_string(getpid()) + " " + std::to_string(getpid())));
    EXPECT_EQ(Tellmar_SetDriverParameter("CAN_VQB3", "CAN_0", "125000,11"), 1);
    RawClient raw(rt.Socket());
    // A second, raw connection asks the server which process id came with the last driver
    // parameter request, which the library's own result would not show.
    EXPECT_EQ(raw.Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), getpid());

    const uint32_t h = Register("F|x");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Tellmar_ActivateDataPoint(h, 1), 1);
    // Four different bytes, so a changed byte order or a lost byte shows in the value read back.
    const int32_t value = 0x01020304;
    EXPECT_EQ(Tellmar_WriteDataPoint(h, &value), 1);
    int32_t back = 0;
    EXPECT_EQ(Tellmar_ReadDataPoint(h, &back), 1);
    EXPECT_EQ(back, value);
    EXPECT_EQ(Tellmar_GetLastError(), 0);
    uint32_t ts = 0;
    int32_t reads = 0;
    EXPECT_EQ(Tellmar_ReadDataPointTimestamp(h, &back, &ts, &reads), 1);
    EXPECT_EQ(ts, 123456u);
    EXPECT_EQ(reads, 7);

    // A refused poll time answers 0 and leaves its reason in the last error; 500 is accepted and
    // can be read back.
    EXPECT_EQ(Tellmar_SetPollTime(h, 7), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_POLLTIME);
    EXPECT_EQ(Tellmar_SetPollTime(h, 500), 1);
    EXPECT_EQ(Tellmar_GetPollTime(h), 500u);
    EXPECT_EQ(Tellmar_ModeWriteDataPoint(h), 2);
    EXPECT_EQ(Tellmar_SetDataPointAddress(h, 17, 0x10, 2), 1);
    // Clearing ends the handle's life: the next read with it answers 0 with ERR_DATAPOINT_UNKNOWN.
    EXPECT_EQ(Tellmar_ClearDataPoint(h), 1);
    EXPECT_EQ(Tellmar_ReadDataPoint(h, &back), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_DATAPOINT_UNKNOWN);

    // 0 is the failure result of a registration, so callers test the handle before using it.
    EXPECT_EQ(Register("unknown"), 0u);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_DATAPOINT_UNKNOWN);
}

TEST_F(ClientLib, RealTimeWarningWithAValidRead) {
    // The last argument is the point's first value, so the read has known bytes to return without
    // a write before it.
    const uint32_t h =
        Tellmar_RegisterDataPointDirect("CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "", 0, 0x100, 3, 255, 255, kZero,
                                        kZero, kZero, kZero, 32, 32, 1, DATABUFFER4{{1, 2, 3, 0x42}});
    ASSERT_NE(h, 0u);
    uint8_t v[4] = {};
    EXPECT_EQ(Tellmar_ReadDataPoint(h, v), 1);
    EXPECT_EQ(v[3], 0x42);
    // The read answered 1 and its data counts, yet the last error is set. A caller must judge a
    // read by its result and not by the error alone.
    EXPECT_EQ(Tellmar_GetLastError(), ERR_READ_REALTIME);
}

TEST_F(ClientLib, SlotAndScanRequests) {
    EXPECT_EQ(Tellmar_CheckDriverParameter("CAN_VQB3", "wrex_QZ1"), 5);
    EXPECT_EQ(Tellmar_DeviceState("CAN_VQB3", "CAN_0", "N001"), 3);
    EXPECT_EQ(Tellmar_GetSlotMode("CAN_VQB3", "CAN_0"), 1);
    EXPECT_EQ(Tellmar_ClearSlotInformation("CAN_VQB3", "CAN_0"), 1);
    EXPECT_EQ(Tellmar_StartScan("CAN_VQB3", "CAN_0", "/tmp/SCAN.OUT", "125000"), 1);
    char text[200];
    EXPECT_STREQ(Tellmar_ProgressScan(text, sizeof text), "End of Scan");
    // Five bytes hold four characters and the zero, so "End of Scan" comes back cut to "End ". The
    // Select functions differ: they refuse a text that does not fit.
    char small[5];
    EXPECT_STREQ(Tellmar_ProgressScan(small, sizeof small), "End ");
    EXPECT_EQ(Tellmar_EscapeScan(), 1);
}

TEST_F(ClientLib, TextsThatDoNotFitAreRefusedBeforeSending) {
    // A 256-byte field holds 255 characters and the zero, so this name is one character too long.
    const std::string longName(256, 'D');
    struct Case {
        std::string driver, slot, deviceLib;
        uint16_t error;
    };
    // Each case has just one text that is too long, so the error tells which field was refused.
    const Case cases[] = {
        {longName, "CAN_0", "wrex", ERR_DRIVER_NAME_TOO_LONG},
        {"CAN_VQB3", longName, "wrex", ERR_NAME_TOO_LONG},
        {"CAN_VQB3", "CAN_0", longName, ERR_DEVICE_NAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tellmar_RegisterDataPoint(c.driver.c_str(), c.slot.c_str(), c.deviceLib.c_str(), "N1", "", "F|x", 1,
                                            kZero, kZero, kZero, kZero, 32, 1),
                  0u);
        EXPECT_EQ(Tellmar_GetLastError(), c.error);
    }
    // The scan's text fields have 255 bytes, one less than the others: 255 characters and the zero
    // make 256 and are refused.
    EXPECT_EQ(Tellmar_StartScan("CAN_VQB3", "CAN_0", std::string(255, 'f').c_str(), ""), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_NAME_TOO_LONG);
    // Texts at offset 512 that are no device library name: each field's own code.
    EXPECT_EQ(Tellmar_SetDriverParameter("CAN_VQB3", "CAN_0", std::string(600, 'p').c_str()), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_SLOT_INIT);
    // A device the server cannot know: state 3, with the reason as the error.
    EXPECT_EQ(Tellmar_DeviceState("CAN_VQB3", "CAN_0", longName.c_str()), 3);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_NAME_TOO_LONG);
    EXPECT_EQ(Tellmar_CheckDriverParameter("CAN_VQB3", longName.c_str()), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_DEVICE_NAME_TOO_LONG);
    // Null texts count as empty.
    EXPECT_EQ(Tellmar_CheckDriverParameter(nullptr, nullptr), 5);
}

TEST_F(ClientLib, ReadNeverWritesBeyondThePointsSize) {
    // The server claims an absurd length for this point; 999 LONGs are 3996 bytes.
    const uint32_t h = Register("F|big", 32, 999);
    ASSERT_NE(h, 0u);
    // The 16 bytes after the point's own 3996 hold a pattern, so a copy that trusts the server's
    // length changes them.
    std::vector<uint8_t> buf(3996 + 16, 0xEE);
    EXPECT_EQ(Tellmar_ReadDataPoint(h, buf.data()), 1);
    for (size_t i = 3996; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "written past the point at " << i;
}

TEST_F(ClientLib, TextWriteStopsAtItsEnd) {
    const uint32_t h = Register("3|", 1, 256);
    ASSERT_NE(h, 0u);
    // Exactly as long as the text: reading on to the point's 256 bytes would overrun.
    auto path = std::make_unique<char[]>(8);
    // Seven characters and the zero fill all eight bytes.
    std::memcpy(path.get(), "/a/b.h8", 8);
    EXPECT_EQ(Tellmar_WriteDataPoint(h, path.get()), 1);
    char back[256] = {};
    EXPECT_EQ(Tellmar_ReadDataPoint(h, back), 1);
    EXPECT_STREQ(back, "/a/b"); // the server keeps four bytes
}

TEST_F(ClientLib, SelectFunctionsRunThePluginsDialogs) {
    char slot[11] = "CAN_0", param[256] = "old";
    // The library is "SelDrv" in other calls and "seldrv" here: upper and lower case in a
    // plug-in's name must not matter. "SELDEV" below checks the same for devices.
    EXPECT_EQ(Tellmar_SelectDriverParameter(nullptr, 0, "seldrv", slot, sizeof slot, param, sizeof param), 1);
    EXPECT_STREQ(slot, "CAN_1");
    EXPECT_STREQ(param, "125000,11,0x600,0x580,8");

    char node[11] = "N001", dev[256] = "";
    EXPECT_EQ(
        Tellmar_SelectDeviceParameter(nullptr, 0, "CAN_VQB3", "CAN_0", "SELDEV", node, sizeof node, dev, sizeof dev),
        1);
    EXPECT_STREQ(node, "N007");
    EXPECT_STREQ(dev, "a.map;proj;10.0.0.2");
    // Cancelled, or a result that does not fit: 0 and the caller's texts stay.
    EXPECT_EQ(Tellmar_SelectDeviceParameter(nullptr, 2, "", "", "SelDev", node, sizeof node, dev, sizeof dev), 0);
    // Puts back a known node, since the first selection left "N007" there. Value 3 then makes the
    // plug-in answer with a node longer than the ten characters this buffer can hold.
    std::strcpy(node, "N001");
    EXPECT_EQ(Tellmar_SelectDeviceParameter(nullptr, 3, "", "", "SelDev", node, sizeof node, dev, sizeof dev), 0);
    EXPECT_STREQ(node, "N001");

    char address[255] = "";
    uint32_t type = 0, count = 0;
    uint16_t access = 0;
    DATABUFFER4 sigMin{}, sigMax{}, varMin{}, varMax{}, def{};
    char unit[20] = "";
    // The results come from two exports: the dialog gives the address, and the plug-in's data
    // point information gives type, access, count, upper limit and unit for it.
    EXPECT_EQ(Tellmar_SelectDataPoint(nullptr, 0, "CAN_VQB3", "CAN_0", "SelDev", "N001", "a.map;proj", address,
                                      sizeof address, &type, &access, &count, &sigMin, &sigMax, &varMin, &varMax, unit,
                                      sizeof unit, &def),
              1);
    EXPECT_STREQ(address, "F|TEMPERATURE       |01");
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(access, 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sigMax.Long, 100);
    EXPECT_STREQ(unit, "Grad C");
    // The plug-in's caller text is the node.
    EXPECT_EQ(Tellmar_SelectDataPoint(nullptr, 5, "CAN_VQB3", "CAN_0", "SelDev", "N001", "a.map;proj", address,
                                      sizeof address, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      unit, sizeof unit, nullptr),
              1);
    EXPECT_STREQ(address, "F|N001");
    // Ten bytes cannot hold the plug-in's 23-character address, so the call fails and the text
    // stays.
    char tiny[10] = "keep";
    EXPECT_EQ(Tellmar_SelectDataPoint(nullptr, 0, "", "", "SelDev", "", "", tiny, sizeof tiny, &type, &access, &count,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_STREQ(tiny, "keep");
}

// A chosen text comes back only with its terminating zero inside the
// caller's buffer: one exactly as long as the text is too small. Then the
// call answers 0 and neither buffer changes. The buffers are exactly as large
// as the caller says, so a byte written past one shows.
TEST_F(ClientLib, SelectResultsComeBackOnlyWhenTheyFitWithTheirZero) {
    // The values index kNames and kTexts below, so the three must keep the same order.
    enum Fn { kDriver, kDevice, kPoint };
    // The plug-ins' results: slot "CAN_1" and a parameter string of 23
    // characters; node "N007" and device parameters of 19; an address of 23.
    struct Case {
        Fn fn;
        int32_t size1, size2; // the two buffers (the address only for a point)
        int32_t result;
    };
    // For a driver, 6 and 24 bytes just hold 5 and 23 characters with their zeros. The failing
    // cases then shrink one buffer at a time by one or two bytes while the other still fits.
    const Case cases[] = {
        {kDriver, 6, 24, 1}, {kDriver, 5, 24, 0},   {kDriver, 4, 24, 0}, {kDriver, 6, 23, 0},
        {kDriver, 6, 22, 0}, {kDriver, 64, 256, 1}, {kDevice, 5, 20, 1}, {kDevice, 4, 20, 0},
        {kDevice, 3, 20, 0}, {kDevice, 5, 19, 0},   {kDevice, 5, 18, 0}, {kDevice, 64, 256, 1},
        {kPoint, 24, 0, 1},  {kPoint, 23, 0, 0},    {kPoint, 22, 0, 0},  {kPoint, 255, 0, 1},
    };
    const char* const kNames[] = {"driver", "device", "data point"};
    const char* const kTexts[][2] = {
        {"CAN_1", "125000,11,0x600,0x580,8"}, {"N007", "a.map;proj;10.0.0.2"}, {"F|TEMPERATURE       |01", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << kNames[c.fn] << ", buffers of " << c.size1 << " and " << c.size2);
        auto buffer = [](int32_t size) {
            // A point has no second text and passes size 0; it still gets one byte, so there is an
            // empty string to point at.
            auto b = std::make_unique<char[]>(size_t(std::max(size, 1)));
            if (size > 0) std::strncpy(b.get(), "x", size_t(size));
            return b;
        };
        auto one = buffer(c.size1), two = buffer(c.size2);
        // Neither success nor refusal, so a case that made no call would fail the comparison.
        int32_t result = -1;
        switch (c.fn) {
        case kDriver:
            result = Tellmar_SelectDriverParameter(nullptr, 0, "SelDrv", one.get(), c.size1, two.get(), c.size2);
            break;
        case kDevice:
            result =
                Tellmar_SelectDeviceParameter(nullptr, 0, "", "", "SelDev", one.get(), c.size1, two.get(), c.size2);
            break;
        case kPoint:
            result = Tellmar_SelectDataPoint(nullptr, 0, "", "", "SelDev", "", "", one.get(), c.size1, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
            break;
        }
        EXPECT_EQ(result, c.result);
        // One buffer that is too small must leave both at "x", including the one whose text would
        // have fitted.
        EXPECT_STREQ(one.get(), c.result ? kTexts[c.fn][0] : "x");
        if (c.fn != kPoint) {
            EXPECT_STREQ(two.get(), c.result ? kTexts[c.fn][1] : "x");
        }
    }
}

TEST_F(ClientLib, SelectWithoutTheExportIsCancelled) {
    struct Case {
        const char* lib;
    };
    char node[11] = "N001", dev[64] = "x", address[255] = "a";
    // Covers a library without the dialog exports, one that does not exist, and names containing a
    // path. All of them must end like a cancelled dialog.
    for (const char* lib : {"NoDialog", "Missing", "../DEVICE/SelDevX", "/etc/passwd"}) {
        EXPECT_EQ(Tellmar_SelectDeviceParameter(nullptr, 0, "", "", lib, node, sizeof node, dev, sizeof dev), 0) << lib;
        EXPECT_EQ(Tellmar_SelectDataPoint(nullptr, 0, "", "", lib, "", "", address, sizeof address, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  0)
            << lib;
    }
    char slot[11] = "CAN_0", param[64] = "p";
    EXPECT_EQ(Tellmar_SelectDriverParameter(nullptr, 0, "NoDialog", slot, sizeof slot, param, sizeof param), 0);
    // Checked once after all the calls: none of the failures may have touched the caller's texts.
    EXPECT_STREQ(node, "N001");
    EXPECT_STREQ(dev, "x");
    EXPECT_STREQ(address, "a");
}

TEST_F(ClientLib, ReplyTimeOutDropsTheConnection) {
    // The fixture has already logged in without this time limit, so the test logs out and connects
    // anew. The variable is needed only during Tellmar_Init and is removed straight after.
    Tellmar_DeInit();
    setenv("TANDRIX_CLIENT_TIMEOUT_MS", "300", 1);
    ASSERT_EQ(Tellmar_Init(), 1);
    unsetenv("TANDRIX_CLIENT_TIMEOUT_MS");
    const uint32_t h = Register("F|x");
    ASSERT_NE(h, 0u);
    // The answer for this node takes longer than the 300 ms allowed, so the call gives 0 instead
    // of a device state.
    EXPECT_EQ(Tellmar_DeviceState("CAN_VQB3", "CAN_0", "SLOW"), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_INIT_NO_SHAREDMEM);
    // Out of step is never an option: later calls fail until a new Init.
    int32_t v = 0;
    // A late reply could otherwise be taken for the answer to this read. The server's disconnect
    // event shows that the connection was really closed.
    EXPECT_EQ(Tellmar_ReadDataPoint(h, &v), 0);
    EXPECT_TRUE(server->WaitEvent("disconnect 1"));
    ASSERT_EQ(Tellmar_Init(), 1);
    EXPECT_EQ(Tellmar_DeviceState("CAN_VQB3", "CAN_0", "N001"), 3);
}

TEST_F(ClientLib, LogoutOnDeInit) {
    EXPECT_EQ(Tellmar_DeInit(), 1);
    EXPECT_TRUE(server->WaitEvent("logout 1 " + std::to_string(getpid())));
    EXPECT_EQ(Tellmar_DeInit(), 0);
    // Without a connection the getter answers 0, which only the last error tells apart from a poll
    // time.
    EXPECT_EQ(Tellmar_GetPollTime(1), 0u);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_INIT_NO_SHAREDMEM);
}

TEST(ClientLibNoServer, InitFailsAndEveryCallReportsIt) {
    RuntimeFolder rt;
    SetInstallRoot(rt.Dir()); // an install tree without a server program
    EXPECT_EQ(Tellmar_Init(), 0);
    EXPECT_EQ(Tellmar_GetLastError(), ERR_INIT_NO_SHAREDMEM);
    int32_t v = 0;
    EXPECT_EQ(Tellmar_ReadDataPoint(5, &v), 0);
    EXPECT_EQ(Tellmar_WriteDataPoint(5, &v), 0);
    // Starts with a text, to show that a failed call empties the buffer instead of leaving old
    // progress in it.
    char text[8] = "x";
    EXPECT_STREQ(Tellmar_ProgressScan(text, sizeof text), "");
    EXPECT_EQ(Tellmar_GetLastError(), ERR_INIT_NO_SHAREDMEM);
}

TEST(ClientLibNoServer, InitStartsTheServerProgram) {
    RuntimeFolder rt;
    SetInstallRoot(CLIENT_TEST_INSTALL);
    const fs::path events = rt.Dir() / "started.txt";
    const int ok = InitStartingTestServer(events);
    ASSERT_EQ(ok, 1);
    ExpectStartedServerAnswersAndEndsAtTheLastLogout(events);
}

// A server on its way out takes a login's connection and closes it
// unanswered, and holds its lock until it has gone: the login goes to the
// next server, which the library starts once the old one has let go.
TEST(ClientLibNoServer, ALoginThatMeetsAServerOnItsWayOutGoesToTheNextOne) {
    RuntimeFolder rt;
    SetInstallRoot(CLIENT_TEST_INSTALL);
    const fs::path events = rt.Dir() / "started.txt";
    // The first promise holds back Tellmar_Init until the socket listens; the second brings back
    // the message number the thread received.
    std::promise<void> listening;
    std::promise<uint32_t> asked;
    std::thread ending([&] {
        tdx::NamedMutex alive;
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, rt.Socket().c_str(), sizeof addr.sun_path - 1);
        // If the setup fails, both promises are still fulfilled, so the test does not wait
        // forever. The 0 then fails the comparison with REQUEST_LOGIN.
        if (!alive.Create("Tellmar", true) || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener, 4) != 0) {
            close(listener);
            listening.set_value();
            asked.set_value(0);
            return;
        }
        listening.set_value();
        const int connection = accept(listener, nullptr, nullptr);
        uint8_t packet[4096];
        const ssize_t n = recv(connection, packet, sizeof packet, 0);
        WireRequest request;
        asked.set_value(n > 0 && DecodeRequest(std::span<const uint8_t>(packet, size_t(n)), request) == WireError::None
                            ? request.msg
                            : 0);
        // The order matters: the listener and its socket file go before the connection closes, so
        // a retry cannot reach this server again. The lock is released last, which lets the next
        // server start.
        close(listener);
        unlink(rt.Socket().c_str());
        close(connection);
        alive.Unlock();
    });
    listening.get_future().wait();
    const int ok = InitStartingTestServer(events);
    // Joined before any assertion can return: the thread uses this function's locals, and
    // destroying a joinable std::thread ends the program.
    ending.join();
    EXPECT_EQ(asked.get_future().get(), uint32_t(REQUEST_LOGIN)) << "the login did not meet the ending server";
    ASSERT_EQ(ok, 1) << Tellmar_GetLastError();
    ExpectStartedServerAnswersAndEndsAtTheLastLogout(events);
}
