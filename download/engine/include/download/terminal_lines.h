#pragma once
// What the program prints on a terminal while it works: the wait texts, the
// progress of a step and the write state of a running transfer.
#include <cstdint>
#include <cstdio>
#include <string>

namespace dl {

class TerminalLines {
public:
    // `tty`: the lines of a step overwrite each other ("\r"); `stateLabel`
    // names the write state in the program's language.
    TerminalLines(FILE* out, bool tty, const char* stateLabel) : out_(out), tty_(tty), label_(stateLabel) {}
    // A text set again with no line between is not printed twice, nor the
    // text of a wait set again when a wait inside it has ended ("").
    void WaitText(const std::string& text);
    void Progress(unsigned pos, unsigned range);
    // "<seconds> s, <label> <state>": a changed state at once, the same state
    // at most once a second, so the last line shows the last state polled.
    void TransferPoll(uint32_t elapsedMs, uint16_t state);
    // Ends a line left open on a terminal.
    void EndLine();
    uint16_t LastState() const { return lastState_; }

private:
    FILE* out_;
    bool tty_;
    const char* label_;
    bool open_ = false;
    bool shown_ = false;
    uint32_t shownSecond_ = 0;
    uint16_t lastState_ = 0;
    std::string lastText_;
    std::string outerText_; // the text of the wait that one inside it interrupted
};

} // namespace dl
