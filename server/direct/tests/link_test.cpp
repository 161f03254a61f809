// The direct link in process, with the server's test plug-ins; every wait
// runs a slot cycle on the test's own thread.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <platform/paths.h>
#include <platform/profile.h>

#include "fuzz.h"
#include "link_fixture.h"

namespace tellmar::direct::test {
namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Compares only the start of each recorded write, so {4, 0} also matches a longer write that
// begins with these bytes. It searches the whole record, not just the latest write; tests that
// must prove that nothing was written compare the record's size instead.
bool WasWritten(TestDrvControl* ctl, const std::vector<BYTE>& bytes) {
    std::lock_guard lock(ctl->mutex);
    for (const auto& w : ctl->written)
        if (w.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), w.begin())) return true;
    return false;
}

TEST_F(LinkFixture, IdentRegistersTheSystemPointsAndReadsTheAttributeFile) {
    int added = 0;
    link_ =
        std::make_unique<DirectLink>(Core(), LinkHost{nullptr, [&] { ++added; }, nullptr, nullptr, nullptr, nullptr});
    Ident();
    // The second host callback reports that the link has come into use.
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(link_->InUse());
    EXPECT_EQ(link_->AttributePath(), (Temp() / "Demo.att").string());
    EXPECT_TRUE(fs::exists(Temp() / "Demo.att"));
    EXPECT_TRUE(link_->Attributes().Identified());
    for (int p = 0; p < DirectLink::kSystemPoints; ++p)
        EXPECT_NE(link_->SystemHandle(DirectLink::SystemPoint(p)), 0u) << p;
    // The driver saw the slot's own record and the link's device record.
    const auto calls = ctl_->Calls(CALL_TRANSMIT);
    // Stops the test here, because the lines below index the first call.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].slot, "CAN_0");
    EXPECT_EQ(calls[0].entries[0].mode, ADRESSMODE_SCRIVORA_DIRECT);
    EXPECT_EQ(calls[0].entries[0].node, "M3");
    EXPECT_EQ(calls[0].entries[0].size, 255);
    // A second IDENT replaces the points and counts the link once.
    Ident();
    EXPECT_EQ(added, 1);
    // Had the second IDENT kept the old points, the count would be twice kSystemPoints.
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

TEST_F(LinkFixture, QueriesOfTheKeywordTable) {
    Ident();
    struct Case {
        const char* query;
        const char* answer;
    };
    // SIZE_M answers 800, which is 100 elements times 8, while SIZE_DW answers 10, the plain
    // element count, although each DW takes 2 bytes. Q has no segment in the attribute file and
    // answers 0. Lower-case "vers" shows that queries ignore case.
    const Case cases[] = {
        {"VERS", "2.72"},  {"vers", "2.72"},
        {"COMM", "Off"},   {"MODE", "Online"},
        {"ERROR", ""},     {"DEV", "DEMO Slot: CAN_0 Node: M3"},
        {"PTYP", "80167"}, {"SIZE_M", "800"},
        {"SIZE_DW", "10"}, {"SIZE_Q", "0"},
        {"REALTIME", "0"}, {"IKALKERNEL", "K2.7"},
        {"PARAMODE", "3"}, {"PROGINFO", "DEMOPROG 14.12.26 00:00:00 0 00"},
        {"MR", "?"},       {"ME", "?"},
        {"MA", "?"},       {"MTY", "?"},
        {"NOSUCH", "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.query), c.answer) << c.query;
    EXPECT_EQ(Query("TIME"), "?"); // the Time point is read while COMM is on
    EXPECT_EQ(Command("COMM=ON"), 1);
    // No wait of the link runs here, so the test drives the slot cycles itself to let the point be
    // read.
    for (int i = 0; i < 3; ++i) Step();
    // 10 * 3600000 + 20 * 60000 + 30 * 1000 + 4 * 100 = 37230400, the time of day in milliseconds.
    EXPECT_EQ(Query("TIME"), "37230400"); // 10:20:30.4
    // Error flags from the second byte of the mode word.
    // The mode cache: each query reads the point anew, the answer comes from the last read.
    SetValue(2, 1, {4, 0x43});
    // The answer is not checked because it still comes from the earlier read; the call is there to
    // start a new one.
    Query("MODE");
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Query("MODE"), "Stop");
    // 0x43 has three bits set (0, 1 and 6) and yields three texts, each followed by a space, the
    // last one too.
    EXPECT_EQ(Query("ERROR"), "Realtimeerror Communicationerror Power failure ");
}

// Runs without IDENT: no point is registered and no attribute file is read. MODE and ERROR then
// answer with a text, DEV with the refusal, and a size with 0 as for an unknown segment.
TEST_F(LinkFixture, ModeNeedsTheModePoint) {
    EXPECT_EQ(Query("MODE"), "No connection");
    EXPECT_EQ(Query("ERROR"), "No connection");
    EXPECT_EQ(Query("DEV"), "?");
    EXPECT_EQ(Query("SIZE_M"), "0");
    EXPECT_EQ(Command("MODE=STO"), 0);
}

TEST_F(LinkFixture, CommandsOfTheKeywordTable) {
    Ident();
    EXPECT_EQ(Command("COMM=on"), 0); // values keep their case
    EXPECT_EQ(Command("COMM=ON"), 1);
    EXPECT_EQ(Query("COMM"), "On");
    EXPECT_EQ(Command("MODE=STO"), 1);
    // STO is sent as mode byte 4, the same value that the MODE query shows as "Stop".
    EXPECT_TRUE(WasWritten(ctl_, {4, 0}));
    EXPECT_EQ(Command("MODE=XYZ"), 0);
    EXPECT_EQ(Command("SETKEY=12"), 1);
    EXPECT_EQ(Query("CHECKKEY 12"), "0");
    // The key goes out as its characters, filled up with zeros to nine bytes.
    EXPECT_TRUE(WasWritten(ctl_, {'1', '2', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Command("INFOMODE=ON"), 1);
    EXPECT_EQ(Command("INFOMODE=OFF"), 1);
    EXPECT_EQ(Command("WHATEVER"), 0);
    EXPECT_EQ(Command("COMM=OFF"), 1);
    EXPECT_EQ(Query("COMM"), "Off");
}

TEST_F(LinkFixture, CommOnWithoutIdentShowsItsBox) {
    // The command still reports 1; the missing connection shows only in the message box.
    EXPECT_EQ(Command("COMM=ON"), 1);
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Tellmar");
    EXPECT_EQ(boxes[0].text, "Keine Verbindung!\nZielsystem neu anmelden!");
}

// A read takes several steps: the first query registers a point and answers "?", slot cycles fetch
// the bytes, and a later query gives the value. The cache is keyed by the name's text after
// upper-casing.
TEST_F(LinkFixture, VariableReadAnswersOnceTheValueIsThere) {
    Ident();
    // Each bit of M has a byte of its own, 0xFF when set. Bytes 0 and 2 are set, so M3 is 1 + 4 =
    // 5.
    SetValue(1, 0x4000 + 3 * 8, {0xFF, 0, 0xFF, 0, 0, 0, 0, 0});
    EXPECT_EQ(Query("M3"), "?"); // registered now
    EXPECT_EQ(link_->CachedVariables(), 1u);
    EXPECT_EQ(Query("M3"), "?"); // no data yet
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Query("M3"), "5");
    // Bit 2 of M3 has its byte at 0x4018 + 2, so the single bit can be read from an address of its
    // own.
    SetValue(1, 0x4000 + 3 * 8 + 2, {0xFF});
    EXPECT_EQ(Query("m3.2"), "?");
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Query("M3.2"), "1");
    // Cnt is 100, so the highest element is M99.
    EXPECT_EQ(Query("M100"), "?"); // not below Cnt
    EXPECT_EQ(Query("M000003"), "?");
    EXPECT_EQ(Query("M0000003"), "?"); // 8 characters: over the read limit
    // M3, M3.2 and M000003. The last names the same element as M3 but has its own entry; the
    // refused names M100 and M0000003 have none.
    EXPECT_EQ(link_->CachedVariables(), 3u);
    EXPECT_EQ(Command("COMM=ON"), 1);
    EXPECT_EQ(Command("COMM=OFF"), 1);
    // Switching COMM on and off has dropped the cached variables, and the next line shows that
    // their data points went with them, leaving the system points.
    EXPECT_EQ(link_->CachedVariables(), 0u);
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

TEST_F(LinkFixture, VariableWriteLeavesNoPointAndSetsThePendingFlag) {
    Ident();
    EXPECT_FALSE(link_->SaveParaPending());
    // 5 is binary 101, so bits 0 and 2 go out as 0xFF and the other six bytes as 0.
    EXPECT_EQ(Command("M3=5"), 1);
    EXPECT_TRUE(WasWritten(ctl_, {0xFF, 0, 0xFF, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(link_->SaveParaPending());
    EXPECT_EQ(Command("DW2=258"), 1);
    // 258 is 0x0102 and goes out low byte first, as the attribute file's byte order 0 asks.
    EXPECT_TRUE(WasWritten(ctl_, {2, 1}));
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
    // Refused names and values write nothing.
    const size_t before = ctl_->written.size();
    // An area without a segment, a name of nine characters, a value above the 8 bits of M3, a
    // value that is no number, one above the 16 bits of a DW, and an element at Cnt.
    for (const char* bad : {"DB3=1", "M00000003=1", "M3=256", "M3=x", "DW2=70000", "M100=1"})
        EXPECT_EQ(Command(bad), 0) << bad;
    EXPECT_EQ(ctl_->written.size(), before);
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
    // SAVEPARA writes its zero byte and clears the flag.
    EXPECT_EQ(Command("SAVEPARA"), 1);
    EXPECT_FALSE(link_->SaveParaPending());
    EXPECT_TRUE(WasWritten(ctl_, {0}));
}

TEST_F(LinkFixture, SilentModuleFailsWritesAndClearsTheirPoints) {
    Ident();
    // Set after IDENT, so that the log-in succeeds and only the write meets the silence.
    ctl_->silentNodes.insert("M3");
    EXPECT_EQ(Command("M3=5"), 0);
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
    // The flag follows a successful write only; a failed one leaves nothing to save.
    EXPECT_FALSE(link_->SaveParaPending());
}

TEST_F(LinkFixture, GetMemWritesExactlyThePointsBytes) {
    Ident();
    // The ninth byte, 0x77, lies just behind the eight requested and must not reach the file.
    SetValue(1, 0x4018, {0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0x77});
    EXPECT_EQ(Query("GETMEM 16408,8,Dump.bin"), "");
    EXPECT_EQ(FileBytes(Temp() / "Dump.bin"), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0, 0, 0, 0, 0}));
    // A full path is accepted as long as it lies in the temp folder. The shorter dump must also
    // replace the longer one, leaving 2 bytes and not 8.
    EXPECT_EQ(Query("GETMEM 16408,2," + (Temp() / "Dump.bin").string()), "");
    EXPECT_EQ(FileBytes(Temp() / "Dump.bin").size(), 2u);
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
    struct stat st {};
    ASSERT_EQ(stat((Temp() / "Dump.bin").c_str(), &st), 0);
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The dump gets the ordinary rights of a new file: with a mask of 022 that is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LinkFixture, GetMemRefusesWhatIsOutsideTheTempFolder) {
    Ident();
    SetValue(1, 0x4018, {1, 2, 3});
    fs::create_directories(root_ / "Other");
    std::ofstream(root_ / "Other" / "keep.bin") << "keep";
    // The name lies in the temp folder but the target does not, so a check of the path text alone
    // would let the dump overwrite keep.bin.
    fs::create_symlink(root_ / "Other" / "keep.bin", Temp() / "link.bin");
    // Opening a FIFO for writing normally waits for a reader; the refusal has to come without such
    // a wait, or the test would hang.
    ASSERT_EQ(mkfifo((Temp() / "fifo.bin").c_str(), 0600), 0);
    // The first four name a bad target, the next two a length just outside 1 to 20480, then an
    // address above 32 bits and an empty file name.
    const std::string cases[] = {
        "GETMEM 16408,3," + (root_ / "Other" / "keep.bin").string(),
        "GETMEM 16408,3,../Other/keep.bin",
        "GETMEM 16408,3,link.bin",
        "GETMEM 16408,3,fifo.bin",
        "GETMEM 16408,0,zero.bin",
        "GETMEM 16408,20481,big.bin",
        "GETMEM 99999999999,3,big.bin",
        "GETMEM 16408,3,",
    };
    for (const std::string& c : cases) EXPECT_EQ(Query(c), "?") << c;
    EXPECT_EQ(FileBytes(root_ / "Other" / "keep.bin"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // The link must still be there, neither followed nor replaced by a plain file.
    EXPECT_TRUE(fs::is_symlink(Temp() / "link.bin"));
    EXPECT_FALSE(fs::exists(Temp() / "zero.bin"));
    EXPECT_FALSE(fs::exists(Temp() / "big.bin"));
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

// GETMEM dumps 1 to 20480 bytes: the longest dump is read whole from the
// module and written byte for byte; one byte more is refused with no file.
TEST_F(LinkFixture, GetMemDumpsUpTo20480Bytes) {
    Ident();
    // The 16 bytes beyond the longest dump give a read that runs too far something to fetch, which
    // would then show in the file.
    std::vector<uint8_t> memory(20480 + 16);
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block, so index 0 holds 0
    // and index 256 holds 1. A block written at the wrong place is therefore noticed.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 7 + i / 256);
    SetValue(1, 0x4000, memory);
    EXPECT_EQ(Query("GETMEM 16384,20480,max.bin"), "");
    EXPECT_EQ(FileBytes(Temp() / "max.bin"), std::vector<uint8_t>(memory.begin(), memory.begin() + 20480));
    EXPECT_EQ(Query("GETMEM 16384,1,one.bin"), "");
    EXPECT_EQ(FileBytes(Temp() / "one.bin"), std::vector<uint8_t>{memory[0]});
    EXPECT_EQ(Query("GETMEM 16384,20481,over.bin"), "?");
    EXPECT_FALSE(fs::exists(Temp() / "over.bin"));
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

TEST_F(LinkFixture, SetMemWritesItsBytes) {
    Ident();
    EXPECT_EQ(Command("SETMEM 16408,1,2 255,-1"), 1);
    // Commas and blanks both separate values, and -1 is stored as its byte 255.
    EXPECT_TRUE(WasWritten(ctl_, {1, 2, 255, 255}));
    const size_t before = ctl_->written.size();
    // A byte value may run from -128 to 255. 300 and -129 fall outside, and an address with no
    // value is refused too.
    EXPECT_EQ(Command("SETMEM 16408,1,300"), 0);
    EXPECT_EQ(Command("SETMEM 16408"), 0);
    EXPECT_EQ(Command("SETMEM 16408,-129"), 0);
    EXPECT_EQ(ctl_->written.size(), before);
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

TEST_F(LinkFixture, LoadHandsTheDriverBothTexts) {
    // LOAD needs the attribute data from IDENT. Without it the command fails and shows a box,
    // unlike COMM=ON, which reports 1.
    EXPECT_EQ(Command("LOAD /x/Prog.mvl,0,0,DEMO"), 0); // not identified
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "Abbruch!\nZielsystem neu anmelden!");
    Ident();
    const std::string program = (root_ / "Demo" / "Prog.MVL").string();
    const std::string longest(200, 'x');
    auto* module = static_cast<tlm::DeviceRecord*>(
        Core().FindDevice(Core().FindSlot(Core().FindDriver("TestDrv"), "CAN_0"), "M3"));
    ASSERT_NE(module, nullptr);
    // A load changes the module's memory, so whatever the server remembers of it must become
    // invalid; the epoch has to differ afterwards.
    const uint32_t known = module->own.epoch;
    EXPECT_EQ(Command("LOAD " + program + ",12,34,demo " + longest), 1);
    EXPECT_NE(module->own.epoch, known) << "what the server knew of the module's bytes outlived the load";
    EXPECT_EQ(ctl_->loadWrite, program); // case kept
    // The part behind the path goes out in upper case, followed by "==>" and the comment address
    // of the attribute file, 0x7000 = 28672.
    EXPECT_EQ(ctl_->loadRead, "12,34,DEMO " + std::string(200, 'X') + "==>28672");
    // Here the second text sets the size: 11 + 200 + 8 = 219 characters, plus 50, is 269.
    EXPECT_EQ(ctl_->loadSize, LONG(ctl_->loadRead.size() + 50));
    EXPECT_TRUE(ctl_->loadTerminated);
    // A long program path fits its buffer too.
    const std::string deep = "/" + std::string(300, 'p') + "/P.mvl";
    EXPECT_EQ(Command("LOAD " + deep + ",1,2,X"), 1);
    EXPECT_EQ(ctl_->loadWrite, deep);
    // Now the path is the longer text: 1 + 300 + 6 = 307 characters, plus 50, is 357. The buffer
    // size follows whichever text is longer.
    EXPECT_EQ(ctl_->loadSize, LONG(deep.size() + 50));
    // The path must be absolute and end in .mvl, in either case.
    for (const char* bad : {"LOAD relative/P.mvl,1,2,X", "LOAD /x/P.hex,1,2,X"}) EXPECT_EQ(Command(bad), 0) << bad;
    // A program the driver refused (it leaves the entry unsent) is a failure, whatever the transmit said.
    ctl_->loadRefused = true;
    EXPECT_EQ(Command("LOAD " + program + ",12,34,demo"), 0);
    // The driver did receive the text, so the 0 above comes from its refusal and not from the
    // link's own checks.
    EXPECT_EQ(ctl_->loadWrite, program);
}

// Forms the link's grammar does not allow are refused with the link's usual
// answer ("?" for a query, 0 for a command) before anything reaches the
// module or a file; the allowed forms beside them go through.
TEST_F(LinkFixture, OddNumbersAndEmptyFieldsAreRefused) {
    Ident();
    SetValue(1, 0x4018, {1, 2, 3, 4});
    const std::string program = (root_ / "Demo" / "Prog.MVL").string();
    struct Case {
        std::string text;
        bool query;
        int32_t result; // a command's number; for a query 1 = answered, 0 = "?"
    };
    // LOAD's two numbers are plain digits from 0 to 4294967295, so a sign, a leading blank or 2^32
    // is refused. Its last field may be empty but its comma may not be missing. In SETMEM extra
    // blanks around a value are fine, but a field holding only blanks counts as empty. A GETMEM
    // file name takes no comma.
    const Case cases[] = {
        {"LOAD " + program + ",-1,34,demo", false, 0},
        {"LOAD " + program + ",12,-1,demo", false, 0},
        {"LOAD " + program + ",4294967296,34,demo", false, 0},
        {"LOAD " + program + ",12,4294967296,demo", false, 0},
        {"LOAD " + program + ",12345678901234567890,34,demo", false, 0},
        {"LOAD " + program + ",,,", false, 0},
        {"LOAD " + program + ",12,,demo", false, 0},
        {"LOAD " + program + ",+12,34,demo", false, 0},
        {"LOAD " + program + ", 12,34,demo", false, 0},
        {"LOAD " + program + ",12,34", false, 0},
        {"LOAD " + program, false, 0},
        {"SETMEM 16408,1,,2", false, 0},
        {"SETMEM 16408,,1", false, 0},
        {"SETMEM 16408,1,", false, 0},
        {"SETMEM 16408,1, ,2", false, 0},
        {"GETMEM 16408,4,,name", true, 0},
        {"GETMEM 16408,4,a,b", true, 0},
        // Allowed forms.
        {"LOAD " + program + ",4294967295,0,demo", false, 1},
        {"LOAD " + program + ",0,0,", false, 1},
        {"SETMEM 16408,1, 2  3 ,4", false, 1},
        {"GETMEM 16408,4,name", true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Cleared for each case, so a text left by an earlier load is not mistaken for this one.
        ctl_->loadWrite.clear();
        const size_t written = ctl_->written.size();
        if (k.query) {
            EXPECT_EQ(Query(k.text), k.result ? "" : "?");
        } else {
            EXPECT_EQ(Command(k.text), k.result);
        }
        if (!k.result) {
            EXPECT_TRUE(ctl_->loadWrite.empty()) << "the driver got the load";
            EXPECT_EQ(ctl_->written.size(), written) << "bytes were written";
        }
    }
    // These are the files that would appear if the name were cut at the wrong comma, from
    // "4,,name" and "a,b".
    EXPECT_FALSE(fs::exists(Temp() / ",name"));
    EXPECT_FALSE(fs::exists(Temp() / "b"));
    EXPECT_TRUE(fs::exists(Temp() / "name"));
    EXPECT_TRUE(WasWritten(ctl_, {1, 2, 3, 4}));
    EXPECT_EQ(Core().DataPointCount(), size_t(DirectLink::kSystemPoints));
}

// Random and mutated LOAD texts: the driver gets both buffers terminated
// inside their size whenever it gets them at all.
TEST_F(LinkFixture, RandomLoadTextsReachTheDriverTerminated) {
    Ident();
    const std::string program = (root_ / "Demo" / "Prog.MVL").string();
    const std::string seeds[] = {"LOAD " + program + ",12,34,demo", "LOAD /a/b.mvl,,,", "LOAD " + program};
    tellmar::testing::Mutator m(67, {",", ".mvl", ".MVL", "/", "\\", "C:\\", "==>", std::string(300, 'x'), "\xC3\xA4"});
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(1500); i < n; ++i) {
        const std::string text = m.Next(seeds).substr(0, 1024);
        if (text.find('\0') != std::string::npos) continue; // the wire takes no NUL
        // Starts each run with a clean record, so a filled loadWrite below belongs to this text.
        ctl_->Reset();
        const int32_t r = Command(text);
        ASSERT_TRUE(r == 0 || r == 1) << text;
        // Most of the checks hang on this: a refused text leaves loadWrite empty and needs only
        // the result 0 or 1. Once the driver has the load, both buffers must be terminated and the
        // command must report 1.
        if (!ctl_->loadWrite.empty()) {
            EXPECT_TRUE(ctl_->loadTerminated) << text;
            EXPECT_EQ(r, 1);
        }
    }
}

TEST_F(LinkFixture, InstallWritesTheDialogsBack) {
    Ident();
    // 1 stands for accepted dialogs, 2 further down for cancelled ones.
    ctl_->dialogResult = 1;
    ctl_->dialogSlot = "CAN_0";
    ctl_->dialogParameter = "500,1k";
    EXPECT_EQ(Command("INSTALL=" + Project()), 1);
    tdx::ProfileFile f(Project());
    EXPECT_EQ(f.Read("TestDrv", "Parameter").value_or(""), "500,1k");
    // The project had M3, and the test sets only slot and parameter; the new node comes from the
    // test driver's dialog.
    EXPECT_EQ(f.Read("TestDrv", "Node").value_or(""), "M7");
    EXPECT_EQ(f.Read("dir", "temp").value_or(""), "..\\Temp"); // other lines kept
    // INSTALL changes the project but does not log in: the variable query below stays unanswered
    // until an IDENT.
    EXPECT_FALSE(link_->Attributes().Identified());
    EXPECT_EQ(Query("M3"), "?");
    // Cancelled dialogs write nothing.
    WriteProject({});
    // The project is back at its defaults and the link is new, so "300,123k" at the end proves
    // that nothing was written. Cancelling still reports 1.
    ctl_->dialogResult = 2;
    link_ = std::make_unique<DirectLink>(Core(), LinkHost{});
    EXPECT_EQ(Command("INSTALL=" + Project()), 1);
    EXPECT_EQ(tdx::ProfileFile(Project()).Read("TestDrv", "Parameter").value_or(""), "300,123k");
}

TEST_F(LinkFixture, CloseReleasesThePointsAndLastReferenceClosesTheServer) {
    // Plays the host's count of logged-in clients: the second callback raises it, the third lowers
    // it and returns what is left.
    int count = 0;
    link_ = std::make_unique<DirectLink>(
        Core(), LinkHost{nullptr, [&] { ++count; }, [&] { return --count; }, nullptr, nullptr, nullptr});
    // A link that was never counted must not lower the count or ask for the server to close.
    EXPECT_FALSE(link_->Command("CLOSE").closeServer); // never counted
    Ident();
    EXPECT_EQ(count, 1);
    const LinkOutcome out = link_->Command("CLOSE");
    EXPECT_EQ(out.result, 1);
    // The count fell from 1 to 0, so this was the last client and the server may close.
    EXPECT_TRUE(out.closeServer);
    EXPECT_EQ(Core().DataPointCount(), 0u);
    EXPECT_FALSE(link_->InUse());
    count = 1; // another client still logged in
    link_->Command("INFOMODE=ON");
    EXPECT_FALSE(link_->Command("CLOSE").closeServer);
}

TEST_F(LinkFixture, RefusedProjects) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> values;
    };
    // Each case changes one value of an otherwise good project, so the refusal can only come from
    // that value.
    const Case cases[] = {
        {"relative temp folder", {{"temp", "Temp"}}},
        {"empty temp folder", {{"temp", ""}}},
        {"missing temp folder", {{"temp", "..\\Nowhere"}}},
        {"Att with a folder", {{"Att", "..\\Demo\\Demo.att"}}},
        {"Att with another extension", {{"Att", "Demo.prj"}}},
        {"overlong slot", {{"Slot", std::string(25, 'S')}}},
        {"overlong node", {{"Node", std::string(20, 'N')}}},
        {"overlong parameter", {{"Parameter", std::string(50, 'P')}}},
        {"overlong device parameter", {{"DevicePara", std::string(256, 'D')}}},
        {"unknown driver", {{"Driver", "Nowhere.dll"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written under its own name and overwritten by each case, which keeps Demo.prj good for
        // the checks after the loop.
        WriteProject(c.values, "Bad.prj");
        EXPECT_EQ(Command("IDENT=" + Project("Bad.prj")), 0);
        EXPECT_FALSE(link_->Attributes().Identified());
    }
    EXPECT_EQ(Command("IDENT=" + (root_ / "Demo" / "Missing.prj").string()), 0);
    // A relative path is refused even though the project folder and file names are right.
    EXPECT_EQ(Command("IDENT=Demo/Demo.prj"), 0);
    EXPECT_EQ(Command("INSTALL=" + (root_ / "Demo" / "Missing.prj").string()), 0);
    // A project in Windows form, another case.
    std::string windows = "C:" + Project();
    // Drive letter and backslashes must lead to the same file as the plain path.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    EXPECT_EQ(Command("IDENT=" + windows), 1);
    // Neither folder nor file exists in this spelling; they have to be found without regard to
    // case.
    EXPECT_EQ(Command("IDENT=" + (root_ / "DEMO" / "demo.PRJ").string()), 1);
    // The temp copy must be as long as the attribute file built by the fixture, which rules out a
    // cut or doubled copy after the repeated log-ins.
    EXPECT_EQ(fs::file_size(Temp() / "Demo.att"), TestAttFile().size());
    // The folder of the attribute file is never made.
    EXPECT_FALSE(fs::exists(root_ / "Nowhere"));
}

} // namespace
} // namespace tellmar::direct::test
