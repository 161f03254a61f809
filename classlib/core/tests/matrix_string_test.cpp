/*
 * Checks a table of text cells that is filled from delimited lines or row by row. The first row
 * sets the column count; lines cut from text must match it, while AddLine lets other widths in, so
 * reads have to cope with short rows. Searches give a line index, or -1 when nothing fits. The
 * last two cases create files under the temporary directory and use the cells as bitmap names and
 * positions, with FakeBitmaps taking the results.
 */
#include "classlib/matrix_string.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(MatrixString, FromStringArrayCutsCellsAndKeepsThemUntrimmed) {
    CTMatrixString m;
    Lines lines{"Name;X;Y", "a; 1;2\r", ";;"};
    ASSERT_TRUE(m.FromStringArray(&lines, ';'));
    EXPECT_EQ(m.GetLineCount(), 3);
    EXPECT_EQ(m.GetColumnCount(), 3);
    std::string cell;
    ASSERT_TRUE(m.GetAt(1, 1, cell));
    EXPECT_EQ(cell, " 1");
    ASSERT_TRUE(m.GetAt(2, 1, cell));
    EXPECT_EQ(cell, "2\r");
    ASSERT_TRUE(m.GetAt(0, 2, cell));
    EXPECT_EQ(cell, "");
    m.Trim();
    ASSERT_TRUE(m.GetAt(2, 1, cell));
    EXPECT_EQ(cell, "2");
    EXPECT_FALSE(m.GetAt(3, 0, cell));
    EXPECT_FALSE(m.GetAt(0, 3, cell));
    EXPECT_FALSE(m.GetAt(-1, 0, cell));
}

TEST(MatrixString, LineWithOtherCellCountEmptiesTheWholeTable) {
    CTMatrixString m;
    Lines first{"a,b,c"};
    ASSERT_TRUE(m.FromStringArray(&first, ','));
    Lines more{"d,e,f", "g,h,i", "j,k"};
    // The third line has two cells instead of three. The two good lines before it are dropped as
    // well, so a failed call leaves no partial table.
    EXPECT_FALSE(m.FromStringArray(&more, ','));
    EXPECT_EQ(m.GetLineCount(), 0);
    EXPECT_EQ(m.GetColumnCount(), 0);
    // The column count is unset again: a new table of another width is accepted.
    Lines other{"x,y"};
    EXPECT_TRUE(m.FromStringArray(&other, ','));
    EXPECT_EQ(m.GetColumnCount(), 2);
    Lines none;
    EXPECT_TRUE(m.FromStringArray(&none, ','));
}

TEST(MatrixString, AddLineDoesNotWidenTheColumns) {
    CTMatrixString m;
    CTMatrixString::Row three{"1", "2", "3"}, four{"4", "5", "6", "7"}, empty;
    EXPECT_FALSE(m.AddLine(&empty));
    ASSERT_TRUE(m.AddLine(&three));
    ASSERT_TRUE(m.AddLine(&four));
    EXPECT_EQ(m.GetColumnCount(), 3);
    std::vector<std::string> column;
    // The cell "7" lies beyond the three columns set by the first row, so GetColumn refuses index
    // 3.
    EXPECT_FALSE(m.GetColumn(3, &column));
    ASSERT_TRUE(m.GetColumn(2, &column));
    EXPECT_EQ(column, (std::vector<std::string>{"3", "6"}));
    // A short row added this way has no cell in the last column.
    CTMatrixString::Row two{"8", "9"};
    ASSERT_TRUE(m.AddLine(&two));
    std::string cell;
    EXPECT_FALSE(m.GetAt(2, 2, cell));
    // The search has to pass over the short row, which has no cell in column 2.
    EXPECT_EQ(m.FindInColumn("nothing", 2), -1);
}

TEST(MatrixString, InsertAndRemoveLines) {
    CTMatrixString m;
    CTMatrixString::Row a{"a", "1"}, b{"b", "2"}, wide{"c", "3", "x"};
    EXPECT_FALSE(m.IsValidLine(0));
    EXPECT_FALSE(m.InsertLineAt(0, &a)); // an empty table cannot be inserted into
    ASSERT_TRUE(m.AddLine(&a));
    EXPECT_FALSE(m.InsertLineAt(1, &b)); // nor at the end
    // Unlike AddLine, InsertLineAt refuses a row whose cell count differs from the table's.
    EXPECT_FALSE(m.InsertLineAt(0, &wide));
    ASSERT_TRUE(m.InsertLineAt(0, &b));
    EXPECT_EQ(m.FindInColumn("b", 0), 0);
    EXPECT_EQ(m.FindInColumn("a", 0), 1);
    EXPECT_FALSE(m.RemoveLineAt(2));
    ASSERT_TRUE(m.RemoveLineAt(0));
    EXPECT_EQ(m.GetLineCount(), 1);
    EXPECT_TRUE(m.IsValidLine(0));
    EXPECT_FALSE(m.IsValidLine(-1));
}

TEST(MatrixString, NumbersSearchAndCase) {
    CTMatrixString m;
    Lines lines{"Motor,10,20", "Pump,30,40", "pumpe,10,20", "Valve,abc,-5"};
    ASSERT_TRUE(m.FromStringArray(&lines, ','));
    EXPECT_EQ(m.FindInColumn("ump", 0), 1); // case-sensitive substring
    EXPECT_EQ(m.FindInColumn("Ump", 0), -1);
    std::vector<uint16_t> words;
    ASSERT_TRUE(m.GetColumnWords(2, &words));
    // Negative numbers wrap to 16 bits: -5 becomes 65536 - 5 = 0xFFFB.
    EXPECT_EQ(words, (std::vector<uint16_t>{20, 40, 20, 0xFFFB}));
    ASSERT_TRUE(m.GetColumnWords(1, &words));
    EXPECT_EQ(words[3], 0); // no digits
    // Lines 0 and 2 lie at the same distance: the earlier wins.
    EXPECT_EQ(m.FindNearest(11, 21, 1, 2), 0);
    EXPECT_EQ(m.FindNearest(29, 41, 1, 2), 1);
    EXPECT_EQ(m.FindNearest(0, 0, 1, 9), -1);
    m.MakeUpper();
    EXPECT_EQ(m.FindInColumn("PUMPE", 0), 2);
    m.MakeLower();
    EXPECT_EQ(m.FindInColumn("valve", 0), 3);
    CTMatrixString empty;
    EXPECT_EQ(empty.FindNearest(0, 0, 0, 1), -1);
}

// Stands in for the bitmap list of the user interface side.
struct FakeBitmaps {
    struct Item {
        std::string path;
        uint16_t x, y;
    };
    std::vector<Item> items;
    int removeAll = 0;
    void RemoveAll() {
        items.clear();
        ++removeAll;
    }
    // Gives the index of the new item, or -1 without adding anything when the path does not exist.
    int Add(const char* path, uint16_t x, uint16_t y) {
        if (!std::filesystem::exists(path)) return -1;
        items.push_back({path, x, y});
        return static_cast<int>(items.size()) - 1;
    }
};

TEST(MatrixString, GetArrayBitmapFindsFilesWithoutRegardToCase) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("classlib-bmp-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Bitmaps");
    std::ofstream(dir / "Bitmaps" / "rack.bmp") << "x";
    std::ofstream(dir / "Bitmaps" / "CPU.BMP") << "x";

    CTMatrixString m;
    Lines lines{"RACK,0,0", "cpu,16,70000"};
    ASSERT_TRUE(m.FromStringArray(&lines, ','));
    FakeBitmaps bitmaps;
    std::string folder = (dir / "BITMAPS").string();
    // Column 0 holds the names, columns 1 and 2 the positions. Folder and names differ in case
    // from those on disk, and the cells carry no extension.
    ASSERT_TRUE(m.GetArrayBitmap(&bitmaps, folder.c_str(), 0, 1, 2));
    ASSERT_EQ(bitmaps.items.size(), 2u);
    EXPECT_EQ(fs::path(bitmaps.items[0].path).filename(), "rack.bmp");
    EXPECT_EQ(bitmaps.items[1].x, 16);
    // Positions are cut to 16 bits: 70000 - 65536 is 4464.
    EXPECT_EQ(bitmaps.items[1].y, static_cast<uint16_t>(70000));

    // A missing file, or no folder, empties the list and fails.
    Lines more{"missing,1,1"};
    ASSERT_TRUE(m.FromStringArray(&more, ','));
    EXPECT_FALSE(m.GetArrayBitmap(&bitmaps, folder.c_str(), 0, 1, 2));
    EXPECT_TRUE(bitmaps.items.empty());
    EXPECT_FALSE(m.GetArrayBitmap(&bitmaps, nullptr, 0, 1, 2));
    EXPECT_FALSE(m.GetArrayBitmap(&bitmaps, folder.c_str(), 0, 1, 5));
    fs::remove_all(dir);
}

TEST(MatrixString, GetArrayBitmapNamesStayInTheFolder) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("classlib-bmpname-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Bitmaps");
    // This file exists one level above the folder, so a lookup that followed "../outside" would
    // find it and the case would fail.
    std::ofstream(dir / "outside.BMP") << "x";
    std::string folder = (dir / "Bitmaps").string();
    // In std::filesystem, joining a folder with an absolute path drops the folder, so such a name
    // needs its own case.
    const std::string absolute = (dir / "outside").string();
    const std::string names[] = {"../outside", "..\\outside", absolute, "..", "."};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CTMatrixString m;
        // Valid positions leave the name as the only reason to fail.
        Lines lines{name + ",0,0"};
        ASSERT_TRUE(m.FromStringArray(&lines, ','));
        FakeBitmaps bitmaps;
        EXPECT_FALSE(m.GetArrayBitmap(&bitmaps, folder.c_str(), 0, 1, 2));
        EXPECT_TRUE(bitmaps.items.empty());
    }
    fs::remove_all(dir);
}

} // namespace
