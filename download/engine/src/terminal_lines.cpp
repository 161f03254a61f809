#include "download/terminal_lines.h"

namespace dl {

void TerminalLines::WaitText(const std::string& text) {
    // A window shows a text set again as before; a terminal prints it once.
    // The end of a wait inside another (the history read inside a download)
    // returns to the outer one's text, which a window then sets again.
    if (text.empty()) {
        EndLine();
        lastText_ = outerText_;
        outerText_.clear();
        std::fflush(out_);
        return;
    }
    if (text == lastText_ && !open_) return;
    EndLine();
    if (!lastText_.empty()) outerText_ = lastText_;
    lastText_ = text;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void TerminalLines::Progress(unsigned pos, unsigned range) {
    lastText_.clear();
    if (tty_) {
        std::fprintf(out_, "\r%u/%u", pos, range);
        open_ = true;
    } else {
        std::fprintf(out_, "%u/%u\n", pos, range);
    }
    std::fflush(out_);
}

void TerminalLines::TransferPoll(uint32_t elapsedMs, uint16_t state) {
    const uint32_t second = elapsedMs / 1000;
    const bool changed = !shown_ || state != lastState_;
    lastState_ = state;
    if (!changed && second == shownSecond_) return;
    shown_ = true;
    shownSecond_ = second;
    lastText_.clear();
    if (tty_) {
        std::fprintf(out_, "\r%u s, %s %u   ", second, label_, state);
        open_ = true;
    } else {
        std::fprintf(out_, "%u s, %s %u\n", second, label_, state);
    }
    std::fflush(out_);
}

void TerminalLines::EndLine() {
    if (open_) std::fprintf(out_, "\n");
    open_ = false;
}

} // namespace dl
