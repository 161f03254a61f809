// The layer tree over a recording fake of the client library, on a manual clock.
#include <gtest/gtest.h>

#include "fake_client.h"
#include "layers.h"

#include <platform/clock.h>
#include <platform/named_objects.h>
#include <platform/settings.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tellmarp;
using tellmarp::testing::Fake;

// DATATYPE and GetDatatype hand these codes back as plain numbers, so the tests compare them
// directly.
constexpr uint16_t LONG = 32, FLOAT = 128, STRING = 256, SHORT = 8, BIT = 4;

// Copies the bit pattern of the float into the four bytes and converts nothing: 12.75f stays a
// float pattern even for a point whose type is LONG.
DATABUFFER4 F4(float f) {
    DATABUFFER4 v;
    std::memcpy(&v, &f, 4);
    return v;
}
DATABUFFER4 Z4() { return F4(0.0f); }

// A bare layer of the test's own: answers the five texts of a device, nothing else.
class TextLayer : public CTLayer {
public:
    // Handed out as DEVICE_PARASTRING. It is public so that a test can give the children of this
    // layer a text longer than a device layer would accept.
    std::string para = "";
    int SetPollTime(uint32_t, int) override { return 0; }
    int Connect(int, int, void*, unsigned long) override { return 0; }
    int IsConnected() override { return 0; }
    int Activate(int, int) override { return 0; }
    int IsActive() override { return 0; }
    int ReadValue(CTDB4Vector&) override { return 0; }
    int ReadValue(void*, uint32_t) override { return 0; }
    int ReadValue(std::string&) override { return 0; }
    int ReadValue(DATABUFFER4*) override { return 0; }
    int WriteValue(const CTDB4Vector&, int) override { return 0; }
    int WriteValue(const void*, int) override { return 0; }
    int WriteValue(const std::string&, int) override { return 0; }
    int WriteValue(const DATABUFFER4*, int) override { return 0; }
    int GetLayerType() override { return LAYERTYPE_DEVICE; }
    int IsParentType(int) override { return 0; }
    int IsChildType(int) override { return 0; }
    int Select(void*, unsigned long) override { return 0; }
    int Service(const char*, ...) override { return 0; }
    CTLayerIterator* CreateIterator(unsigned long) override { return nullptr; }
    CTLayerList* GetLayerList() override { return nullptr; }
    int AddChild(const char*, CTLayer*, unsigned long) override { return 0; }
    int GetChild(const char*, CTLayer*&, unsigned long) override { return 0; }
    int RemoveChild(const char*) override { return 0; }
    int GetChildCount() override { return 0; }
    std::string GetName() override { return "text"; }
    CTLayer* GetParent() override { return nullptr; }
    using CTLayer::GetParameter;
    // The comma operator stores the text and then returns 1. Names are compared exactly, without
    // trimming or folding case, and an unknown name returns 0 and leaves v alone.
    int GetParameter(const char* name, std::string& v) const override {
        const std::string n = name;
        if (n == "DEVICE_PARASTRING") return v = para, 1;
        if (n == "DRIVER" || n == "SLOT" || n == "DEVICE" || n == "NODE") return v = "x", 1;
        return 0;
    }
};

// Gives each test a fresh fake client, a manual clock and a held "Tellmar" mutex that stands for a
// running server. The layers reach all three through process-wide state, so the order in SetUp and
// TearDown matters, and a test that swaps one of them has to put it back.
class Layers : public ::testing::Test {
protected:
    // mkdtemp overwrites the X characters in place, hence a writable array and not a literal. The
    // two directories are set before the settings store is reset and written, so that "Path" lands
    // in the temporary directory.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/layer-test-XXXXXX";
        dir_ = new fs::path(mkdtemp(tmpl));
        setenv("TANDRIX_RUNTIME_DIR", dir_->c_str(), 1);
        setenv("TANDRIX_REGISTRY_DIR", dir_->c_str(), 1);
        tdx::SettingsStore::ResetInstance();
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, "Software\\tandrix",
                                             tdx::RegValue::String("Path", TLM_TEST_ROOT));
    }
    // With an error_code the removal reports a failure without throwing, so leftover files cannot
    // fail the suite.
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }

    // The fake and the clock are in place before a test makes its root, because creating a root
    // already calls Init and waits. Clearing the first-registration flag keeps the 3000 ms of
    // retries out of tests that only want a connected point; Registration sets it again for
    // itself.
    void SetUp() override {
        tellmarp::testing::InstallFake();
        clock_.SetAutoAdvance(true);
        tdx::SetClock(&clock_);
        SetFirstRegistration(false);
        ASSERT_TRUE(server_.Create("Tellmar"));
        ASSERT_EQ(server_.Lock(0), tdx::WaitResult::Acquired);
    }
    // The singleton goes first, while the mutex is still held and the clock and the fake still
    // exist, so that layers torn down with it can still make their client calls.
    void TearDown() override {
        delete CTLayerSingleton::GetInstance();
        server_.Unlock();
        tdx::SetClock(nullptr);
        tellmarp::testing::RemoveFake();
    }

    CTLayerFactory& Factory() { return *CTLayerSingleton::GetInstance()->GetFactory(); }

    // Creating the root also connects it, which moves the clock on by 2500 ms while the server
    // runs. EXPECT is used because an ASSERT returns without a value and cannot stand in a
    // function that returns a pointer.
    CTLayer* Root() {
        CTLayer* root = nullptr;
        EXPECT_TRUE(Factory().CreateRoot("Root", root, nullptr));
        return root;
    }
    // root -> network "Net" (TestDrv/S0) -> device "Dev" (TestDev, node M3)
    void Tree() {
        // A failing ASSERT in this helper leaves only the helper; the test body would go on with
        // null layers.
        root_ = Root();
        ASSERT_TRUE(Factory().CreateNetwork("Net", root_, "TestDrv", net_, "S0", "P", nullptr));
        ASSERT_TRUE(Factory().CreateDevice("Dev", net_, "TestDev", dev_, "M3", "", nullptr));
    }
    // A LONG point, read and write, registered direct under the device.
    CTLayer* DirectPoint(const char* name = "Point", uint32_t type = LONG, uint32_t count = 1, uint32_t target = LONG) {
        // The factory takes the target before the type, the reverse of this helper's own
        // parameters. Of the four limit values the second one, 12.75f, comes back as SIG_MAX in
        // the Parameters test.
        CTLayer* p = nullptr;
        EXPECT_TRUE(Factory().CreateDatapoint(name, dev_, 0, 0x10, 3, 255, 255, Z4(), F4(12.75f), Z4(), Z4(), target,
                                              type, count, Z4(), p, nullptr));
        return p;
    }
    // The cast gives null for a layer that is not a DatapointDefinition, and callers use the
    // result unchecked, so pass data points only.
    static DatapointDefinition* Def(CTLayer* p) { return dynamic_cast<DatapointDefinition*>(p); }

    static fs::path* dir_;
    tdx::ManualClock clock_;
    tdx::NamedMutex server_; // held: the server runs
    // Plain pointers filled in by Tree. The fixture does not delete them one by one, since
    // deleting a root deletes the layers below it; a test that deletes one must not use the
    // pointer as a layer again.
    CTLayer* root_ = nullptr;
    CTLayer* net_ = nullptr;
    CTLayer* dev_ = nullptr;
};
fs::path* Layers::dir_ = nullptr;

// ---- root connect ----

TEST_F(Layers, RootConnectWaitsForTheServer) {
    struct Case {
        const char* what;
        bool server;
        int32_t init;
        // Milliseconds the creation of the root may take on a clock that starts with the case.
        uint32_t ticks;
        std::vector<std::string> calls;
        bool connected;
    } cases[] = {
        {"server there at the first look: still 2500 ms", true, 1, 2500, {"Init"}, true},
        {"no server: 7000 ms, then given up", false, 1, 7000, {"Init", "DeInit"}, false},
        {"Init fails: at once", false, 0, 0, {"Init"}, false},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case, so that Names() lists the calls of this root alone.
        tellmarp::testing::InstallFake();
        Fake().init = c.init;
        if (!c.server) server_.Unlock();
        // A new clock lets the tick count be compared with the expected wait directly, without
        // taking a difference.
        tdx::ManualClock clock;
        clock.SetAutoAdvance(true);
        tdx::SetClock(&clock);
        CTLayer* root = Root();
        EXPECT_EQ(clock.TickCount(), c.ticks) << c.what;
        EXPECT_EQ(Fake().Names(), c.calls) << c.what;
        EXPECT_EQ(root->IsConnected(), c.connected) << c.what;
        EXPECT_EQ(root->IsActive(), c.connected) << c.what;
        // The root is deleted while the local clock is still installed, and the fixture's clock is
        // put back before the local one goes out of scope; otherwise the global pointer would
        // dangle in the next case.
        delete root;
        tdx::SetClock(&clock_);
        if (!c.server) {
            // The next case and TearDown both count on the mutex being held again.
            ASSERT_EQ(server_.Lock(0), tdx::WaitResult::Acquired);
        }
    }
}

TEST_F(Layers, RootDisconnectAfterTheServerWentKeepsTheFlag) {
    CTLayer* root = Root();
    // IsConnected looks at the server's mutex as well as at the root's own flag: with the mutex
    // free it answers no although the flag is still set.
    server_.Unlock();
    EXPECT_FALSE(root->IsConnected());
    Fake().calls.clear();
    // With the server gone the disconnect reports success but makes no DeInit call and leaves the
    // flag set. That is why the root counts as connected again once the mutex is retaken, without
    // a second Init.
    EXPECT_TRUE(root->Connect(0, 0, nullptr, 0));
    EXPECT_EQ(Fake().Count("DeInit"), 0u);
    ASSERT_EQ(server_.Lock(0), tdx::WaitResult::Acquired);
    EXPECT_TRUE(root->IsConnected()); // the flag stayed set
    EXPECT_EQ(Fake().Count("Init"), 0u);
    // The flag is still set, so the DeInit that was left out above is made now, exactly once.
    delete root;
    EXPECT_EQ(Fake().Count("DeInit"), 1u);
}

TEST_F(Layers, RecursiveConnectOnAConnectedRootConnectsTheChildren) {
    Tree();
    Fake().calls.clear();
    // The root has been connected since Tree made it, yet the recursive call still goes down to
    // the children. A network differs here: see NetworkLayer, where a connected one does not visit
    // its children. The device adds no client call of its own.
    EXPECT_TRUE(root_->Connect(1, 1, nullptr, 0));
    EXPECT_EQ(Fake().Names(), (std::vector<std::string>{"SetDriverParameter", "GetSlotMode"}));
    EXPECT_TRUE(net_->IsConnected());
    EXPECT_TRUE(dev_->IsConnected());
}

// ---- lists, iterators, factory ----

TEST_F(Layers, ListsFindNamesWithoutRegardToCase) {
    Tree();
    CTLayer* other = nullptr;
    ASSERT_TRUE(Factory().CreateNetwork("Motor", root_, "TestDrv", other, "S1", "", nullptr));
    CTLayerList& list = *root_->GetLayerList();
    for (const char* n : {"Motor", "MOTOR", "motor"}) {
        CTLayer* found = nullptr;
        EXPECT_TRUE(list.Lookup(n, found, 0)) << n;
        EXPECT_EQ(found, other) << n;
    }
    EXPECT_EQ(&(*root_)["MOTOR"], other);
    // A second "motor" replaces the first in the list.
    EXPECT_TRUE(root_->AddChild("motor", net_, 0));
    // The network now stands in the list under two names, "Net" and "motor", so the count stays 2.
    EXPECT_EQ(list["Motor"], net_);
    EXPECT_EQ(list.GetCount(), 2);
    // The list no longer refers to this layer, so deleting the tree would not reach it and the
    // test has to delete it.
    delete other; // no longer in the list

    EXPECT_FALSE(CTLayerList::IsNameValid(""));
    EXPECT_FALSE(CTLayerList::IsNameValid(nullptr));
    EXPECT_FALSE(root_->AddChild("", net_, 0));
    EXPECT_EQ(list["absent"], nullptr);
    // The list's own operator gives a null pointer for a missing name, whereas the layer's
    // operator returns a reference. It therefore refers to a special null layer that can still be
    // called, here answering 0 children, but that does not count as valid.
    EXPECT_TRUE(CTLayer::IsNull((*root_)["absent"]));
    EXPECT_FALSE(CTLayerSingleton::GetInstance()->IsLayerValid(&(*root_)["absent"]));
    EXPECT_EQ((*root_)["absent"].GetChildCount(), 0);
}

TEST_F(Layers, IteratorProgress) {
    CTLayer* root = Root();
    // The caller owns the iterator and deletes it. On an empty list First leaves it done at once.
    CTLayerIterator* it = root->CreateIterator(0);
    it->First();
    EXPECT_TRUE(it->IsDone());
    EXPECT_DOUBLE_EQ(it->GetProgress(), 100.0);
    delete it;
    CTLayer* n[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(
            Factory().CreateNetwork(("N" + std::to_string(i)).c_str(), root, "TestDrv", n[i], "S", "", nullptr));
    it = root->CreateIterator(0);
    it->First();
    // The current child already counts as progress: on the first of four it is 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(it->GetProgress(), 0.25);
    std::vector<std::string> names;
    for (; !it->IsDone(); it->Next()) names.push_back(it->GetCurrent()->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"N0", "N1", "N2", "N3"}));
    delete it;
    // Removing finds "N2" without regard to case and destroys the layer as well, so n[2] is no
    // longer valid afterwards. The second attempt finds nothing and returns 0.
    EXPECT_TRUE(root->RemoveChild("n2"));
    EXPECT_FALSE(root->RemoveChild("n2"));
    EXPECT_EQ(root->GetChildCount(), 3);
    EXPECT_FALSE(CTLayerSingleton::GetInstance()->IsLayerValid(n[2]));
    delete root;
    // The pointers are stale by now. IsLayerValid may be asked about them because the question
    // concerns the address and not the object.
    for (CTLayer* l : n) EXPECT_FALSE(CTLayerSingleton::GetInstance()->IsLayerValid(l));
}

TEST_F(Layers, FactoryRefusesBadNamesAndDestroyedParents) {
    Tree();
    CTLayer* gone = nullptr;
    ASSERT_TRUE(Factory().CreateNetwork("Gone", root_, "TestDrv", gone, "S", "", nullptr));
    // Deleting a child directly also takes it out of its parent's list, so the count drops back to
    // 1.
    delete gone;
    EXPECT_EQ(root_->GetChildCount(), 1);
    CTLayer* made = nullptr;
    // The parent is a deleted layer, so the factory has to find out that the address is not valid
    // before it uses the parent for anything.
    EXPECT_FALSE(Factory().CreateDevice("Dev2", gone, "TestDev", made, "M1", "", nullptr));
    EXPECT_FALSE(Factory().CreateDevice("", net_, "TestDev", made, "M1", "", nullptr));
    EXPECT_FALSE(Factory().CreateDatapoint("P", nullptr, "0|1|32|3", made, nullptr));
    EXPECT_FALSE(Factory().CreateDatapoint("P", dev_, nullptr, made, nullptr));
    // A definition that fails leaves nothing behind.
    EXPECT_FALSE(Factory().CreateDatapoint("P", dev_, "not an address", made, nullptr));
    // The driver field holds 260 characters with the closing zero, so 259 is the longest name that
    // fits and 260 is refused.
    EXPECT_FALSE(Factory().CreateNetwork("N", root_, std::string(260, 'd').c_str(), made, "S", "", nullptr));
    // Every refusal above left the output pointer null, and the two counts show that no half-made
    // layer stayed in a parent's list.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(dev_->GetChildCount(), 0);
    EXPECT_EQ(root_->GetChildCount(), 1);
    EXPECT_FALSE(Factory().CreateGroup("G", root_, made, nullptr));
    CTLayer* p = nullptr;
    // This overload takes the address of the pointer, where the calls above take a reference.
    EXPECT_TRUE(Factory().CreateDatapoint("P", dev_, "0|1|32|3", &p, nullptr));
    EXPECT_NE(p, nullptr);
}

TEST_F(Layers, DumpsOfASmallTree) {
    Tree();
    std::ostringstream list;
    net_->GetLayerList()->Dump(list);
    const auto addr = [](const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
    // Addresses are printed in decimal, and lines end with CR LF whatever the platform.
    const std::string listText = "Dump LayerList (this=" + addr(net_->GetLayerList()) +
                                 ")\r\nCount = 1\r\nCLayer 'Dev' (this=" + addr(dev_) + ")\r\n";
    EXPECT_EQ(list.str(), listText);

    std::ostringstream out;
    net_->Dump(out);
    // The dump of a network has the sections of all three kinds. Fields that a network does not
    // have print as --- for texts and values and as -1 for numbers.
    const std::string expected =
        "----------------- Network -----------------\r\n"
        "  DRIVER                  :  'TestDrv'\r\n"
        "  SLOT                    :  'S0'\r\n"
        "  NETWORK_PARASTRING      :  'P'\r\n"
        "  SIZE_DRIVER             :  260\r\n"
        "  SIZE_SLOT               :  260\r\n"
        "  SIZE_NETWORK_PARASTRING :  1024\r\n"
        "----------------- Device -----------------\r\n"
        "  DEVICE                  :  ---\r\n"
        "  NODE                    :  ---\r\n"
        "  DEVICE_PARASTRING       :  ---\r\n"
        "  SIZE_DEVICE             :  -1\r\n"
        "  SIZE_NODE               :  -1\r\n"
        "  SIZE_DEVICE_PARASTRING  :  -1\r\n"
        "----------------- Datapoint -----------------\r\n"
        "  DATAPOINT               :  ---\r\n"
        "  PHYSICAL_UNIT           :  ---\r\n"
        "  SIZE_DATAPOINT          :  -1\r\n"
        "  SIZE_PHYSICAL_UNIT      :  -1\r\n"
        "  TIMESTAMP               :  -1\r\n"
        "  COUNT_OF_READ           :  -1\r\n"
        "  ACCESS                  :  -1\r\n"
        "  COUNT                   :  -1\r\n"
        "  HANDLE                  :  -1\r\n"
        "  SIG_MIN                 :  ---\r\n"
        "  SIG_MAX                 :  ---\r\n"
        "  VAR_MIN                 :  ---\r\n"
        "  VAR_MAX                 :  ---\r\n"
        "  DEFAULT_VALUE           :  ---\r\n"
        "CTLayerNetwork (this=" +
        addr(net_) + ") : \r\nCTLayerNetworkImp 'Net' (this=IMP) : \r\n" + listText;
    // The implementation's address is not reachable from outside.
    std::string text = out.str();
    const std::string mark = "CTLayerNetworkImp 'Net' (this=";
    const size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the digits between the mark and the next closing bracket: the length is the
    // position of the bracket minus the start and the length of the mark. The mark itself has no
    // closing bracket, so searching from its start is enough.
    text.replace(at + mark.size(), text.find(')', at) - at - mark.size(), "IMP");
    EXPECT_EQ(text, expected);
}

// ---- singleton ----

TEST_F(Layers, DeviceLibraryTable) {
    CTLayerSingleton* s = CTLayerSingleton::GetInstance();
    void* first = s->LoadDeviceLibrary("testdev.dll");
    ASSERT_NE(first, nullptr);
    // Surrounding blanks, case and the .dll or .so ending make no difference; each spelling gives
    // the handle of the library already loaded.
    for (const char* n : {" TESTDEV ", "TestDev", "TESTDEV.so"}) EXPECT_EQ(s->LoadDeviceLibrary(n), first) << n;
    // A name with a path separator of either kind is refused, as are ".", the empty name and a
    // library that does not exist; each gives null.
    for (const char* n : {"../x", "a/b", "/x", ".", "", "..\\TestDev", "NoSuchLib"})
        EXPECT_EQ(s->LoadDeviceLibrary(n), nullptr) << n;
    EXPECT_EQ(s->GetSingletonCode(), 1000);
}

TEST_F(Layers, RootAndValidity) {
    CTLayerSingleton* s = CTLayerSingleton::GetInstance();
    CTLayer* first = Root();
    EXPECT_EQ(s->GetRoot(), first);
    CTLayer* second = Root(); // exists and connects, but is not the root
    EXPECT_TRUE(second->IsConnected());
    EXPECT_EQ(s->GetRoot(), first);
    // A living root is not replaced. Only after the first one is deleted does GetRoot turn null
    // and SetRoot accept the second, and setting the same root again succeeds too.
    EXPECT_FALSE(s->SetRoot(second));
    delete first;
    EXPECT_FALSE(s->IsLayerValid(first));
    EXPECT_EQ(CTLayerSingleton::GetInternThisPointer(first), nullptr);
    EXPECT_EQ(s->GetRoot(), nullptr);
    EXPECT_TRUE(s->SetRoot(second));
    EXPECT_TRUE(s->SetRoot(second));

    TextLayer original;
    // A layer becomes valid when it is constructed, but the copy constructor does not enter the
    // copy, so only the original is known.
    TextLayer copy(original);
    EXPECT_TRUE(s->IsLayerValid(&original));
    EXPECT_FALSE(s->IsLayerValid(&copy));
    EXPECT_EQ(CTLayerSingleton::GetInternThisPointer(&original), &original);
}

TEST_F(Layers, UnloadingWithALiveRootDeletesTheTree) {
    Tree();
    CTLayer* p = DirectPoint();
    ASSERT_TRUE(root_->Connect(1, 1, nullptr, 0));
    ASSERT_TRUE(root_->Activate(1, 1));
    Fake().calls.clear();
    // The clock already shows the wait of the root's creation, so the test measures a difference.
    uint32_t before = clock_.TickCount();
    // The tree comes down from the bottom: the data point is deactivated and cleared, then the
    // network releases its slot, then the root calls DeInit. The device makes no call of its own.
    UnloadLibrary(tdx::SleepMs);
    for (CTLayer* l : {root_, net_, dev_, p}) EXPECT_FALSE(IsLive(l));
    EXPECT_EQ(Fake().Names(),
              (std::vector<std::string>{"ActivateDataPoint", "ClearDataPoint", "ClearSlotInformation", "DeInit"}));
    EXPECT_EQ(CTLayerSingleton::m_instance, nullptr);
    EXPECT_EQ(clock_.TickCount() - before, 1000u); // a second's wait after the tree went
    // Without a singleton the unload makes one and deletes it, and waits all the same.
    before = clock_.TickCount();
    UnloadLibrary(tdx::SleepMs);
    EXPECT_EQ(CTLayerSingleton::m_instance, nullptr);
    EXPECT_EQ(clock_.TickCount() - before, 1000u);
}

// ---- network ----

TEST_F(Layers, NetworkLayer) {
    Tree();
    std::string text;
    unsigned long n = 0;
    // Names are trimmed and compared without regard to case when a parameter is read.
    EXPECT_TRUE(net_->GetParameter(" slot ", text));
    EXPECT_EQ(text, "S0");
    EXPECT_TRUE(net_->GetParameter("SIZE_DRIVER", n));
    EXPECT_EQ(n, 260u);
    auto* def = dynamic_cast<GroupDefinition*>(net_);
    // Setting the definition only stores texts and makes no client call; the driver parameters go
    // out on connect.
    Fake().calls.clear();
    EXPECT_TRUE(def->SetDefinition("TestDrv", "S0", "P"));
    // A null text means "keep the old one", so SLOT is still "S0" afterwards.
    EXPECT_TRUE(def->SetDefinition("TestDrv", nullptr, nullptr));
    EXPECT_TRUE(net_->GetParameter("SLOT", text));
    EXPECT_EQ(text, "S0");
    // The field holds 1024 characters with the closing zero, so 1024 characters do not fit. The
    // refusal leaves "P" in place.
    EXPECT_FALSE(def->SetDefinition("TestDrv", "S0", std::string(1024, 'p').c_str()));
    EXPECT_TRUE(net_->GetParameter("NETWORK_PARASTRING", text));
    EXPECT_EQ(text, "P");
    // Disconnecting a layer that is not connected succeeds without a client call.
    EXPECT_TRUE(net_->Connect(0, 0, nullptr, 0));
    EXPECT_TRUE(Fake().calls.empty());

    // Connect: the slot mode is polled every 100 ms, inside the mutex.
    Fake().slotModes = {0, 0, 1};
    // Three looks at the slot mode, 0, 0 and 1, have two waits of 100 ms between them, hence 200.
    const uint32_t before = clock_.TickCount();
    EXPECT_TRUE(net_->Connect(1, 0, nullptr, 0));
    EXPECT_EQ(clock_.TickCount() - before, 200u);
    ASSERT_EQ(Fake().Names(),
              (std::vector<std::string>{"SetDriverParameter", "GetSlotMode", "GetSlotMode", "GetSlotMode"}));
    EXPECT_EQ(Fake().calls[0].args, "TestDrv,S0,P");
    // SetDriverParameter is sent before the mutex is taken; only the polling runs inside it.
    EXPECT_FALSE(Fake().calls[0].locked);
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(Fake().calls[i].locked);
    Fake().calls.clear();
    EXPECT_TRUE(net_->Connect(1, 1, nullptr, 0)); // already connected: the children are not visited
    EXPECT_TRUE(Fake().calls.empty());
    EXPECT_FALSE(dev_->IsConnected());

    // A refused release keeps the layer connected.
    Fake().ok = 0;
    EXPECT_FALSE(net_->Connect(0, 0, nullptr, 0));
    EXPECT_TRUE(net_->IsConnected());
    Fake().ok = 1;
    EXPECT_TRUE(net_->Connect(0, 0, nullptr, 0));
    EXPECT_FALSE(net_->IsConnected());

    // The slot never comes up: 0 after 5000 ms.
    Fake().slotModeDefault = 0;
    // Running out of time leaves the layer disconnected, so a later connect starts afresh.
    EXPECT_FALSE(net_->Connect(1, 0, nullptr, 0));
    EXPECT_FALSE(net_->IsConnected());

    // A cancelled dialog leaves the texts; a choice replaces slot and parameter.
    EXPECT_FALSE(net_->Select(nullptr, 0));
    EXPECT_TRUE(net_->GetParameter("DRIVER", text));
    EXPECT_EQ(text, "TestDrv");
    // Kept from before the dialog, because the choice overwrites both texts and the last check
    // needs what the dialog was started with, here "S0,P".
    std::string slot, parameter;
    ASSERT_TRUE(net_->GetParameter("SLOT", slot));
    ASSERT_TRUE(net_->GetParameter("NETWORK_PARASTRING", parameter));
    // The pair is the slot and then the parameter text. The driver is not part of the choice and
    // stays "TestDrv".
    Fake().driverPick = {"CAN_3", "500KBAUD,0"};
    EXPECT_TRUE(net_->Select(nullptr, 0));
    EXPECT_EQ(Fake().calls.back().args, slot + "," + parameter) << "the dialog started from the layer's texts";
    EXPECT_TRUE(net_->GetParameter("SLOT", text));
    EXPECT_EQ(text, "CAN_3");
    EXPECT_TRUE(net_->GetParameter("NETWORK_PARASTRING", text));
    EXPECT_EQ(text, "500KBAUD,0");
    EXPECT_TRUE(net_->GetParameter("DRIVER", text));
    EXPECT_EQ(text, "TestDrv");
}

TEST_F(Layers, GroupWritesAndPollTimes) {
    Tree();
    ASSERT_TRUE(net_->Connect(1, 0, nullptr, 0));
    DATABUFFER4 v = Z4();
    EXPECT_FALSE(net_->WriteValue(&v, 1)); // connected but inactive
    ASSERT_TRUE(net_->Activate(1, 0));
    Fake().calls.clear();
    // Without the recursion flag an active network has nothing to write itself: the call succeeds
    // and reaches no client function.
    EXPECT_TRUE(net_->WriteValue(&v, 0));
    EXPECT_TRUE(Fake().calls.empty());
    EXPECT_FALSE(net_->SetPollTime(100, 0));
    EXPECT_FALSE(net_->ReadValue(&v));
    void* handle = nullptr;
    EXPECT_FALSE(net_->GetParameter("HANDLE", handle));
    CTLayer* old = nullptr;
    EXPECT_FALSE(net_->SetImplementation(old, nullptr));
    EXPECT_EQ(net_->GetLayerType(), LAYERTYPE_NETWORK);
}

// ---- device ----

TEST_F(Layers, DeviceLayer) {
    Tree();
    Fake().calls.clear();
    // A device is connected by its own state alone; the client library hears nothing about it.
    EXPECT_TRUE(dev_->Connect(1, 0, nullptr, 0));
    EXPECT_TRUE(Fake().calls.empty());
    std::string text;
    EXPECT_TRUE(dev_->GetParameter("node", text));
    EXPECT_EQ(text, "M3");
    // A parameter that the device does not hold itself is looked up in its parent, here the
    // network.
    EXPECT_TRUE(dev_->GetParameter("SLOT", text));
    EXPECT_EQ(text, "S0");
    // DEVICE_STATE is not stored in the layer. Reading it asks the client library inside the
    // mutex, with driver, slot and node as the key.
    Fake().deviceState = 3;
    unsigned long state = 0;
    EXPECT_TRUE(dev_->GetParameter("DEVICE_STATE", state));
    EXPECT_EQ(state, 3u);
    ASSERT_EQ(Fake().calls.size(), 1u);
    EXPECT_EQ(Fake().calls[0].args, "TestDrv,S0,M3");
    EXPECT_TRUE(Fake().calls[0].locked);
    // No device library name: no connect.
    ASSERT_TRUE(dev_->Connect(0, 0, nullptr, 0));
    // An empty library name is accepted as a definition and only refused by the connect that
    // follows.
    EXPECT_TRUE(dynamic_cast<GroupDefinition*>(dev_)->SetDefinition("", "M3", ""));
    EXPECT_FALSE(dev_->Connect(1, 0, nullptr, 0));
    EXPECT_FALSE(dev_->IsConnected());
    EXPECT_FALSE(dev_->SetValueAndWait(&state, 100, 0)); // no "HANDLE": no write
    EXPECT_EQ(Fake().Count("WriteDataPoint"), 0u);
}

// ---- data point: definition and registration ----

TEST_F(Layers, DefineChecksTheAccessTheDeviceReports) {
    Tree();
    // The fourth field of the address is the access the device reports, and it is checked against
    // the one requested. A plain bit test would not pass this table: 7 contains both bits of 3 yet
    // refuses 3, and 4 shares no bit with 2 yet allows it.
    struct Case {
        int reported;
        uint16_t requested;
        bool ok;
    } cases[] = {{1, 3, false}, {3, 1, true},  {1, 1, true}, {2, 1, false}, {2, 2, true},
                 {3, 3, true},  {7, 3, false}, {7, 1, true}, {4, 2, true}};
    for (const Case& c : cases) {
        CTLayer* p = nullptr;
        const std::string address = "0|10|32|" + std::to_string(c.reported);
        EXPECT_EQ(Factory().CreateDatapoint("P", dev_, address.c_str(), c.requested, Z4(), Z4(), Z4(), Z4(), LONG, 1, p,
                                            nullptr),
                  c.ok)
            << c.reported << " " << c.requested;
        // A refused definition leaves p null, so there is nothing to read or delete.
        if (!p) continue;
        unsigned long access = 0;
        EXPECT_TRUE(p->GetParameter("ACCESS", access));
        EXPECT_EQ(access, c.requested);
        delete p;
    }
    // SetDatapoint: the description comes from the device library; an unknown address keeps the text.
    CTLayer* p = DirectPoint();
    EXPECT_TRUE(Def(p)->SetDatapoint("0|10|32|1|1|1"));
    PFN_CONVERTREAD read = nullptr;
    EXPECT_TRUE(p->GetParameter("CONVERTFUNCTIONREAD", read));
    EXPECT_NE(read, nullptr);
    // The text is stored before the device library is asked, so the call fails but DATAPOINT reads
    // "garbage". A text of 256 characters is refused earlier and does not replace it.
    EXPECT_FALSE(Def(p)->SetDatapoint("garbage"));
    std::string text;
    EXPECT_TRUE(p->GetParameter("DATAPOINT", text));
    EXPECT_EQ(text, "garbage");
    EXPECT_FALSE(Def(p)->SetDatapoint(std::string(256, 'a').c_str()));
    EXPECT_TRUE(p->GetParameter("DATAPOINT", text));
    EXPECT_EQ(text, "garbage");
    CTLayer* fresh = DirectPoint("Fresh");
    // This point was defined directly and never described by the device library, so it has no
    // convert function to hand out.
    EXPECT_FALSE(fresh->GetParameter("CONVERTFUNCTIONREAD", read));
}

TEST_F(Layers, Registration) {
    Tree();
    CTLayer* p = nullptr;
    ASSERT_TRUE(Factory().CreateDatapoint("Addr", dev_, "0|10|32|3", p, nullptr));
    Fake().calls.clear();

    // The process's first registration is retried every 100 ms for 3000 ms, inside the mutex.
    SetFirstRegistration(true);
    Fake().registerDefault = 0;
    const uint32_t before = clock_.TickCount();
    EXPECT_FALSE(p->Connect(1, 0, nullptr, 0));
    // One try at once and one after each of the 3000 / 100 = 30 waits make 31.
    EXPECT_EQ(Fake().Count("RegisterDataPoint"), 31u);
    EXPECT_EQ(clock_.TickCount() - before, 3000u);
    for (const auto& c : Fake().calls) EXPECT_TRUE(c.locked) << c.name;
    // The empty field before the address is the device's parameter text, which Tree left empty.
    EXPECT_EQ(Fake().calls[0].args, "TestDrv,S0,TestDev,M3,,0|10|32|3,3,32,1");
    // Later ones are tried once.
    Fake().calls.clear();
    // The failed attempt used up the first-registration flag, so this one gets a single try.
    EXPECT_FALSE(p->Connect(1, 0, nullptr, 0));
    EXPECT_EQ(Fake().Count("RegisterDataPoint"), 1u);

    // A registration result of 0 means refused; another number lets the connect succeed.
    Fake().registerDefault = 7;
    Fake().calls.clear();
    EXPECT_TRUE(p->Connect(1, 0, nullptr, 0));
    EXPECT_TRUE(p->Activate(1, 0));
    // The second activation finds the point active and makes no further client call.
    EXPECT_TRUE(p->Activate(1, 0));
    EXPECT_EQ(Fake().Names(), (std::vector<std::string>{"RegisterDataPoint", "ActivateDataPoint"}));
    EXPECT_TRUE(Fake().calls[1].locked);

    // Disconnect deactivates, clears and resets handle, time stamp and read count.
    DATABUFFER4 v;
    // Reading once fills the time stamp, so that the reset by the disconnect can be seen.
    ASSERT_TRUE(p->ReadValue(&v));
    unsigned long stamp = 0;
    EXPECT_TRUE(p->GetParameter("TIMESTAMP", stamp));
    EXPECT_EQ(stamp, 1234u);
    Fake().calls.clear();
    EXPECT_TRUE(p->Connect(0, 0, nullptr, 0));
    // Deactivating goes through ActivateDataPoint too, which is why that name comes up again
    // before the clearing.
    EXPECT_EQ(Fake().Names(), (std::vector<std::string>{"ActivateDataPoint", "ClearDataPoint"}));
    EXPECT_TRUE(Fake().calls[1].locked);
    // Both start away from zero, so a getter that left them untouched would be caught.
    unsigned long count = 9;
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_TRUE(p->GetParameter("TIMESTAMP", stamp));
    EXPECT_TRUE(p->GetParameter("COUNT_OF_READ", count));
    EXPECT_TRUE(p->GetParameter("HANDLE", handle));
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handle, nullptr);

    // DefineDirect wins over the address text; it registers without the mutex.
    ASSERT_TRUE(Def(p)->DefineDirect(0, 0x20, 1, 255, 255, Z4(), Z4(), Z4(), Z4(), LONG, LONG, 1, Z4()));
    Fake().calls.clear();
    EXPECT_TRUE(p->Connect(1, 0, nullptr, 0));
    ASSERT_EQ(Fake().Names(), (std::vector<std::string>{"RegisterDataPointDirect"}));
    EXPECT_FALSE(Fake().calls[0].locked);
    // The address 0x20 shows up as 32, and the 1 after it is the access passed to DefineDirect.
    EXPECT_EQ(Fake().calls[0].args, "TestDrv,S0,TestDev,M3,,0,32,1,32,32,1");
}

TEST_F(Layers, ConnectNeedsADefinitionAndTextsWithinTheirFields) {
    Tree();
    // Handle of a data point whose implementation was never defined.
    auto* p = new CTLayerDatapoint("Empty", dev_, nullptr);
    Fake().calls.clear();
    EXPECT_FALSE(p->Connect(1, 0, nullptr, 0));
    // Without a definition even the disconnect fails, where an unconnected network reports
    // success.
    EXPECT_FALSE(p->Connect(0, 0, nullptr, 0));
    EXPECT_TRUE(Fake().calls.empty());
    delete p;

    // Declared outside the loop because the points made below it look up their texts in this
    // parent when they connect.
    TextLayer parent;
    for (size_t len : {1023u, 1024u}) {
        parent.para = std::string(len, 'p');
        CTLayer* q = nullptr;
        ASSERT_TRUE(Factory().CreateDatapoint("Q", &parent, 0, 1, 3, 255, 255, Z4(), Z4(), Z4(), Z4(), LONG, LONG, 1,
                                              Z4(), q, nullptr));
        Fake().calls.clear();
        // The field holds 1024 characters with the closing zero: 1023 fit, while 1024 are refused
        // before any registration call is made.
        EXPECT_EQ(q->Connect(1, 0, nullptr, 0), len == 1023) << len;
        EXPECT_EQ(Fake().Count("RegisterDataPointDirect"), len == 1023 ? 1u : 0u);
        delete q;
    }
    // A device layer cannot take such a text at all.
    EXPECT_FALSE(dynamic_cast<GroupDefinition*>(dev_)->SetDefinition("TestDev", "M3", std::string(1024, 'p').c_str()));
}

TEST_F(Layers, PollTime) {
    Tree();
    CTLayer* p = DirectPoint();
    unsigned long ms = 0;
    EXPECT_FALSE(p->GetParameter(" polltime ", ms));
    EXPECT_FALSE(p->SetPollTime(100, 0));
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    Fake().calls.clear();
    // The layer passes the 100 on and then asks the library what it really uses. POLLTIME holds
    // that answer, 250, and not the number requested. Setting happens inside the mutex, asking
    // outside it.
    EXPECT_TRUE(p->SetPollTime(100, 0));
    EXPECT_TRUE(p->GetParameter(" polltime ", ms));
    EXPECT_EQ(ms, 250u);
    ASSERT_EQ(Fake().Names(), (std::vector<std::string>{"SetPollTime", "GetPollTime"}));
    EXPECT_TRUE(Fake().calls[0].locked);
    EXPECT_FALSE(Fake().calls[1].locked);
}

// ---- data point: values and parameters ----

TEST_F(Layers, Parameters) {
    Tree();
    // SIG_MAX holds the same 12.75f each time. The text follows the target and not the type: 12.75
    // becomes "12" for LONG, and for STRING the result is empty.
    struct Case {
        const char* what;
        uint32_t type, target;
        const char* text;
    } cases[] = {
        {"FLOAT", FLOAT, FLOAT, "12.750000"},
        {"STRING with target LONG", STRING, LONG, "12"},
        {"STRING with target STRING", STRING, STRING, ""},
    };
    for (const Case& c : cases) {
        CTLayer* p = DirectPoint(c.what, c.type, 1, c.target);
        // Filled beforehand so that an empty result proves the text was really written.
        std::string text = "unchanged";
        EXPECT_TRUE(p->GetParameter("SIG_MAX", text)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        delete p;
    }
    CTLayer* p = DirectPoint();
    std::string text;
    unsigned long n = 0;
    EXPECT_FALSE(p->GetParameter("DATATYPE", text));
    EXPECT_TRUE(p->GetParameter("DATATYPE", n));
    EXPECT_EQ(n, LONG);
    EXPECT_TRUE(p->GetParameter("DRIVER", text)); // from the network layer
    EXPECT_EQ(text, "TestDrv");
    // Setting a parameter needs the exact spelling, unlike reading one.
    EXPECT_FALSE(p->SetParameter("access", 1ul));
    // ACCESS keeps 16 bits, so 0x12345 is stored as 0x2345.
    EXPECT_TRUE(p->SetParameter("ACCESS", 0x12345ul));
    EXPECT_TRUE(p->GetParameter("ACCESS", n));
    EXPECT_EQ(n, 0x2345u);
    EXPECT_FALSE(p->SetParameter("DRIVER", "x"));
    // SIG_MIN takes the bytes whatever their type.
    EXPECT_TRUE(p->SetParameter("SIG_MIN", CTDB4((short)-2)));
    DATABUFFER4 raw;
    EXPECT_TRUE(p->GetParameter("SIG_MIN", raw));
    EXPECT_EQ(raw.ULong, 0x0000FFFEu);
    CTDB4 typed;
    EXPECT_TRUE(p->GetParameter("SIG_MIN", typed));
    EXPECT_EQ(typed.GetDatatype(), LONG);
    EXPECT_EQ(long(typed), 0xFFFE);
    S_DATE date;
    EXPECT_FALSE(p->GetParameter("SIG_MIN", date));
    // Not while connected.
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    // The refused call leaves the old access in place.
    EXPECT_FALSE(p->SetParameter("ACCESS", 1ul));
    EXPECT_TRUE(p->GetParameter("ACCESS", n));
    EXPECT_EQ(n, 0x2345u);
    // CreateCTDB4Vector follows DATATYPE and COUNT.
    CTDB4Vector* v = p->CreateCTDB4Vector();
    EXPECT_EQ(v->GetDatatype(), LONG);
    EXPECT_EQ(v->GetLength(), 1u);
    // The vector belongs to the caller.
    delete v;
}

TEST_F(Layers, GetNewValue) {
    Tree();
    CTLayer* p = DirectPoint();
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    DATABUFFER4 v;
    // reads holds the results of the successive reads and error the code that goes with a failing
    // one. Codes 24 and 26 mean try again until the timeout, 42 counts as a value although the
    // read returned 0, and another code such as 5 ends the call at once.
    struct Case {
        const char* what;
        uint32_t timeout;
        std::deque<int32_t> reads;
        uint16_t error;
        int result;
        size_t count;
    } cases[] = {
        {"T = 0 reads once", 0, {0}, 26, 0, 1},
        {"24 and 26 wait", 100, {0, 0, 1}, 26, 1, 3},
        {"another code stops", 100, {0, 0, 1}, 5, 0, 1},
        {"code 42 is a value", 100, {0}, 42, 1, 1},
        {"time out: one last read", 30, {0, 0, 0, 0, 0}, 24, 0, 4},
    };
    for (const Case& c : cases) {
        Fake().calls.clear();
        Fake().readResults = c.reads;
        Fake().readError = c.error;
        EXPECT_EQ(p->GetNewValue(&v, c.timeout), c.result) << c.what;
        // The count takes in the closing read after the time is up: in the last case 30 ms allow
        // four reads in all.
        EXPECT_EQ(Fake().Count("ReadDataPointTimestamp"), c.count) << c.what;
        for (const auto& call : Fake().calls) EXPECT_TRUE(call.locked) << c.what << " " << call.name;
    }
}

TEST_F(Layers, SetValueAndWait) {
    Tree();
    CTLayer* p = DirectPoint();
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    DATABUFFER4 v = F4(1.0f);
    EXPECT_FALSE(dev_->SetValueAndWait(&v, 1000, 0));
    // The states are what the write reports when polled. 3 and 1 keep the call waiting, 2 ends it
    // with success and 4 with failure; twelve times 1 outlasts the 100 ms and also fails.
    struct Case {
        std::deque<uint16_t> states;
        int result;
    } cases[] = {{{3, 1, 2}, 1}, {{4}, 0}, {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0}};
    for (const Case& c : cases) {
        Fake().calls.clear();
        Fake().writeStates = c.states;
        EXPECT_EQ(p->SetValueAndWait(&v, 100, 0), c.result);
        // However often the state is polled, the value itself is sent once.
        EXPECT_EQ(Fake().Count("WriteDataPoint"), 1u);
        for (const auto& call : Fake().calls) EXPECT_TRUE(call.locked) << call.name;
    }
    // Not connected: no write.
    ASSERT_TRUE(p->Connect(0, 0, nullptr, 0));
    Fake().calls.clear();
    EXPECT_FALSE(p->SetValueAndWait(&v, 100, 0));
    EXPECT_EQ(Fake().Count("WriteDataPoint"), 0u);
}

TEST_F(Layers, ReadForms) {
    Tree();
    CTLayer* p = DirectPoint("Ten", LONG, 10, LONG);
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    // Ten LONG values take 40 bytes. Each byte holds its position plus one, so a wrong offset
    // shows in the value.
    Fake().readBytes.resize(40);
    for (size_t i = 0; i < 40; ++i) Fake().readBytes[i] = uint8_t(i + 1);
    uint8_t raw[40] = {};
    Fake().calls.clear();
    // A buffer one byte short is refused before the client library is asked.
    EXPECT_FALSE(p->ReadValue(raw, 39));
    EXPECT_TRUE(Fake().calls.empty());
    EXPECT_TRUE(p->ReadValue(raw, 40));
    EXPECT_EQ(raw[39], 40);
    // A vector keeps its own definition and takes its own size.
    CTDB4Vector shorts;
    shorts.DefineObject(SHORT, 3);
    EXPECT_TRUE(p->ReadValue(shorts));
    EXPECT_EQ(shorts.GetDatatype(), SHORT);
    // The third short lies in bytes 4 and 5, which hold 5 and 6; with the low byte first that is
    // 0x0605.
    EXPECT_EQ(short(shorts.GetAt(2)), 0x0605);
    // An undefined vector takes the layer's type and count.
    CTDB4Vector fresh;
    EXPECT_TRUE(p->ReadValue(fresh));
    EXPECT_EQ(fresh.GetLength(), 10u);
    // The tenth value lies in bytes 36 to 39, which hold 0x25 to 0x28.
    EXPECT_EQ(long(fresh.GetAt(9)), 0x28272625);
    // Code 42: every form delivers the value.
    Fake().readError = 42;
    // The read itself now reports failure, so the code alone decides: 42 still delivers the value,
    // while 26 below does not.
    Fake().readResultDefault = 0;
    DATABUFFER4 four;
    std::string text;
    EXPECT_TRUE(p->ReadValue(&four));
    EXPECT_EQ(four.ULong, 0x04030201u);
    EXPECT_TRUE(p->ReadValue(raw, 40));
    EXPECT_TRUE(p->ReadValue(fresh));
    EXPECT_TRUE(p->ReadValue(text));
    Fake().readError = 26;
    EXPECT_FALSE(p->ReadValue(&four));
}

// A recursive write repeats the caller's value on every child in the form it was given.
TEST_F(Layers, RecursiveWritesHandChildrenTheWholeValue) {
    Tree();
    CTLayer* parent = nullptr;
    CTLayer* child = nullptr;
    // Passing a name list is what lets this data point hold children; the points made by
    // DirectPoint get none.
    ASSERT_TRUE(Factory().CreateDatapoint("Parent", dev_, 0, 0x10, 3, 255, 255, Z4(), Z4(), Z4(), Z4(), LONG, LONG, 10,
                                          Z4(), parent, NewNameList()));
    ASSERT_TRUE(Factory().CreateDatapoint("Child", parent, 0, 0x20, 3, 255, 255, Z4(), Z4(), Z4(), Z4(), LONG, LONG, 10,
                                          Z4(), child, nullptr));
    ASSERT_EQ(parent->GetChildCount(), 1);
    ASSERT_TRUE(parent->Connect(1, 0, nullptr, 0));
    ASSERT_TRUE(child->Connect(1, 0, nullptr, 0));
    // Makes the fake take 40 bytes of each write, the size of the ten values, so bytes lost on the
    // way to the child would show.
    Fake().writeSize = 40;

    CTDB4Vector ten;
    ten.DefineObject(LONG, 10);
    // Element i repeats the byte i + 1 four times, from 0x01010101 up to 0x0A0A0A0A, so each
    // element can be told apart.
    for (uint32_t i = 0; i < 10; ++i) ten.SetAt(i, CTDB4(long(0x01010101 * (i + 1))));
    const auto* bytes = static_cast<const uint8_t*>(ten.GetBasePointer());
    const std::vector<uint8_t> whole(bytes, bytes + 40);
    Fake().calls.clear();
    ASSERT_TRUE(parent->WriteValue(ten, 1));
    EXPECT_EQ(Fake().Count("WriteDataPoint"), 2u);
    EXPECT_EQ(Fake().lastWrite, whole); // the child's write comes last

    // The four-byte form stays four bytes for the child.
    DATABUFFER4 four;
    four.ULong = 0x0A0B0C0D;
    ASSERT_TRUE(parent->WriteValue(&four, 1));
    // The low byte comes first, so 0x0A0B0C0D begins with 0x0D. The 36 bytes after the first four
    // must be zero and not left over from the vector written before.
    EXPECT_EQ(Fake().lastWrite[0], 0x0D);
    EXPECT_EQ(std::count(Fake().lastWrite.begin() + 4, Fake().lastWrite.end(), 0), 36);
}

// A shorter text leaves nothing of the longer one before it.
TEST_F(Layers, AShorterTextIsSentPaddedWithZeros) {
    Tree();
    CTLayer* p = DirectPoint("Name", STRING, 12, STRING);
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    Fake().writeSize = 12;
    // Twelve characters fill the point completely, so remains of this text would show up behind
    // "a.h" in the next write.
    ASSERT_TRUE(p->WriteValue(std::string("Programm.hex"), 0));
    ASSERT_TRUE(p->WriteValue(std::string("a.h"), 0));
    EXPECT_EQ(Fake().lastWrite, (std::vector<uint8_t>{'a', '.', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The server's point can be larger than the layer thinks: nothing is read or written past a buffer.
TEST_F(Layers, BuffersOfTheClientLibrary) {
    Tree();
    CTLayer* p = DirectPoint("Small", BIT, 1, STRING);
    ASSERT_TRUE(p->Connect(1, 0, nullptr, 0));
    // The layer was defined with one BIT, but the fake now delivers 2000 bytes.
    Fake().readBytes.assign(2000, 'x');
    DATABUFFER4 four;
    uint8_t one[1];
    std::string text;
    CTDB4Vector vec;
    EXPECT_TRUE(p->ReadValue(&four));
    EXPECT_TRUE(p->ReadValue(one, 1));
    EXPECT_TRUE(p->ReadValue(text));
    EXPECT_TRUE(p->ReadValue(vec));
    CTDB4Vector big;
    big.DefineObject(STRING, 30000);
    EXPECT_TRUE(p->ReadValue(big));
    // The vector is far larger than the 2000 bytes delivered, so its last byte must be zero and
    // not stray memory.
    EXPECT_EQ(static_cast<const uint8_t*>(big.GetBasePointer())[29999], 0);

    // A 3-byte vector is sent from a zeroed buffer of the largest size.
    Fake().writeSize = 2000;
    CTDB4Vector three;
    three.DefineObject(STRING, 3);
    three = "abc";
    ASSERT_TRUE(p->WriteValue(three, 0));
    EXPECT_EQ(std::string(Fake().lastWrite.begin(), Fake().lastWrite.begin() + 3), "abc");
    // Of the 2000 bytes taken, three are the text and the other 1997 must be zero.
    EXPECT_EQ(std::count(Fake().lastWrite.begin() + 3, Fake().lastWrite.end(), 0), 1997);
    ASSERT_TRUE(p->WriteValue(std::string("hi"), 0));
    // Four bytes read from the point earlier are sent back; behind them 2000 - 4 = 1996 zeros are
    // expected.
    ASSERT_TRUE(p->WriteValue(&four, 0));
    EXPECT_EQ(std::count(Fake().lastWrite.begin() + 4, Fake().lastWrite.end(), 0), 1996);
}

} // namespace
