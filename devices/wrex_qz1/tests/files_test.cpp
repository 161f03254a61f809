/*
 * Tests a device library with GoogleTest: a queue of texts with numbers, the splitting of a start
 * parameter, path joining, project file reading, the text file class CTFile, and start-up with its
 * settings and translated texts. Tests that touch the disk build a wrextest::ProgEnv and work
 * below its folders. The library keeps its loaded texts between calls, so the start-up tests that
 * check languages and texts call DevLib_ExitInstance before and after their work. Where message
 * boxes matter, a tdx::MessageBoxRecorder is created before the start-up call and then asked what
 * was shown.
 */
#include "ctfile.h"
#include "datapointlist.h"
#include "devlib.h"
#include "devcommon/project.h"
#include "test_env.h"

#include <platform/msgbox.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>

using namespace wrex;
namespace fs = std::filesystem;

TEST(DataPointList, FirstInFirstOut) {
    CDataPointList list;
    EXPECT_EQ(list.m_nPageCode, -1);
    char text[50] = "old";
    int number = 7;
    // Popping from an empty list still writes both outputs, so the old values "old" and 7 must not
    // survive.
    EXPECT_FALSE(list.PopFront(text, sizeof text, &number));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(number, -1);
    list.Append("0|Sollwert (W)       |03", 1);
    list.Append("9|Digital Input|01.02", -1);
    list.Append("1|Adr=00001000|Wort", 4);
    list.m_nPageCode = 12;
    ASSERT_EQ(list.GetCount(), 3);
    ASSERT_TRUE(list.PopFront(text, sizeof text, &number));
    EXPECT_STREQ(text, "0|Sollwert (W)       |03");
    EXPECT_EQ(number, 1);
    // A text longer than the caller's buffer is cut and terminated.
    char small[8];
    // Eight bytes hold seven characters and the terminator, hence "9|Digit". The cut entry still
    // counts as popped, and the third one is left for RemoveAll to clear.
    ASSERT_TRUE(list.PopFront(small, sizeof small, &number));
    EXPECT_STREQ(small, "9|Digit");
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    // RemoveAll drops the entries only; the page code set above stays 12.
    EXPECT_EQ(list.m_nPageCode, 12);
}

TEST(DevicePara, Parts) {
    // Only the first two semicolons separate; later ones stay inside rest, as the third row shows.
    // Outer spaces are trimmed, and an empty map part before a semicolon is allowed.
    struct {
        const char* in;
        const char* map;
        const char* project;
        const char* rest;
        bool semicolon;
    } cases[] = {
        {"  C:\\p\\demo.m51  ", "C:\\p\\demo.m51", "", "", false},
        {"demo.m51;C:\\p\\DEV01", "demo.m51", "C:\\p\\DEV01", "", true},
        {"demo.m51;C:\\p\\DEV01;192.168.0.5;x", "demo.m51", "C:\\p\\DEV01", "192.168.0.5;x", true},
        {";proj", "", "proj", "", true},
        {"", "", "", "", false},
    };
    for (const auto& c : cases) {
        DevicePara d = SplitDevicePara(c.in);
        EXPECT_EQ(d.MapFile, c.map) << c.in;
        EXPECT_EQ(d.ProjectFolder, c.project) << c.in;
        EXPECT_EQ(d.Rest, c.rest) << c.in;
        EXPECT_EQ(d.HasSemicolon, c.semicolon) << c.in;
    }
    wrextest::ProgEnv env;
    // The second part names a folder that does not exist. The checked variant blanks the project
    // folder but keeps the map file.
    DevicePara checked = SplitDeviceParaChecked(env.Project() + "/DEMO.M51;" + env.Root().string() + "/missing");
    EXPECT_EQ(checked.MapFile, env.Project() + "/DEMO.M51");
    EXPECT_EQ(checked.ProjectFolder, "");
}

TEST(FileInFolder, StaysInsideTheFolder) {
    EXPECT_EQ(FileInFolder("/tmp/x", "hardware\\hardware.set"), "/tmp/x/hardware/hardware.set");
    // A path that climbs out of the folder gives an empty string, not a shortened path, so callers
    // have to test for empty.
    EXPECT_EQ(FileInFolder("/tmp/x", "..\\..\\etc\\passwd"), "");
    // One step down and two up ends one level above /tmp/x, so a harmless first part does not
    // help.
    EXPECT_EQ(FileInFolder("/tmp/x", "DEV01\\..\\..\\y"), "");
}

TEST(ProjectFile, DevicesAndSources) {
    wrextest::ProgEnv env;
    std::string prj = env.Path("Projekte/Demo.prj");
    int numbers[64];
    // The count leaves out the end mark: two devices fill numbers[0] and numbers[1], and
    // numbers[2] holds -1.
    ASSERT_EQ(Project_ReadDeviceNumbers(prj, numbers), 2);
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 3);
    EXPECT_EQ(numbers[2], -1);
    std::vector<std::string> files;
    Project_ReadDeviceSources(prj, 1, files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], env.Project() + "/MAIN.C");
    EXPECT_EQ(files[1], env.Project() + "/MAIN.H");
    // Device 3 is the section's last line: no files.
    Project_ReadDeviceSources(prj, 3, files);
    // The vector still held the two files of device 1, so this also shows that the call clears its
    // output.
    EXPECT_TRUE(files.empty());
    // A missing source still brings its header; a name with a path is skipped.
    std::string other = env.Path("Projekte/Other.prj");
    wrextest::ProgEnv::WriteFile(
        other, "[MODUL_DEFINITION]\r\nDEV01|x\r\nIO.C\r\n..\\..\\..\\Demo\\DEV01\\MAIN.C\r\nMAIN.C\r\n[END]\r\n");
    // Sources are looked up in a folder named after the project file: Other.prj leads to
    // Other/DEV01.
    std::filesystem::create_directories(env.Path("Projekte/Other/DEV01"));
    wrextest::ProgEnv::WriteFile(env.Path("Projekte/Other/DEV01/IO.H"), "x");
    Project_ReadDeviceSources(other, 1, files);
    // MAIN.C in the last line adds nothing, because neither it nor MAIN.H was created in this
    // folder.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], env.Path("Projekte/Other/DEV01/IO.H"));
    // Without the section: nothing.
    std::string none = env.Path("Projekte/None.prj");
    wrextest::ProgEnv::WriteFile(none, "[PROJECT]\r\nName=x\r\n");
    EXPECT_EQ(Project_ReadDeviceNumbers(none, numbers), 0);
    Project_ReadDeviceSources(none, 1, files);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(Project_ReadDeviceNumbers(env.Path("Projekte/missing.prj"), numbers), 0);
    // Even when the file cannot be read, the list has to be terminated, so a loop that runs to -1
    // stops at once.
    EXPECT_EQ(numbers[0], -1);
}

TEST(ProjectFile, SectionLines) {
    wrextest::ProgEnv env;
    auto lines = Project_ReadSectionLines(env.Path("Projekte/Demo.prj"), "MODUL_DEFINITION");
    ASSERT_EQ(lines.size(), 5u);
    // Lines are split at the line feed only; the carriage return stays and is left to the caller.
    EXPECT_EQ(lines[0], "DEV01|Bediengerät links\r");
    EXPECT_EQ(lines[4], "DEV03|Bediengerät rechts\r");
}

// GoogleTest builds a new fixture object for every TEST_F, so the tree and the counter start
// afresh in each test.
class CTFileTest : public ::testing::Test {
protected:
    std::string Make(const std::string& bytes) {
        // The counter gives f0.txt, f1.txt and so on, so one test can have several files open
        // without overwriting any.
        std::string p = env_.Root().string() + "/f" + std::to_string(n_++) + ".txt";
        wrextest::ProgEnv::WriteFile(p, bytes);
        return p;
    }
    wrextest::ProgEnv env_;
    int n_ = 0;
};

TEST_F(CTFileTest, FindWithAndWithoutCase) {
    CTFile f;
    ASSERT_TRUE(f.Open(Make("xx ABC yy Abc zz abc"), CTFile::modeRead));
    EXPECT_EQ(f.Find("abc", CTFile::flagNoCase | CTFile::flagWholeFile), 3);
    // A whole-file search leaves the position at the end although the match was at 3. The next
    // search still finds its text, so flagWholeFile does not depend on the position.
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(f.Find("abc", CTFile::flagExact | CTFile::flagWholeFile), 17);
    EXPECT_EQ(f.Find("abd", CTFile::flagExact | CTFile::flagWholeFile), -1);
    f.Seek(4);
    // With flagFromHere the result counts from the starting position: "Abc" lies at offset 10, and
    // 10 - 4 = 6.
    EXPECT_EQ(f.Find("ABC", CTFile::flagNoCase | CTFile::flagFromHere), 6);
    // Umlauts in Windows-1252: ÄRGER finds ärger.
    CTFile g;
    ASSERT_TRUE(g.Open(Make("kein \xE4rger hier"), CTFile::modeRead));
    EXPECT_EQ(g.Find("\xC4RGER", CTFile::flagNoCase | CTFile::flagWholeFile), 5);
    EXPECT_EQ(g.Find("\xC4RGER", CTFile::flagExact | CTFile::flagWholeFile), -1);
}

TEST_F(CTFileTest, Lines) {
    CTFile f;
    ASSERT_TRUE(f.Open(Make("eins\r\nzwei Muster\r\ndrei\r\nmuster vier"), CTFile::modeRead));
    EXPECT_EQ(f.ReadLine(), "eins");
    // The line end is not returned but is passed over: four characters plus CR LF make 6.
    EXPECT_EQ(f.GetPosition(), 6u);
    EXPECT_EQ(f.ReadLine(5), "");
    EXPECT_EQ(f.GetPosition(), 6u);
    std::vector<std::string> lines;
    std::vector<UINT> numbers;
    EXPECT_TRUE(f.FindAllLines("MUSTER", lines, numbers, CTFile::flagNoCase));
    EXPECT_EQ(lines, (std::vector<std::string>{"zwei Muster", "muster vier"}));
    // Line numbers start at 1 and count from the top of the file, although the position is 6 here.
    // The search puts that position back afterwards.
    EXPECT_EQ(numbers, (std::vector<UINT>{2, 4}));
    EXPECT_EQ(f.GetPosition(), 6u);
    EXPECT_TRUE(f.FindAllLines("Muster", lines, numbers, CTFile::flagExact));
    // The vector is refilled, not extended: the 2 and 4 of the previous call are gone.
    EXPECT_EQ(numbers, (std::vector<UINT>{2}));
    EXPECT_FALSE(f.FindAllLines("", lines, numbers, CTFile::flagExact));
    // FindLine returns the text from the match to the line end, so "zwei " is missing, and leaves
    // the position at the next line.
    EXPECT_EQ(f.FindLine("Muster", CTFile::flagExact | CTFile::flagWholeFile), "Muster");
    EXPECT_EQ(f.ReadLine(), "drei");
    EXPECT_TRUE(f.PrevLine());
    EXPECT_EQ(f.ReadLine(), "drei");
    f.Seek(0);
    EXPECT_TRUE(f.SkipLine());
    EXPECT_EQ(f.GetPosition(), 6u);
    // False means that the start of the file was reached; the move from 6 to 0 has still taken
    // place.
    EXPECT_FALSE(f.PrevLine());
    EXPECT_TRUE(f.IsBOF());
    // The last line has no line end: the rest of the file, then the end.
    f.Seek(f.GetLength() - 5);
    EXPECT_EQ(f.ReadLine(), " vier");
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(f.FindLine("fehlt", CTFile::flagExact | CTFile::flagWholeFile), "");
    EXPECT_TRUE(f.IsEOF());
}

TEST_F(CTFileTest, WriteLineAndReadAll) {
    std::string p = Make("");
    {
        CTFile f;
        ASSERT_TRUE(f.Open(p, CTFile::modeReadWrite | CTFile::modeCreate));
        ASSERT_TRUE(f.WriteLine(""));
        ASSERT_TRUE(f.WriteLine("Zeile"));
        // The position is at the end after writing, yet ReadAll fetches the whole file, line ends
        // included.
        f.ReadAll();
        EXPECT_EQ(std::string(f.FileBuffer().begin(), f.FileBuffer().end()), "\r\nZeile\r\n");
        EXPECT_TRUE(f.IsEOF());
    }
    CTFile g;
    ASSERT_TRUE(g.Open(Make("ohne Zeilenende"), CTFile::modeRead));
    EXPECT_EQ(g.ReadLine(), "ohne Zeilenende");
    EXPECT_TRUE(g.IsEOF());
    EXPECT_FALSE(g.Open(env_.Root().string() + "/missing.txt", CTFile::modeRead));
}

// The file is rewritten shorter by another program while it is open.
TEST_F(CTFileTest, FileCutWhileOpen) {
    std::string p = Make("eins\r\nzwei\r\ndrei\r\n");
    CTFile f;
    ASSERT_TRUE(f.Open(p, CTFile::modeRead));
    // Offset 12 is the start of "drei"; after the cut to 4 bytes it lies beyond the end, so
    // reading must give an empty line.
    ASSERT_TRUE(f.Seek(12));
    ASSERT_EQ(::truncate(p.c_str(), 4), 0);
    EXPECT_EQ(f.ReadLine(), "");
    EXPECT_TRUE(f.IsEOF());
    ASSERT_TRUE(f.Seek(2));
    EXPECT_FALSE(f.SkipLine());
    // No line end follows offset 2 any more, so SkipLine fails and stops at the new end, 4.
    EXPECT_EQ(f.GetPosition(), 4u);
}

// The install tree of the test with the stage's localisation library in its Bin folder.
void WithLocalisation(const wrextest::ProgEnv& env) {
    fs::create_directories(env.Path("Bin"));
    // create_symlink throws if the link already exists, so call this once per ProgEnv.
    fs::create_symlink(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so", env.Path("Bin/libkovlingo.so"));
}

constexpr const char* kNoResources =
    "Can't find the resource-DLL WREX_QZ1.ENG for the selected language! The default language will be used.";
constexpr uint32_t kBoxStyle = tdx::MB_ICONEXCLAMATION | tdx::MB_TOPMOST;

TEST(InitInstance, LanguageFromSettings) {
    DevLib_ExitInstance();
    wrextest::ProgEnv env;
    WithLocalisation(env);
    {
        // No language: language 0, for which the localisation library has no resources.
        tdx::MessageBoxRecorder boxes;
        // Neither box stops the start-up: the install path is still found and the language falls
        // back to 0.
        InstanceSettings s = DevLib_InitInstance();
        EXPECT_EQ(s.InstallPath, env.Install());
        EXPECT_EQ(s.Language, 0);
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, "Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\Tandrix\\Tellmar' is not valid!");
        EXPECT_EQ(shown[1].text, kNoResources);
        EXPECT_EQ(shown[1].caption, "Wrex_QZ1");
        EXPECT_EQ(shown[1].type, kBoxStyle);
    }
    env.SetUser("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {9}));
    tdx::MessageBoxRecorder boxes;
    // There is no DevLib_ExitInstance in between, so a repeated start has to read the settings
    // again.
    EXPECT_EQ(DevLib_InitInstance().Language, 9);
    EXPECT_TRUE(boxes.Boxes().empty());
    DevLib_ExitInstance();
}

TEST(InitInstance, TextsComeFromTheDeviceFolderOrTheDefaults) {
    DevLib_ExitInstance();
    wrextest::ProgEnv env;
    env.SetUser("Software\\tandrix\\Tellmar", tdx::RegValue::Binary("Language", {9}));
    {
        // Without the localisation library: the box, and German texts.
        tdx::MessageBoxRecorder boxes;
        DevLib_InitInstance();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, kNoResources);
        // With no texts loaded, LocalText returns the default passed by the caller.
        EXPECT_EQ(LocalText(10245, "Gerät"), "Gerät");
    }
    // The library's own texts lie in <install>/Device, which it hands the localisation library.
    WithLocalisation(env);
    // With language 9 the texts come from en.txt, where the section names the library and each
    // line maps a number to its text.
    wrextest::ProgEnv::WriteFile(env.Path("Device/lang/en.txt"), "[wrex_qz1]\r\n10245=Device\r\n");
    tdx::MessageBoxRecorder boxes;
    DevLib_InitInstance();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(LocalText(10245, "Gerät"), "Device");
    DevLib_ExitInstance();
    // Unloading drops the loaded texts, so the same call gives the German default again.
    EXPECT_EQ(LocalText(10245, "Gerät"), "Gerät");
}

// "Path" by the one rule of the suite: the user's value before the machine's, in Windows or
// Linux form, a trailing separator dropped.
TEST(InitInstance, InstallPathByTheSuitesRule) {
    wrextest::ProgEnv env;
    const std::string mine = (env.Root() / "mine").string();
    fs::create_directories(mine);
    env.SetUser("Software\\tandrix", tdx::RegValue::String("Path", mine + "/"));
    tdx::MessageBoxRecorder boxes;
    EXPECT_EQ(DevLib_InitInstance().InstallPath, mine);
    EXPECT_EQ(InstallPath(), mine);
}
