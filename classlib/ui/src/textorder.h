#pragma once
// Sorted insertion, wrapped prefix search and the item data role, shared by the
// list and combo boxes.
#include <QString>

namespace win {

// Where an entry keeps its item data (SetItemData).
constexpr int kDataRole = Qt::UserRole + 1;

// The sorted place of a text among `n` entries, any case, after equal ones.
template <typename TextAt>
int SortedPlace(int n, const QString& text, TextAt textAt) {
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (textAt(mid).compare(text, Qt::CaseInsensitive) <= 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The first of `n` entries after `startAfter`, wrapping around, for which `match` holds.
template <typename Match>
int FindWrapped(int n, int startAfter, Match match) {
    const int first = (startAfter < 0 || startAfter >= n) ? 0 : startAfter + 1;
    for (int k = 0; k < n; ++k)
        if (match((first + k) % n)) return (first + k) % n;
    return -1;
}

} // namespace win
