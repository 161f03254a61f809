// datpkt.set as every page of both libraries writes it and every reader reads
// it: the end mark "#" behind a section's entries is never an entry.
#include "devcommon/selfdefined.h"
#include "krax_direct/entries.h"
#include "krax_sheet/globals.h"
#include "selection/globalarea.h"
#include "selection/usertypes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const char kSelf[] = "Selbstdefinierte Datenpunkte";
const char kGlobal[] = "Globale Selbstdefinierte Datenpunkte";

// Every section filled, each with more entries than the writers leave.
const char kStart[] =
    "[Globale Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=G1|Byte|111|0|0|1\r\n"
    "ADR.1=G2|Long|111|1|0|1\r\n"
    "ADR.2=G3|Long|111|2|0|1\r\n"
    "[Selbstdefinierte Datenpunkte]\r\n"
    "ADR.0=S1|Byte|126|0|0\r\n"
    "ADR.1=S2|Byte|126|1|0\r\n"
    "ADR.2=S3|Byte|126|2|0\r\n"
    "[Direkte Speicheradressen]\r\n"
    "ADR.0=M1 [Adr=0000fb00] (Byte) (1) (0)\r\n"
    "ADR.1=M2 [Adr=0000fb04] (Byte) (1) (0)\r\n";

std::string Name(const std::string& value) { return value.substr(0, value.find('|')); }

Names NamesOf(const std::vector<std::string>& values) {
    Names out;
    for (const std::string& v : values) out.push_back(Name(v));
    return out;
}

// The names a reader gives for the self-defined, the global and the memory
// section; a section it does not read stays empty.
struct Read {
    Names self, global, memory;
};
enum Sections { kSelfSection = 1, kGlobalSection = 2, kMemorySection = 4 };

struct Reader {
    const char* name;
    int sections;
    std::function<Read(const std::string&)> read;
};

// The self-defined pages, the terminal's global page (both sections), the
// overlap check, the CPU-module global page, the memory pages.
std::vector<Reader> Readers() {
    return {
        {"self-defined page", kSelfSection,
         [](const std::string& f) {
             return Read{NamesOf(sel::ReadUserTypeEntries(f)), {}, {}};
         }},
        {"terminal global page", kSelfSection | kGlobalSection,
         [](const std::string& f) {
             Read r;
             for (const sel::GlobalPoint& p : sel::LoadGlobalPoints(f))
                 (p.IsOld() ? r.self : r.global).push_back(p.IsOld() ? p.name.substr(3) : p.name);
             return r;
         }},
        {"overlap check", kSelfSection | kGlobalSection,
         [](const std::string& f) {
             Read r;
             for (const auto& e : devcommon::ReadDatPktSection(f, kSelf)) r.self.push_back(Name(e.Line));
             for (const auto& e : devcommon::ReadDatPktSection(f, kGlobal)) r.global.push_back(Name(e.Line));
             return r;
         }},
        {"CPU-module global page", kGlobalSection,
         [](const std::string& f) {
             return Read{{}, NamesOf(krax::sheet::ReadGlobalEntries(f)), {}};
         }},
        {"memory page", kMemorySection,
         [](const std::string& f) {
             Read r;
             for (const std::string& e : krax::direct::ReadEntryList(f, krax::direct::kMemorySection))
                 r.memory.push_back(e.substr(0, e.find(' ')));
             return r;
         }},
    };
}

class DatPktFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("datpkt-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        file_ = (dir_ / "datpkt.set").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Start() const { std::ofstream(file_, std::ios::binary) << kStart; }
    std::string Bytes() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every reader gives what the writers left, each for the sections it reads.
    void ExpectEveryReaderSees(const Read& left) const {
        for (const Reader& reader : Readers()) {
            SCOPED_TRACE(reader.name);
            const Read got = reader.read(file_);
            if (reader.sections & kSelfSection) {
                EXPECT_EQ(got.self, left.self);
            }
            if (reader.sections & kGlobalSection) {
                EXPECT_EQ(got.global, left.global);
            }
            if (reader.sections & kMemorySection) {
                EXPECT_EQ(got.memory, left.memory);
            }
        }
    }

    fs::path dir_;
    std::string file_;
};

TEST_F(DatPktFile, EveryReaderStopsAtTheEndMarkWhoeverWroteTheFile) {
    struct Case {
        const char* writer;
        std::function<void(const std::string&)> write;
        Read left;
    } cases[] = {
        // The self-defined page after a save and a delete: "#" under ADR.0,
        // the older keys behind it.
        {"terminal self-defined page, emptied",
         [](const std::string& f) { ASSERT_TRUE(sel::WriteUserTypeEntries(f, {}, true)); },
         {{}, {"G1", "G2", "G3"}, {"M1", "M2"}}},
        {"terminal self-defined page, one left",
         [](const std::string& f) { ASSERT_TRUE(sel::WriteUserTypeEntries(f, {"S9|Byte|126|9|0"}, true)); },
         {{"S9"}, {"G1", "G2", "G3"}, {"M1", "M2"}}},
        {"CPU-module self-defined page, emptied",
         [](const std::string& f) { ASSERT_TRUE(sel::WriteUserTypeEntries(f, {}, false)); },
         {{}, {"G1", "G2", "G3"}, {"M1", "M2"}}},
        {"terminal global page",
         [](const std::string& f) {
             std::vector<sel::GlobalPoint> rows = sel::LoadGlobalPoints(f);
             rows.erase(rows.begin()); // G1
             ASSERT_TRUE(sel::SaveGlobalPoints(f, rows));
         },
         {{"S1", "S2", "S3"}, {"G2", "G3"}, {"M1", "M2"}}},
        {"CPU-module global page",
         [](const std::string& f) { ASSERT_TRUE(krax::sheet::WriteGlobalEntries(f, {"G7|Byte|111|7|0|1"})); },
         {{"S1", "S2", "S3"}, {"G7"}, {"M1", "M2"}}},
        // No page writes one there, but a file from elsewhere may end its global section so.
        {"a global section ended by \"#\"",
         [](const std::string& f) {
             std::string text = kStart;
             text.replace(text.find("G2|Long|111|1|0|1"), 17, "#");
             std::ofstream(f, std::ios::binary) << text;
         },
         {{"S1", "S2", "S3"}, {"G1"}, {"M1", "M2"}}},
        {"memory page, emptied",
         [](const std::string& f) { ASSERT_TRUE(krax::direct::WriteEntryList(f, krax::direct::kMemorySection, {})); },
         {{"S1", "S2", "S3"}, {"G1", "G2", "G3"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        Start();
        c.write(file_);
        ExpectEveryReaderSees(c.left);
        // The pages that write what they read give the same back, and no "#" as an entry.
        sel::SaveGlobalPoints(file_, sel::LoadGlobalPoints(file_));
        krax::sheet::WriteGlobalEntries(file_, krax::sheet::ReadGlobalEntries(file_));
        ExpectEveryReaderSees(c.left);
        EXPECT_EQ(Bytes().find("#S"), std::string::npos) << Bytes();
    }
}

} // namespace
