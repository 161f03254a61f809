/*
 * Drives a module query or a userware download from a terminal by calling state machines in a
 * loop, with no event loop behind them. RunTerminal logs the client in, reads the range header and
 * ticks a PollingMachine until the module answers, the connection fails or the wait runs out. An
 * answer leads either to a printed module report or, with AutoDownload set, to RunDownload, which
 * ticks a TransferJob to its end. Both machines report through one TerminalUi, whose last write
 * state later helps to explain a failed transfer. The client must stay initialised until the
 * polling handles are cleared.
 */
#include "terminal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <driverx/files/history.h>
#include <platform/clock.h>
#include <platform/encoding.h>
#include <platform/msgbox.h>
#include <platform/paths.h>
#include <tellmar/client_block.h>

#include "download/app.h"
#include "download/machines.h"
#include "download/rules.h"
#include "download/terminal_lines.h"
#include "download/texts.h"

namespace dl {

namespace {

// Pause between two ticks in both loops, so it also sets how coarsely the answer timeout is
// noticed.
constexpr uint32_t kTickMs = 500;

// Forwards the engine's progress calls to TerminalLines, which is told whether stdout is a
// terminal.
class TerminalUi : public Ui {
public:
    explicit TerminalUi(bool english)
        : lines_(stdout, isatty(STDOUT_FILENO), english ? "write state" : "Schreibzustand") {}
    void WaitText(const std::string& text) override { lines_.WaitText(text); }
    void Progress(unsigned pos, unsigned range) override { lines_.Progress(pos, range); }
    void TransferPoll(uint32_t elapsedMs, uint16_t state) override { lines_.TransferPoll(elapsedMs, state); }
    void EndLine() { lines_.EndLine(); }
    uint16_t LastState() const { return lines_.LastState(); }

private:
    TerminalLines lines_;
};

// Gives the name of the effective user, or an empty string when the user database has no entry for
// that id.
std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
    return {};
}

// The labels of the module information in the program's language.
struct Labels {
    const char *connection, *module, *firmwareLabel, *derivative, *serial;
};

// Every code other than "en", compared without case, gets the German labels. The tables are
// static, so the returned reference stays valid.
const Labels& LabelsFor(const std::string& languageCode) {
    static const Labels de{"Verbindung", "Modul", "Firmware-Bezeichnung", "Derivat", "Seriennummer"};
    static const Labels en{"Connection", "Module", "Firmware label", "Derivative", "Serial number"};
    return tdx::EqualNoCase(languageCode, "en") ? en : de;
}

void PrintModule(const DownloadState& s, const PollingMachine& poll) {
    const ViewModel& v = poll.View();
    const Labels& l = LabelsFor(s.LanguageCode);
    std::printf("%s: %s, %s, %s\n", l.connection, s.Driver.c_str(), s.Slot.c_str(), s.DriverParameter.c_str());
    std::printf("%s: %s (%s)\n", l.module, s.Node.c_str(), s.Device.c_str());
    std::printf("Firmware: %s\n", v.firmwareVersion.c_str());
    // The value is the same field in both cases; only its label depends on the kind of module.
    std::printf("%s: %s\n", s.IsTerminal ? l.firmwareLabel : l.derivative, v.derivative.c_str());
    std::printf("%s: %s\n", l.serial, v.serial.c_str());
    std::printf("Userware: %s %s %s\n", v.userwareLabel.c_str(), v.userwareDate.c_str(), v.userwareTime.c_str());
    // The status line says it in words, the CRC verdict too.
    if (v.statusTextId) std::printf("%s\n", Text(v.statusTextId));
    // Piped output is fully buffered, so without the flush the report could sit in the buffer
    // until exit.
    std::fflush(stdout);
}

int RunDownload(CDownloadApp& app, Client& client, TerminalUi& ui) {
    DownloadState& s = app.s;
    TransferRequest req;
    req.kind = TransferKind::UserwareDownload;
    req.file = s.UserwareFile;
    // The login name stands in only for an empty user name; either one is cut to the history's
    // text limit.
    req.userName = tdx::CutChars(s.UserName.empty() ? LoginName() : s.UserName, kHistoryTextMax);
    req.comment = s.Comment;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 2 become 2024 and 3, March 2024.
    req.historyDate =
        drvx::files::PackHistoryDate(unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
    req.historyTime = drvx::files::PackHistoryTime(unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
    TransferJob job(app, client, ui, req);
    // A failed check ends the dialog (and the program) instead of waiting for a person.
    if (!job.Start()) return 1;
    while (!job.Finished()) {
        job.Tick();
        // Asking again after the tick saves a useless half second once the job is done.
        if (!job.Finished()) tdx::SleepMs(kTickMs);
    }
    ui.EndLine();
    s.AutoDownload = false;
    const bool english = tdx::EqualNoCase(s.LanguageCode, "en");
    // Checked before the write state, so a lost server is reported as such even if the last state
    // was 4.
    if (job.Result() != tdx::IDOK && client.GetLastError() == tellmar::ERR_INIT_NO_SHAREDMEM) {
        // The server has ended meanwhile: its driver stopped the transfer.
        const std::string why(tellmar::ErrorText(tellmar::ERR_INIT_NO_SHAREDMEM));
        std::fprintf(stderr,
                     english ? "download: the server has ended; the transfer was stopped (error 3: %s)\n"
                             : "download: der Server wurde beendet; die Übertragung ist abgebrochen (Fehler 3: %s)\n",
                     why.c_str());
    } else if (job.Result() != tdx::IDOK && ui.LastState() == 4) {
        std::fputs(english ? "download: the driver refused the transfer (write state 4); the driver's log in the "
                             "install tree gives its reason\n"
                           : "download: der Treiber hat die Übertragung abgelehnt (Schreibzustand 4); sein Protokoll "
                             "im Installationsverzeichnis nennt den Grund\n",
                   stderr);
    }
    return job.Result() == tdx::IDOK ? 0 : 1;
}

} // namespace

int RunTerminal(CDownloadApp& app) {
    DownloadState& s = app.s;
    Client& client = TellmarClient();
    if (!client.Init()) {
        Message(Text(T_LOGIN_FAILED), tdx::MB_ICONSTOP);
        return 1;
    }
    TerminalUi ui(tdx::EqualNoCase(s.LanguageCode, "en"));
    int rc = 1;
    {
        // This scope destroys the polling machine before the final DeInit; the early return inside
        // it has to call DeInit itself.
        std::string where;
        if (const int err = ReadRangeHeader(s, &where)) {
            Message(RangeHeaderMessage(err, where), tdx::MB_ICONEXCLAMATION);
            client.DeInit();
            return 1;
        }
        PollingMachine poll(app, client, ui);
        const uint32_t start = tdx::TickCount();
        for (;;) {
            poll.Tick();
            if (poll.State() == 30 && !poll.Connected()) break; // message already given
            if (poll.AnsweredBefore() == 1) {
                if (s.AutoDownload) {
                    // Until the request can be taken the loop goes on polling, still under the
                    // timeout below.
                    if (poll.TakeAutoDownloadRequest()) {
                        rc = RunDownload(app, client, ui);
                        break;
                    }
                } else {
                    PrintModule(s, poll);
                    rc = 0;
                    break;
                }
            }
            // Tested after the answer, so an answer in the last round still counts. With quick
            // ticks a wait of 1200 ms ends at about 1500 ms, the first round past the limit.
            if (tdx::TickCount() - start >= s.AutoDownloadWait) {
                Message(Format(T_NO_ANSWER, s.AutoDownloadWait), tdx::MB_ICONEXCLAMATION);
                break;
            }
            tdx::SleepMs(kTickMs);
        }
        poll.ClearHandles();
    }
    client.DeInit();
    return rc;
}

} // namespace dl
