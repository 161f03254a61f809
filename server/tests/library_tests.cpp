// Loading of driver and device libraries, slots, devices, slot queries, monitor feed.
#include <future>
#include <thread>
#include <vector>

#include "monitor_link.h"
#include "names.h"
#include "server_fixture.h"

namespace tlm::test {
namespace {

using LibraryTest = ServerFixture;

// Rows cover the three ways a name is treated. A Windows folder in front, the .dll ending and
// lower case are normalised away, while a name with a forward slash or ".." comes back empty
// instead of being stripped to its last part. The driver flag decides about blanks: a driver name
// ends at the first one, so "CAN_VQB3 V2.80" gives CAN_VQB3, but a device library keeps it, as in
// "WREX QZ1".
TEST(LibraryNames, NameRule) {
    struct Case {
        const char* given;
        bool driver;
        const char* base;
    } cases[] = {
        {"can_vqb3.dll", true, "CAN_VQB3"},
        {"CAN_VQB3", true, "CAN_VQB3"},
        {"C:\\x\\CAN_VQB3.DLL", true, "CAN_VQB3"},
        {"CAN_VQB3 V2.80", true, "CAN_VQB3"},
        {"wrex QZ1.dll", false, "WREX QZ1"},
        {"..", true, ""},
        {"../TestDrv", true, ""},
        {"/usr/lib/TestDrv", true, ""},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LibraryBaseName(c.given, c.driver, true), c.base) << c.given;
}

// Pointer equality is the point here: each spelling has to lead to the one record made by the
// first load, and the null Next shows that no second record was linked behind it.
TEST_F(LibraryTest, SpellingsOfOneDriverShareTheRecord) {
    S_DRIVER* a = Core().Server_LoadDriver(kClient, "testdrv.dll");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Name, "TESTDRV");
    EXPECT_EQ(Core().Server_LoadDriver(kClient, "TestDrv"), a);
    EXPECT_EQ(Core().Server_LoadDriver(kClient, "C:\\x\\TESTDRV.DLL"), a);
    EXPECT_EQ(a->Next, nullptr);
    EXPECT_EQ(a->RestartTime, 3000u);
    EXPECT_NE(a->GetRestartTelegramEx, nullptr);
}

// A refused name must fail with its own error and leave the driver list empty. Path-like names, an
// unknown library and an empty name all end in the same load error, whereas a name of 256
// characters gets a separate "too long" error, for drivers and device libraries alike.
TEST_F(LibraryTest, RefusedNamesLoadNothing) {
    const char* names[] = {"..", "../Driver/TestDrv", "/tmp/TestDrv", "NoSuchDriver", ""};
    for (const char* n : names) {
        // Without this, the error left by the previous name would satisfy the check for the next
        // one.
        Core().Errors().Clear(kClient);
        EXPECT_EQ(Core().Server_LoadDriver(kClient, n), nullptr) << n;
        EXPECT_EQ(LastError(), ERR_DRIVER_LOAD) << n;
    }
    EXPECT_EQ(Core().FirstDriver(), nullptr);
    EXPECT_EQ(Core().Server_LoadDeviceLibrary(kClient, "../device/TestDev"), nullptr);
    EXPECT_EQ(LastError(), ERR_DEVICE_LOAD);
    std::string longName(256, 'A');
    EXPECT_EQ(Core().Server_LoadDriver(kClient, longName.c_str()), nullptr);
    EXPECT_EQ(LastError(), ERR_DRIVER_NAME_TOO_LONG);
    EXPECT_EQ(Core().Server_LoadDeviceLibrary(kClient, longName.c_str()), nullptr);
    EXPECT_EQ(LastError(), ERR_DEVICE_NAME_TOO_LONG);
}

// A library that is found but lacks a required export is refused with a different error than one
// that cannot be loaded, and its half-made record must not stay in the list.
TEST_F(LibraryTest, DriverWithoutReceiveIsRefused) {
    EXPECT_EQ(Core().Server_LoadDriver(kClient, "TestDrvBroken"), nullptr);
    EXPECT_EQ(LastError(), ERR_DRIVER_EXPORTS);
    EXPECT_EQ(Core().FirstDriver(), nullptr);
}

// Optional exports that are missing stay null pointers and their values fall back to defaults, so
// code that calls such a pointer has to check it first.
TEST_F(LibraryTest, MissingOptionalExportsTakeDefaults) {
    S_DRIVER* d = Core().Server_LoadDriver(kClient, "TestDrvNoRestart");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RestartTime, 30000u);
    EXPECT_EQ(d->GetRestartTelegram, nullptr);
    EXPECT_EQ(d->SlotIdle, nullptr);
    S_SLOT* s = Core().Server_CreateSlot(kClient, d, "CAN_0");
    ASSERT_NE(s, nullptr);
    // The two sizes fit a default of 20 entries: the list gets one more, 21, and the real-time
    // list four fifths, 16. SlotSizesAndCycleFromDriver shows the same relation with 30, giving 31
    // and 24.
    EXPECT_EQ(s->SizeDataList, 21);
    EXPECT_EQ(s->SizeDataListRealTime, 16);
    EXPECT_EQ(s->CycleTime, 100u);
    // A result of 0 alone does not tell that the driver cannot answer; the recorded error does.
    EXPECT_EQ(Core().Server_GetPreTime(kClient, d, 1000, 4), 0u);
    EXPECT_EQ(LastError(), ERR_DRIVER_NO_PRETIME);
}

TEST_F(LibraryTest, SlotSizesAndCycleFromDriver) {
    TestDrvControl* ctl = Control();
    // The driver's answers are set before the slot is created, because creation is when the server
    // takes them over.
    ctl->sizeDataList = 30;
    ctl->schedulerCycle = 30; // below the minimum
    // Trailing blanks are cut before the name is stored, and the lookup ignores case, so "can_1"
    // below finds this slot instead of adding another.
    S_SLOT* s = Core().Server_CreateSlot(kClient, Core().FindDriver("TestDrv"), "CAN_1   ");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->Name, "CAN_1");
    EXPECT_EQ(s->SizeDataList, 31);
    EXPECT_EQ(s->SizeDataListRealTime, 24);
    EXPECT_EQ(s->CycleTime, 100u);
    EXPECT_EQ(s->IsInit, 0);
    EXPECT_EQ(Core().Server_CreateSlot(kClient, Core().FindDriver("TestDrv"), "can_1"), s);
}

// The longest slot name is 15 characters and the longest node name 7; one more is refused, not
// shortened. Shortening would let two different names fall onto one record.
TEST_F(LibraryTest, NamesTooLongAreRefused) {
    S_DRIVER* d = Core().Server_LoadDriver(kClient, "TestDrv");
    EXPECT_EQ(Core().Server_CreateSlot(kClient, d, "ABCDEFGHIJKLMNOP"), nullptr); // 16
    EXPECT_EQ(LastError(), ERR_NAME_TOO_LONG);
    EXPECT_NE(Core().Server_CreateSlot(kClient, d, "ABCDEFGHIJKLMNO"), nullptr); // 15
    EXPECT_EQ(Core().Server_CreateDevice(kClient, "TestDrv", "CAN_0", "M1234567", ""), nullptr);
    EXPECT_EQ(LastError(), ERR_NAME_TOO_LONG);
    // Eight characters with the blank, yet accepted: the blank is cut before the length is judged,
    // which leaves the 7 allowed.
    S_DEVICE* dev = Core().Server_CreateDevice(kClient, "TestDrv", "CAN_0", "M123456 ", "para");
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->Node, "M123456");
    EXPECT_EQ(dev->IsInErrorMode, DEVICE_STATE_NEW);
    EXPECT_STREQ(dev->DevicePara, "para");
    EXPECT_EQ(Core().Server_CreateDevice(kClient, "TestDrv", "CAN_0", "m123456", "other"), dev);
}

// Setting up a slot that is already set up counts as success: the call returns 1 and records
// ERR_SLOT_ALREADY_INIT only as a notice. Callers must therefore judge by the return value, not by
// the error.
TEST_F(LibraryTest, InitSlotAndReinit) {
    TestDrvControl* ctl = Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "125000"), 1);
    S_SLOT* s = Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0");
    EXPECT_EQ(s->IsInit, 1);
    EXPECT_EQ(Core().Server_GetSlotMode(kClient, "TestDrv", "CAN_0"), 1);
    ctl->sizeDataList = 5;
    EXPECT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "250000"), 1);
    EXPECT_EQ(LastError(), ERR_SLOT_ALREADY_INIT);
    // The list size follows the driver's new answer, 5 plus one, so a repeated set-up refreshes
    // the existing slot record in place.
    EXPECT_EQ(s->SizeDataList, 6);
    EXPECT_EQ(ctl->Calls(CALL_INIT).size(), 2u);
    // The same parameters again, on a slot without points or in use (under
    // any case of the name): the driver sets the slot up anew with the same
    // string, and what it answers outside the string is asked again.
    EXPECT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", "250000"), 1);
    EXPECT_EQ(ctl->Calls(CALL_INIT).size(), 3u);
    // Gives CAN_0 a point, so that the two rounds below run on a slot in use.
    ASSERT_NE(Register("0|10|32|1", ACCESS_RD), 0u);
    DWORD listSize = 7;
    for (const char* name : {"CAN_0", "can_0"}) {
        // A new size in each round, 8 and then 9, makes a stale value visible: the slot must show
        // 9 and then 10.
        ctl->sizeDataList = ++listSize;
        EXPECT_EQ(Core().Server_InitSlot(kClient, "TestDrv", name, "250000"), 1);
        EXPECT_EQ(LastError(), ERR_SLOT_ALREADY_INIT);
        EXPECT_EQ(s->IsInit, 1);
        EXPECT_EQ(DWORD(s->SizeDataList), listSize + 1) << name;
        ASSERT_FALSE(ctl->Inits().empty());
        // The driver receives the name as the caller spelled it, although the server finds the
        // slot under either case.
        EXPECT_EQ(ctl->Inits().back().slot, name);
        EXPECT_EQ(ctl->Inits().back().parameter, "250000");
    }
    // Three set-ups before the loop and one for each of the two spellings.
    EXPECT_EQ(ctl->Calls(CALL_INIT).size(), 5u);

    // When the driver refuses, the slot must not pass for set up: its mode stays 0.
    ctl->initResult = 0;
    EXPECT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_1", "x"), 0);
    EXPECT_EQ(LastError(), ERR_SLOT_INIT);
    EXPECT_EQ(Core().Server_GetSlotMode(kClient, "TestDrv", "CAN_1"), 0);
}

// Follows one scan through its states: refused before the slot is set up, started once, refused
// while it runs, and ended by an escape. A second escape returns 0 because nothing is running any
// more.
TEST_F(LibraryTest, ScanStartsOnceUntilEscaped) {
    TestDrvControl* ctl = Control();
    EXPECT_EQ(Core().Server_StartScan(kClient, "TestDrv", "CAN_0", "", ""), 0);
    EXPECT_EQ(LastError(), ERR_AUTOSCAN_SLOT_NOT_INIT);
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    EXPECT_EQ(Core().Server_StartScan(kClient, "TestDrv", "CAN_0", "", ""), 1);
    EXPECT_EQ(Core().Server_StartScan(kClient, "TestDrv", "CAN_0", "", ""), 0);
    EXPECT_EQ(LastError(), ERR_SCAN_RUNNING);
    char progress[16] = {};
    EXPECT_EQ(Core().Server_ProgressScan(kClient, progress, sizeof progress), 1);
    EXPECT_STREQ(progress, "Scan 50%");
    EXPECT_EQ(Core().Server_EscapeScan(kClient), 1);
    EXPECT_EQ(Core().Server_EscapeScan(kClient), 0);
    // Comes after the escape on purpose; with a scan still running, the start would be refused
    // before the driver's own answer mattered.
    ctl->scanResult = 0;
    EXPECT_EQ(Core().Server_StartScan(kClient, "TestDrv", "CAN_0", "", ""), 0);
    EXPECT_EQ(LastError(), ERR_SCAN_START);
    // The slot has to be set up first, or the missing slot would be reported instead of the
    // missing scan function.
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrvNoRestart", "CAN_0", ""), 1);
    EXPECT_EQ(Core().Server_StartScan(kClient, "TestDrvNoRestart", "CAN_0", "", ""), 0);
    EXPECT_EQ(LastError(), ERR_DRIVER_FUNCTION_MISSING);
}

TEST_F(LibraryTest, SlotQueriesNameTheirErrors) {
    SlotInformation info{};
    EXPECT_EQ(Core().Server_GetSlotInformation(kClient, "TestDrv", "CAN_0", &info), 0);
    EXPECT_EQ(LastError(), ERR_DRIVER_NOT_LOADED);
    // After this call TestDrv is loaded, so the same query gets past the driver check and fails at
    // the slot instead.
    Control();
    EXPECT_EQ(Core().Server_GetSlotInformation(kClient, "TestDrv", "CAN_0", &info), 0);
    EXPECT_EQ(LastError(), ERR_SLOT_NOT_REGISTERED);
    // A device nobody registered is reported as new, not as an error, so this state does not prove
    // that the device exists.
    EXPECT_EQ(Core().Server_GetDeviceState("TestDrv", "CAN_0", "M1"), DEVICE_STATE_NEW);
    // Creating a device also creates its slot when there is none, which is why the queries below
    // succeed without a set-up.
    ASSERT_NE(Core().Server_CreateDevice(kClient, "TestDrv", "CAN_0", "M1", ""), nullptr);
    ASSERT_EQ(Core().Server_GetSlotInformation(kClient, "testdrv.dll", "can_0", &info), 1);
    // A new device counts as not OK until it has answered; the statistics below agree with one
    // device and none OK.
    EXPECT_EQ(info.DevicesNotOk, 1);
    SlotStatistics st{};
    ASSERT_EQ(Core().Server_GetSlotStatistics(kClient, "TestDrv", "CAN_0", &st), 1);
    EXPECT_EQ(st.Devices, 1);
    EXPECT_EQ(st.DevicesOk, 0);
}

// The result 0 covers both a driver the device library turns down and a device library that cannot
// be loaded; the recorded error identifies the second case.
TEST_F(LibraryTest, CheckDriverThroughDeviceLibrary) {
    EXPECT_EQ(Core().Server_CheckDriver(kClient, "TestDev", "testdrv.dll"), 1);
    EXPECT_EQ(Core().Server_CheckDriver(kClient, "TestDev", "CAN_VQB3"), 0);
    EXPECT_EQ(Core().Server_CheckDriver(kClient, "NoSuchLib", "TestDrv"), 0);
    EXPECT_EQ(LastError(), ERR_DEVICE_LOAD);
}

TEST_F(LibraryTest, ShutdownDeinitialisesEverySlotDriver) {
    TestDrvControl* ctl = Control();
    ASSERT_EQ(Core().Server_InitSlot(kClient, "TestDrv", "CAN_0", ""), 1);
    // Destroying the core is the shutdown under test. The control is read afterwards, so it must
    // outlive the core.
    core_.reset();
    auto deinit = ctl->Calls(CALL_DEINIT);
    ASSERT_EQ(deinit.size(), 1u);
    // One call serves the whole driver: the logged slot is "(null)", not CAN_0.
    EXPECT_EQ(deinit[0].slot, "(null)");
}

TEST(ErrorTexts, UnknownCodesHaveTheFallbackText) {
    EXPECT_EQ(ErrorText(26), "Lesen: keine gültigen Daten");
    for (uint16_t code : {0, 1, 27, 52, 999}) EXPECT_EQ(ErrorText(code), "unbekannte Fehlermeldung");
}

// Index 39 is the last one kept. Recording at 40 or 0xFFFF must be ignored without touching memory
// past the store, reading such an index gives 0, and recording 0 clears an entry.
TEST(ErrorStoreTest, HigherIndexesAreDropped) {
    ErrorStore store;
    store.Record(39, 26);
    store.Record(40, 51);
    store.Record(0xFFFF, 19);
    EXPECT_EQ(store.Get(39), 26);
    EXPECT_EQ(store.Get(40), 0);
    store.Record(39, 0);
    EXPECT_EQ(store.Get(39), 0);
}

// A monitor whose exports live in this test program.
std::vector<std::string> g_moni;
// Each of these exports appends one line to g_moni, so the order of the calls can be compared as a
// list. C linkage and default visibility let them be found by their plain names at run time.
extern "C" __attribute__((visibility("default"))) LONG Moni_List_InsertDriver(const S_DRIVER* d) {
    g_moni.push_back(std::string("driver ") + d->Name);
    return 1;
}
extern "C" __attribute__((visibility("default"))) LONG Moni_List_InsertSlot(const S_SLOT* s) {
    g_moni.push_back(std::string("slot ") + s->Name);
    return 1;
}
extern "C" __attribute__((visibility("default"))) LONG Moni_List_InsertDevice(const S_DEVICE* d) {
    g_moni.push_back(std::string("device ") + d->Node);
    return 1;
}
extern "C" __attribute__((visibility("default"))) LONG Moni_List_InsertPolldata(const S_DATAPOINT* p) {
    g_moni.push_back("point " + std::to_string(p->Address));
    return 1;
}
extern "C" __attribute__((visibility("default"))) LONG Moni_List_InsertTellmarData(const char* table, const DWORD*) {
    g_moni.push_back(std::string("table ") + table);
    return 1;
}
extern "C" __attribute__((visibility("default"))) LONG Moni_List_EndInsert() {
    g_moni.push_back("end");
    return 1;
}

TEST_F(LibraryTest, MonitorFeedIsDepthFirstAndANoOpWithoutMonitor) {
    Control();
    // The address field is hexadecimal: 10 and 11 appear as points 16 and 17 in the expected feed.
    ASSERT_NE(Register("0|10|8|1", ACCESS_RD), 0u);
    ASSERT_NE(Register("0|11|8|1", ACCESS_RD), 0u);
    DWORD table[MONI_TABLE_SIZE] = {};
    MonitorLink none;
    g_moni.clear();
    none.Feed(Core(), {"line"}, table, table, table);
    EXPECT_TRUE(g_moni.empty());
    EXPECT_EQ(none.StartDialogThread(), 0);

    MonitorLink link;
    // A null name yields a handle for the running program itself, so the link binds to the exports
    // defined above.
    void* self = dlopen(nullptr, RTLD_NOW);
    link.Bind(self);
    ASSERT_TRUE(link.Loaded());
    link.Feed(Core(), {"line"}, table, table, table);
    // The tables (the lines have no export here), then the records depth-first.
    std::vector<std::string> expected = {"table PROCESSID", "table SHAREDMEMORY", "table HWNDARRAY",
                                         "driver TESTDRV",  "slot CAN_0",         "device M1",
                                         "point 16",        "point 17",           "end"};
    EXPECT_EQ(g_moni, expected);

    // A slot whose lock another thread holds is left out of the fill.
    S_SLOT* slot = Core().FindSlot(Core().FindDriver("TESTDRV"), "CAN_0");
    ASSERT_NE(slot, nullptr);
    std::promise<void> held, done;
    // The lock needs another thread as its owner: a try from the owning thread would succeed on a
    // recursive mutex and be undefined on a plain one.
    std::thread holder([&] {
        std::lock_guard lock(slot->SlotLock);
        held.set_value();
        done.get_future().wait();
    });
    // Waits until the lock is really held; otherwise the feed could run first and list the slot.
    held.get_future().wait();
    g_moni.clear();
    link.Feed(Core(), {"line"}, table, table, table);
    // Released only after the feed has returned, so a feed that waited for the lock would hang
    // here instead of passing.
    done.set_value();
    holder.join();
    // The skipped slot takes its device and points with it, while the driver and the closing call
    // still arrive.
    EXPECT_EQ(g_moni, (std::vector<std::string>{"table PROCESSID", "table SHAREDMEMORY", "table HWNDARRAY",
                                                "driver TESTDRV", "end"}));
    dlclose(self);
}

} // namespace
} // namespace tlm::test
