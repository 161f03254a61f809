// The direct link of the program on the wire: a variable write that the
// module never confirms answers 0; once the module answers again, writes answer 1.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace tlm::test {
namespace {

namespace fs = std::filesystem;
using tellmar::testing::RawClient;

int32_t Command(RawClient& link, const std::string& text) {
    return link.Request(tellmar::DIRECTLINK_COMMAND, 0, 0, text).value_or(-1);
}

TEST_F(ProgramFixture, ADirectLinkWriteTheModuleNeverConfirmsAnswersZero) {
    const std::string project = LinkProject();
    Env("TANDRIX_TIME_SCALE", "4");
    Env("TESTDRV_SILENT_FILE", File("silent").string());
    StartServer();

    RawClient link(Socket());
    ASSERT_EQ(Command(link, "IDENT=" + project), 1) << server_->Err();
    ASSERT_EQ(Command(link, "INFOMODE=OFF"), 1);
    EXPECT_EQ(Command(link, "M3=5"), 1);

    std::ofstream(File("silent")) << "M3\n";
    EXPECT_EQ(Command(link, "M3=6"), 0);
    EXPECT_EQ(Command(link, "M3=7"), 0);

    // Awake again: once the module is out of error mode the writes are confirmed.
    fs::remove(File("silent"));
    EXPECT_TRUE(tellmar::testing::WaitFor([&] { return Command(link, "M3=8") == 1; }, std::chrono::seconds(60)));
}

} // namespace
} // namespace tlm::test
