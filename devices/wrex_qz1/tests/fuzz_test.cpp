// Mutated map files (".m51" symbol tables and the 167 allocation listings,
// with the project's Device.Set two folders up) and project files: read
// within their bytes (the sanitizers watch), every symbol a terminated name
// of its field, every device number one the project names.
#include "mapfile.h"
#include "devcommon/project.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz.h"

using namespace wrex;
using namespace devcommon;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF as it is. A file that cannot be opened gives an empty string, which is
// why the tests assert that their seeds are not empty.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// parser opens the file.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

TEST(ParsersFuzz, MapFilesOfBothKindsReadWithinTheirText) {
    wrextest::ProgEnv env;
    const fs::path project = env.Project();
    const std::string m51 = FileText(project / "demo.m51"), map = FileText(project / "demo.map");
    const std::string set = FileText(fs::path(env.Path("Projekte/Demo")) / "Device.Set");
    ASSERT_FALSE(m51.empty());
    ASSERT_FALSE(map.empty());
    tellmar::testing::Mutator m(51, {"SYMBOL TABLE OF MODULE:", "X:", "  X:", "H ", "  XROMDST<", "Allocating common",
                                     "\r\n", "\n", "|", ".c", "PUBLIC", std::string(40, ' ')});
    const std::string seeds[] = {m51, map};
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(800); i < n; ++i) {
        // Even runs use the .m51 seed, odd runs the .map seed.
        const bool is51 = (i & 1) == 0;
        const fs::path file = project / (is51 ? "fuzz.m51" : "fuzz.map");
        Write(file, m.Mutate(seeds[is51 ? 0 : 1]));
        // A damaged Device.Set stays in place for the following runs of both kinds until run 16,
        // 32 and so on replace it. It is made from the original text, so damage does not pile up.
        if (i % 16 == 0 && !set.empty()) Write(fs::path(env.Path("Projekte/Demo")) / "Device.Set", m.Mutate(set));
        const auto table = ReadMapFile(file.string());
        // Rejecting a damaged file is a valid result.
        if (!table) continue;
        const S_MAPSYMBOL* r = table->Records();
        // strnlen returns the field size when no terminator is found, so a smaller value proves
        // there is one inside the field.
        for (size_t k = 0; k < table->Count(); ++k) ASSERT_LT(strnlen(r[k].Name, sizeof r[k].Name), sizeof r[k].Name);
        ASSERT_EQ(r[table->Count()].Name[0], 0); // the end mark
    }
}

TEST(ParsersFuzz, ProjectFilesGiveTheirDevicesAndSources) {
    wrextest::ProgEnv env;
    // The seed is overwritten under its own name, because the sources are looked up in the folder
    // called Demo.
    const fs::path file = fs::path(env.Path("Projekte")) / "Demo.prj";
    const std::string seed = FileText(file);
    ASSERT_FALSE(seed.empty());
    tellmar::testing::Mutator m(
        53, {"[MODUL_DEFINITION]", "DEV", "DEV01|", "DEV99|", "|", ".C", ".H", "\r\n", "\n", "\\", "..", "/", "["});
    for (size_t i = 0, n = tellmar::testing::FuzzRuns(1000); i < n; ++i) {
        Write(file, m.Mutate(seed));
        int numbers[64];
        const int count = Project_ReadDeviceNumbers(file.string(), numbers);
        ASSERT_GE(count, 0);
        // One of the 64 places is reserved for the closing -1.
        ASSERT_LE(count, 63);
        ASSERT_EQ(numbers[count], -1);
        std::vector<std::string> sources;
        for (int k = 0; k < count && k < 4; ++k) {
            Project_ReadDeviceSources(file.string(), numbers[k], sources);
            // Only files of the project's own device folders.
            for (const std::string& s : sources) EXPECT_EQ(s.rfind((file.parent_path() / "Demo").string(), 0), 0u) << s;
        }
        (void)Project_ReadSectionLines(file.string(), "MODUL_DEFINITION");
    }
}

} // namespace
