/*
 * Queues texts with their numbers, first in, first out; popping from an empty queue yields an
 * empty text and -1.
 */
#include <devcommon/datapointlist.h>

#include <devcommon/devlib.h>

void CDataPointList::Append(std::string_view text, int number) { items_.emplace_back(std::string(text), number); }

BOOL CDataPointList::PopFront(char* text, size_t textSize, int* number) {
    if (items_.empty()) {
        devcommon::CopyToBuffer(text, textSize, "");
        if (number) *number = -1;
        return FALSE;
    }
    // A text too long for the buffer is shortened, and its entry is removed all the same.
    devcommon::CopyToBuffer(text, textSize, items_.front().first);
    if (number) *number = items_.front().second;
    items_.pop_front();
    return TRUE;
}

void CDataPointList::RemoveAll() { items_.clear(); }
