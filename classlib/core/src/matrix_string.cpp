/*
 * Keeps a table of text cells, one vector per row, and edits and searches it by column and line.
 * The column count is -1 while unset; the first row stored sets it, and later rows from
 * FromStringArray and InsertLineAt must have the same width, while AddLine takes other widths too.
 * Single cells are read through GetAt, which checks both indexes and the real length of the row;
 * the column reads and searches are built on it.
 */
#include "classlib/matrix_string.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

namespace {

bool IsTrimmedSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

} // namespace

void CTMatrixString::RemoveAll() {
    m_rows.clear();
    // Unset again, so the next row stored may have another width.
    m_nColumns = -1;
}

// Adds to the rows already there. A line with n separators gives n + 1 cells: "a;;b" split at ';'
// gives "a", "" and "b", and an empty line gives one empty cell. A line of the wrong width empties
// the whole table, including rows from before the call.
bool CTMatrixString::FromStringArray(const std::vector<std::string>* lines, char separator) {
    if (!lines) return false;
    for (const std::string& line : *lines) {
        Row cells;
        size_t start = 0;
        for (;;) {
            size_t p = line.find(separator, start);
            if (p == std::string::npos) {
                cells.push_back(line.substr(start));
                break;
            }
            cells.push_back(line.substr(start, p - start));
            start = p + 1;
        }
        if (m_nColumns == -1) m_nColumns = static_cast<int32_t>(cells.size());
        if (static_cast<int32_t>(cells.size()) != m_nColumns) {
            RemoveAll();
            return false;
        }
        m_rows.push_back(std::move(cells));
    }
    return true;
}

bool CTMatrixString::AddLine(const Row* cells) {
    if (!cells || cells->empty()) return false;
    if (m_nColumns == -1) m_nColumns = static_cast<int32_t>(cells->size());
    m_rows.push_back(*cells);
    return true;
}

// The new row goes in front of line, which must exist; a row for an empty table or behind the last
// one has to come through AddLine.
bool CTMatrixString::InsertLineAt(int line, const Row* cells) {
    if (!cells || cells->empty() || !IsValidLine(line)) return false;
    if (m_nColumns == -1) m_nColumns = static_cast<int32_t>(cells->size());
    if (static_cast<int32_t>(cells->size()) != m_nColumns) return false;
    m_rows.insert(m_rows.begin() + line, *cells);
    return true;
}

bool CTMatrixString::RemoveLineAt(int line) {
    if (!IsValidLine(line)) return false;
    // The column count stays as it is, even when the last row goes.
    m_rows.erase(m_rows.begin() + line);
    return true;
}

bool CTMatrixString::IsValidLine(int line) const {
    if (m_nColumns == -1 && line != 0) return false;
    return line >= 0 && line < GetLineCount();
}

bool CTMatrixString::IsValidColumn(int column) const { return column >= 0 && column < m_nColumns; }

bool CTMatrixString::GetAt(int column, int line, std::string& cell) const {
    if (!IsValidColumn(column) || !IsValidLine(line)) return false;
    const Row& row = m_rows[static_cast<size_t>(line)];
    // A row added with AddLine may be shorter than the column count.
    if (static_cast<size_t>(column) >= row.size()) return false;
    cell = row[static_cast<size_t>(column)];
    return true;
}

bool CTMatrixString::GetColumn(int column, std::vector<std::string>* cells) const {
    if (!cells || !IsValidColumn(column)) return false;
    cells->clear();
    for (int line = 0; line < GetLineCount(); ++line) {
        std::string cell;
        // GetAt leaves cell empty for a row too short for the column. It is added all the same, so
        // that index i of the result is line i.
        GetAt(column, line, cell);
        cells->push_back(cell);
    }
    return true;
}

bool CTMatrixString::GetColumnWords(int column, std::vector<uint16_t>* words) const {
    std::vector<std::string> cells;
    if (!words || !GetColumn(column, &cells)) return false;
    words->clear();
    for (const std::string& cell : cells) words->push_back(ToWord(cell));
    return true;
}

int CTMatrixString::FindInColumn(const std::string& text, int column) const {
    for (int line = 0; line < GetLineCount(); ++line) {
        std::string cell;
        // A bad column or a row without this cell ends the search with -1.
        if (!GetAt(column, line, cell)) return -1;
        if (cell.find(text) != std::string::npos) return line;
    }
    return -1;
}

int CTMatrixString::FindNearest(int x, int y, int xColumn, int yColumn) const {
    int best = -1;
    double limit = std::numeric_limits<double>::max();
    for (int line = 0; line < GetLineCount(); ++line) {
        std::string a, b;
        if (!GetAt(xColumn, line, a) || !GetAt(yColumn, line, b)) return -1;
        // Computed in double because an int difference or its square could overflow: 50000 * 50000
        // is already more than a 32-bit int holds.
        double dx = static_cast<double>(ToInt(a)) - x;
        double dy = static_cast<double>(ToInt(b)) - y;
        double d = dx * dx + dy * dy;
        // Strictly less, so the first of several equally near rows stays.
        if (d < limit) {
            limit = d;
            best = line;
        }
    }
    return best;
}

void CTMatrixString::TrimRight() {
    for (Row& row : m_rows)
        for (std::string& cell : row) {
            size_t end = cell.size();
            while (end > 0 && IsTrimmedSpace(cell[end - 1])) --end;
            cell.resize(end);
        }
}

void CTMatrixString::TrimLeft() {
    for (Row& row : m_rows)
        for (std::string& cell : row) {
            size_t start = 0;
            while (start < cell.size() && IsTrimmedSpace(cell[start])) ++start;
            cell.erase(0, start);
        }
}

void CTMatrixString::Trim() {
    TrimRight();
    TrimLeft();
}

// ASCII only: the other bytes of a UTF-8 text stay as they are.
void CTMatrixString::MakeUpper() {
    for (Row& row : m_rows)
        for (std::string& cell : row)
            for (char& c : cell)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void CTMatrixString::MakeLower() {
    for (Row& row : m_rows)
        for (std::string& cell : row)
            for (char& c : cell)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Text after the digits is ignored, so "12abc" gives 12; a cell without a number gives 0.
int CTMatrixString::ToInt(const std::string& cell) {
    const char* s = cell.c_str();
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return 0;
    // strtoll stops at the limits of long long, and the clamp then at those of int, so a huge
    // number gives the nearest limit and does not wrap.
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The extension is added here, so name comes without it; a refused name gives an empty path.
std::string CTMatrixString::BitmapPath(const char* folder, const std::string& name) {
    // The name is a file name of the folder: a path in it is refused.
    if (!tdx::IsPlainFileName(name)) return {};
    std::string dir = tdx::NormaliseWindowsPath(folder);
    return tdx::ResolveNoCase(tdx::fs::path(dir) / (name + ".BMP")).string();
}
