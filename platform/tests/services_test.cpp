// Message boxes, debug lines and whole-file helpers.
#include "platform/debug.h"
#include "platform/file_util.h"
#include "platform/msgbox.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string_view>

using namespace tdx;
using namespace tdx::test;

namespace {

TEST(MessageBoxes, DefaultAnswers) {
    // The default button is counted within the set: MB_YESNOCANCEL with MB_DEFBUTTON3 gives the
    // third, Cancel. An icon flag does not change the answer, and MB_DEFBUTTON2 on a box with a
    // single button falls back to OK.
    struct {
        uint32_t type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultAnswer(c.type), c.answer) << c.type;
}

TEST(MessageBoxes, RecorderAndHeadless) {
    {
        // Lives in its own block because it takes the boxes while it exists; it must be gone
        // before the headless check below, which needs no handler in place.
        MessageBoxRecorder recorder;
        recorder.QueueAnswer(IDNO);
        EXPECT_EQ(MessageBox("Löschen?", "Tellmar", MB_YESNO), IDNO);
        EXPECT_EQ(MessageBox("Noch einmal?", "Tellmar", MB_YESNO), IDYES); // script used up: default
        MessageBoxAsync("Fertig", "Wrex_QZ1");
        auto boxes = recorder.Boxes();
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].text, "Löschen?");
        EXPECT_FALSE(boxes[1].async);
        EXPECT_TRUE(boxes[2].async);
        EXPECT_EQ(boxes[2].caption, "Wrex_QZ1");
    }
    // Without a handler: a line on stderr and the default answer.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox("Kein Fenster", "Tellmar", MB_OKCANCEL), IDOK);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Tellmar] Kein Fenster"), std::string::npos);
}

TEST(DebugLines, OnlyWhenSwitchedOn) {
    struct {
        const char* value; // nullptr: unset
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false},  {"false", false}, {"FALSE", false}, {"off", false},
        {" Off ", false}, {"1", true}, {"yes", true}, {"on", true},     {"2", true},      {"true", true},
    };
    // One process goes through all the cases, so the switch has to follow the variable as it
    // changes and cannot be fixed at the first line written.
    for (const auto& c : cases) {
        EXPECT_EQ(DebugValueOn(c.value), c.on) << (c.value ? c.value : "(unset)");
        ScopedEnv env("TANDRIX_DEBUG", c.value ? c.value : "");
        // Has to come after ScopedEnv is built, which has just set the variable to an empty text.
        if (!c.value) ::unsetenv("TANDRIX_DEBUG");
        ::testing::internal::CaptureStderr();
        DebugLine("slot %d", 1);
        DebugString("done");
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.empty(), !c.on) << (c.value ? c.value : "(unset)") << ": " << out;
    }
}

TEST(DebugLines, StartWithLocalTimeAndTheWritingModule) {
    ScopedEnv on("TANDRIX_DEBUG", "1");
    ::testing::internal::CaptureStderr();
    // One call passes no newline and the next one does; each must come out as one line with a
    // single newline.
    DebugLine("slot %d", 2);
    DebugString("done\n");
    std::string out = ::testing::internal::GetCapturedStderr();
    // "HH:MM:SS.mmm [module] text": the module is this test program, the caller of the platform library.
    auto stamped = [](std::string_view line, std::string_view rest) {
        const std::string_view shape = "dd:dd:dd.ddd ";
        // Comparing the lengths first keeps line[i] in range below. For "slot 2" the shape gives
        // 13 characters and the rest 24, so the line must have 37.
        if (line.size() != shape.size() + rest.size()) return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
                return false;
        return line.substr(shape.size()) == rest;
    };
    size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_TRUE(stamped(std::string_view(out).substr(0, end + 1), "[platform_tests] slot 2\n")) << out;
    // Takes everything behind the first newline, so any further output would fail the length
    // check.
    EXPECT_TRUE(stamped(std::string_view(out).substr(end + 1), "[platform_tests] done\n")) << out;

    // A fixed time shows the padding: hour 7 becomes 07, and 42 milliseconds become 042.
    std::tm t{};
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(FormatDebugLine(t, 42, "CAN_VQB3", "Slot 0 bereit\n"), "07:05:09.042 [CAN_VQB3] Slot 0 bereit\n");
    EXPECT_EQ(ModuleNameOf(nullptr), "?");
    // Code of the platform library itself.
    EXPECT_EQ(ModuleNameOf(reinterpret_cast<const void*>(&DebugEnabled)), "tandrix_platform");
}

TEST(FileUtil, AtomicReplaceKeepsTheModeAndReadsTellWhatIsThere) {
    TempDir tmp;
    // The folder "sub" does not exist yet, so the first replace has to create it.
    fs::path file = tmp / "sub" / "a.txt";
    std::string error;
    ASSERT_TRUE(ReplaceFileAtomically(file, "one", 0640, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::chmod(file.c_str(), 0600);
    // The mode passed counts only for a new file. Here the file exists with 0600, so 0644 is
    // ignored and the old mode is carried over to the new content.
    ASSERT_TRUE(ReplaceFileAtomically(file, "two", 0644));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string bytes;
    bool exists = false;
    EXPECT_TRUE(ReadWholeFile(file, bytes, &exists));
    EXPECT_EQ(bytes, "two");
    EXPECT_FALSE(ReadWholeFile(tmp / "missing", bytes, &exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(ReadWholeFile(tmp / "sub", bytes, &exists)); // a folder is there but not readable as a file
    EXPECT_TRUE(exists);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "sub"), fs::directory_iterator()), 1); // no temporary left
}

} // namespace
