#include "download/terminal_lines.h"

namespace dl {

void TerminalLines::WaitText(const std::string& text) {
    // A window shows a text set again as before; a terminal prints it once.
    if (text == lastText_ && !open_) return;
    EndLine();
    lastText_ = text;
    if (!text.empty()) std::fprintf(out_, "%s\n", text.c_str());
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
