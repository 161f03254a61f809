/*
 * Collects an answer that arrives in several pieces in a copy of the point's read buffer, and
 * copies it back only when all pieces have come, so the buffer never shows a partly new value.
 * AnswerStage keeps one such copy per data point: Piece creates or finds it, Commit delivers and
 * removes it.
 */
#include "driverx/answer_stage.h"

#include <algorithm>

namespace drvx {

StagedAnswer::StagedAnswer(std::span<const BYTE> current, DWORD pieces)
    : value_(current.begin(), current.end()), came_(pieces, false), missing_(pieces) {}

// Counts the piece as arrived on handing out the span, and a repeat only once. The span covers the
// whole value, so the caller finds the piece's offset itself.
std::span<BYTE> StagedAnswer::Piece(DWORD piece) {
    if (piece >= came_.size()) return {};
    if (!came_[piece]) {
        came_[piece] = true;
        --missing_;
    }
    return value_;
}

bool StagedAnswer::CommitTo(std::span<BYTE> target) const {
    if (!Whole()) return false;
    std::copy_n(value_.begin(), std::min(value_.size(), target.size()), target.begin());
    return true;
}

std::span<BYTE> ReadBufferOf(S_DATAPOINT* dp) {
    if (!dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferRead, size_t(dp->SizeDataBuffer)};
}

std::span<BYTE> ReadBufferOf(S_DATAPOINT* dp, DWORD size) {
    auto b = ReadBufferOf(dp);
    return b.first(std::min<size_t>(size, b.size()));
}

std::span<BYTE> AnswerStage::Piece(S_DATAPOINT* dp, DWORD size, DWORD pieces, DWORD piece) {
    auto current = ReadBufferOf(dp, size);
    auto it = std::find_if(staged_.begin(), staged_.end(), [dp](const Entry& e) { return e.dp == dp; });
    // A point that now asks something else starts anew; old pieces must not complete the new
    // answer.
    if (it != staged_.end() && (it->answer.Size() != current.size() || it->answer.Pieces() != pieces ||
                                it->mode != dp->AddressMode || it->address != dp->Address || it->node != dp->Node)) {
        staged_.erase(it);
        it = staged_.end();
    }
    if (it == staged_.end())
        it = staged_.insert(staged_.end(),
                            Entry{dp, dp->AddressMode, dp->Address, dp->Node, StagedAnswer(current, pieces)});
    return it->answer.Piece(piece);
}

bool AnswerStage::Commit(S_DATAPOINT* dp) {
    auto it = std::find_if(staged_.begin(), staged_.end(), [dp](const Entry& e) { return e.dp == dp; });
    if (it == staged_.end() || !it->answer.CommitTo(ReadBufferOf(dp))) return false;
    staged_.erase(it);
    return true;
}

// Removes a whole answer without writing it to the read buffer.
bool AnswerStage::AllCame(S_DATAPOINT* dp) {
    auto it = std::find_if(staged_.begin(), staged_.end(), [dp](const Entry& e) { return e.dp == dp; });
    if (it == staged_.end() || !it->answer.Whole()) return false;
    staged_.erase(it);
    return true;
}

void AnswerStage::Keep(S_DATAPOINT* const* list, LONG count) {
    // A null list or a count of zero or less drops every entry.
    std::erase_if(staged_, [&](const Entry& e) {
        return !list || std::find(list, list + std::max<LONG>(count, 0), e.dp) == list + std::max<LONG>(count, 0);
    });
}

} // namespace drvx
