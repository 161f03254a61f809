// The definition search over source files.
#include "krax_direct/search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace krax::direct;
namespace fs = std::filesystem;

TEST(DefinitionSearch, LinesWithThePrefixAnyCaseWithNumbers) {
    std::vector<DefinitionHit> hits;
    FindDefinitionLines(
        "#include <x.h>\r\n"
        "#define TEL_START 12\r\n"
        "#define OTHER 1\r\n"
        "  #DEFINE tel_stop 13\r\n"
        "// #define TEL_X 5 #define TEL_Y\r\n"
        "#define  TEL_TWO_BLANKS 1\r\n"
        "#defineTEL_NOBLANK 1\n"
        "#define TEL_LAST",
        "tel", "main.c", hits);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].line, "#define TEL_START 12");
    EXPECT_EQ(hits[0].lineNumber, 2u);
    EXPECT_EQ(hits[1].line, "  #DEFINE tel_stop 13");
    EXPECT_EQ(hits[1].lineNumber, 4u);
    EXPECT_EQ(hits[2].line, "// #define TEL_X 5 #define TEL_Y"); // one row for the line
    EXPECT_EQ(hits[2].lineNumber, 5u);
    EXPECT_EQ(hits[3].line, "#define TEL_LAST");
    EXPECT_EQ(hits[3].lineNumber, 8u);
    EXPECT_EQ(hits[3].fileName, "main.c");

    // An empty prefix finds every definition.
    hits.clear();
    FindDefinitionLines("#define A 1\n#define B 2\n", "", "x.h", hits);
    EXPECT_EQ(hits.size(), 2u);
}

TEST(DefinitionSearch, FilesInOrderUnreadableOnesReportedAndSkipped) {
    const fs::path dir = fs::temp_directory_path() / ("kraxsearch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Sub.H");
    std::ofstream(dir / "MAIN.C", std::ios::binary) << "#define TEL_A 1\r\n#define TEL_B 2\r\n";
    std::ofstream(dir / "Io.H", std::ios::binary) << "\n\n#define TEL_C 3\n";
    std::ofstream(dir / "locked.c", std::ios::binary) << "#define TEL_D 4\n";
    ::chmod((dir / "locked.c").c_str(), 0);
    ::mkfifo((dir / "pipe.c").c_str(), 0600);

    std::vector<std::string> reported;
    const auto hits =
        SearchDefinitions({(dir / "Io.H").string(), (dir / "fehlt.c").string(), (dir / "Sub.H").string(),
                           (dir / "pipe.c").string(), (dir / "locked.c").string(), (dir / "MAIN.C").string()},
                          "TEL", [&](const std::string& p) { reported.push_back(p); });
    ASSERT_EQ(hits.size(), ::geteuid() == 0 ? 4u : 3u);
    EXPECT_EQ(hits[0].fileName, "io.h");
    EXPECT_EQ(hits[0].lineNumber, 3u);
    EXPECT_EQ(hits.back().fileName, "main.c");
    EXPECT_EQ(hits.back().line, "#define TEL_B 2");
    std::vector<std::string> expected = {(dir / "fehlt.c").string(), (dir / "Sub.H").string(),
                                         (dir / "pipe.c").string()};
    if (::geteuid() != 0) expected.push_back((dir / "locked.c").string());
    EXPECT_EQ(reported, expected);
    fs::remove_all(dir);
}

} // namespace
