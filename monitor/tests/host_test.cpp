// The monitor library in a test host: an offscreen QApplication, the library
// loaded with dlopen, and a "core loop" thread that answers the posted
// refill by calling the exports with records the test builds.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <platform/profile.h>
#include <tellmar/host_api.h>

#include "moni_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using moni_test::MoniExports;

// QApplication keeps a reference to argc and uses argv for its whole life, so both are static. The
// object is created on the first call and never deleted; the thread that makes this call becomes
// the GUI thread.
QApplication& App() {
    static int argc = 1;
    static char name[] = "tellview_host_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// What the host's PostMessage reaches: the test's feed, run on the core loop.
struct Host {
    MoniExports m;
    moni_test::CoreLoop core;
    // Guards feed, which the test thread replaces through SetFeed while the core loop copies it.
    std::mutex feedMutex;
    std::function<void(const MoniExports&)> feed;
    // Counts the refill requests that were accepted. Tests compare it before and after a click to
    // see whether the monitor asked the host again.
    std::atomic<int> posts{0};
};
// Null until SetUpTestSuite has run; until then Tellmar_Host_PostMessage answers 0.
Host* g_host = nullptr;

// Waits on the GUI thread while keeping its events running, since the dialog could not open, fill
// or close behind a blocking wait. The cap counts 5 per round, not measured time: with 10000 it
// gives up after 2001 rounds, and as a round can spend 5 ms in each of its two calls, the real
// wait may be about twice the cap.
template <typename F>
bool PumpUntil(F done, int capMs = 10000) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited > capMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(5);
    }
    return true;
}

} // namespace

// The host call the monitor looks up in the program (exported by this test).
extern "C" __attribute__((visibility("default"))) BOOL Tellmar_Host_PostMessage(DWORD msg, DWORD wParam, DWORD lParam) {
    // Just the one refill message with its exact parameters is accepted. Anything else answers 0
    // and is not counted, so a wrong request shows up as a tree that never fills.
    if (!g_host || msg != MONI_REFILL_MESSAGE || wParam != MONI_REFILL_WPARAM || lParam != 0) return 0;
    ++g_host->posts;
    // The feed is queued for the core loop and not called here, so the monitor's request can
    // return before the first record arrives.
    g_host->core.Post([] {
        std::function<void(const MoniExports&)> feed;
        {
            // The feed is copied under the lock and called outside it. A feed may block for long,
            // as the half-way feed of the update test does, and SetFeed must not have to wait for
            // it.
            std::lock_guard lock(g_host->feedMutex);
            feed = g_host->feed;
        }
        if (feed) feed(g_host->m);
    });
    return 1;
}

namespace {

// The records of one feed: a driver with two slots, their devices and points.
struct Records {
    // The braces zero all the records, so a field the constructor does not set is 0 or null in the
    // feed.
    S_DRIVER driver{};
    S_SLOT slot0{}, slot1{};
    S_DEVICE dev0{}, dev1{};
    std::vector<std::unique_ptr<S_DATAPOINT>> points0, points1;
    // These three have no initialiser; the loop at the end of the constructor gives every entry
    // its value.
    DWORD pids[MONI_TABLE_SIZE], memory[MONI_TABLE_SIZE], windows[MONI_TABLE_SIZE];

    Records() {
        std::strcpy(driver.Name, "CAN_VQB3");
        driver.hLib = reinterpret_cast<void*>(0x7F12DEADBEEFull); // no loaded object: no name
        driver.RestartTime = 30000;
        std::strcpy(slot0.Name, "CAN_0");
        slot0.IsInit = 1;
        slot0.CountDataPointTrans = 12;
        slot0.SizeDataList = 101;
        slot0.SizeDataListRealTime = 80;
        slot0.LastSchedulerTime = 3600000;
        slot0.IsInWriteReadList = 0;
        slot0.SemaWantSlotCycle = 2;
        slot0.ThreadHandle = 0x7F0012345678ull;
        slot0.CycleTime = 100;
        slot0.CountRequest = 7;
        slot0.CountGet = 6;
        slot0.CountRealTimeError = 1;
        slot0.CheckRestartTelegram = 1;
        const BYTE check[4] = {0x78, 0x56, 0x34, 0x12};
        std::memcpy(slot0.CheckData, check, 4);
        slot0.CountSlotThreadsLoops = 1000;
        slot0.CountSlotThreadsLoops_1 = 999;
        slot0.TriggerSlotThreadSleep = 0;
        slot0.FlagsKovstream = 0x04;
        slot0.FlagsSlotThread = 0x200;
        slot0.RequestCountWriteCycles = 3;
        slot0.PercentRealTime = 80;
        // Walks 13 neighbouring DWORD fields from DP_RealTime_activated on and gives them 101 to
        // 113, so two swapped counters would show in the fixture. This relies on the field order
        // in S_SLOT: a field added among them shifts the numbers.
        DWORD* counters = &slot0.DP_RealTime_activated;
        for (int i = 0; i < 13; ++i) counters[i] = DWORD(101 + i); // 1st..13th counter
        slot0.DP_NonRealTime_LastTickCount = 0xFFFFFFFF;           // printed signed
        std::strcpy(slot1.Name, "CAN_1");

        std::strcpy(dev0.Node, "M0");
        dev0.ErrorCycle = -1;
        dev0.ErrorCount = 4;
        dev0.IsInErrorMode = DEVICE_STATE_ERROR;
        dev0.NextErrorCheck = 5;
        dev0.IsDataChange = 1;
        std::strcpy(dev1.Node, "M12");
        dev1.IsInErrorMode = DEVICE_STATE_NEW; // a state, not a truth value: FALSE

        // One row for each point of the first slot. The rows differ in address mode, and the
        // online and target types differ in some of them, so a mix-up of the two would be visible
        // in the text.
        struct P {
            BYTE mode;
            DWORD address;
            LONG online, target;
            WORD access;
        } modes[] = {
            {0, 0x00030011, 32, 32, 0x01},
            {0, 0x00050111, 32, 32, 0x01}, // a number above one byte
            {1, 0x00401234, 8200, 8200, 0x3F},
            {2, 17, 2, 2, 0x02},
            {3, 0x181, 3, 1, 0x04},
            {4, 0x00200010, 64, 128, 0x08},
            {5, 0, 256, 256, 0x10},
            {6, 0, 512, 1024, 0x20},
            {17, 0, 2048, 4096, 0},
            {18, 42, 4, 8, 0x03},
            {50, 7, 16, 16, 0x05},
            {128, 0, 1, 1, 0x01},
            {7, 0x99, 8192, 9000, 0x21},
        };
        int n = 0;
        for (const P& m : modes) {
            auto p = std::make_unique<S_DATAPOINT>();
            p->AddressMode = m.mode;
            p->Address = m.address;
            // Points into this very object. A Records that is moved elsewhere would leave its
            // points with the device of the old one, so the fixture holds it in place as a member.
            p->Node = &dev0;
            p->OnlineDataType = m.online;
            p->TargetDataType = m.target;
            p->Count = 1;
            p->Access = m.access;
            p->SizeDataBuffer = 4;
            ++n;
            // The first of the 13 points gets the optional fields filled in. The other twelve keep
            // the zeros from make_unique, so the fixture covers both set and empty values.
            if (n == 1) {
                p->DataBufferRead = reinterpret_cast<BYTE*>(0x7F00AABBCCDDull);
                p->DataBufferWrite = reinterpret_cast<BYTE*>(0x5000);
                p->Timestamp = 12345;
                p->CountOfRead = 9;
                p->PollTime = -500; // non-real-time: printed unsigned
                p->PreTime = 20;
                p->ExistData = 1;
                p->ReadDataImmediate = 1;
                p->IsRealTimeError = 1;
                p->FlagWrite = FLAGWRITE_DONE;
                p->AccessRead = 1;
                p->AccessWrite = 1;
                p->ConvertFunctionWrite = reinterpret_cast<PFN_CONVERTWRITE>(0x7F0011112222ull);
                p->ConvertFunctionRead = reinterpret_cast<PFN_CONVERTREAD>(0x7F0033334444ull);
                const BYTE lo[4] = {1, 0, 0, 0}, hi[4] = {0xFF, 0, 0, 0}, vlo[4] = {0, 0, 0x80, 0xBF},
                           vhi[4] = {0, 0, 0x80, 0x3F};
                std::memcpy(p->SigMin, lo, 4);
                std::memcpy(p->SigMax, hi, 4);
                std::memcpy(p->VarMin, vlo, 4);
                std::memcpy(p->VarMax, vhi, 4);
                p->CountWrite = 2;
                p->Instance = 3;
                p->SemaClearDataPoint = 1;
            }
            points0.push_back(std::move(p));
        }
        auto q = std::make_unique<S_DATAPOINT>();
        q->AddressMode = 0;
        // The high word is 1 and the low word 2, which the protocol test expects to read back as
        // "DIRECT Typ=1 Nr=2".
        q->Address = 0x00010002;
        q->Node = &dev1;
        q->OnlineDataType = q->TargetDataType = 2;
        q->Instance = 0xFFFF;
        points1.push_back(std::move(q));

        for (int i = 0; i < MONI_TABLE_SIZE; ++i) {
            pids[i] = 0xFFFFFFFF;
            memory[i] = 0;
            windows[i] = 0;
        }
        // Index 4 is the one entry in each table that differs from the filler, which is 0xFFFFFFFF
        // for pids and 0 for the other two.
        pids[4] = 0x1F3A;
        memory[4] = 0xABC;
        windows[4] = 0x2E;
    }

    // The server's order: the tables, the value lines, then the records depth-first.
    void Feed(const MoniExports& m) const {
        m.Data("processid", pids);
        m.Data("SHAREDMEMORY", memory);
        m.Data("HwndArray", windows);
        m.Data("UNKNOWNTABLE", pids); // adds nothing
        m.String("Kovstream_ReferenzCounter : 1");
        m.String("SchedulerTime : 3600000");
        // From here on the order decides where a record lands: a point that comes before any
        // device ends up at the top level, as the protocol test shows.
        m.Driver(&driver);
        m.Slot(&slot0);
        m.Device(&dev0);
        for (const auto& p : points0) m.Point(p.get());
        m.Slot(&slot1);
        m.Device(&dev1);
        for (const auto& p : points1) m.Point(p.get());
        // Ends the fill. Without it the tree would keep showing just its root, and after it
        // further inserts answer 0.
        m.EndInsert();
    }
};

// Fixture for the dialog tests. The application, the host and the loaded library are shared by the
// whole suite, while each test gets its own runtime folder, install folder, records and feed.
// Tests therefore have to leave the monitor closed, which TearDown sees to.
class MonitorHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        // Static, so the library and the core loop outlive the single tests. g_host is set before
        // the load, so a post finds its host from the start.
        static Host host;
        g_host = &host;
        std::string error;
        ASSERT_TRUE(host.m.Load(moni_test::LibraryFile(), &error)) << error;
    }
    void SetUp() override {
        install_ = rt_.Dir() / "install";
        fs::create_directories(install_ / "Bin");
        // Sends the settings to the test's own folder, so Tellmar.Set is written below install_
        // and no saved window position passes from one test to the next.
        ASSERT_TRUE(tellmar::testing::UseTestSettings(rt_.Dir(), install_.string()));
        // The feed captures this, so it must be taken out again before the fixture is destroyed;
        // TearDown does that.
        SetFeed([this](const MoniExports& m) { records_.Feed(m); });
    }
    void TearDown() override {
        // The order matters: closing saves the window rectangle, so the test settings must still
        // be in force, and the feed is emptied before records_ goes away.
        CloseMonitor();
        SetFeed({});
        tellmar::testing::DropTestSettings();
    }

    const MoniExports& M() { return g_host->m; }
    void SetFeed(std::function<void(const MoniExports&)> feed) {
        // Replaces the feed for later refills. One that is already running goes on with its own
        // copy.
        std::lock_guard lock(g_host->feedMutex);
        g_host->feed = std::move(feed);
    }

    // Finds the dialog by object name and counts it only while visible, so null means closed even
    // if the hidden object still exists. Look it up again after each close and reopen instead of
    // keeping the pointer.
    static QDialog* Dialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "id129" && w->isVisible()) return static_cast<QDialog*>(w);
        return nullptr;
    }
    static QTreeWidget* Tree() {
        QDialog* d = Dialog();
        return d ? d->findChild<QTreeWidget*>("id1003") : nullptr;
    }
    // Buttons are found by number, so 1009 looks for "id1009". The tests use 1 for OK, 2 for
    // Cancel, 1009 for Update and 1008 for the button without an action. Null when no dialog
    // shows.
    static QPushButton* Button(int id) {
        QDialog* d = Dialog();
        return d ? d->findChild<QPushButton*>(QStringLiteral("id%1").arg(id)) : nullptr;
    }

    // Writes an item and then its children, two spaces deeper per level. The item's user data
    // packs two image numbers into one: 69 is 4 * 16 + 5 and is printed as "[4/5]".
    static void Dump(QTreeWidgetItem* item, int depth, std::string& out) {
        const int images = item->data(0, Qt::UserRole).toInt();
        out += std::string(size_t(depth) * 2, ' ') + "[" + std::to_string(images / 16) + "/" +
               std::to_string(images % 16) + "] " + item->text(0).toStdString() + "\n";
        for (int i = 0; i < item->childCount(); ++i) Dump(item->child(i), depth + 1, out);
    }
    static std::string TreeText() {
        std::string out;
        if (QTreeWidget* t = Tree())
            for (int i = 0; i < t->topLevelItemCount(); ++i) Dump(t->topLevelItem(i), 0, out);
        return out;
    }
    // Counts collapsed items too. A missing tree gives -1, which keeps it apart from a tree that
    // is empty.
    static int ItemCount() {
        QTreeWidget* t = Tree();
        if (!t) return -1;
        int n = 0;
        for (QTreeWidgetItemIterator it(t); *it; ++it) ++n;
        return n;
    }

    // Opens the monitor and waits until its first fill shows.
    void OpenMonitor(int expectTopLevel = 2) {
        ASSERT_EQ(M().Start(), 1);
        ASSERT_TRUE(PumpUntil([&] { return Tree() && Tree()->topLevelItemCount() == expectTopLevel; })) << TreeText();
    }
    void CloseMonitor() {
        if (!Dialog()) return;
        LONG r = -1;
        // End waits until the dialog is closed, and closing needs the GUI events. So End runs on a
        // thread of its own while this one keeps pumping.
        std::thread core([&] { r = M().End(); });
        PumpUntil([&] { return r != -1; });
        core.join();
        PumpUntil([] { return !Dialog(); });
    }
    fs::path SetFile() const { return install_ / "Bin" / "Tellmar.Set"; }

    tellmar::testing::RuntimeFolder rt_;
    fs::path install_;
    Records records_;
};

// A file that is missing reads as an empty string, so a comparison fails with a readable
// difference. Line ends stay as they are in the file, which the checks for "\r\n" need.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MonitorHost, FillShowsEveryRecordAsTheFixtureSays) {
    OpenMonitor();
    const std::string expected = ReadText(fs::path(TELLVIEW_TEST_DIR) / "fixtures" / "full_fill.txt");
    const std::string actual = TreeText();
    // Written before the comparison and also on success, so the real text is at hand to compare
    // with the fixture when the two differ.
    std::ofstream(std::string(TANDRIX_TEST_BIN_DIR) + "/tellview_full_fill.actual") << actual;
    EXPECT_EQ(actual, expected);

    // A long value can be read whole: the column is as wide as its text, and its tip shows it.
    QTreeWidget* tree = Tree();
    // Looks for the item with the most characters; of several equally long ones the first stays.
    QTreeWidgetItem* longest = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (!longest || (*it)->text(0).size() > longest->text(0).size()) longest = *it;
    ASSERT_NE(longest, nullptr);
    tree->expandAll();
    QApplication::processEvents();
    EXPECT_EQ(longest->toolTip(0), longest->text(0));
    EXPECT_GE(tree->columnWidth(0), tree->fontMetrics().horizontalAdvance(longest->text(0)))
        << longest->text(0).toStdString();

    // A picture of the filled tree for a person to look at.
    QTreeWidget* t = Tree();
    t->expandToDepth(2);
    t->setCurrentItem(t->topLevelItem(1));
    t->scrollToTop();
    Dialog()->resize(640, 720);
    QApplication::processEvents();
    const QString png = QDir::cleanPath(QStringLiteral(TANDRIX_TEST_BIN_DIR) + "/../monitor.png");
    EXPECT_TRUE(Dialog()->grab().toImage().save(png));
}

TEST_F(MonitorHost, DriverNameIsTheFileOfTheLoadedObjectWithThatHandle) {
    // RTLD_NOLOAD gives the handle of the library that is already loaded and loads nothing new. It
    // still adds a reference, which the dlclose at the end gives back.
    void* self = dlopen(moni_test::LibraryFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    records_.driver.hLib = self;
    OpenMonitor();
    QTreeWidgetItem* info = Tree()->topLevelItem(1)->child(0);
    ASSERT_EQ(info->text(0), "CAN_VQB3 Info");
    EXPECT_EQ(info->child(1)->text(0).toStdString(), "Dll Name : " + moni_test::LibraryFile());
    dlclose(self);
}

TEST_F(MonitorHost, FillProtocolRefusesWhatItMust) {
    // A page nobody may read stands for a stale record pointer.
    const long page = sysconf(_SC_PAGESIZE);
    void* guard = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    // A table whose end runs into that page.
    void* two = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(two, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(two) + page, size_t(page), PROT_NONE), 0);
    // The table starts 8 bytes before the protected page, so its first two DWORDs can be read and
    // the third cannot. A check of the start address alone would let it pass.
    auto* cutTable = reinterpret_cast<DWORD*>(static_cast<char*>(two) + page - 8);
    // The point itself is readable and just its device is not, so the refusal has to come from
    // looking at Node.
    S_DATAPOINT strayNode{};
    strayNode.Node = static_cast<S_DEVICE*>(guard);

    std::vector<std::pair<std::string, LONG>> results;
    std::atomic<bool> fed{false};
    SetFeed([&](const MoniExports& m) {
        auto r = [&](const char* what, LONG v) { results.emplace_back(what, v); };
        r("point before any device", m.Point(records_.points1[0].get()));
        r("null driver", m.Driver(nullptr));
        r("driver in a protected page", m.Driver(static_cast<S_DRIVER*>(guard)));
        r("slot in a protected page", m.Slot(static_cast<S_SLOT*>(guard)));
        r("device in a protected page", m.Device(static_cast<S_DEVICE*>(guard)));
        r("point in a protected page", m.Point(static_cast<S_DATAPOINT*>(guard)));
        r("point whose device is in a protected page", m.Point(&strayNode));
        r("line in a protected page", m.String(static_cast<const char*>(guard)));
        r("table in a protected page", m.Data("PROCESSID", static_cast<const DWORD*>(guard)));
        r("table running into a protected page", m.Data("PROCESSID", cutTable));
        r("table named in a protected page", m.Data(static_cast<const char*>(guard), records_.pids));
        // Answers 1, which shows that the refused records before it did not end the fill.
        r("line", m.String("still filling"));
        r("end", m.EndInsert());
        r("end again", m.EndInsert());
        r("line after the end", m.String("too late"));
        r("driver after the end", m.Driver(&records_.driver));
        // Set last, after the final result is stored. The test thread looks at results only once
        // it has seen this flag.
        fed = true;
    });
    ASSERT_EQ(M().Start(), 1);
    ASSERT_TRUE(PumpUntil([&] { return fed.load() && Tree() && Tree()->topLevelItemCount() == 2; })) << TreeText();
    const std::vector<std::pair<std::string, LONG>> expected = {
        {"point before any device", 1},
        {"null driver", 0},
        {"driver in a protected page", 0},
        {"slot in a protected page", 0},
        {"device in a protected page", 0},
        {"point in a protected page", 0},
        {"point whose device is in a protected page", 0},
        {"line in a protected page", 0},
        {"table in a protected page", 0},
        {"table running into a protected page", 0},
        {"table named in a protected page", 0},
        {"line", 1},
        {"end", 1},
        {"end again", 0},
        {"line after the end", 0},
        {"driver after the end", 0},
    };
    EXPECT_EQ(results, expected);
    // The point before any device sits at the top level, beside the root.
    const std::string text = TreeText();
    // Compares the text up to the point's first detail line; the details themselves are covered by
    // the fixture of the full fill. If that line is missing, the whole text is compared and the
    // check fails.
    EXPECT_EQ(text.substr(0, text.find("  [8/8] ADRESSMODE_DIRECT")),
              "[9/9] Tellmar\n  [8/8] still filling\n[4/5] DIRECT Typ=1 Nr=2\n");
    munmap(guard, size_t(page));
    munmap(two, size_t(page) * 2);
}

TEST_F(MonitorHost, UpdateDuringAFillChangesNothingAndAfterItRebuildsTheTree) {
    // A feed that stops half-way until the test lets it finish.
    std::mutex gate;
    // Locked before the feed is installed, so the feed cannot get past its half-way mark until
    // hold.unlock() below.
    std::unique_lock hold(gate);
    std::atomic<int> halfway{0};
    SetFeed([&](const MoniExports& m) {
        m.String("first half");
        ++halfway;
        std::lock_guard wait(gate);
        records_.Feed(m);
    });
    // Read before Start, so the expected count of startPosts + 1 is the request of the start
    // itself and leaves no room for one from the Update click.
    const int startPosts = g_host->posts.load();
    ASSERT_EQ(M().Start(), 1);
    ASSERT_TRUE(PumpUntil([&] { return halfway.load() == 1 && Tree(); }));
    QApplication::processEvents();
    const std::string during = TreeText();
    // "first half" has been inserted by now but does not show: records reach the tree when the
    // fill ends, not one by one.
    EXPECT_EQ(during, "[9/9] Tellmar\n");
    QTest::mouseClick(Button(1009), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(g_host->posts.load(), startPosts + 1) << "no second refill asked for";
    EXPECT_EQ(TreeText(), during);

    hold.unlock();
    ASSERT_TRUE(PumpUntil([&] { return Tree()->topLevelItemCount() == 2; }));
    const int full = ItemCount();

    // After the fill: Update clears the tree and asks again.
    records_.dev0.ErrorCount = 77;
    SetFeed([&](const MoniExports& m) { records_.Feed(m); });
    const int postsBefore = g_host->posts.load();
    QTest::mouseClick(Button(1009), Qt::LeftButton);
    // The simulated click is handled before mouseClick returns, so the new request can be checked
    // without pumping events.
    EXPECT_EQ(g_host->posts.load(), postsBefore + 1);
    ASSERT_TRUE(PumpUntil([&] { return TreeText().find("ErrorCount : 77") != std::string::npos; }));
    EXPECT_EQ(ItemCount(), full - 1); // no "first half" line this time
}

TEST_F(MonitorHost, ResizingSnapsBackBelowTheInitialSizeAndMovesTheAnchoredControls) {
    OpenMonitor();
    QDialog* d = Dialog();
    const QSize initial = d->size();
    QWidget* ok = Button(1);
    QWidget* update = Button(1009);
    QWidget* more = Button(1008);
    QWidget* cancel = Button(2);
    QWidget* tree = Tree();
    // Every button of the dialog shows.
    for (int id : {1, 1009, 1008, 2}) EXPECT_TRUE(Button(id)->isVisible()) << Button(id)->text().toStdString();
    const QRect okAt = ok->geometry(), updateAt = update->geometry(), moreAt = more->geometry(),
                cancelAt = cancel->geometry(), treeAt = tree->geometry();

    struct Case {
        int w, h;
        QSize size;
    } cases[] = {
        {initial.width() - 40, initial.height() - 30, initial},
        {initial.width() - 40, initial.height() + 30, QSize(initial.width(), initial.height() + 30)},
        {initial.width() + 100, initial.height() - 30, QSize(initial.width() + 100, initial.height())},
        {initial.width() + 100, initial.height() + 60, QSize(initial.width() + 100, initial.height() + 60)},
    };
    // Every resize starts from the result of the one before. The last case must stay the one with
    // 100 more in width and 60 more in height, because the position checks below count on it.
    for (const Case& c : cases) {
        d->resize(c.w, c.h);
        QApplication::processEvents();
        EXPECT_EQ(d->size(), c.size) << c.w << "x" << c.h;
    }
    // OK and Update follow the bottom edge, so they move down by 60 and not sideways. Button 1008
    // follows both edges, and the tree keeps its corner and grows by 100 and 60.
    EXPECT_EQ(ok->geometry(), okAt.translated(0, 60));
    EXPECT_EQ(update->geometry(), updateAt.translated(0, 60));
    EXPECT_EQ(more->geometry(), moreAt.translated(100, 60));
    EXPECT_EQ(tree->geometry(), treeAt.adjusted(0, 0, 100, 60));
    EXPECT_EQ(cancel->geometry(), cancelAt.translated(0, 60)); // never over the tree
    QTest::mouseClick(Button(1008), Qt::LeftButton);           // no action
    EXPECT_EQ(Dialog(), d);
    QTest::mouseClick(Button(2), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));
}

TEST_F(MonitorHost, ClosingSavesTheRectangleAndReopeningRestoresIt) {
    OpenMonitor();
    QDialog* d = Dialog();
    const QSize initial = d->size();
    d->move(40, 30);
    d->resize(initial.width() + 120, initial.height() + 80);
    QApplication::processEvents();
    // The inner rectangle is saved and restored, so the window manager's frame
    // never adds to it.
    const QRect inner = d->geometry();
    QTest::mouseClick(Button(1), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));

    // left, top, right, bottom as little-endian i32, then the byte sum.
    uint8_t bytes[16];
    // Right and bottom are one past the last pixel: left 40 and width 500 give 540, where
    // QRect::right() would say 539.
    const int32_t rect[4] = {inner.left(), inner.top(), inner.left() + inner.width(), inner.top() + inner.height()};
    std::memcpy(bytes, rect, 16);
    std::string hex;
    unsigned sum = 0;
    char two[3];
    // Bytes are written in memory order, so a left edge of 40 becomes 28000000. The checksum is
    // the sum of all 16 bytes modulo 256, appended as one more pair of digits.
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
        sum += b;
    }
    std::snprintf(two, sizeof two, "%02X", sum % 256);
    hex += two;
    EXPECT_EQ(ReadText(SetFile()), "[TellView.Dll]\r\nPosition Monitor Fenster=" + hex + "\r\n");

    // Repeated because a small shift on each save or restore would add up, and both the geometry
    // and the file must stay the same every time.
    for (int reopen = 0; reopen < 3; ++reopen) {
        OpenMonitor();
        EXPECT_EQ(Dialog()->geometry(), inner) << reopen;
        QTest::keyClick(Dialog(), Qt::Key_Escape);
        ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));
        EXPECT_EQ(ReadText(SetFile()), "[TellView.Dll]\r\nPosition Monitor Fenster=" + hex + "\r\n") << reopen;
    }

    // A wrong checksum is no entry: the dialog keeps its initial size.
    std::string bad = hex;
    // Changes the last digit of the checksum to one that surely differs: 0 becomes 1, anything
    // else becomes 0. The rectangle's own digits stay intact.
    bad.back() = bad.back() == '0' ? '1' : '0';
    ASSERT_TRUE(
        tdx::WritePrivateProfileString("TellView.Dll", "Position Monitor Fenster", bad.c_str(), SetFile().c_str()));
    OpenMonitor();
    EXPECT_EQ(Dialog()->size(), initial);
}

// A rectangle remembered on a larger screen, or past an edge, comes back
// within what the screen shows.
TEST_F(MonitorHost, ARememberedRectangleComesBackOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    // The first rectangle ends 430 pixels below the available area and the second about 300. The
    // third starts 300 to the left and is 50 too wide, so moving it is not enough and it must
    // shrink as well.
    const struct {
        const char* name;
        QRect saved;
    } cases[] = {
        {"taller than the screen", QRect(avail.left() + 40, avail.top() + 30, 500, avail.height() + 400)},
        {"past the bottom", QRect(avail.left() + 40, avail.bottom() - 100, 500, 400)},
        {"left of the screen and wider", QRect(avail.left() - 300, avail.top() + 20, avail.width() + 50, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t rect[4] = {c.saved.left(), c.saved.top(), c.saved.left() + c.saved.width(),
                                 c.saved.top() + c.saved.height()};
        uint8_t bytes[16];
        std::memcpy(bytes, rect, sizeof bytes);
        // Stores the rectangle as a valid entry with its checksum, so the dialog has to deal with
        // the odd position and cannot just reject the entry.
        ASSERT_TRUE(tdx::WritePrivateProfileStruct("TellView.Dll", "Position Monitor Fenster", bytes, sizeof bytes,
                                                   SetFile().c_str()));
        OpenMonitor();
        // The frame geometry includes the window's border and title bar, so the whole window must
        // fit and not just the inner rectangle that was saved.
        const QRect frame = Dialog()->frameGeometry();
        EXPECT_TRUE(avail.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        QTest::keyClick(Dialog(), Qt::Key_Escape);
        ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));
    }
}

TEST_F(MonitorHost, OkCancelAndTheEndOfTheMonitorCloseItAndAStartOpensItAgain) {
    OpenMonitor();
    EXPECT_EQ(M().Start(), 1); // already open: nothing more
    QApplication::processEvents();
    int dialogs = 0;
    // Counts visible dialogs by name, because Dialog() returns the first match and would not
    // notice a second one.
    for (QWidget* w : QApplication::topLevelWidgets()) dialogs += w->objectName() == "id129" && w->isVisible();
    EXPECT_EQ(dialogs, 1);

    QTest::mouseClick(Button(1), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));
    OpenMonitor();
    QTest::keyClick(Dialog(), Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }));
    EXPECT_EQ(M().End(), 0); // closed by the user: no monitor any more

    // The end of the monitor from the server's thread waits until it is closed.
    OpenMonitor();
    LONG r = -1;
    std::thread core([&] { r = M().End(); });
    ASSERT_TRUE(PumpUntil([&] { return r != -1; }));
    core.join();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_EQ(M().End(), 0);
    EXPECT_EQ(M().Point(records_.points0[0].get()), 0); // the fill flag went with it
}

TEST_F(MonitorHost, ExpandingAnItemSelectsIt) {
    OpenMonitor();
    QTreeWidget* t = Tree();
    QTreeWidgetItem* root = t->topLevelItem(0);
    QTreeWidgetItem* driver = t->topLevelItem(1);
    t->setCurrentItem(root);
    ASSERT_FALSE(driver->isExpanded());
    // A click on the driver's expand sign opens it without a click on the item.
    const QRect row = t->visualItemRect(driver);
    // The expand sign sits in the indentation left of the item's rectangle, so the click goes half
    // an indentation to the left of it: with an indentation of 20 that is 10 pixels before the
    // row.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(row.left() - t->indentation() / 2, row.center().y()));
    QApplication::processEvents();
    EXPECT_TRUE(driver->isExpanded());
    EXPECT_EQ(t->currentItem(), driver);
    // The keyboard's expand too.
    QTreeWidgetItem* info = driver->child(0);
    // The selection goes back to the root first, so the check below can pass only if expanding
    // moves it.
    t->setCurrentItem(root);
    info->setSelected(false);
    // Expands without any mouse event, so the selection has to follow the expanding itself and not
    // a click.
    t->expandItem(info);
    EXPECT_EQ(t->currentItem(), info);
}

} // namespace
