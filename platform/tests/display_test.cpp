// The display check connects to the display: a name alone is no display, and
// a display that answers the X11 greeting is one.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"

namespace {

// A null value removes the variable, which the tests keep apart from setting it to an empty text.
void Put(const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); }

// Saves and restores the variables the check reads.
class DisplayEnv : public ::testing::Test {
protected:
    // Saved in the order of kNames, since TearDown pairs the two by index; an unset variable is
    // kept as nullopt so that it is unset again afterwards.
    void SetUp() override {
        for (const char* n : kNames) {
            const char* v = std::getenv(n);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kNames); ++i) Put(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    void Set(const char* display, const char* wayland, const char* platform) {
        Put("DISPLAY", display);
        Put("WAYLAND_DISPLAY", wayland);
        Put("QT_QPA_PLATFORM", platform);
    }
    // XDG_RUNTIME_DIR is listed although Set leaves it alone, because a test unsets it directly.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> saved_;
};

// A display number nobody uses: the abstract socket of display N is free.
int FreeDisplay() {
    // The process id picks a start from 4000 to 4999, so test processes running side by side
    // mostly begin at different numbers.
    for (int n = 4000 + int(getpid() % 1000);; ++n) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        // The name goes in from the second byte on: the zero left in the first one puts the socket
        // in Linux's abstract namespace, with no file on disk.
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        const bool taken =
            connect(fd, reinterpret_cast<sockaddr*>(&a), socklen_t(1 + sizeof(sa_family_t) + name.size())) == 0;
        close(fd);
        // A socket file of that number also rules it out, even if nobody answers on the abstract
        // name.
        if (!taken && access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) return n;
    }
}

// An X server that answers each greeting with success: the 8-byte header and
// the 32 bytes of a setup block without screens or formats.
class GreetingServer {
public:
    explicit GreetingServer(int display) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        // The length ends with the name, because in an abstract address trailing zeros would count
        // as part of it. For display 4000 that is 1 + 2 + 20 = 23 bytes. Listening starts before
        // the thread does, so a client may connect as soon as the constructor returns.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), socklen_t(1 + sizeof(sa_family_t) + name.size())) == 0 &&
              listen(fd_, 1) == 0;
        if (ok_) thread_ = std::thread([this] { Serve(); });
    }
    ~GreetingServer() {
        // The shutdown wakes the thread out of a blocked accept, which then fails and ends Serve.
        // The descriptor is closed only after the join, so the thread never uses a closed or
        // reused number.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    void Serve() {
        // Clients are served one after another; the loop's last clause closes each connection,
        // also after a continue.
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
            uint8_t request[12];
            if (read(c, request, sizeof request) != ssize_t(sizeof request)) continue;
            // Byte order, protocol 11.0, then the lengths of the authorisation name and data.
            const size_t name = size_t(request[6] | request[7] << 8), data = size_t(request[8] | request[9] << 8);
            // Both parts are padded to four bytes on the wire: a name of 18 bytes takes 20 and
            // data of 16 stays 16, so 36 bytes are read.
            std::vector<uint8_t> rest(((name + 3) & ~size_t(3)) + ((data + 3) & ~size_t(3)));
            if (!rest.empty() && read(c, rest.data(), rest.size()) < 0) continue;
            // The leading 1 means success, and the 8 at byte 6 is the length of what follows in
            // units of four bytes: 32, which with the header makes 40.
            uint8_t reply[40] = {1, 0, 11, 0, 0, 0, 8, 0};
            reply[20] = 0xFF; // resource-id mask
            reply[21] = 0xFF;
            reply[22] = 0x1F;
            if (write(c, reply, sizeof reply) != ssize_t(sizeof reply)) continue;
            uint8_t sink[64];
            // Holds the connection open until the client closes it, so the client does not lose
            // its display right after the greeting.
            while (read(c, sink, sizeof sink) > 0) {}
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

// Runs through settings under which no window can be seen. Offscreen and minimal have no problem
// to report, as Qt can start there, yet they still count as no display.
TEST_F(DisplayEnv, ANameIsNoDisplayUntilItAnswers) {
    const int free = FreeDisplay();
    const std::string silent = ":" + std::to_string(free);
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        std::string problem; // of Qt's platform; empty: it can start
        bool windows;        // a person sees them
    } cases[] = {
        {nullptr, nullptr, nullptr, "DISPLAY is not set", false},
        {"", "", nullptr, "DISPLAY is not set", false},
        {silent.c_str(), nullptr, nullptr, "the X display '" + silent + "' does not answer", false},
        {silent.c_str(), nullptr, "xcb", "the X display '" + silent + "' does not answer", false},
        {nullptr, nullptr, "xcb", "DISPLAY is not set", false},
        {silent.c_str(), nullptr, "offscreen", "", false},
        {nullptr, nullptr, "minimal", "", false},
        {nullptr, "wayland-test-none", "wayland",
         "XDG_RUNTIME_DIR is not set for the Wayland display 'wayland-test-none'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.platform ? c.platform : "-"));
        Set(c.display, c.wayland, c.platform);
        // Removed in each round, so the Wayland case gets the message about the missing folder
        // whatever the environment of the test run.
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(tdx::GuiPlatformProblem(), c.problem);
        EXPECT_EQ(tdx::DisplayAvailable(), c.windows);
        // The reason must be empty exactly when a display is available.
        EXPECT_EQ(tdx::NoDisplayReason().empty(), c.windows);
    }
    Set(nullptr, nullptr, "offscreen");
    EXPECT_EQ(tdx::NoDisplayReason(), "QT_QPA_PLATFORM is offscreen");
}

TEST_F(DisplayEnv, AnXServerThatAnswersIsADisplay) {
    const int n = FreeDisplay();
    GreetingServer server(n);
    // Stops here if the name was taken since FreeDisplay looked, as the checks below would then
    // test some other server.
    ASSERT_TRUE(server.Ok());
    const std::string display = ":" + std::to_string(n);
    Set(display.c_str(), nullptr, nullptr);
    EXPECT_EQ(tdx::GuiPlatformProblem(), "");
    EXPECT_TRUE(tdx::DisplayAvailable());
}

} // namespace
