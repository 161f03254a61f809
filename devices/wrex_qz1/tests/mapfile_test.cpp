/*
 * Runs the map file readers, the map cache and the hardware table lookup against real files on
 * disk. Each test sets up a ProgEnv, which copies the fixture tree and takes it away again, and
 * adds small files of its own where the fixture has no fitting case. ReadMapFile goes by the file
 * name: a missing .m51 gives no table, a missing .map an empty one. MapCache hands out the tables
 * by path and reads a file again once it has changed.
 */
#include "mapfile.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <platform/msgbox.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

using namespace wrex;

namespace {

// Puts the header in front that the reader waits for: symbol lines without it are not counted, as
// none.M51 below shows, so a body passed bare would give an empty table.
std::string M51(const std::string& body) { return "SYMBOL TABLE OF MODULE:  T (T)\r\n" + body; }

} // namespace

// Names are stored cut or blank-filled to 24 characters, and the two lookups treat that
// differently: Exists takes a plain name, FindPadded wants the full 24.
TEST(MapReaders, SymbolTableFormat) {
    wrextest::ProgEnv env;
    auto t = ReadMapFile(env.Project() + "/demo.m51");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Count(), 4u);
    const S_MAPSYMBOL* r = t->Records();
    EXPECT_EQ(r[0].Value, 0x1234u);
    EXPECT_STREQ(r[0].Name, "g_nCounter              ");
    EXPECT_EQ(r[3].Value, 0x200u);
    // One record past Count() may be read: the list ends in an entry with value 0 and an empty
    // name, so a caller can walk it without knowing the count.
    EXPECT_EQ(r[4].Value, 0u);
    EXPECT_STREQ(r[4].Name, "");
    // Cut names: the first 24 characters are found, the full name is not.
    EXPECT_TRUE(t->Exists("a_name_that_is_longer_th"));
    EXPECT_FALSE(t->Exists("a_name_that_is_longer_than_24_chars"));
    // Exists drops the blanks around the name and ignores case. FindPadded ignores case too but
    // fails on the bare 10 characters of g_nCounter, which need 14 blanks behind them.
    EXPECT_TRUE(t->Exists("  G_NCOUNTER "));
    DWORD v = 0;
    EXPECT_TRUE(t->FindPadded("G_NCOUNTER              ", v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_FALSE(t->FindPadded("g_nCounter", v));

    std::string dir = env.Root().string();
    // The only symbol stands in a file without the header, so a table comes back with no records;
    // that is a different answer from the null pointer for a missing file.
    wrextest::ProgEnv::WriteFile(dir + "/none.M51", "X:1234H         PUBLIC        before\r\n");
    auto none = ReadMapFile(dir + "/none.M51");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0u);
    EXPECT_EQ(ReadMapFile(dir + "/missing.m51"), nullptr);
}

TEST(MapReaders, AllocationListingFormat) {
    wrextest::ProgEnv env;
    auto t = ReadMapFile(env.Project() + "/demo.map");
    ASSERT_TRUE(t);
    // speed (motor.c listed with blanks), g_nMode (MAIN.C listed as Main.c), buffer.
    EXPECT_EQ(t->Count(), 3u);
    EXPECT_TRUE(t->Exists("Speed"));
    EXPECT_TRUE(t->Exists("g_nMode"));
    EXPECT_TRUE(t->Exists("buffer"));
    EXPECT_FALSE(t->Exists("foreign"));
    EXPECT_FALSE(t->Exists("bad"));
    // Without Device.Set every XROMDST symbol counts.
    std::string dir = env.Root().string() + "/a/b";
    // The map lies in a/b and Device.Set would be looked for in a/, where there is none. The
    // symbol of other.c is therefore kept, and its text 0x00D000 is read as 0xD000.
    wrextest::ProgEnv::WriteFile(dir + "/x.MAP", "  XROMDST<other.c>_foreign: 0x00D000\n");
    auto all = ReadMapFile(dir + "/x.MAP");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Count(), 1u);
    EXPECT_EQ(all->Records()[0].Value, 0xD000u);
    // An unreadable listing gives an empty table, not a failure.
    auto missing = ReadMapFile(dir + "/missing.map");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Count(), 0u);
}

TEST(MapReaders, CutLinesAreSkipped) {
    wrextest::ProgEnv env;
    std::string dir = env.Root().string() + "/a/b";
    // Each line but the last breaks off at another place: before the name, after the size, inside
    // the angle brackets, after the underscore, after 0x. Only _kept has both name and address, so
    // the count must be 1 and the value 0xC000.
    wrextest::ProgEnv::WriteFile(dir + "/cut.map",
                                 "Allocating common\n"
                                 "Allocating common _\n"
                                 "Allocating common _x: 4\n"
                                 "  XROMDST<\n"
                                 "  XROMDST<m.c>_\n"
                                 "  XROMDST<m.c>_y: 0x\n"
                                 "Allocating common _kept: 4 at 00C000\n");
    auto t = ReadMapFile(dir + "/cut.map");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Count(), 1u);
    EXPECT_EQ(t->Records()[0].Value, 0xC000u);

    wrextest::ProgEnv::WriteFile(dir + "/cut.m51", M51("X:\r\n  X:\r\nX:12\r\n"));
    // Asks only that a table comes back from the broken lines; how many symbols it holds is left
    // open.
    EXPECT_TRUE(ReadMapFile(dir + "/cut.m51"));
}

TEST(MapReaders, PageInterface) {
    wrextest::ProgEnv env;
    // Freeing reports whether a table was held: false before the first read, true once after it,
    // false again. The pointer t must not be used after the successful call.
    EXPECT_FALSE(variable_free_map());
    const S_MAPSYMBOL* t = variable_read_map((env.Project() + "/DEMO.M51").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(variable_find_symbol(t, " g_ncounter "));
    // g_nCount is the start of g_nCounter; a lookup has to match the whole name.
    EXPECT_FALSE(variable_find_symbol(t, "g_nCount"));
    EXPECT_TRUE(variable_free_map());
    EXPECT_FALSE(variable_free_map());
}

TEST(MapCache, ReloadsOnChangeAndForgetsMissingFiles) {
    wrextest::ProgEnv env;
    std::string path = env.Root().string() + "/c.m51";
    wrextest::ProgEnv::WriteFile(path, M51("X:0001H         PUBLIC        a\r\n"));
    MapCache cache;
    MapCache::Result r;
    auto first = cache.Get(path, &r);
    ASSERT_TRUE(first);
    EXPECT_EQ(r, MapCache::Result::Loaded);
    // An unchanged file gives the very same table, and the load count stays at 1, so the second
    // call did not read the file.
    EXPECT_EQ(cache.Get(path), first);
    EXPECT_EQ(cache.LoadCount(), 1);
    // The new text is one line longer, so the file differs in size as well, even if both writes
    // get the same time stamp.
    wrextest::ProgEnv::WriteFile(path, M51("X:0001H         PUBLIC        a\r\nX:0002H         PUBLIC        b\r\n"));
    auto second = cache.Get(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Count(), 2u);
    EXPECT_EQ(first->Count(), 1u) << "a table handed out stays as it was";
    // Once the file is gone the cache must not go on answering with the table it had loaded.
    std::filesystem::remove(path);
    EXPECT_EQ(cache.Get(path, &r), nullptr);
    EXPECT_EQ(r, MapCache::Result::NoFile);
}

// A map file or a Device.Set that is no file (here a FIFO) is refused at once,
// said once in a box that names it; the map reads on without the list.
TEST(MapCache, AFifoInPlaceOfAFileIsRefusedByName) {
    wrextest::ProgEnv env;
    tdx::MessageBoxRecorder boxes;
    const std::string dir = env.Root().string() + "/p/b";
    std::filesystem::create_directories(dir);
    const std::string map = dir + "/fifo.map";
    // Opening a FIFO for reading waits until somebody writes to it. Nobody does here, so a reader
    // that just opened the path would hang the test.
    ASSERT_EQ(mkfifo(map.c_str(), 0600), 0);
    MapCache cache;
    // Starts as Loaded so that the NoFile checked below must have been set by Get.
    MapCache::Result r = MapCache::Result::Loaded;
    EXPECT_EQ(cache.Get(map, &r), nullptr);
    EXPECT_EQ(r, MapCache::Result::NoFile);
    EXPECT_EQ(cache.Get(map, &r), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "said once";
    EXPECT_EQ(boxes.Boxes()[0].text, "Die Map-Datei '" + map + "' ist keine Datei und wird nicht gelesen!");

    // Device.Set two folders above a map: its list is left out, the map is read whole.
    const std::string set = env.Root().string() + "/p/Device.Set";
    ASSERT_EQ(mkfifo(set.c_str(), 0600), 0);
    wrextest::ProgEnv::WriteFile(dir + "/x.MAP", "  XROMDST<other.c>_foreign: 0x00D000\n");
    // Drops the box about the map, so the count of 1 below belongs to Device.Set alone.
    boxes.Clear();
    auto t = ReadMapFile(dir + "/x.MAP");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Count(), 1u);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Die Datei '" + set + "' ist keine Datei und wird nicht gelesen!");
}

// Both files hold the same symbol name with different values, so a table handed out for the wrong
// path shows up as a wrong value and not only as a miss.
TEST(MapCache, SharedBetweenThreads) {
    wrextest::ProgEnv env;
    std::string a = env.Root().string() + "/a.m51", b = env.Root().string() + "/b.m51";
    wrextest::ProgEnv::WriteFile(a, M51("X:0AAAH         PUBLIC        sym\r\n"));
    wrextest::ProgEnv::WriteFile(b, M51("X:0BBBH         PUBLIC        sym\r\n"));
    MapCache cache;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string& p = t % 2 ? a : b;
            // Follows the choice of path: odd threads read a and want 0xAAA, even ones read b and
            // want 0xBBB.
            DWORD want = t % 2 ? 0xAAA : 0xBBB;
            for (int i = 0; i < 200; ++i) {
                auto table = cache.Get(p);
                DWORD v = 0;
                if (!table || !table->FindPadded("sym                     ", v) || v != want) ++wrong;
            }
        });
    // The threads use the cache, the paths and the counter by reference, so all must have ended
    // before the count is read and these locals go.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(HardwareTable, EntryFields) {
    wrextest::ProgEnv env;
    std::string file = env.Path("Karvexo/Default/Hardware/HW_Table.set");
    char buf[64];
    // The numbers are entry and field within the section: entry 2 has QZ1 as field 1 and QZ1-Kern
    // as field 2. The section name is found in either case.
    ASSERT_TRUE(HwTable_GetEntryText(file.c_str(), "[processor]", 2, 1, buf, sizeof buf));
    EXPECT_STREQ(buf, "QZ1");
    ASSERT_TRUE(HwTable_GetEntryText(file.c_str(), "[PROCESSOR]", 2, 2, buf, sizeof buf));
    EXPECT_STREQ(buf, "QZ1-Kern") << "the line end is not part of the field";
    // The search runs on past the next section header.
    ASSERT_TRUE(HwTable_GetEntryText(file.c_str(), "[PROCESSOR]", 7, 1, buf, sizeof buf));
    EXPECT_STREQ(buf, "Terminal");
    // Windows-1252 text arrives as UTF-8, cut to the buffer.
    ASSERT_TRUE(HwTable_GetEntryText(file.c_str(), "[DEVICE]", 2, 1, buf, sizeof buf));
    EXPECT_STREQ(buf, "WREX-QZ2 Großanzeige");
    char small[6];
    std::memset(small, 'Z', sizeof small);
    // Size 5 leaves room for four characters and the terminator. The sixth byte lies outside the
    // stated size and must keep its Z.
    ASSERT_TRUE(HwTable_GetEntryText(file.c_str(), "[DEVICE]", 2, 1, small, 5));
    EXPECT_STREQ(small, "WREX");
    EXPECT_EQ(small[5], 'Z');
    // A missing entry, section or field returns false and leaves the caller's text as it was.
    std::strcpy(buf, "unchanged");
    EXPECT_FALSE(HwTable_GetEntryText(file.c_str(), "[DEVICE]", 9, 1, buf, sizeof buf));
    EXPECT_FALSE(HwTable_GetEntryText(file.c_str(), "[NOSECTION]", 1, 1, buf, sizeof buf));
    EXPECT_FALSE(HwTable_GetEntryText(file.c_str(), "[DEVICE]", 1, 5, buf, sizeof buf));
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_FALSE(HwTable_GetEntryText((file + ".missing").c_str(), "[DEVICE]", 1, 1, buf, sizeof buf));
}
