// The attribute-file request (address mode 18, address 0) through the
// transmit call, against devsim's terminal whose runtime tables are laid out
// from an attribute file.
#include <fstream>
#include <iterator>

#include "fixture.h"

namespace ethtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kFixtures = fs::path(TANDRIX_FIXTURES_DIR) / "att";

Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AttRoad : public UdpRoad {
protected:
    void AddModules(devsim::EtherEngine& engine) override {
        // N3: a terminal with userware at 0x40000; N4: one in service mode.
        engine.AddModule(Ip("127.0.0.2"), {3, {}});
        engine.AddModule(Ip("127.0.0.3"), {4, {"", "", "", "", "", "", "", "UWB00000000"}});
    }
    void SetUp() override {
        UdpRoad::SetUp();
        const char* key = "SOFTWARE\\Tandrix\\ScrivoraII";
        auto& s = tdx::SettingsStore::Instance();
        // These three values form the path the driver looks up: ProjectPath, CurrentDevice, the
        // folder Scrivora, then the ScrivoraProject name with .ATT, here
        // Projekte/Anlage1/Scrivora/Kessel.ATT. folder_ and Project() spell that path out by hand,
        // so a changed value has to be changed there too.
        s.Write(tdx::Hive::CurrentUser, key,
                tdx::RegValue::String("ProjectPath", (settings_.Dir() / "Projekte").string()));
        s.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("CurrentDevice", "Anlage1"));
        s.Write(tdx::Hive::CurrentUser, key, tdx::RegValue::String("ScrivoraProject", "Kessel"));
        folder_ = settings_.Dir() / "Projekte/Anlage1/Scrivora";
        fs::create_directories(folder_);
    }
    // copy_file without options throws when the target exists, so a test that lays down a second
    // project file has to remove the first.
    void Project(const char* fixture) { fs::copy_file(kFixtures / fixture, folder_ / "Kessel.ATT"); }
    void Runtime(const char* fixture) {
        udp_->WithEngine([&](devsim::EtherEngine& e) {
            EXPECT_TRUE(e.Core().LoadRuntime(3, FileBytes(kFixtures / fixture), "0300"));
        });
    }
    // The engine's counter keeps running, so a caller compares two readings.
    uint64_t Batches() {
        uint64_t n = 0;
        udp_->WithEngine([&](devsim::EtherEngine& e) { n = e.Stats().batches; });
        return n;
    }
    // One request for the module's attribute file into `destination_`: the check's result.
    BYTE Fetch(S_DEVICE* node) {
        Point p(node, ADRESSMODE_SCRIVORA_DIRECT, 0, DATATYPE_UCHAR, 1, 256);
        const std::string path = destination_.string();
        // The destination path goes in through the read buffer, and the extra byte carries its
        // terminating zero; path and zero have to fit the buffer, since memcpy checks nothing.
        memcpy(p.read.data(), path.c_str(), path.size() + 1);
        p.AskRead();
        std::vector<S_DATAPOINT*> list{&p.dp};
        EXPECT_TRUE(Transmit(kSlot, list.data(), 1));
        EXPECT_EQ(p.dp.Receive, 0);
        return eth::Context(0).AttributeCheck;
    }
    fs::path folder_;
    fs::path destination_ = settings_.Dir() / "fetched.att";
};

TEST_F(AttRoad, EqualChecksumsCopyTheProjectFileAndReadNoTable) {
    Project("LE4.ATT");
    Runtime("LE4.ATT");
    ASSERT_TRUE(Restart(&n3_));
    // Read after the restart, so that traffic from opening the slot does not count towards the two
    // batches expected below.
    const uint64_t before = Batches();
    EXPECT_EQ(Fetch(&n3_), 1);
    EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / "LE4.ATT"));
    EXPECT_EQ(Batches() - before, 2u) << "the kernel version and the stored checksums, no table";
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(AttRoad, DifferentChecksumsRebuildTheModulesFileByteForByte) {
    struct Case {
        const char* project;
        const char* runtime;
        bool projectReplaced;
    } cases[] = {
        {"LE2.ATT", "LE4.ATT", true},     // entries of 10 and 18 bytes
        {"LE4.ATT", "LE2.ATT", true},     // addressing mode 2: entries of 8 and 16 bytes
        {"LE4.ATT", "VARU32.ATT", false}, // the module's variable file stays at the path only
    };
    // One restart serves the three rounds although the runtime changes between them, so a request
    // has to compare against the module's current checksums.
    ASSERT_TRUE(Restart(&n3_));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.project) + " / " + c.runtime);
        fs::remove(folder_ / "Kessel.ATT");
        Project(c.project);
        Runtime(c.runtime);
        // Without this, the file fetched in the round before would still be there and could hide
        // that nothing was written.
        fs::remove(destination_);
        EXPECT_EQ(Fetch(&n3_), 0); // a rebuilt file is no stored one
        EXPECT_EQ(FileBytes(destination_), FileBytes(kFixtures / c.runtime));
        // In the third round the destination holds VARU32.ATT while Kessel.ATT keeps LE4.ATT; in
        // the first two, both end up with the runtime's bytes.
        EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"),
                  FileBytes(kFixtures / (c.projectReplaced ? c.runtime : c.project)));
        EXPECT_FALSE(fs::exists(folder_ / "Kessel.DLI"));
    }
    EXPECT_TRUE(boxes_.Boxes().empty()) << Boxes();
}

TEST_F(AttRoad, AModuleInServiceModeDeliversNothing) {
    Project("LE4.ATT");
    // An old file is put at the destination so that its removal shows; the temporary stream closes
    // at the end of the statement, before the request runs.
    std::ofstream(destination_) << "old";
    EXPECT_EQ(Fetch(&n4_), 0);
    EXPECT_TRUE(Shown("Das Gerät befindet sich im Sevice-Modus. Wechseln Sie bitte zuerst in den Run-Modus."));
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_EQ(FileBytes(folder_ / "Kessel.ATT"), FileBytes(kFixtures / "LE4.ATT"));
}

} // namespace
} // namespace ethtest
