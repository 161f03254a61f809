// The transport with a real server process and raw clients.
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace tellmar;
using namespace tellmar::testing;

namespace {

// Every test gets a fresh folder and server process, so client indexes start at 1 again. rt is
// declared before server and therefore destroyed after it: the folder outlives the process that
// has its socket there.
class IpcProcess : public ::testing::Test {
protected:
    RuntimeFolder rt;
    std::unique_ptr<ServerProcess> server;
    void SetUp() override {
        server = std::make_unique<ServerProcess>(rt);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_GT(server->Pid(), 0);
    }
    // ASSERT macros need a void function, so a failed login is only recorded here and the client
    // is returned all the same.
    std::unique_ptr<RawClient> LoggedIn() {
        auto c = std::make_unique<RawClient>(rt.Socket());
        EXPECT_TRUE(c->Connected());
        EXPECT_NE(c->Login(), 0u);
        return c;
    }
    // Uses a new connection without a login: it shows that the server still accepts and answers,
    // and takes up no client index.
    void ExpectServerServes() {
        RawClient probe(rt.Socket());
        EXPECT_EQ(probe.Request(REQUEST_ALIVE, 0, 0), kAliveAnswer);
    }
};

// Builds a packet by hand, low byte first, so that a header may contradict its content, which
// EncodeRequest is not asked to produce. The word 5024 (0x13A0) becomes A0 13 00 00.
std::vector<uint8_t> Packet(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace

TEST_F(IpcProcess, SocketIsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat(rt.Socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IpcProcess, AliveAnswers79WithoutLogin) {
    RawClient c(rt.Socket());
    // The literal pins the number on the wire, whereas ExpectServerServes compares with
    // kAliveAnswer.
    EXPECT_EQ(c.Request(REQUEST_ALIVE, 0, 0), 79);
}

TEST_F(IpcProcess, LoginPassesASealedBlockAndBindsTheIndex) {
    auto c = LoggedIn();
    EXPECT_EQ(c->Index(), 1u);
    ASSERT_TRUE(c->Block().Valid());
    // With both seals neither side can resize the shared memory, so a mapping cannot lose pages
    // under its reader. The mask lets further seals pass.
    EXPECT_EQ(c->Seals() & (F_SEAL_GROW | F_SEAL_SHRINK), F_SEAL_GROW | F_SEAL_SHRINK);
    // The event carries the index, the process id from the login and the one of the socket peer;
    // here both are this process.
    EXPECT_TRUE(server->WaitEvent("login 1 " + std::to_string(getpid()) + " " + std::to_string(getpid())));

    // A second login on the same connection gets nothing.
    EXPECT_EQ(c->Request(REQUEST_LOGIN, 1, 0), 0);

    // Server writes land in our mapping.
    ClientBlock b = c->Block();
    // Leaves no zero byte up to the end of DeviceLib, so neither text has an end, and the handler
    // answers 0 instead of 5.
    std::memset(b.Bytes().data(), 'A', blk::CheckDriver::DeviceLib.off + blk::CheckDriver::DeviceLib.size);
    EXPECT_EQ(c->Op(REQUEST_CHECK_DRIVER_PARAMETER), 0) << "unterminated texts";
    b.Put(blk::CheckDriver::Driver, "CAN_VQB3");
    b.Put(blk::CheckDriver::DeviceLib, "wrex_QZ1");
    EXPECT_EQ(c->Op(REQUEST_CHECK_DRIVER_PARAMETER), 5);
    // TableHandler writes neither this word nor the error word; it only returns the outcome {5,
    // 0}, and the server layer fills in the block.
    EXPECT_EQ(b.Message(), static_cast<int32_t>(RequestMessage(REQUEST_CHECK_DRIVER_PARAMETER)) - 1024);
    EXPECT_EQ(b.Error(), 0);
}

TEST_F(IpcProcess, RequestWithoutOperationMarksTheBlock) {
    auto c = LoggedIn();
    ClientBlock b = c->Block();
    b.Put(blk::Error, 7);
    // TableHandler answers 1 to operations it does not list, so a 0 with ERR_UNKNOWN_REQUEST shows
    // that these numbers are turned away before the handler.
    for (uint32_t op : {25u, 28u, 29u}) {
        // Set anew in each round, because the -1 of the round before would hide a server that
        // writes nothing.
        b.Put(blk::Message, 1234);
        EXPECT_EQ(c->Op(op), 0) << op;
        EXPECT_EQ(b.Message(), -1) << op;
        EXPECT_EQ(b.Error(), ERR_UNKNOWN_REQUEST) << op;
    }
    // A served request clears the error word again.
    EXPECT_EQ(c->Op(REQUEST_MODE_WRITE_DATAPOINT), 0);
    // The 0 above is a regular answer: for a handle without a point this operation returns mode 0
    // and no error.
    EXPECT_EQ(b.Error(), 0);
}

TEST_F(IpcProcess, ErrorOfTheHandlerReachesTheBlock) {
    auto c = LoggedIn();
    ClientBlock b = c->Block();
    const char* texts[] = {"CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "x.map;proj", "unknown"};
    // The six texts lie 256 bytes apart. The last one is the address, and "unknown" there makes
    // the handler refuse after all names have passed.
    for (size_t i = 0; i < 6; ++i) b.WriteText(i * 256, texts[i]);
    EXPECT_EQ(c->Op(REQUEST_REGISTER_DATAPOINT), 0);
    EXPECT_EQ(b.Error(), ERR_DATAPOINT_UNKNOWN);
}

TEST_F(IpcProcess, FortiethLoginGetsNothingAndIndexZeroIsNeverGiven) {
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<bool> seen(kMaxClients, false);
    // Takes the indexes 1 to kMaxClients - 1. Index 0 stays out, since a login result of 0 means
    // refusal.
    for (uint32_t i = 1; i < kMaxClients; ++i) {
        auto c = std::make_unique<RawClient>(rt.Socket());
        // Alternates the two login messages, which must draw from the same set of indexes.
        const uint32_t index = c->Login(i % 2 ? REQUEST_LOGIN : REQUEST_LOGIN_WINDOW);
        ASSERT_GE(index, 1u);
        ASSERT_LT(index, kMaxClients);
        EXPECT_FALSE(seen[index]) << "index " << index << " given twice";
        seen[index] = true;
        // The connections have to stay open, as a closed one would give its index back.
        clients.push_back(std::move(c));
    }
    RawClient fortieth(rt.Socket());
    EXPECT_EQ(fortieth.Login(), 0u);
    // A logout frees its index for the next login.
    EXPECT_EQ(clients[4]->Request(REQUEST_LOGOUT, 77, clients[4]->Index()), 0);
    EXPECT_TRUE(server->WaitEvent("logout 5 77"));
    // clients[4] was the fifth to log in and held index 5, now the only free one. The connection
    // refused before may try again.
    EXPECT_EQ(fortieth.Login(), 5u);
}

TEST_F(IpcProcess, ForeignIndexAnswersZeroAndTouchesNothing) {
    auto a = LoggedIn();
    auto b = LoggedIn();
    ClientBlock bb = b->Block();
    std::memset(bb.Bytes().data(), 0x5A, kBlockSize);
    // The copy is needed because a result of 0 proves little: a read without a registered point
    // gives 0 too. A request that was served would also change words in the block.
    const std::vector<uint8_t> before(bb.Bytes().begin(), bb.Bytes().end());

    struct Case {
        uint32_t msg;
        uint32_t lParam;
    };
    // Tries the index of b with requests and a logout, then 0, which is never given, 39, which
    // nobody holds here, and a value far out of range.
    const Case cases[] = {
        {RequestMessage(REQUEST_READ_DATAPOINT), b->Index()},
        {RequestMessage(REQUEST_PROGRESS_SCAN), b->Index()},
        {5050, b->Index()},
        {REQUEST_LOGOUT, b->Index()},
        {RequestMessage(REQUEST_READ_DATAPOINT), 0},
        {RequestMessage(REQUEST_READ_DATAPOINT), 39},
        {RequestMessage(REQUEST_READ_DATAPOINT), 0xFFFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(a->Request(c.msg, 0, c.lParam), 0) << c.msg << " " << c.lParam;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bb.Bytes().begin())) << "the other block was touched";
    // The logout sent by a in the name of b must not reach the handler, which would have logged
    // it.
    EXPECT_EQ(server->Events().find("logout"), std::string::npos);

    // A connection that never logged in is bound to nothing.
    RawClient stranger(rt.Socket());
    EXPECT_EQ(stranger.Request(RequestMessage(REQUEST_READ_DATAPOINT), 0, b->Index()), 0);
    EXPECT_EQ(stranger.Request(REQUEST_LOGOUT, 0, b->Index()), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bb.Bytes().begin()));
}

TEST_F(IpcProcess, DataOfOneClientStaysItsOwn) {
    auto a = LoggedIn();
    auto b = LoggedIn();
    auto reg = [](RawClient& c) {
        ClientBlock blk = c.Block();
        PutRegister(blk, {"CAN_VQB3", "CAN_0", "wrex_QZ1", "N001", "", "F|x"});
        // A missing reply becomes 0, which the check for a valid handle catches. The first
        // registration of client 1 yields 1 * 1000 + 1 = 1001.
        return static_cast<uint32_t>(c.Op(REQUEST_REGISTER_DATAPOINT).value_or(0));
    };
    const uint32_t ha = reg(*a);
    ASSERT_NE(ha, 0u);
    // Registration returns the handle as its result and does not store it, so the client puts it
    // into the block before using the point.
    a->Block().Put(blk::Point::Handle, ha);
    a->Block().WriteU32(blk::PointValue::Value.off, 0xDEADBEEF);
    EXPECT_EQ(a->Op(REQUEST_WRITE_DATAPOINT), 1);
    // b cannot read a's handle through its own block.
    b->Block().Put(blk::Point::Handle, ha);
    EXPECT_EQ(b->Op(REQUEST_READ_DATAPOINT), 0);
    // A foreign handle gets the same error as one that does not exist.
    EXPECT_EQ(b->Block().Error(), ERR_DATAPOINT_UNKNOWN);
    EXPECT_EQ(a->Op(REQUEST_READ_DATAPOINT), 1);
    EXPECT_EQ(a->Block().ReadU32(blk::PointValue::Value.off), 0xDEADBEEFu);
    EXPECT_EQ(a->Block().ReturnLength(), 4);
}

TEST_F(IpcProcess, DroppedConnectionIsReportedOnce) {
    { auto a = LoggedIn(); }
    EXPECT_TRUE(server->WaitEvent("disconnect 1"));
    // A killed client process is reported the same way.
    pid_t child = fork();
    if (child == 0) {
        RawClient c(rt.Socket());
        c.Login();
        // Keeps the connection open until the signal arrives; closing it earlier would be the
        // ordinary case tested above.
        pause();
        // The child must not return into the test, where it would run the parent's remaining
        // checks and destructors.
        _exit(0);
    }
    // Waiting for the login ensures that the kill hits a client the server knows. Index 1 is in
    // use again because the first disconnect released it.
    ASSERT_TRUE(server->WaitEvent("login 1 " + std::to_string(child) + " " + std::to_string(child)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The log already holds one "disconnect 1", so the wait is for the second.
    EXPECT_TRUE(server->WaitEvent("disconnect 1", 60000, 2));
    const std::string ev = server->Events();
    size_t count = 0;
    // The increment steps past the last hit; without it find would return the same position
    // forever.
    for (size_t pos = 0; (pos = ev.find("disconnect", pos)) != std::string::npos; ++pos) ++count;
    EXPECT_EQ(count, 2u);
    // A logged-out client's later close is no disconnect.
    {
        auto c = LoggedIn();
        EXPECT_EQ(c->Request(REQUEST_LOGOUT, 1, c->Index()), 0);
    }
    // This round trip follows the close, which gives the server a turn to handle it before the log
    // is read.
    ExpectServerServes();
    // The search starts at the old end of the log, so the two earlier disconnects do not count.
    EXPECT_EQ(server->Events().find("disconnect", ev.size()), std::string::npos);
}

TEST_F(IpcProcess, MessagesBesideTheClientRequests) {
    RawClient c(rt.Socket());
    // c never logs in: these messages need no index. The handler starts with 0xFFFFFFFF, which
    // reads as -1.
    EXPECT_EQ(c.Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), -1);
    auto a = LoggedIn();
    PutSlot(a->Block(), "CAN_VQB3", "CAN_0");
    a->Block().Put(blk::SetDriverParameter::Parameter, "125000");
    EXPECT_EQ(a->Op(REQUEST_SET_DRIVER_PARAMETER, 4242), 1);
    EXPECT_EQ(c.Request(REQUEST_LAST_SETDRIVER_WPARAM, 0, 0), 4242);
    std::string answer;
    EXPECT_EQ(c.Request(DIRECTLINK_QUERY, 2, 0, "MODE", &answer), 1);
    // The handler appends wParam plus signs, here two.
    EXPECT_EQ(answer, "ECHO:MODE++");
    // An answer above 1024 bytes is cut, not refused.
    EXPECT_EQ(c.Request(DIRECTLINK_QUERY, 2000, 0, "x", &answer), 1);
    // The full answer would be 5 + 1 + 2000 = 2006 characters; the result stays 1 although the
    // text is shortened.
    EXPECT_EQ(answer.size(), kMaxWireText);
    EXPECT_EQ(c.Request(4711, 0, 0), 0);
}

TEST_F(IpcProcess, MalformedPacketsAnswerZeroAndHarmNoOne) {
    auto victim = LoggedIn();
    ClientBlock vb = victim->Block();
    std::memset(vb.Bytes().data(), 0x33, kBlockSize);

    auto bad = LoggedIn();
    // Covers an empty packet, a header cut short, a wrong first word, and text lengths that exceed
    // the data, such as 4 announced for the two bytes "ab". The last two are too large as a text
    // and as a packet.
    const std::vector<std::vector<uint8_t>> packets = {
        {},
        Packet({kWireMagic}),
        Packet({0xDEADBEEF, 5024, 0, 0, 0}),
        Packet({kWireMagic, 5024, 0, 0, 0xFFFFFFFF}),
        Packet({kWireMagic, 2025, 0, 0, 4}, "ab"),
        Packet({kWireMagic, RequestMessage(2), 0, 2, 3}, "abc"),
        Packet({kWireMagic, 2024, 0, 0, 2000}, std::string(2000, 'q')),
        std::vector<uint8_t>(70000, 0xFF),
    };
    for (const auto& p : packets) {
        ASSERT_TRUE(bad->SendRaw(p));
        auto reply = bad->Receive();
        // Even the empty packet needs a reply and must not pass for a closed connection, which the
        // event check at the end confirms.
        ASSERT_TRUE(reply) << "no answer to a packet of " << p.size();
        EXPECT_EQ(reply->result, 0);
    }
    // The sender is still served, the victim's block untouched.
    EXPECT_EQ(bad->Request(REQUEST_ALIVE, 0, 0), 79);
    for (uint8_t byte : vb.Bytes()) ASSERT_EQ(byte, 0x33);
    EXPECT_EQ(server->Events().find("disconnect"), std::string::npos);
}

TEST_F(IpcProcess, UnterminatedTextsAndAbsurdLengthsInTheBlock) {
    auto c = LoggedIn();
    ClientBlock b = c->Block();
    std::memset(b.Bytes().data(), 'A', kBlockSize);
    EXPECT_EQ(c->Op(REQUEST_REGISTER_DATAPOINT), 0);
    // A name without a terminator reads as no value, which Names() in the handler turns into this
    // error.
    EXPECT_EQ(b.Error(), ERR_NAME_TOO_LONG);
    EXPECT_EQ(c->Op(REQUEST_START_SCAN), 0);
    // Lengths up to 0 write nothing, 1 leaves room for the terminator only, and 300 and above are
    // clamped to the 256 bytes of the field.
    for (int32_t len : {-1, 0, 1, 300, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
        std::memset(b.Bytes().data(), 'A', 300);
        b.Put(blk::ProgressScan::Length, len);
        EXPECT_EQ(c->Op(REQUEST_PROGRESS_SCAN), 0);
        // For a length of 0 the expected text would be cut at -1, which substr takes as no limit.
        if (len > 0) {
            EXPECT_EQ(b.ReadText(blk::ProgressScan::Text.off, blk::ProgressScan::Text.size).value_or("?"),
                      std::string("End of Scan").substr(0, std::min(len, 256) - 1));
        }
    }
    ExpectServerServes();
}

TEST_F(IpcProcess, FloodingClientIsDroppedNotWaitedFor) {
    auto quiet = LoggedIn();
    RawClient flood(rt.Socket());
    ASSERT_EQ(flood.Login(), 2u);
    const auto alive = *EncodeRequest({REQUEST_ALIVE, 0, 0, {}});
    // Never reads an answer: the server must not block on it.
    int sent = 0;
    // Set after the login, which waits for its reply. A blocking send would hang the test once the
    // queue is full.
    fcntl(flood.Fd(), F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 100000; ++i) {
        // Failed sends are expected when the queue is full or the connection gone. MSG_NOSIGNAL
        // keeps a dropped connection from ending the test process with SIGPIPE.
        if (send(flood.Fd(), alive.data(), alive.size(), MSG_NOSIGNAL) > 0) ++sent;
    }
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(server->WaitEvent("disconnect 2"));
    EXPECT_EQ(quiet->Request(REQUEST_ALIVE, 0, 0), 79);
}

TEST_F(IpcProcess, SecondServerOnTheSameSocketIsRefused) {
    ServerProcess second(rt);
    // Exit code 1 is what main returns when Listen fails; a missing runtime folder would give 2.
    EXPECT_EQ(second.WaitExit(), 1);
    ExpectServerServes();
}

TEST_F(IpcProcess, LastLogoutCanEndTheServer) {
    // The fixture's server has to go first, or the new one would be refused on the same socket.
    server.reset();
    ServerProcess s(rt, {"--exit-on-last-logout"});
    RawClient a(rt.Socket()), b(rt.Socket());
    ASSERT_EQ(a.Login(), 1u);
    ASSERT_EQ(b.Login(), 2u);
    EXPECT_EQ(a.Request(REQUEST_LOGOUT, 0, 1), 0);
    // No exit code within 200 ms means the server still runs, as b is logged in.
    EXPECT_FALSE(s.WaitExit(200).has_value());
    EXPECT_EQ(b.Request(REQUEST_LOGOUT, 0, 2), 0);
    EXPECT_EQ(s.WaitExit(), 0);
}

// Random requests from several clients, bounded: the server answers every
// well-formed packet, survives the rest and keeps each client's block its own.
TEST_F(IpcProcess, RandomRequestsNeverCrossClients) {
    // A fixed seed lets the same build repeat a failure at the reported step.
    std::mt19937 rng(20261214);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(LoggedIn());
    RawClient watcher(rt.Socket());
    ASSERT_NE(watcher.Login(), 0u);
    // The watcher sends nothing after this, so any changed byte comes from another client's
    // request.
    std::memset(watcher.Block().Bytes().data(), 0x77, kBlockSize);

    for (int i = 0; i < 3000; ++i) {
        RawClient& c = *clients[rng() % clients.size()];
        ClientBlock b = c.Block();
        for (int k = 0; k < 8; ++k) b.WriteU8(rng() % kBlockSize, static_cast<uint8_t>(rng()));
        b.Put(blk::ProgressScan::Length, static_cast<int32_t>(rng()));
        uint32_t msg = 5024 + rng() % 40;
        // A logout or login would change the index the later steps rely on. The statistics request
        // sleeps for a time read from the block, and random bytes there could mean weeks.
        if (msg == REQUEST_LOGOUT || msg == REQUEST_LOGIN || msg == REQUEST_LOGIN_WINDOW ||
            msg == RequestMessage(REQUEST_GET_SLOT_STATISTICS))
            msg = RequestMessage(REQUEST_READ_DATAPOINT);
        // Two in three requests use the client's own index; the others draw from 0 to 63, which
        // includes other clients and unused indexes.
        const uint32_t lParam = rng() % 3 ? c.Index() : rng() % 64;
        std::vector<uint8_t> packet = *EncodeRequest({msg, static_cast<uint32_t>(rng()), lParam, {}});
        // About one packet in eight gets a damaged byte. The XOR value is 1 to 255, never 0, so
        // the byte does change.
        if (rng() % 8 == 0) packet[rng() % packet.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_TRUE(c.SendRaw(packet));
        ASSERT_TRUE(c.Receive()) << "no answer at step " << i;
    }
    for (uint8_t byte : watcher.Block().Bytes()) ASSERT_EQ(byte, 0x77);
    ExpectServerServes();
    EXPECT_EQ(server->Events().find("disconnect"), std::string::npos);
}
