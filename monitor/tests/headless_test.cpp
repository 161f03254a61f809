// The monitor library in a host without a QApplication (the headless server):
// nothing starts, nothing fills, and loading it does nothing.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <set>
#include <string>

#include "moni_host.h"

namespace {

// Linux keeps one entry per live thread of the process under /proc/self/task. Skipping names that
// begin with a dot leaves out "." and "..", and a folder that cannot be opened gives 0.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(MonitorHeadless, LoadingStartsNoThreadAndEveryExportAnswersZero) {
    // Taken before Load, so a thread started while the library is being loaded would show up as a
    // difference.
    const int before = ThreadCount();
    moni_test::MoniExports m;
    std::string error;
    ASSERT_TRUE(m.Load(moni_test::LibraryFile(), &error)) << error;
    EXPECT_EQ(ThreadCount(), before);

    S_DRIVER driver{};
    DWORD table[MONI_TABLE_SIZE] = {};
    // The calls run while this array is being built, from top to bottom, so "end dialog" happens
    // before any start and the last entry after one. The loop below just compares the stored
    // answers.
    struct Case {
        const char* what;
        LONG result;
    } cases[] = {
        {"insert driver", m.Driver(&driver)},
        {"insert null driver", m.Driver(nullptr)},
        {"insert null slot", m.Slot(nullptr)},
        {"insert null device", m.Device(nullptr)},
        {"insert null point", m.Point(nullptr)},
        {"insert line", m.String("line")},
        {"insert null line", m.String(nullptr)},
        {"insert table", m.Data("PROCESSID", table)},
        {"end insert", m.EndInsert()},
        {"end dialog", m.End()},
        {"start dialog", m.Start()},
        {"end dialog after a start", m.End()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
    EXPECT_EQ(ThreadCount(), before);
}

TEST(MonitorHeadless, DynamicSymbolTableHoldsJustTheNineExports) {
    const std::string cmd = "nm -D --defined-only '" + moni_test::LibraryFile() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> global;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        // The sscanf widths 63, 7 and 399 each leave one byte for the closing null. Type A, an
        // absolute symbol, is upper case too but is no export.
        char addr[64], type[8], name[400];
        // Upper-case types are global; lower-case ones are local to the library.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && std::isupper(type[0]) && type[0] != 'A')
            global.insert(name);
    }
    // A status of 0 shows that nm itself succeeded, so a failed command is not mistaken for a
    // wrong symbol set.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(global, (std::set<std::string>{"Moni_StartDialogThread", "Moni_EndDialogThread", "Moni_List_EndInsert",
                                             "Moni_List_InsertDriver", "Moni_List_InsertSlot", "Moni_List_InsertDevice",
                                             "Moni_List_InsertPolldata", "Moni_List_InsertTellmarString",
                                             "Moni_List_InsertTellmarData"}));
}

} // namespace
