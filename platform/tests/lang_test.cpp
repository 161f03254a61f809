/*
 * Exercises the localisation calls first without a language library, where defaults pass through,
 * and then with one copied into a temporary install tree. The fixture keeps the registry files in
 * a temporary folder and stores the tree there under "Path", so a test decides by calling
 * InstallLibrary whether a library can be found. The chosen module and language outlive a single
 * call and belong to the process, so TearDown leaves localisation and drops the store before the
 * next test starts.
 */
#include "platform/kovlingo.h"
#include "platform/lang.h"
#include "platform/msgbox.h"
#include "platform/settings.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tdx;
using namespace tdx::test;
namespace fs = std::filesystem;

namespace {

// An install tree in a temporary folder, named as "Path" in the settings store.
class LangTest : public ::testing::Test {
protected:
    // The members already exist when this runs, so the registry variable names the temporary
    // folder before the store is reset and written.
    void SetUp() override {
        SettingsStore::ResetInstance();
        fs::create_directories(tmp_ / "install" / "bin");
        SettingsStore::Instance().Write(Hive::CurrentUser, "Software\\tandrix",
                                        RegValue::String("Path", (tmp_ / "install").string()));
    }
    void TearDown() override {
        Lang_ExitLocalisation();
        SettingsStore::ResetInstance();
    }
    void InstallLibrary() {
        fs::copy_file(fs::path(TANDRIX_TEST_STAGE_DIR) / "Bin" / "libkovlingo.so",
                      tmp_ / "install" / "bin" / "libKovlingo.so");
        fs::create_directories(tmp_ / "install" / "bin" / "Lang");
        // The "\\n" puts a backslash and an n into the catalogue, which must come back as a line
        // feed, and the quotes protect the outer blanks. Id 10001 stands in both sections, so a
        // lookup in the wrong module shows.
        WriteBytes(tmp_ / "install" / "bin" / "Lang" / "EN.txt",
                   "[TELLMAR]\r\n10001=Server is running\r\n10002=\"  two\\nlines  \"\r\nx=not a number\r\n"
                   "[RS232]\r\n10001=Port is open\r\n");
        WriteBytes(tmp_ / "install" / "bin" / "Lang" / "fr.txt", "[TELLMAR]\r\n10001=Le serveur tourne \xE0 fond\r\n");
    }
    void SetLanguage(const RegValue& value) {
        SettingsStore::Instance().Write(Hive::LocalMachine, "Software\\tandrix\\Tellmar", value);
    }
    // Must stay above env_, whose initialiser uses its path; it is also destroyed after env_.
    TempDir tmp_;
    ScopedEnv env_{"TANDRIX_REGISTRY_DIR", tmp_.path().string()};
};

TEST_F(LangTest, WithoutTheLibraryEveryDefaultComesBackUnchanged) {
    static const char kText[] = "Server läuft";
    EXPECT_EQ(Lang_InitLocalisation("TELLMAR", "en", nullptr), 0);
    // Compares pointers, not text: the caller's own default comes back. Twelve rounds go past the
    // ten results that stay valid at once.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Lang_LocalString(10001, kText), kText);
    EXPECT_EQ(Lang_LocalString(10001, nullptr), nullptr);
    EXPECT_EQ(Lang_GetLanguageCode(9), nullptr);
    EXPECT_EQ(Lang_GetLanguageID("en"), 0);
    EXPECT_EQ(Lang_GetCurrentLanguage(), 0);
}

// A language number is found only for a known two-letter code, in either case; unknown, empty,
// shorter, longer and null codes give 0.
TEST_F(LangTest, LanguageNumbersOfCodesAndTheCurrentLanguage) {
    InstallLibrary();
    const struct {
        const char* code;
        int number;
    } cases[] = {{"en", 9}, {"EN", 9}, {"de", 7}, {"fr", 12}, {"xx", 0}, {"", 0}, {"e", 0}, {"enx", 0}, {nullptr, 0}};
    for (const auto& c : cases) EXPECT_EQ(Lang_GetLanguageID(c.code), c.number) << (c.code ? c.code : "null");
    // Every code the library names leads back to its number.
    for (int n = 0; n < 0x400; ++n) {
        const char* code = Lang_GetLanguageCode(n);
        if (code) {
            EXPECT_EQ(Lang_GetLanguageID(code), n) << code;
        }
    }

    // The library's variable follows each successful initialisation.
    const struct {
        const char* code;
        int result;
        int current;
    } steps[] = {{"EN", 1, 9}, {"fr", 1, 12}, {"en", 1, 9}, {"../x", 0, 9}, {"xx", 1, 0}, {"de", 1, 7}};
    // The rows build on each other. "../x" is refused and leaves the 9 set by "en", while the
    // unknown "xx" is accepted and sets 0.
    for (const auto& s : steps) {
        EXPECT_EQ(Lang_InitLocalisation("TELLMAR", s.code, nullptr), s.result) << s.code;
        EXPECT_EQ(Lang_GetCurrentLanguage(), s.current) << s.code;
    }
}

TEST_F(LangTest, TextsOfTheModuleAndLanguage) {
    InstallLibrary();
    int handle = 0;
    ASSERT_EQ(Lang_InitLocalisation("tellmar", "en", &handle), 1);
    struct {
        int id;
        const char* def;
        std::string text;
    } cases[] = {
        {10001, "Server läuft", "Server is running"},
        {10002, "zwei", "  two\nlines  "},
        {10003, "Nur deutsch", "Nur deutsch"},
        {10003, nullptr, ""},
    };
    // A missing id gives the default. With a null default the result is an empty string, not null
    // as without the library; building a std::string from null would be undefined.
    for (const auto& c : cases) EXPECT_EQ(std::string(Lang_LocalString(c.id, c.def)), c.text) << c.id;

    // Ten results stay valid at once.
    const char* first = Lang_LocalString(10001, "x");
    std::vector<std::string> texts;
    // These nine results and the one held in first make ten, so first must still point at its own
    // text.
    for (int i = 0; i < 9; ++i) Lang_LocalString(10003, "filler text that is long enough to live on the heap");
    EXPECT_STREQ(first, "Server is running");

    // Initialising again without leaving first switches the module: the same id now comes from
    // [RS232].
    ASSERT_EQ(Lang_InitLocalisation("RS232", "en", nullptr), 1);
    EXPECT_STREQ(Lang_LocalString(10001, "Port offen"), "Port is open");
    ASSERT_EQ(Lang_InitLocalisation("TELLMAR", "fr", nullptr), 1); // Windows-1252 catalogue
    EXPECT_STREQ(Lang_LocalString(10001, "x"), "Le serveur tourne à fond");
    ASSERT_EQ(Lang_InitLocalisation("TELLMAR", "de", nullptr), 1); // no catalogue: German defaults
    EXPECT_STREQ(Lang_LocalString(10001, "Server läuft"), "Server läuft");
    EXPECT_EQ(Lang_InitLocalisation("TELLMAR", "../x", nullptr), 0);
    EXPECT_STREQ(Lang_GetLanguageCode(9), "en");
}

TEST_F(LangTest, LanguageFromTheSettings) {
    InstallLibrary();
    MessageBoxRecorder boxes;
    struct Case {
        const char* what;
        std::vector<RegValue> values;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {"text code",
         {RegValue::String("sLanguage", "EN"), RegValue::Binary("Language", {0x0C})},
         1,
         "Server is running"},
        {"byte only", {RegValue::Binary("Language", {0x0C})}, 1, "Le serveur tourne à fond"},
        {"string where the byte belongs", {RegValue::String("Language", "9")}, 0, "Server läuft"},
        {"nothing", {}, 0, "Server läuft"},
    };
    for (const Case& c : cases) {
        // Values left by the previous case would otherwise decide this one; "byte only" would
        // still find "sLanguage".
        SettingsStore::Instance().DeleteKey(Hive::LocalMachine, "Software\\tandrix\\Tellmar");
        for (const RegValue& v : c.values) SetLanguage(v);
        boxes.Clear();
        Lang_ExitLocalisation();
        // The byte 0x0C is 12, the number of "fr", but the text code wins when both are stored. A
        // string under "Language" is not taken as a number.
        EXPECT_EQ(Lang_InitFromSettings("TELLMAR", nullptr, "CAN_VQB1"), c.result) << c.what;
        EXPECT_STREQ(Lang_LocalString(10001, "Server läuft"), c.text.c_str()) << c.what;
        auto shown = boxes.Boxes();
        if (c.result) {
            EXPECT_TRUE(shown.empty()) << c.what;
        } else {
            // Stops here on a wrong count, because the next lines index the first box.
            ASSERT_EQ(shown.size(), 1u) << c.what;
            EXPECT_EQ(shown[0].text, "Registry Entry 'HKEY_LOCAL_MACHINE\\Software\\tandrix\\Tellmar' is not valid!");
            EXPECT_EQ(shown[0].caption, "CAN_VQB1");
        }
    }
}

} // namespace
