// The stored login and the FTP download to a terminal: the driver in this
// process against devsim's module at 127.0.0.2 (password probe) and the FTP
// test server at 127.0.0.2; the password dialog on an offscreen
// QApplication, driven with real key and mouse events.
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <driverx/drvlog.h>
#include <driverx/progress.h>
#include <platform/paths.h>

#include "download.h"
#include "fixture.h"
#include "ftp_fixture.h"
#include "login.h"
#include "ethernet/login_dialog.h"

namespace fs = std::filesystem;
using drvx::files::HexImage;

namespace ethtest {
namespace {

constexpr const char* kSupervisorPassword = "Sup3r!";
constexpr const char* kUserPassword = "us3r#pw";

QApplication* App() {
    static int argc = 1;
    static char name[] = "ethernet_ftp_tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    return new QApplication(argc, argv);
}

std::vector<uint8_t> Md5(std::string_view text) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_md5(), nullptr);
    out.resize(n);
    return out;
}

// RC4 of our own: the stored bytes are checked against it, not against the driver's cipher.
std::vector<uint8_t> Rc4(const std::vector<uint8_t>& key, std::vector<uint8_t> data) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[size_t(i) % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < data.size(); ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
    return data;
}

fs::path Screenshots() { return fs::path(TANDRIX_TEST_BIN_DIR) / ".." / "screenshots" / "ethernet"; }

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::optional<tdx::RegValue> LoginValue() {
    return tdx::SettingsStore::Instance().Read(tdx::Hive::CurrentUser, "Software\\Tandrix", "UserData");
}

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The first line of the user's key file.
std::string KeyFilePhrase() {
    const std::string text = Text(eth::UserKeyFile());
    return text.substr(0, text.find('\n'));
}

mode_t HiveMode() {
    struct stat st {};
    stat(tdx::SettingsStore::Instance().File(tdx::Hive::CurrentUser).c_str(), &st);
    return st.st_mode & 07777;
}

// ---- stored login

class StoredLogin : public ::testing::Test {
protected:
    Settings settings_{TestPort()};
};

TEST_F(StoredLogin, IsRc4UnderTheMd5OfThePassPhraseAndLoadsIntoBlanks) {
    chmod(tdx::SettingsStore::Instance().File(tdx::Hive::CurrentUser).c_str(), 0644);
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "k9!"));
    auto value = LoginValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, tdx::REG_BINARY);
    EXPECT_EQ(value->data, Rc4(Md5(KeyFilePhrase()), Bytes("k9!")));
    EXPECT_EQ(HiveMode(), 0600u);

    char field[20];
    memset(field, ' ', sizeof field);
    ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_EQ(std::string(field, sizeof field), "k9!" + std::string(17, ' '));
    // The cipher came from the driver's own context: the process's stays without the legacy provider.
    EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
}

TEST_F(StoredLogin, WithoutAValueNothingLoads) {
    char field[20];
    EXPECT_FALSE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
}

TEST_F(StoredLogin, ThePassPhraseIsASettingAndAnotherOneLoadsOtherBytes) {
    auto& s = tdx::SettingsStore::Instance();
    s.Write(tdx::Hive::LocalMachine, eth::kSettingsKey, tdx::RegValue::String("LoginPassPhrase", "machine#1"));
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "abcdef"));
    EXPECT_EQ(LoginValue()->data, Rc4(Md5("machine#1"), Bytes("abcdef")));

    s.Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::String("LoginPassPhrase", "user#2"));
    char field[6];
    ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_EQ(Bytes(std::string_view(field, 6)), Rc4(Md5("user#2"), Rc4(Md5("machine#1"), Bytes("abcdef"))));
    EXPECT_NE(std::string(field, 6), "abcdef");
}

// Each user makes a random pass phrase of their own at the first need, in a
// key file beside their settings that only they read.
TEST_F(StoredLogin, EachUserHasARandomPassPhraseOfTheirOwn) {
    const fs::path key = settings_.Dir() / "ethernet.key";
    ASSERT_EQ(eth::UserKeyFile(), key);
    ASSERT_FALSE(fs::exists(key));
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "abc"));
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string first = KeyFilePhrase();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(LoginValue()->data, Rc4(Md5(first), Bytes("abc")));
    EXPECT_EQ(eth::LoginPassPhrase(), first) << "made once, then read";
    EXPECT_FALSE(fs::exists(settings_.Dir() / "DRIVER" / "ethernet.key")) << "nothing in the installation";

    // Another user (other settings) of the same installation has another phrase.
    const fs::path other = settings_.Dir() / "other";
    fs::create_directories(other);
    setenv("TANDRIX_REGISTRY_DIR", other.c_str(), 1);
    tdx::SettingsStore::ResetInstance();
    const auto second = eth::LoginPassPhrase();
    setenv("TANDRIX_REGISTRY_DIR", settings_.Dir().c_str(), 1);
    tdx::SettingsStore::ResetInstance();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
    EXPECT_EQ(Text(other / "ethernet.key"), *second + "\n");
    EXPECT_EQ(KeyFilePhrase(), first);
}

// Two users of one installation, each with a login: neither spoils the
// other's, though neither may read the other's files. When the test runs as
// root the second user is another user id; else the first user's key files
// are made unreadable while the second stores.
TEST_F(StoredLogin, TwoUsersOfOneInstallationEachReadTheirOwnLogin) {
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "alpha"));
    const fs::path install = settings_.Dir();
    const fs::path secondRoot = install / "second-user";
    fs::create_directories(secondRoot);
    const bool root = ::geteuid() == 0;
    std::vector<fs::path> firstKeys;
    for (const fs::path& f : {install / "ethernet.key", install / "DRIVER" / "ethernet.key"})
        if (fs::exists(f)) firstKeys.push_back(f);
    ASSERT_FALSE(firstKeys.empty());
    if (root) {
        // The second user passes through the installation and may write into its DRIVER folder.
        chmod(install.c_str(), 0755);
        chmod((install / "DRIVER").c_str(), 0777);
        ASSERT_EQ(chown(secondRoot.c_str(), 65534, 65534), 0);
    } else {
        for (const fs::path& f : firstKeys) chmod(f.c_str(), 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        setenv("TANDRIX_REGISTRY_DIR", secondRoot.c_str(), 1);
        setenv("TANDRIX_RUNTIME_DIR", (secondRoot / "run").c_str(), 1); // a runtime folder of their own
        tdx::SettingsStore::ResetInstance();
        auto& s = tdx::SettingsStore::Instance();
        if (!s.Write(tdx::Hive::CurrentUser, "Software\\tandrix", tdx::RegValue::String("Path", install.string())))
            _exit(11);
        if (!eth::Login_Store("Software\\Tandrix", "UserData", "beta")) _exit(12);
        char field[4];
        if (!eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field)) _exit(13);
        _exit(std::string(field, 4) == "beta" ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const fs::path& f : firstKeys) chmod(f.c_str(), 0600);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second user stores and reads theirs";
    char field[5];
    ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_EQ(std::string(field, 5), "alpha") << "the first user still reads theirs";
}

// Logins of earlier versions are still read: under the old default (no
// marker) and under the installation's key file (marker 1). Each is stored
// again under the user's own phrase; the installation's file stays as it was.
TEST_F(StoredLogin, LoginsUnderEarlierPhrasesAreReadAndStoredAgainUnderTheUsersOwn) {
    auto& s = tdx::SettingsStore::Instance();
    const fs::path installationKey = settings_.Dir() / "DRIVER" / "ethernet.key";
    std::ofstream(installationKey) << "inst#phrase\n";
    chmod(installationKey.c_str(), 0600);
    struct Case {
        const char* name;
        const char* phrase;
        std::optional<uint32_t> marker;
    } cases[] = {{"the old default", "Qt4#pe7!", std::nullopt}, {"the installation's key file", "inst#phrase", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tdx::RegValue> values{tdx::RegValue::Binary("UserData", Rc4(Md5(c.phrase), Bytes("geheim")))};
        if (c.marker) values.push_back(tdx::RegValue::Dword("UserDataKey", *c.marker));
        s.DeleteValue(tdx::Hive::CurrentUser, "Software\\Tandrix", "UserDataKey");
        ASSERT_TRUE(s.WriteValues(tdx::Hive::CurrentUser, "Software\\Tandrix", values));
        for (int read = 0; read < 2; ++read) {
            char field[20];
            memset(field, ' ', sizeof field);
            ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field)) << read;
            EXPECT_EQ(std::string(field, 6), "geheim") << read;
            const std::string own = KeyFilePhrase();
            ASSERT_FALSE(own.empty());
            EXPECT_EQ(LoginValue()->data, Rc4(Md5(own), Bytes("geheim")));
            const auto marker = s.Read(tdx::Hive::CurrentUser, "Software\\Tandrix", "UserDataKey");
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->data, (std::vector<uint8_t>{2, 0, 0, 0}));
        }
    }
    EXPECT_EQ(Text(installationKey), "inst#phrase\n");
}

// The user's key file is never reached through a link, never taken from
// another user or when others may read it, and never replaced: no login is
// kept or read then. A temporary that a killed writer left beside it goes.
TEST_F(StoredLogin, KeyFilesThroughLinksOrOpenToOthersAreRefusedAndNeverReplaced) {
    const fs::path key = eth::UserKeyFile(), outside = settings_.Dir() / "outside.key";
    auto plantFile = [&](const fs::path& at, mode_t mode) {
        std::ofstream(at) << "planted#1\n";
        chmod(at.c_str(), mode);
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool asRoot = false;
    } cases[] = {
        {"a link to a phrase of ours",
         [&] {
             plantFile(outside, 0600);
             fs::create_symlink(outside, key);
         }},
        {"a dangling link", [&] { fs::create_symlink(outside, key); }},
        {"a file others may read", [&] { plantFile(key, 0644); }},
        {"another user's file",
         [&] {
             plantFile(key, 0600);
             ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
         },
         true},
    };
    // The person is told, not only the driver's log.
    tdx::MessageBoxRecorder boxes;
    auto told = [&] {
        EXPECT_TRUE(WaitFor([&] { return !boxes.Boxes().empty() && !drvx::MessageShowing(); }));
        const auto shown = boxes.Boxes();
        boxes.Clear();
        return shown.size() == 1 ? shown[0].text : "(" + std::to_string(shown.size()) + " boxes)";
    };
    for (const Case& c : cases) {
        if (c.asRoot && geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        fs::remove(key);
        fs::remove(outside);
        c.plant();
        const bool link = fs::is_symlink(key);
        EXPECT_FALSE(eth::Login_Store("Software\\Tandrix", "UserData", "abc"));
        const std::string text = told();
        EXPECT_EQ(
            text.rfind("Die Schlüsseldatei der gespeicherten FTP-Anmeldung wird nicht benutzt:\n" + key.string() + ": ",
                       0),
            0u)
            << text;
        EXPECT_FALSE(LoginValue());
        EXPECT_EQ(fs::is_symlink(key), link) << "never replaced";
        const fs::path planted = link ? outside : key;
        EXPECT_EQ(fs::exists(planted) ? Text(planted) : "gone", fs::exists(planted) ? "planted#1\n" : "gone");
        if (std::string(c.name) == "a dangling link") {
            EXPECT_FALSE(fs::exists(outside)) << "nothing made there";
        }
    }
    fs::remove(key);
    fs::remove(outside);

    // A login marked as under the user's key file does not load through a link either.
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "abc"));
    const std::string phrase = KeyFilePhrase();
    fs::rename(key, outside);
    fs::create_symlink(outside, key);
    char field[3];
    EXPECT_FALSE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_NE(told().find(key.string() + ": a link, not a file"), std::string::npos);
    fs::remove(key);
    fs::rename(outside, key);

    // A writer killed between writing the temporary and putting it in place.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string stale = "ethernet.key.tmp." + std::to_string(dead) + ".0";
    for (const fs::path& dir : {settings_.Dir(), settings_.Dir() / "DRIVER"}) std::ofstream(dir / stale) << "half#";
    ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_EQ(std::string(field, 3), "abc");
    EXPECT_FALSE(fs::exists(settings_.Dir() / stale));
    EXPECT_FALSE(fs::exists(settings_.Dir() / "DRIVER" / stale))
        << "beside the installation's key file of earlier versions";
    EXPECT_EQ(KeyFilePhrase(), phrase);
    EXPECT_TRUE(boxes.Boxes().empty()) << "a usable key file says nothing";
}

// The hive that holds the login is its owner's: a store narrows it, a load
// from a hive others may read says so.
TEST_F(StoredLogin, ALoadFromAHiveOthersMayReadWarns) {
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", "abc"));
    const fs::path hive = tdx::SettingsStore::Instance().File(tdx::Hive::CurrentUser);
    chmod(hive.c_str(), 0640);
    char field[3];
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(hive.string() + " holds a secret and others may read it (mode 0640)"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("abc"), std::string::npos);
}

TEST_F(StoredLogin, AHiveThatCannotBeMadePrivateRefusesTheStore) {
    const fs::path hive = tdx::SettingsStore::Instance().File(tdx::Hive::CurrentUser);
    fs::remove(hive);
    fs::create_symlink(settings_.Dir() / "elsewhere.reg", hive);
    EXPECT_FALSE(eth::Login_Store("Software\\Tandrix", "UserData", "abc"));
    EXPECT_FALSE(fs::exists(settings_.Dir() / "elsewhere.reg"));
}

// ---- FTP download

// A dialog the download opens, seen through Qt.
struct LoginView {
    QWidget* w;
    QWidget* Item(int id) const { return w->findChild<QWidget*>(QString("id%1").arg(id)); }
    QString Label() const { return qobject_cast<QLabel*>(Item(eth::IDC_LOGIN_LABEL))->text(); }
    QLineEdit* Edit() const { return qobject_cast<QLineEdit*>(Item(eth::IDC_LOGIN_PASSWORD)); }
    void Type(const QString& text) const {
        QTest::keyClicks(Edit(), text);
        QWidget* ok = Item(1);
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    }
};

class FtpRoad : public UdpRoad {
protected:
    void SetUp() override {
        App();
        UdpRoad::SetUp();
        server_ = std::make_unique<FtpServer>(settings_.Dir(), "127.0.0.2", kSupervisorPassword, kUserPassword);
        ASSERT_NE(server_->Port(), 0);
        UseServer(*server_);
        ASSERT_TRUE(Restart(&n3_));
        Point p(&n3_, ADRESSMODE_C_VARIABLE, 0, DATATYPE_UCHAR);
        ASSERT_TRUE(eth::Ethernet_LoadModulInfo(Ctx(), &p.dp));
        ASSERT_EQ(Ctx().ModuleAddress, Ip("127.0.0.2"));
        ASSERT_TRUE(eth::Download_AllocImage(Ctx()));
        Progress_Start(0, nullptr, nullptr, "Download", "", nullptr);
        project_ = settings_.Dir() / "project";
        fs::create_directories(project_);
        eth::InstallLoginDialog();
    }
    void TearDown() override {
        drvx::progress::SetObserver(nullptr, nullptr);
        eth::SetLoginAsker(nullptr);
        Progress_SetPos(0, 100, "");
        eth::Download_FreeImage(Ctx());
        server_.reset();
        UdpRoad::TearDown();
    }
    void UseServer(const FtpServer& server) {
        tdx::SettingsStore::Instance().Write(tdx::Hive::CurrentUser, eth::kSettingsKey,
                                             tdx::RegValue::Dword("FtpPort", server.Port()));
    }
    eth::S_ETHERSLOT& Ctx() { return eth::Context(0); }
    HexImage& Image() { return *eth::SlotImage(0).image; }
    void Fill(uint32_t address, uint32_t count, uint8_t seed) {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
        Image().Put(address, bytes.data(), count);
    }
    std::string ProgramFile() const { return (project_ / "program.hex").string(); }

    // Runs the download on a thread of its own while this thread serves the
    // GUI; `onDialog` gets every password dialog that opens.
    BOOL Download(int kind, const std::function<void(LoginView)>& onDialog = {}) {
        std::atomic<bool> done{false};
        BOOL result = 0;
        const std::string path = ProgramFile();
        std::thread worker([&] {
            result = eth::Ftp_Download(Ctx(), kind, path.c_str());
            done = true;
        });
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w->property("seen").toBool()) return;
            w->setProperty("seen", true);
            ++dialogs_;
            if (onDialog) onDialog(LoginView{w});
            else QTest::mouseClick(LoginView{w}.Item(2), Qt::LeftButton);
        });
        timer.start();
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
        return result;
    }
    // A firmware download with the supervisor's password whose Cancel is
    // pressed while piece `cancelIn` goes (counted from 1); false for a
    // download that ended otherwise than cancelled, `pieces` the pieces seen.
    bool FirmwareCancelledInPiece(int cancelIn, int* pieces) {
        eth::SetLoginAsker([](bool, std::string& pw) {
            pw = kSupervisorPassword;
            return 1;
        });
        struct Seen {
            int cancelIn;
            int pieces = 0;
        } seen{cancelIn};
        drvx::progress::SetObserver(
            [](void* context, int, const drvx::progress::Snapshot& state, int) {
                if (state.text.rfind("Adr:", 0) != 0) return false;
                auto* s = static_cast<Seen*>(context);
                return ++s->pieces == s->cancelIn;
            },
            &seen);
        const BOOL result = Download(eth::kFtpFirmware);
        *pieces = seen.pieces;
        return !result;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const auto& b : boxes_.Boxes()) out.push_back(b.text);
        return out;
    }

    std::unique_ptr<FtpServer> server_;
    fs::path project_;
    int dialogs_ = 0;
};

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24);
}

TEST_F(FtpRoad, FirmwareGetsItsSumLengthAndHostAfterTheSupervisorLogin) {
    Fill(0, 0x20000, 1);
    Fill(0x20000, 0x1234, 2);
    const char keys[] = "Checksum\0\0\0\0\0\0\0\0Length\0\0\0\0\0\0\0\0\0\0Host";
    Image().Put(0x1030, reinterpret_cast<const uint8_t*>(keys), sizeof keys);
    // A name longer than its field, whatever this machine's own is.
    snprintf(Ctx().HostName, sizeof Ctx().HostName, "%s", "a-host-name-of-forty-characters-long-xyz");
    std::vector<QString> labels;
    ASSERT_TRUE(Download(eth::kFtpFirmware, [&](LoginView v) {
        labels.push_back(v.Label());
        EXPECT_EQ(v.Edit()->echoMode(), QLineEdit::Password);
        v.Type(kSupervisorPassword);
    }));
    EXPECT_EQ(labels, std::vector<QString>{"Supervisor Passwort:"});
    EXPECT_EQ(server_->Events(), (std::vector<std::string>{"Stop.bin 0", "Firmware.bin 135732"}));

    const std::vector<uint8_t> file = server_->File("Firmware.bin");
    ASSERT_EQ(file.size(), 0x21234u);
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); ++i)
        if (!(i >= 0x1000 && i < 0x1060) && !(i >= 0x1FD10 && i < 0x1FD18)) sum += file[i];
    EXPECT_EQ(Le32(file, 0x1038), sum);
    EXPECT_EQ(Le32(file, 0x1048), 0x21234u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 0x1055), 11), std::string("a-host-nam\0", 11));
    EXPECT_EQ(file[0x1047], 0);

    // The local copy beside the program file, and nothing half-written.
    std::ifstream copy(project_ / "Firmware.bin", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(copy), {}), file);
    EXPECT_EQ(std::distance(fs::directory_iterator(project_), fs::directory_iterator()), 1);
    EXPECT_FALSE(LoginValue()) << "the supervisor's password is never stored";
}

TEST_F(FtpRoad, AFirmwareImageWithoutTheKeyWordsIsSentUnchanged) {
    Fill(0, 0x18000, 9);
    std::vector<uint8_t> image(Image().Block(0), Image().Block(0) + 0x18000);
    eth::SetLoginAsker([](bool, std::string& pw) {
        pw = kSupervisorPassword;
        return 1;
    });
    ASSERT_TRUE(Download(eth::kFtpFirmware));
    EXPECT_EQ(server_->File("Firmware.bin"), image);
}

TEST_F(FtpRoad, AnIecProgramGoesAsCodeAndDataThenStartWithTheStoredLogin) {
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", kUserPassword));
    Fill(0, 0x30000, 3);
    Fill(0x30000, 0x10100, 4);
    eth::SlotImage(0).ftpCode = 0;
    eth::SlotImage(0).ftpData = 3;
    ASSERT_TRUE(Download(eth::kFtpIec));
    EXPECT_EQ(dialogs_, 0);
    EXPECT_EQ(server_->Events(),
              (std::vector<std::string>{"Stop.bin 0", "iec_code.bin 196608", "iec_data.bin 65792", "Start.bin 0"}));
    EXPECT_EQ(server_->File("iec_data.bin"), std::vector<uint8_t>(Image().Block(3), Image().Block(3) + 0x10100));
}

TEST_F(FtpRoad, AProbeAreaHoldingAStarLogsInWithItWithoutDialogOrStore) {
    FtpServer open(settings_.Dir() / "open", "127.0.0.2", "*", "*");
    ASSERT_NE(open.Port(), 0);
    UseServer(open);
    const uint8_t star[] = {'*', 0};
    udp_->WithEngine([&](devsim::EtherEngine& e) { e.Core().WriteMemory(3, 0x80000 + 1636, star); });
    Fill(0x100000, 0x200, 5);
    eth::SlotImage(0).ftpResource = 16;
    ASSERT_TRUE(Download(eth::kFtpResource));
    EXPECT_EQ(dialogs_, 0);
    EXPECT_EQ(open.Events(), (std::vector<std::string>{"Stop.bin 0", "Resource.bin 512", "Start.bin 0"}));
    EXPECT_FALSE(LoginValue());
}

TEST_F(FtpRoad, AStoredLoginOfAnotherPassPhraseFailsAndTheDialogAsksAgain) {
    // A password whose bytes under the other phrase stay printable, so the
    // wrong login reaches the server: under two keys the password meets the
    // XOR of both key streams, so each character is chosen on its own.
    std::string stored, phrase;
    for (int n = 0; n < 1000 && stored.size() != 6; ++n) {
        phrase = "old#" + std::to_string(n);
        stored.clear();
        for (uint8_t d : Rc4(Md5("Qt4#pe7!"), Rc4(Md5(phrase), std::vector<uint8_t>(6, 0))))
            for (char c = 'a'; c <= 'z'; ++c)
                if (uint8_t(c ^ d) > 0x20 && uint8_t(c ^ d) < 0x7F) {
                    stored += c;
                    break;
                }
    }
    ASSERT_EQ(stored.size(), 6u);
    auto& s = tdx::SettingsStore::Instance();
    s.Write(tdx::Hive::CurrentUser, eth::kSettingsKey, tdx::RegValue::String("LoginPassPhrase", phrase));
    ASSERT_TRUE(eth::Login_Store("Software\\Tandrix", "UserData", stored.c_str()));
    s.DeleteValue(tdx::Hive::CurrentUser, eth::kSettingsKey, "LoginPassPhrase");

    Fill(0x100000, 0x100, 6);
    eth::SlotImage(0).ftpResource = 16;
    std::vector<QString> labels;
    ASSERT_TRUE(Download(eth::kFtpResource, [&](LoginView v) {
        labels.push_back(v.Label());
        fs::create_directories(Screenshots());
        v.w->grab().save(QString::fromStdString((Screenshots() / "login_dialog.png").string()));
        v.Type(kUserPassword);
    }));
    EXPECT_EQ(labels, std::vector<QString>{"Benutzer Passwort:"});
    EXPECT_TRUE(WaitFor([&] { return !BoxTexts().empty(); }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Passwort ist ungültig!"});
    EXPECT_TRUE(fs::exists(Screenshots() / "login_dialog.png"));
    // The typed password is the stored one now.
    char field[20];
    memset(field, ' ', sizeof field);
    ASSERT_TRUE(eth::Login_Load("Software\\Tandrix", "UserData", field, sizeof field));
    EXPECT_EQ(std::string(field, strlen(kUserPassword)), kUserPassword);
}

TEST_F(FtpRoad, CancelDuringAFirmwareTransferEndsAfterThePiece) {
    Fill(0, 0x30000, 7);
    int pieces = 0;
    EXPECT_TRUE(FirmwareCancelledInPiece(1, &pieces));
    EXPECT_EQ(pieces, 1);
    // The piece under way when Cancel came is the last one sent.
    const auto events = server_->Events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], "Stop.bin 0");
    EXPECT_LE(server_->File("Firmware.bin").size(), 2 * 4096u);
    EXPECT_EQ(std::distance(fs::directory_iterator(project_), fs::directory_iterator()), 0)
        << "no copy and no temporary file left";
}

// Cancel during the last piece: no piece follows to read it, the end of the file does.
TEST_F(FtpRoad, CancelDuringTheLastPieceEndsTheDownload) {
    Fill(0, 0x2000, 7); // two pieces
    int pieces = 0;
    EXPECT_TRUE(FirmwareCancelledInPiece(2, &pieces));
    EXPECT_EQ(pieces, 2);
    for (const std::string& e : server_->Events()) EXPECT_EQ(e.rfind("Start.bin", 0), std::string::npos) << e;
    EXPECT_EQ(std::distance(fs::directory_iterator(project_), fs::directory_iterator()), 0)
        << "no copy and no temporary file left";
}

// A failure before any file goes shows one text: the login's when no command
// after it went out, the stop's when "Stop.bin" (made on the login's
// connection) is refused; curl's words follow.
TEST_F(FtpRoad, AFailureBeforeTheTransferShowsWhoseItWas) {
    eth::SetLoginAsker([](bool, std::string& pw) {
        pw = kSupervisorPassword;
        return 1;
    });
    Fill(0, 0x100, 8);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* text;
    } cases[] = {
        {"Stop.bin refused", [&] { fs::create_directory(server_->Root() / "Stop.bin"); },
         "Modul konnte nicht angehalten werden!\nFtp Fehler:\n\n"},
        {"no server", [&] { server_.reset(); }, "Ftp Fehler:\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        c.arrange();
        EXPECT_FALSE(Download(eth::kFtpFirmware));
        EXPECT_TRUE(WaitFor([&] { return !BoxTexts().empty(); }));
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(BoxTexts()[0].rfind(c.text, 0), 0u) << BoxTexts()[0];
        EXPECT_GT(BoxTexts()[0].size(), strlen(c.text));
        if (server_) {
            EXPECT_TRUE(server_->Events().empty());
        }
    }
    EXPECT_EQ(dialogs_, 0);
}

TEST_F(FtpRoad, ACancelledDialogEndsTheDownload) {
    Fill(0x100000, 0x100, 6);
    eth::SlotImage(0).ftpResource = 16;
    EXPECT_FALSE(Download(eth::kFtpResource));
    EXPECT_EQ(dialogs_, 1);
    EXPECT_TRUE(server_->Events().empty());
    EXPECT_FALSE(drvx::MessageShowing());
    EXPECT_TRUE(BoxTexts().empty()) << "the person cancelled: nothing to tell";
}

// No password and no dialog to ask for one (a program without a display): the
// download ends and says what is missing and how a login comes to be stored.
TEST_F(FtpRoad, WithoutADialogToAskTheDownloadSaysWhatIsMissing) {
    eth::SetLoginAsker([](bool, std::string&) { return 0; });
    Fill(0x100000, 0x100, 6);
    eth::SlotImage(0).ftpResource = 16;
    struct Case {
        int kind;
        const char* says;
    } cases[] = {
        {eth::kFtpResource,
         "Für den FTP-Benutzer \"user\" ist kein Passwort gespeichert, und der Server tellmar hat "
         "keinen Bildschirm, um es abzufragen."},
        {eth::kFtpFirmware, "Für das Laden einer HEX-Datei über FTP fragt der Treiber das Supervisor-Passwort ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        boxes_.Clear();
        EXPECT_FALSE(Download(c.kind));
        EXPECT_TRUE(WaitFor([&] { return !BoxTexts().empty(); }));
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(BoxTexts()[0].rfind(c.says, 0), 0u) << BoxTexts()[0];
        EXPECT_TRUE(server_->Events().empty());
        EXPECT_TRUE(WaitFor([] { return !drvx::MessageShowing(); }));
    }
    EXPECT_NE(BoxTexts()[0].find("Starten Sie den Server mit Bildschirm"), std::string::npos);
    EXPECT_EQ(dialogs_, 0);
}

} // namespace
} // namespace ethtest
