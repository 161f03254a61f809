// Result list of the data point selection: (address, number) pairs in the
// order of choosing, and the code of the page that became active last.
#pragma once

#include <tellmar/device_api.h>

#include <deque>
#include <string>
#include <string_view>

namespace devcommon {
struct DevicePara;
}

class CDataPointList {
public:
    CDataPointList() = default;
    CDataPointList(const CDataPointList&) = delete;
    CDataPointList& operator=(const CDataPointList&) = delete;

    void Append(std::string_view text, int number);
    // First pair into the caller's buffer (cut to its size, terminated) and
    // removed; an empty text, -1 and FALSE when the list is empty.
    BOOL PopFront(char* text, size_t textSize, int* number);
    // Drops every pair; the page code stays.
    void RemoveAll();
    int GetCount() const { return int(items_.size()); }
    // The text of pair i (0 is the first).
    std::string_view TextAt(int i) const { return items_.at(size_t(i)).first; }

    int m_nPageCode = -1;

private:
    std::deque<std::pair<std::string, int>> items_;
};
