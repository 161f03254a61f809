#pragma once
// A table of texts in rows and columns, filled from the lines of a Kov
// profile section by cutting each line at a separator character.
#include <cstdint>
#include <string>
#include <vector>

#include <platform/paths.h>

class CTMatrixString {
public:
    using Row = std::vector<std::string>;

    CTMatrixString() = default;
    ~CTMatrixString() = default;

    // Deletes every row; the column count is unset again (-1).
    void RemoveAll();
    // Appends one row per line. The first row stored fixes the column count;
    // a line with another cell count empties the whole table and gives false.
    bool FromStringArray(const std::vector<std::string>* lines, char separator);
    // Appends a copy of the cells; the cell count is not checked against the
    // column count (only fixed by it when unset). False for an empty row.
    bool AddLine(const Row* cells);
    // Inserts before an existing line; the cell count must equal the column count.
    bool InsertLineAt(int line, const Row* cells);
    bool RemoveLineAt(int line);

    bool IsValidLine(int line) const;
    bool IsValidColumn(int column) const;
    int GetLineCount() const { return static_cast<int>(m_rows.size()); }
    int GetColumnCount() const { return m_nColumns < 0 ? 0 : m_nColumns; }

    bool GetAt(int column, int line, std::string& cell) const;
    bool GetColumn(int column, std::vector<std::string>* cells) const;
    // The column's cells read as decimal integers, cut to 16 bits (0 without digits).
    bool GetColumnWords(int column, std::vector<uint16_t>* words) const;
    // First line whose cell in the column contains the text (case-sensitive); -1 when none.
    int FindInColumn(const std::string& text, int column) const;
    // Line nearest to (x, y) by the two columns read as integers; the earlier
    // line wins a tie; -1 for an empty table or a missing cell.
    int FindNearest(int x, int y, int xColumn, int yColumn) const;

    void TrimRight();
    void TrimLeft();
    void Trim();
    void MakeUpper();
    void MakeLower();

    // Fills a bitmap list from the table: one bitmap per line, its file
    // "<folder>/<name>.BMP" (found without regard to case) at (x, y). The list
    // type needs RemoveAll() and Add(const char* path, uint16_t x, uint16_t y)
    // returning -1 on failure. On any failure the list is emptied.
    template <class ArrayBitmap>
    bool GetArrayBitmap(ArrayBitmap* bitmaps, const char* folder, int nameColumn, int xColumn, int yColumn) const {
        bitmaps->RemoveAll();
        for (int line = 0; line < GetLineCount(); ++line) {
            std::string name, x, y;
            if (!GetAt(nameColumn, line, name) || !GetAt(xColumn, line, x) || !GetAt(yColumn, line, y)) return false;
            std::string path;
            if (folder) path = BitmapPath(folder, name);
            if (bitmaps->Add(path.c_str(), ToWord(x), ToWord(y)) == -1) {
                bitmaps->RemoveAll();
                return false;
            }
        }
        return true;
    }

    // A cell read as a decimal integer ("%d"); 0 when it holds no number.
    static int ToInt(const std::string& cell);
    static uint16_t ToWord(const std::string& cell) { return static_cast<uint16_t>(ToInt(cell)); }

private:
    static std::string BitmapPath(const char* folder, const std::string& name);

    std::vector<Row> m_rows;
    int32_t m_nColumns = -1;
};
