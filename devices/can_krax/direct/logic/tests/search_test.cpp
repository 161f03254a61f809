// The definition search over source files.
#include "krax_direct/search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace krax::direct;
namespace fs = std::filesystem;

// These tests drive the definition search both ways: FindDefinitionLines on text in memory and
// SearchDefinitions on files written to a temp directory named after the process id. Small
// hand-written texts settle the matching rules, the line numbers and the reports for files that
// cannot be read. Large random texts from MixedSource are then searched with both scan modes and
// compared with ByLines, a plain line splitter that serves as the reference. The last test
// compares hits handed to a callback with hits returned as a vector.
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
    // The text ends in a line feed, and the empty rest behind it gives no third hit even though
    // the prefix is empty.
    FindDefinitionLines("#define A 1\n#define B 2\n", "", "x.h", hits);
    EXPECT_EQ(hits.size(), 2u);
}

TEST(DefinitionSearch, FilesInOrderUnreadableOnesReportedAndSkipped) {
    const fs::path dir = fs::temp_directory_path() / ("kraxsearch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A directory with a header's name: it exists, but it cannot be read as a file and has to be
    // reported.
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
    // Io.H gives one hit and MAIN.C two. Root can read locked.c in spite of mode 0, which adds a
    // fourth.
    ASSERT_EQ(hits.size(), ::geteuid() == 0 ? 4u : 3u);
    // The hit carries the bare file name in lower case, while the report callback gets the full
    // path as it was passed in.
    EXPECT_EQ(hits[0].fileName, "io.h");
    EXPECT_EQ(hits[0].lineNumber, 3u);
    EXPECT_EQ(hits.back().fileName, "main.c");
    EXPECT_EQ(hits.back().line, "#define TEL_B 2");
    // The reports follow the order of the input list. Opening a FIFO for reading normally blocks
    // until a writer comes, so the test would hang if the search waited on pipe.c.
    std::vector<std::string> expected = {(dir / "fehlt.c").string(), (dir / "Sub.H").string(),
                                         (dir / "pipe.c").string()};
    if (::geteuid() != 0) expected.push_back((dir / "locked.c").string());
    EXPECT_EQ(reported, expected);
    fs::remove_all(dir);
}

// The hits by plain line splitting: what every scan must give.
std::vector<DefinitionHit> ByLines(const std::string& text, const std::string& fileName) {
    std::vector<DefinitionHit> hits;
    unsigned number = 1;
    // With <= the loop also visits the empty piece behind a final line feed, which cannot match.
    // It ends because start then becomes text.size() + 1.
    for (size_t start = 0; start <= text.size(); ++number) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(start, lf - start);
        // A carriage return goes only when a line feed follows it. One inside the line, or at the
        // very end of the text, stays part of the line.
        if (!line.empty() && line.back() == '\r' && lf < text.size()) line.pop_back();
        std::string upper = line;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        // The pattern is fixed, so the reference holds only for searches with the prefix "tel" in
        // some case. A line with two matches gives one hit.
        if (upper.find("#DEFINE TEL") != std::string::npos) hits.push_back({line, fileName, number});
        start = lf + 1;
    }
    return hits;
}

// Lines of pieces that put '#', line ends and the pattern at every offset of
// the scan's blocks, and one line longer than a read piece.
std::string MixedSource(unsigned seed) {
    // Some pieces match only when joined: " #define te" followed by "l_B 2" gives a hit. Others,
    // such as "#defin", are near misses.
    static const char* const pieces[] = {"#define TEL_A 1", "#", "##", "#defin", "#DEFINE tel", " #define te",
                                         "l_B 2",           "x", "\r", "\t  ",   "/* # */",     "#define TELL"};
    // The standard fixes the output of mt19937, so a seed gives the same text on every run.
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < 700 * 1024) {
        const int n = int(rng() % 9);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        text += rng() % 4 ? "\r\n" : "\n";
        // A line has at most 8 pieces of up to 15 characters plus its end, 122 in all, so the text
        // cannot jump over this window of 1024. The 600 KB added here lift it past the loop's
        // limit, so the long line comes in once.
        if (text.size() > 300 * 1024 && text.size() < 301 * 1024)
            text += std::string(600 * 1024, 'y') + "#define TEL_LONG\n";
    }
    text += "#define TEL_END"; // no line end
    return text;
}

TEST(DefinitionSearch, BothScansAndThePieceWiseReadGiveEveryLineOnce) {
    const fs::path dir = fs::temp_directory_path() / ("kraxscan-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::string text = MixedSource(seed);
        const std::vector<DefinitionHit> expected = ByLines(text, "mixed.c");
        // Guards against a comparison that passes because the text holds hardly any hits.
        ASSERT_GT(expected.size(), 1000u);
        std::ofstream(dir / "Mixed.C", std::ios::binary) << text;
        for (bool wide : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (wide ? " one pass" : " portable"));
            const bool was = UseWideScan(wide);
            std::vector<DefinitionHit> inText;
            FindDefinitionLines(text, "Tel", "mixed.c", inText);
            std::vector<DefinitionHit> inFile = SearchDefinitions({(dir / "Mixed.C").string()}, "Tel", nullptr);
            // The former mode is restored before the checks: a failing ASSERT leaves the test at
            // once and would otherwise pass the changed mode on to later tests.
            UseWideScan(was);
            for (const std::vector<DefinitionHit>* hits : {&inText, &inFile}) {
                ASSERT_EQ(hits->size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ((*hits)[i].lineNumber, expected[i].lineNumber) << i;
                    ASSERT_EQ((*hits)[i].line, expected[i].line) << i;
                    ASSERT_EQ((*hits)[i].fileName, "mixed.c");
                }
            }
        }
    }
    fs::remove_all(dir);
}

TEST(DefinitionSearch, StreamedHitsMatchTheCollectedOnes) {
    const fs::path dir = fs::temp_directory_path() / ("kraxstream-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.c", std::ios::binary) << MixedSource(4);
    std::ofstream(dir / "b.h", std::ios::binary) << "#define TEL_B 1\r\n";
    // The missing file stands between two good ones, so the hit from b.h shows that the search
    // goes on after a report.
    const std::vector<std::string> files = {(dir / "a.c").string(), (dir / "none.c").string(), (dir / "b.h").string()};
    const auto collected = SearchDefinitions(files, "TEL", nullptr);
    std::vector<DefinitionHit> streamed;
    std::vector<std::string> reported;
    SearchDefinitions(
        files, "TEL", [&](const std::string& p) { reported.push_back(p); },
        [&](std::string_view line, const std::string& name, unsigned number) {
            // The view is copied into a string, so the hit does not depend on how long the text
            // behind the view lives.
            streamed.push_back({std::string(line), name, number});
        });
    // The loop below indexes both vectors, so unequal sizes must stop the test here.
    ASSERT_EQ(streamed.size(), collected.size());
    for (size_t i = 0; i < streamed.size(); ++i) {
        EXPECT_EQ(streamed[i].line, collected[i].line);
        EXPECT_EQ(streamed[i].fileName, collected[i].fileName);
        EXPECT_EQ(streamed[i].lineNumber, collected[i].lineNumber);
    }
    EXPECT_EQ(streamed.back().fileName, "b.h");
    EXPECT_EQ(reported, std::vector<std::string>{files[1]});
    fs::remove_all(dir);
}

} // namespace
