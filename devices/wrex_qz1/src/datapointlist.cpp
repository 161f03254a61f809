/*
 * Queue of chosen addresses with their numbers, taken from the front in the order they were added.
 * An empty list still sets the outputs: empty text and -1.
 */
#include "datapointlist.h"

#include "devlib.h"

void CDataPointList::Append(std::string_view text, int number) { items_.emplace_back(std::string(text), number); }

BOOL CDataPointList::PopFront(char* text, size_t textSize, int* number) {
    if (items_.empty()) {
        wrex::CopyToBuffer(text, textSize, "");
        if (number) *number = -1;
        return FALSE;
    }
    wrex::CopyToBuffer(text, textSize, items_.front().first);
    if (number) *number = items_.front().second;
    items_.pop_front();
    return TRUE;
}

void CDataPointList::RemoveAll() { items_.clear(); }
