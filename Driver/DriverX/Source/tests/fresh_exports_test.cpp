// Each plug-in of the family in a process of its own, asked through its
// exports before any slot is set up, as a host may when it creates a slot
// record: whichever export comes first, every answer is the plug-in's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <platform/settings.h>
#include <tellmar/driver_api.h>
#include <tellmar/records.h>

namespace {

namespace fs = std::filesystem;

// What one process heard; `first` names the export it called first.
struct Answers {
    // Stays 0 until dlopen succeeds. InFreshProcess also hands back a default record when the
    // child gives no full answer, so 0 covers both a plug-in that did not load and a child that
    // died. The rows of Case fill this struct by position, so the field order must stay as it is.
    int loaded = 0;
    DWORD cycle = 0, size = 0, preTime = 0, restartTime = 0;
    // Both start at 9, which is neither 0 nor 1, so a restart answer that was never fetched cannot
    // pass for an expected one.
    BOOL restartEx = 9, restart = 9;
    int slotMutexes = 0; // "VQB2_SLOTn" objects the process holds open
};

// The exports that may be called first. A new enumerator also needs an entry in kFirsts and a case
// in the switch of Ask. Its number appears in the failure trace: 0 is Cycle, 5 is Deinit.
enum class First { Cycle, Size, PreTime, RestartEx, Restart, Deinit };
constexpr First kFirsts[] = {First::Cycle,     First::Size,    First::PreTime,
                             First::RestartEx, First::Restart, First::Deinit};

// Looks an export up and gives it the function type T. Nothing checks that T fits the export, so
// the PFN type and the export name must be changed together. dlsym yields null for a name it does
// not find.
template <typename T>
T Bind(void* lib, const char* name) {
    return reinterpret_cast<T>(dlsym(lib, name));
}

// The named mutexes of the runtime folder this process has open.
int OpenSlotMutexes(const fs::path& runtime) {
    int n = 0;
    // On Linux each entry here is a symbolic link to what the descriptor has open, so reading the
    // links lists the open files of this process alone, and not lock files that merely exist in
    // the folder.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        // A descriptor can be gone by the time its link is read, for which the error code is
        // skipped instead of thrown. Pipes and sockets have no path in the runtime folder and drop
        // out here too.
        if (ec || target.parent_path() != runtime) continue;
        const std::string name = target.filename().string();
        // "VQB2_SLOT" has 9 characters and ".lock" has 5, so a length of 15 leaves exactly one
        // character for the slot number: VQB2_SLOT0.lock counts, VQB2_SLOT10.lock does not.
        if (name.size() == 15 && name.starts_with("VQB2_SLOT") && name.ends_with(".lock")) ++n;
    }
    return n;
}

// Runs inside the child. It loads the plug-in, calls the export chosen by `first`, then goes
// through all the asking exports in a fixed order. The chosen one is thus called again and the
// record keeps the later answer, so what is compared is how the plug-in answers after that
// particular start.
Answers Ask(const char* plugin, const char* slotName, const char* node, First first, const fs::path& runtime) {
    Answers a;
    // RTLD_NOW resolves every symbol at load, so an unresolved function shows as a failed load and
    // not as a crash in a later call. RTLD_LOCAL keeps the plug-in's symbols out of the global
    // scope.
    void* lib = dlopen((std::string(TANDRIX_TEST_STAGE_DIR "/DRIVER/") + plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.loaded = 1;
    auto slot = std::make_unique<S_SLOT>();
    snprintf(slot->Name, sizeof slot->Name, "%s", slotName);
    auto device = std::make_unique<S_DEVICE>();
    snprintf(device->Node, sizeof device->Node, "%s", node);
    // GetRestartTelegram receives the device only, so this link is its one way from the arguments
    // to the slot and its name.
    device->Slot = slot.get();
    // Somewhere for the restart exports to write. The contents are not compared, only the return
    // values are kept.
    BYTE mode = 0, check[4] = {};
    DWORD address = 0, flag = 0;
    auto cycle = [&] {
        a.cycle = Bind<PFN_Driver_GetSchedulerCycle>(lib, DRIVER_EXPORT_GETSCHEDULERCYCLE)(slot.get());
    };
    auto size = [&] { a.size = Bind<PFN_Driver_SizeDataList>(lib, DRIVER_EXPORT_SIZEDATALIST)(100, slot.get()); };
    auto preTime = [&] { a.preTime = Bind<PFN_Driver_GetPreTime>(lib, DRIVER_EXPORT_GETPRETIME)(1001, 4); };
    auto restartEx = [&] {
        a.restartEx = Bind<PFN_Driver_GetRestartTelegramEx>(lib, DRIVER_EXPORT_GETRESTARTTELEGRAMEX)(
            slot.get(), device.get(), &mode, &address, check, &flag);
    };
    auto restart = [&] {
        a.restart = Bind<PFN_Driver_GetRestartTelegram>(lib, DRIVER_EXPORT_GETRESTARTTELEGRAM)(device.get(), &mode,
                                                                                               &address, check, &flag);
    };
    // Takes the slot's name, not its record, and gives no answer to store. It is called only as a
    // first export, to see that closing a slot never set up leaves the later answers intact.
    auto deinit = [&] { Bind<PFN_Driver_DeinitDriverSlot>(lib, DRIVER_EXPORT_DEINITDRIVERSLOT)(slotName); };
    switch (first) {
    case First::Cycle: cycle(); break;
    case First::Size: size(); break;
    case First::PreTime: preTime(); break;
    case First::RestartEx: restartEx(); break;
    case First::Restart: restart(); break;
    case First::Deinit: deinit(); break;
    }
    cycle();
    size();
    preTime();
    restartEx();
    restart();
    a.restartTime = Bind<PFN_Driver_GetRestartTime>(lib, DRIVER_EXPORT_GETRESTARTTIME)();
    // Counted last, when every export has run, and with the library still loaded, so that whatever
    // any of the calls opened and kept is included.
    a.slotMutexes = OpenSlotMutexes(runtime);
    return a;
}

// Runs `ask` in a child process with settings and a runtime folder of its own.
template <typename T, typename Fn>
T InFreshProcess(Fn ask) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place with
    // the unique name.
    char dir[] = "/tmp/fresh-exports-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const fs::path runtime = fs::path(dir) / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    int fds[2];
    if (pipe(fds) != 0) return {};
    // A library's static state lasts as long as the process, so a second case in the same process
    // would meet a plug-in already used. The child starts from the parent's memory, where this
    // code loads no plug-in, and its environment and settings changes end with it.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Both variables are set before the store is reset and before `ask` loads a plug-in, so
        // whatever reads them from here on finds this run's folders.
        setenv("TANDRIX_REGISTRY_DIR", dir, 1);
        setenv("TANDRIX_RUNTIME_DIR", runtime.c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                             tdx::RegValue::String("Path", dir));
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix\\Tellmar",
                                             tdx::RegValue::Binary("Language", {0}));
        // The result crosses the pipe as raw bytes, so T must be trivially copyable and hold no
        // pointers into the child. It must also stay small: the parent accepts only a single read
        // of the full size.
        const T a = ask(runtime);
        const bool written = write(fds[1], &a, sizeof a) == ssize_t(sizeof a);
        // No unloading, no static destructors: the child only answers.
        _exit(written ? 0 : 1);
    }
    // The parent must drop its own write end before reading. Otherwise a child that crashed
    // without answering would leave the pipe open and the read below would wait forever instead of
    // returning 0.
    close(fds[1]);
    T a;
    // A failed fork, a crashed child and a short answer all end in a default T.
    if (pid < 0 || read(fds[0], &a, sizeof a) != ssize_t(sizeof a)) a = {};
    close(fds[0]);
    // Reaps the child, and makes sure it has ended before its folder is removed. The exit status
    // is not needed, as the read has already judged the answer.
    if (pid > 0) waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return a;
}

Answers AskInFreshProcess(const char* plugin, const char* slot, const char* node, First first) {
    return InFreshProcess<Answers>([&](const fs::path& runtime) { return Ask(plugin, slot, node, first, runtime); });
}

struct Case {
    const char* plugin;
    const char* slot;
    const char* node;
    Answers expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.plugin; }

class FreshExports : public ::testing::TestWithParam<Case> {};

TEST_P(FreshExports, AnswerByTheirOwnDescriptionWhicheverComesFirst) {
    const Case& c = GetParam();
    // A new process for each first export, six per plug-in, so no round inherits state from the
    // one before.
    for (First first : kFirsts) {
        SCOPED_TRACE(testing::Message() << c.plugin << ", first export " << int(first));
        const Answers a = AskInFreshProcess(c.plugin, c.slot, c.node, first);
        // An ASSERT, since the other fields mean nothing without a loaded plug-in; the checks
        // below are EXPECTs so that one run shows every wrong answer.
        ASSERT_EQ(a.loaded, 1);
        EXPECT_EQ(a.cycle, c.expected.cycle);
        EXPECT_EQ(a.size, c.expected.size);
        EXPECT_EQ(a.preTime, c.expected.preTime);
        EXPECT_EQ(a.restartTime, 3000u);
        EXPECT_EQ(a.restartEx, c.expected.restartEx);
        EXPECT_EQ(a.restart, c.expected.restart);
        EXPECT_EQ(a.slotMutexes, c.expected.slotMutexes);
    }
}

// Slots never set up: the CAN drivers and rs232 read a bit rate of 0, the
// Ethernet driver knows no host key yet.
INSTANTIATE_TEST_SUITE_P(Plugins, FreshExports,
                         ::testing::Values(Case{"CAN_VQB3.so", "CAN_0", "M3", {1, 1000, 30, 1001, 3000, 1, 1, 4}},
                                           Case{"CAN_VQB2.so", "CAN_0", "M3", {1, 1000, 30, 1001, 3000, 1, 1, 4}},
                                           Case{"rs232.so", "COM_1", "M3", {1, 500, 5, 1001, 3000, 1, 1, 0}},
                                           Case{"ethernet.so", "LocalHost", "N3", {1, 100, 180, 500, 3000, 0, 0, 0}}),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Test names may not contain a dot, so "CAN_VQB3.so" becomes
                             // "CAN_VQB3". The part before the dot must therefore differ between
                             // rows.
                             std::string name = info.param.plugin;
                             return name.substr(0, name.find('.'));
                         });

} // namespace

namespace {

// Whether a telegram of the plug-in can carry a point, asked as the server
// asks at a registration: a point none can carry is refused there, so that it
// never heads the chain of its address unanswered. No module is identified
// yet: what depends on the module (a memory format, a base) takes the point
// unless no module's telegrams could carry it.
struct PointRow {
    // Doubles as the test's name, so it must be unique and made of letters, digits and underscores
    // only.
    const char* what;
    const char* plugin;
    const char* slot;
    const char* node;
    BYTE mode;
    DWORD address;
    LONG count; // LONG elements
    int carried;
    // Last and with a default, so that only the rows that need another access have to name one.
    WORD access = ACCESS_RD_WR_CONFIRMED;
};

void PrintTo(const PointRow& r, std::ostream* os) { *os << r.what; }

class CarriedPoint : public ::testing::TestWithParam<PointRow> {};

TEST_P(CarriedPoint, IsAnsweredByTheDriversAddressRules) {
    const PointRow& r = GetParam();
    const int carried = InFreshProcess<int>([&](const fs::path&) {
        void* lib = dlopen((std::string(TANDRIX_TEST_STAGE_DIR "/DRIVER/") + r.plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
        auto check = lib ? Bind<PFN_Driver_CheckDataPoint>(lib, DRIVER_EXPORT_CHECKDATAPOINT) : nullptr;
        // -1 equals neither expected value, so a plug-in that does not load or lacks the export
        // fails the row, even one that expects a refusal.
        if (!check) return -1;
        auto slot = std::make_unique<S_SLOT>();
        snprintf(slot->Name, sizeof slot->Name, "%s", r.slot);
        auto device = std::make_unique<S_DEVICE>();
        snprintf(device->Node, sizeof device->Node, "%s", r.node);
        device->Slot = slot.get();
        auto point = std::make_unique<S_DATAPOINT>();
        point->AddressMode = r.mode;
        point->Address = r.address;
        point->Node = point->Device = device.get();
        point->OnlineDataType = point->TargetDataType = DATATYPE_LONG;
        point->Count = r.count;
        point->Access = r.access;
        // Kept in step with Count, at 4 bytes per LONG: a row of 300 elements describes 1200
        // bytes.
        point->SizeDataBuffer = 4 * r.count;
        return int(check(slot.get(), point.get()));
    });
    EXPECT_EQ(carried, r.carried);
}

constexpr BYTE kDirect = ADRESSMODE_DIRECT, kCanId = ADRESSMODE_CAN_ID_DIRECT, kMemory = ADRESSMODE_C_VARIABLE;
constexpr WORD kOldRam = ACCESS_RD_WR_CONFIRMED | ACCESS_OLD_RAM_ADDRESSING, kWriteOnly = ACCESS_WR_CONFIRMED;
// A parameter point takes one index per LONG: 0x1500FC with 4 ends at index 0xFF and is taken,
// 0x150009 with 300 would end at 9 + 299 = 308 and is refused. Radio and memory points take 4
// bytes per LONG: 0x7FF8 with 2 ends at 0x7FFF, 0x7FFC with 2 ends at 0x8003, past 15 bits. The
// same sum puts the last byte of a LONG at 0xFFFD on 0x10000, just past 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, CarriedPoint,
    ::testing::Values(
        PointRow{"parameter", "CAN_VQB3.so", "CAN_0", "M3", kDirect, 0x150009, 1, 1},
        PointRow{"parameter_units_to_index_FF", "CAN_VQB3.so", "CAN_0", "M3", kDirect, 0x1500FC, 4, 1},
        PointRow{"parameter_units_past_index_FF", "CAN_VQB3.so", "CAN_0", "M3", kDirect, 0x150009, 300, 0},
        PointRow{"parameter_number_past_a_byte", "CAN_VQB3.so", "CAN_0", "M3", kDirect, 0x150100, 1, 0},
        PointRow{"parameter_code_with_the_read_bit", "CAN_VQB3.so", "CAN_0", "M3", kDirect, 0x950005, 1, 0},
        PointRow{"radio_read_past_13_bits", "CAN_VQB3.so", "CAN_0", "R3", kDirect, 0x150009, 300, 0},
        PointRow{"radio_read_at_0x1FFC", "CAN_VQB3.so", "CAN_0", "R3", kDirect, 0x1FFC, 1, 1},
        PointRow{"radio_block_read_to_0x7FFF", "CAN_VQB3.so", "CAN_0", "R5", kMemory, 0x7FF8, 2, 1},
        PointRow{"radio_block_read_past_15_bits", "CAN_VQB3.so", "CAN_0", "R5", kMemory, 0x7FFC, 2, 0},
        PointRow{"radio_block_read_at_0x2004", "CAN_VQB3.so", "CAN_0", "R5", kMemory, 0x2004, 1, 1},
        PointRow{"radio_block_write_past_13_bits", "CAN_VQB3.so", "CAN_0", "R5", kMemory, 0x2004, 1, 0, kWriteOnly},
        PointRow{"second_kind_radio", "CAN_VQB3.so", "CAN_0", "E3", kDirect, 0xA270, 1, 1},
        PointRow{"second_kind_radio_past_4_GB", "CAN_VQB3.so", "CAN_0", "E3", kDirect, 0xFFFFFFFE, 1, 0},
        PointRow{"second_kind_radio_number_past_12_bits", "CAN_VQB3.so", "CAN_0", "E3100", kDirect, 0x1000, 1, 0},
        PointRow{"memory_past_4_GB", "CAN_VQB3.so", "CAN_0", "M3", kMemory, 0xFFFFFFFE, 1, 0},
        PointRow{"userware_past_4_GB", "CAN_VQB3.so", "CAN_0", "M3", ADRESSMODE_USERWARE, 0xFFFFFFFE, 1, 0},
        // An older module's telegrams carry 32 address bits: decided once the module is identified.
        PointRow{"memory_across_the_words_region", "CAN_VQB3.so", "CAN_0", "M3", kMemory, 0x0FFFFFFE, 1, 1},
        PointRow{"old_ram_memory_across_the_words_region", "CAN_VQB3.so", "CAN_0", "M3", kMemory, 0x0FFFFFFE, 1, 0,
                 kOldRam},
        // A newer module's word carries it: decided once the module is identified.
        PointRow{"old_ram_memory_past_16_bits", "CAN_VQB3.so", "CAN_0", "M3", kMemory, 0xFFFD, 1, 1, kOldRam},
        PointRow{"serial_parameter_past_index_FF", "rs232.so", "COM_1", "M3", kDirect, 0x150009, 300, 0},
        PointRow{"serial_radio_block_read_past_13_bits", "rs232.so", "COM_1", "R5", kMemory, 0x2004, 1, 0},
        PointRow{"serial_radio_block_read_to_0x1FFF", "rs232.so", "COM_1", "R5", kMemory, 0x1FF8, 2, 1},
        PointRow{"serial_second_kind_radio_of_any_number", "rs232.so", "COM_1", "E3100", kDirect, 0x1000, 1, 1},
        PointRow{"ethernet_parameter", "ethernet.so", "LocalHost", "N3", kDirect, 0x150009, 1, 1},
        PointRow{"ethernet_parameter_past_index_FF", "ethernet.so", "LocalHost", "N3", kDirect, 0x150009, 300, 0},
        PointRow{"ethernet_memory", "ethernet.so", "LocalHost", "N3", kMemory, 0x2000, 1, 1},
        PointRow{"ethernet_memory_across_the_words_region", "ethernet.so", "LocalHost", "N3", kMemory, 0x0FFFFFFE, 1,
                 0},
        // Taken though no address carries it: the direct link registers it on every driver.
        PointRow{"ethernet_system_variable_6", "ethernet.so", "LocalHost", "N3", ADRESSMODE_SCRIVORA_VARIABLE, 6, 1, 1},
        PointRow{"ethernet_node_past_999", "ethernet.so", "LocalHost", "N1000", kMemory, 0x2000, 1, 0},
        PointRow{"ethernet_radio", "ethernet.so", "LocalHost", "R3", kDirect, 0x100, 1, 0},
        PointRow{"can_id_11_bit", "CAN_VQB3.so", "CAN_0", "M3", kCanId, 0x123, 1, 1},
        PointRow{"can_id_11_bit_with_bits_11_to_27", "CAN_VQB3.so", "CAN_0", "M3", kCanId, 0x0800123, 1, 0},
        PointRow{"can_id_29_bit", "CAN_VQB3.so", "CAN_0", "M3", kCanId, 0x98FEF100, 1, 1},
        PointRow{"can_id_29_bit_with_bit_29", "CAN_VQB3.so", "CAN_0", "M3", kCanId, 0xA0000123, 1, 0},
        PointRow{"vqb2_card_can_id_11_bit", "CAN_VQB2.so", "CAN_0", "M3", kCanId, 0x123, 1, 1},
        PointRow{"vqb2_card_can_id_29_bit", "CAN_VQB2.so", "CAN_1", "M3", kCanId, 0x98FEF100, 1, 0},
        PointRow{"vqb2_card_parameter_past_index_FF", "CAN_VQB2.so", "CAN_0", "M3", kDirect, 0x150009, 300, 0},
        PointRow{"vqb2_card_radio_block_read_past_15_bits", "CAN_VQB2.so", "CAN_0", "R5", kMemory, 0x7FFC, 2, 0}),
    [](const testing::TestParamInfo<PointRow>& info) { return std::string(info.param.what); });

} // namespace
