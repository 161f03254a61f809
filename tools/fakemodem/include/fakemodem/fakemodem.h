#pragma once
// A fake AT modem on a pseudo-terminal: command mode with echo and verbose or
// numeric result codes, a phone book of numbers that lead to serial devices
// (bytes are relayed both ways after "CONNECT"), numbers that answer BUSY or
// NO ANSWER, a dial-tone switch, incoming calls and the far end hanging up.
//
// A pseudo-terminal has no carrier line. When the far end hangs up the modem
// writes "NO CARRIER" and then drops its side of the terminal, so the other
// side sees a hang-up (POLLHUP, reads fail) the way it would see DCD fall; a
// fresh terminal is made at once behind the same link.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakemodem {

class FakeModem {
public:
    FakeModem();
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // Opens the terminal; with a `link`, a symbolic link there names it (an
    // existing link is replaced, any other file refused).
    bool Open(const std::string& link, std::string* error = nullptr);
    void Close();
    // The terminal device the modem's user opens (changes after a far-end hang-up).
    std::string DevicePath() const;

    // Serves the terminal on a thread of its own until Stop().
    void Start();
    void Stop();
    // Serves what arrived for at most `waitMs` (for a caller that runs the loop itself).
    void RunOnce(int waitMs);
    // Takes in everything sent to the modem so far, at once: a test's clock
    // lets the modem see the bytes before it jumps (guard times count from there).
    void TakeWaiting();

    // The phone book and the switches.
    void AddNumber(const std::string& number, const std::string& devicePath);
    void SetBusy(const std::string& number);
    void SetNoAnswer(const std::string& number);
    void SetDialTone(bool present);
    // An incoming call from the device at `devicePath`: one RING per call of this.
    void Ring(const std::string& devicePath);
    // The far end hangs up the call in progress.
    void HangUpFarEnd();
    // One control line ("book <number> <path>", "busy <number>", "noanswer <number>",
    // "dialtone on|off", "ring <path>", "hangup"); false when not understood.
    bool Control(const std::string& line);

    // Every command line received, without its "AT", in order.
    std::vector<std::string> Log() const;
    // Appends every command line to this file as well.
    void SetLogFile(const std::string& path);
    bool Connected() const;
    // Bytes relayed from the terminal to the far end and back.
    uint64_t BytesOut() const;
    uint64_t BytesIn() const;

private:
    enum class Mode { Command, Data, OnlineCommand };
    bool OpenTerminal(std::string* error);
    void CloseTerminal();
    bool Serve(int waitMs); // true when bytes came from either side
    void FromTerminal(const uint8_t* bytes, size_t n, uint32_t now);
    void CheckEscape(uint32_t now);
    void CommandByte(uint8_t c);
    void RunCommandLine(const std::string& line);
    bool RunCommands(const std::string& body);
    void Dial(const std::string& dial);
    void Answer();
    void ConnectTo(const std::string& path);
    void DropCall();
    void Result(int code);
    void WriteTerminal(const std::string& text);
    void WriteTerminal(const uint8_t* bytes, size_t n);
    void ResetRegisters();
    uint32_t GuardMs() const;

    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::string link_;
    Mode mode_ = Mode::Command;
    int far_ = -1; // the far end's device while a call is up
    std::string line_;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int autoAnswer_ = 0; // S0
    int rings_ = 0;
    std::string ringing_; // the caller's device while it rings
    int s12_ = 50;        // guard time in 1/50 s
    uint32_t lastByteTick_ = 0;
    int plusCount_ = 0;
    uint32_t plusTick_ = 0;
    bool dialTone_ = true;
    std::map<std::string, std::string> book_;
    std::set<std::string> busy_, noAnswer_;
    std::vector<std::string> log_;
    std::string logFile_;
    uint64_t bytesOut_ = 0, bytesIn_ = 0;
};

// The digits of a dial string that select a number ("T", "P", blanks, "-", "(", ")", "," and ";" left out).
std::string DialedNumber(const std::string& dial);

} // namespace fakemodem
