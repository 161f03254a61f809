#pragma once
// Answers that take several telegrams. Their pieces gather here, where no
// reader looks, and reach the entry's read buffer whole, with the last piece,
// in the call that marks the entry answered: a dialogue cut short leaves the
// last whole answer's bytes as they were, never a mix of two answers.
#include <span>
#include <vector>

#include "tellmar/records.h"

struct S_DRIVERSLOT;

namespace drvx {

// One answer's pieces, kept apart from the buffer they are for.
class StagedAnswer {
public:
    // Begun from the bytes the buffer holds now; `pieces` telegrams make it whole.
    StagedAnswer(std::span<const BYTE> current, DWORD pieces);
    // The value, to take piece `piece` at its place; empty for a piece past the answer's.
    std::span<BYTE> Piece(DWORD piece);
    bool Whole() const { return missing_ == 0; }
    // The whole value into `target`; nothing is copied while a piece is missing.
    bool CommitTo(std::span<BYTE> target) const;
    size_t Size() const { return value_.size(); }
    DWORD Pieces() const { return DWORD(came_.size()); }

private:
    std::vector<BYTE> value_;
    std::vector<bool> came_;
    DWORD missing_;
};

// The answers under way on one slot, by entry. An entry's pieces live no
// longer than the list they came for: the transmit call begins with none,
// the receive call keeps only its list's entries and ends with none.
class AnswerStage {
public:
    // The staged value of dp (its first `size` bytes, within its read buffer)
    // to take piece `piece` of `pieces`; a stage of another size or count, or
    // of another value of the record, begins anew.
    std::span<BYTE> Piece(S_DATAPOINT* dp, DWORD size, DWORD pieces, DWORD piece);
    // Whether every piece of dp's answer came: then its value goes into the
    // read buffer, and the stage forgets it. False leaves the read buffer as it is.
    bool Commit(S_DATAPOINT* dp);
    // Whether every piece of dp's answer came, for an answer whose bytes go
    // elsewhere (a radio device's answer cache): then the stage forgets it.
    bool AllCame(S_DATAPOINT* dp);
    // Forgets every entry not in the list.
    void Keep(S_DATAPOINT* const* list, LONG count);
    void Clear() { staged_.clear(); }

private:
    struct Entry {
        const S_DATAPOINT* dp;
        // What the pieces were asked for: a record that names another value begins anew.
        BYTE mode;
        DWORD address;
        const S_DEVICE* node;
        StagedAnswer answer;
    };
    std::vector<Entry> staged_;
};

class Driver;
// The stage of a slot of a driver instance, and of the slot a context is.
AnswerStage& SlotStage(Driver& driver, int slot);
AnswerStage& SlotStage(const S_DRIVERSLOT* c);

// The read buffer's first `size` bytes (or the whole buffer) of an entry.
std::span<BYTE> ReadBufferOf(S_DATAPOINT* dp, DWORD size);
std::span<BYTE> ReadBufferOf(S_DATAPOINT* dp);

} // namespace drvx
