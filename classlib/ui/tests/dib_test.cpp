// The bitmap class: BMP round trips and refused malformed files.
#include "classlib/matrix_string.h"
#include "classlib/ui/dib.h"
#include "platform/byteorder.h"
#include "platform/msgbox.h"
#include "ui_test_util.h"

#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// A 5 x 3 bitmap of the given depth with a recognisable pattern.
QByteArray MakeBmp(int bpp) {
    CDib dib(QSize(5, 3), bpp);
    EXPECT_TRUE(dib.CreateSection());
    // The modulo keeps each channel in 0..255 and makes neighbouring entries differ: entry 40 gets
    // red 280 - 256 = 24, green 215 and blue 120.
    for (int i = 0; i < dib.GetColorTableEntries(); ++i) dib.SetColor(i, qRgb(i * 7 % 256, 255 - i % 256, i * 3 % 256));
    uint8_t* px = dib.GetImage();
    // The bytes run 11, 48, 85 and so on, wrapping at 256 through the cast. The pattern is fixed,
    // so two calls with the same depth can stand for the same picture.
    for (uint32_t i = 0; i < dib.GetImageSize(); ++i) px[i] = uint8_t(i * 37 + 11);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(dib.Write(&buf));
    return buf.data();
}

// Writes little-endian, as BMP files store their numbers. The offset counts from the start of the
// file and must leave room for the value, since nothing is checked here. The non-const data()
// detaches a shared QByteArray, so patching a copy leaves the source bytes alone.
void Put32(QByteArray& b, int at, uint32_t v) { tdx::PutLe32(reinterpret_cast<uint8_t*>(b.data() + at), v); }
void Put16(QByteArray& b, int at, uint16_t v) { tdx::PutLe16(reinterpret_cast<uint8_t*>(b.data() + at), v); }

// The array is taken by value because QBuffer needs a modifiable array that outlives the read;
// callers can thus pass temporaries and literals.
bool ReadBytes(CDib& dib, QByteArray bytes) {
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    return dib.Read(&buf);
}

} // namespace

TEST(CDibTest, WriteAndReadBackEachDepth) {
    TestApp();
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        const QByteArray bytes = MakeBmp(bpp);
        EXPECT_EQ(bytes.left(2), "BM");
        EXPECT_EQ(bytes.mid(2, 4), QByteArray(4, '\0')); // bfSize written as 0
        CDib dib;
        ASSERT_TRUE(ReadBytes(dib, bytes)) << bpp;
        EXPECT_EQ(dib.GetDimensions(), QSize(5, 3));
        EXPECT_EQ(dib.GetBitCount(), bpp);
        EXPECT_EQ(dib.HasPalette(), bpp <= 8);
        QBuffer again;
        again.open(QIODevice::WriteOnly);
        ASSERT_TRUE(dib.Write(&again));
        // Comparing the second file byte for byte with the first covers headers, colour table and
        // pixels at once.
        EXPECT_EQ(again.data(), bytes) << bpp;
        EXPECT_FALSE(dib.ToImage().isNull());
    }
}

TEST(CDibTest, PixelsDecodeBottomUp) {
    TestApp();
    CDib dib(QSize(2, 2), 24);
    ASSERT_TRUE(dib.CreateSection());
    uint8_t* px = dib.GetImage(); // rows of 8 bytes (6 + padding), bottom row first
    // BMP stores a 24-bit pixel as blue, green, red, so 255 in the first byte means pure blue.
    const uint8_t bottomLeftBlue[3] = {255, 0, 0};
    std::memcpy(px, bottomLeftBlue, 3);
    const QImage img = dib.ToImage();
    // QImage counts rows from the top, so the first row in memory appears at y = 1. The untouched
    // top row reads black, which relies on the new section starting out as zeros.
    EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_FALSE(dib.HasPalette());
    // A 24-bit bitmap has no colour table of its own, yet it can be given a palette; the checks
    // before and after show that the call supplies it.
    EXPECT_TRUE(dib.SetHalftonePalette());
    EXPECT_TRUE(dib.HasPalette());
    EXPECT_FALSE(dib.Compress(nullptr, TRUE)); // only 4 and 8 bits
}

TEST(CDibTest, MalformedFilesAreRefused) {
    TestApp();
    // The colour table has 256 entries of 4 bytes, and each row of 5 pixels is padded to 8 bytes.
    // The size is asserted because the patches below use fixed offsets: the info header starts at
    // 14, so its fields are written as 14 + n.
    const QByteArray good = MakeBmp(8); // 14 + 40 + 1024 + 3 rows of 8 bytes
    ASSERT_EQ(good.size(), 14 + 40 + 1024 + 24);
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> spoil;
    };
    const Case cases[] = {
        {"type", [](QByteArray& b) { b[1] = 'X'; }},
        {"short file header", [](QByteArray& b) { b.truncate(10); }},
        {"offset below the headers", [](QByteArray& b) { Put32(b, 10, 20); }},
        {"offset past the file", [](QByteArray& b) { Put32(b, 10, 0xFFFFFF00u); }},
        {"older header", [](QByteArray& b) { Put32(b, 14, 12); }},
        {"newer header", [](QByteArray& b) { Put32(b, 14, 108); }},
        {"colour count above 256", [](QByteArray& b) { Put32(b, 14 + 32, 300); }},
        {"colour table cut by the offset", [](QByteArray& b) { Put32(b, 10, 14 + 40 + 100); }},
        {"negative height", [](QByteArray& b) { Put32(b, 14 + 8, uint32_t(-3)); }},
        {"zero width", [](QByteArray& b) { Put32(b, 14 + 4, 0); }},
        {"depth 7", [](QByteArray& b) { Put16(b, 14 + 14, 7); }},
        {"image size below the rows", [](QByteArray& b) { Put32(b, 14 + 20, 10); }},
        {"huge image",
         [](QByteArray& b) {
             // 100000 by 100000 pixels of 8 bits need 10,000,000,000 bytes, more than a 32-bit
             // size can express.
             Put32(b, 14 + 4, 100000);
             Put32(b, 14 + 8, 100000);
         }},
        {"compression for 24 bits",
         [](QByteArray& b) {
             // Compression 1 is the 8-bit run-length format, so together with a depth of 24 it
             // makes a contradictory header. The colour count goes to 0 to suit a depth without a
             // table.
             Put16(b, 14 + 14, 24);
             Put32(b, 14 + 32, 0);
             Put32(b, 14 + 16, 1);
         }},
        {"bit fields", [](QByteArray& b) { Put32(b, 14 + 16, 3); }},
        {"truncated pixels", [](QByteArray& b) { b.chop(1); }},
        {"truncated colour table", [](QByteArray& b) { b.truncate(14 + 40 + 100); }},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each row makes the count of one box below refer to this file alone.
        tdx::MessageBoxRecorder boxes;
        // The row spoils a copy, so the next one starts from the good file again.
        QByteArray bytes = good;
        c.spoil(bytes);
        CDib dib;
        EXPECT_FALSE(ReadBytes(dib, bytes)) << c.name;
        // A refused file must leave the object empty, with no size and no pixels, and not half
        // loaded with the header values.
        EXPECT_EQ(dib.GetDimensions(), QSize(0, 0)) << c.name;
        EXPECT_EQ(dib.GetImage(), nullptr);
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].text, "Read error");
        EXPECT_EQ(shown[0].caption, "Load Bitmap");
        // The mask 0xF0 picks the icon bits out of the box type; the button bits below it do not
        // matter here.
        EXPECT_EQ(shown[0].type & 0xF0, uint32_t(tdx::MB_ICONSTOP));
    }
}

TEST(CDibTest, RunLengthCompressionRoundTrip) {
    TestApp();
    for (int bpp : {4, 8}) {
        CDib dib;
        ASSERT_TRUE(ReadBytes(dib, MakeBmp(bpp)));
        const QImage before = dib.ToImage();
        ASSERT_TRUE(dib.Compress(nullptr, TRUE));
        // The format follows the depth: 2 is run-length coding for 4 bits, 1 for 8 bits.
        EXPECT_EQ(dib.GetCompression(), bpp == 4 ? 2u : 1u);
        // Run-length coding is lossless, so the decoded picture must equal the plain one exactly,
        // both in memory and after a trip through a file.
        EXPECT_EQ(dib.ToImage(), before);
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(dib.Write(&buf));
        CDib back;
        ASSERT_TRUE(ReadBytes(back, buf.data()));
        EXPECT_EQ(back.ToImage(), before);
        EXPECT_FALSE(back.ReadSection(nullptr)); // sections take only plain pixels
        // The bitmap is loaded afresh because the refused ReadSection is no basis for the
        // decompression that follows.
        ASSERT_TRUE(ReadBytes(back, buf.data()));
        ASSERT_TRUE(back.Compress(nullptr, FALSE));
        EXPECT_EQ(back.GetCompression(), 0u);
        EXPECT_EQ(back.ToImage(), before);
    }
}

TEST(CDibTest, RunLengthDataThatOverrunsIsContained) {
    TestApp();
    CDib dib;
    ASSERT_TRUE(ReadBytes(dib, MakeBmp(8)));
    ASSERT_TRUE(dib.Compress(nullptr, TRUE));
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(dib.Write(&buf));
    QByteArray bytes = buf.data();
    const int pixels = 14 + 40 + 1024;
    // Runs far past the rows, an absolute run past the data, a delta off the image.
    const char evil[] = {char(255), 1, 0, 2, char(200), char(200), 0, char(250), 1, 2};
    // Ten bytes replace ten, so the file keeps its length and the sizes in the headers still
    // agree. Reading therefore succeeds, and the odd codes first matter when the picture is
    // decoded.
    bytes.replace(pixels, int(sizeof evil), QByteArray(evil, int(sizeof evil)));
    CDib back;
    ASSERT_TRUE(ReadBytes(back, bytes));
    // Only the size is checked: a run of 255 in a row of 5 pixels has no meaningful picture, but
    // the image must keep the dimensions from the header.
    EXPECT_EQ(back.ToImage().size(), QSize(5, 3));
}

TEST(CDibTest, MappedFiles) {
    TestApp();
    QTemporaryDir dir;
    CDib dib;
    ASSERT_TRUE(ReadBytes(dib, MakeBmp(8)));
    const QImage before = dib.ToImage();
    const QString path = dir.filePath("copy.bmp");
    ASSERT_TRUE(dib.CopyToMapFile(path));
    // The picture has to survive the move into the mapped file.
    EXPECT_EQ(dib.ToImage(), before);
    // The bitmap gives up the mapped file before the test opens it by itself and reads the bytes
    // back.
    dib.Free();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray onDisk = f.readAll();
    uint32_t bfSize = 0;
    // The size field sits at offset 2, behind the two type letters. memcpy avoids an unaligned
    // 32-bit access.
    std::memcpy(&bfSize, onDisk.constData() + 2, 4);
    EXPECT_EQ(bfSize, uint32_t(onDisk.size())); // the mapped copy carries its size

    CDib mapped;
    ASSERT_TRUE(mapped.AttachMapFile(path, FALSE));
    EXPECT_EQ(mapped.ToImage(), before);

    // The recorder starts after the successful attach, so it sees just the three refusals below,
    // in their order.
    tdx::MessageBoxRecorder boxes;
    QFile empty(dir.filePath("empty.bmp"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(mapped.AttachMapFile(empty.fileName(), FALSE));
    QFile bad(dir.filePath("bad.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("XX and more bytes");
    bad.close();
    EXPECT_FALSE(mapped.AttachMapFile(bad.fileName(), FALSE));
    QFile shortHeader(dir.filePath("short.bmp"));
    ASSERT_TRUE(shortHeader.open(QIODevice::WriteOnly));
    // 60 bytes hold both headers (14 + 40) and 6 bytes of the colour table. The type letters are
    // right, so this file gets further than the "XX" one and fails with a different message.
    shortHeader.write(onDisk.left(60));
    shortHeader.close();
    EXPECT_FALSE(mapped.AttachMapFile(shortHeader.fileName(), FALSE));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Empty bitmap file");
    EXPECT_EQ(shown[1].text, "Invalid bitmap file");
    EXPECT_EQ(shown[2].text, "AttachMemory error");
}

// A library with its own texts gets every box by its text id; without one
// the English texts (and the read error's caption) stay.
TEST(CDibTest, MessageTextsThroughTheLibrarysLookup) {
    TestApp();
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.bmp"), bad = dir.filePath("bad.bmp"), cut = dir.filePath("cut.bmp");
    for (const auto& [path, bytes] :
         {std::pair{empty, QByteArray()}, {bad, QByteArray("XX and more bytes")}, {cut, MakeBmp(8).left(60)}}) {
        // The file object ends with each round, which closes the file and flushes its bytes before
        // anything maps it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Runs the failing operations in a fixed order, which the expected lists follow by index:
    // three attaches, Read, ReadSection and Write. The valid load before the last one shows no
    // box; it gives Write something to store, so that the read-only buffer is what makes it fail.
    const auto provoke = [&] {
        CDib dib;
        dib.AttachMapFile(empty, FALSE);
        dib.AttachMapFile(bad, FALSE);
        dib.AttachMapFile(cut, FALSE);
        ReadBytes(dib, "garbage");
        QByteArray garbage("garbage");
        QBuffer in(&garbage);
        in.open(QIODevice::ReadOnly);
        dib.ReadSection(&in);
        ASSERT_TRUE(ReadBytes(dib, MakeBmp(8)));
        QBuffer readOnly;
        readOnly.open(QIODevice::ReadOnly);
        dib.Write(&readOnly);
    };
    struct Expected {
        const char* text;
        const char* caption;
    };
    // A null caption in an expected row stands for the application's name.
    const std::string app = QCoreApplication::applicationName().toStdString();
    const auto check = [&](const std::vector<Expected>& expected) {
        tdx::MessageBoxRecorder boxes;
        provoke();
        const auto shown = boxes.Boxes();
        // ASSERT macros return from the enclosing function, which is why both lambdas return void.
        // Here that also keeps the loop from indexing past a shorter list.
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, expected[i].text) << i;
            EXPECT_EQ(shown[i].caption, expected[i].caption ? expected[i].caption : app) << i;
        }
        // Index 3 is the failed Read, the box that carries the stop icon.
        EXPECT_EQ(shown[3].type & 0xF0, uint32_t(tdx::MB_ICONSTOP));
    };

    // This lookup puts the id in front of the German text, so each expected string proves both
    // arguments. Read and ReadSection share id 10052 here, while their English texts differ.
    CDib::SetTextLookup([](int id, const char* german) { return std::to_string(id) + " " + german; });
    check({{"10042 Leere Bitmap-Datei", nullptr},
           {"10044 Ungültige Bitmap-Datei", nullptr},
           {"10046 Speicherfehler", nullptr},
           {"10052 Lesefehler", nullptr},
           {"10052 Lesefehler", nullptr},
           {"10054 Schreibfehler", nullptr}});
    // The lookup belongs to the class and not to one bitmap, so it has to be taken out again;
    // otherwise it would also change the texts that other tests expect.
    CDib::SetTextLookup(nullptr);
    check({{"Empty bitmap file", nullptr},
           {"Invalid bitmap file", nullptr},
           {"AttachMemory error", nullptr},
           {"Read error", "Load Bitmap"},
           {"ReadSection error", nullptr},
           {"write error", nullptr}});
}

TEST(CTArrayBitmapTest, ScaleAndHitTest) {
    TestApp();
    QTemporaryDir dir;
    // Stores an all-zero, hence black, 24-bit bitmap and returns its path. The file closes when
    // the lambda ends, before Add opens it by name.
    auto save = [&](const QString& name, QSize size) {
        CDib dib(size, 24);
        EXPECT_TRUE(dib.CreateSection());
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(dib.Write(&f));
        return f.fileName();
    };
    CTArrayBitmap array;
    EXPECT_EQ(array.Add(save("a.bmp", QSize(64, 32)), 100, 40), 0);
    EXPECT_EQ(array.Add(save("b.bmp", QSize(64, 32)), 120, 50), 1);
    {
        tdx::MessageBoxRecorder boxes;
        // A file that cannot be loaded gives -1 and adds no entry; the size of 1 after the removal
        // at the end confirms it.
        EXPECT_EQ(array.Add(dir.filePath("missing.bmp"), 0, 0), -1);
    }
    // The first bitmap covers x 100 to 163 and y 40 to 71, the second x 120 to 183 and y 50 to 81.
    // (130, 55) lies in both, (180, 75) just in the second.
    EXPECT_EQ(array.HitTestIndex(QPoint(130, 55), QPoint(0, 0)), 0); // overlapping: the first one
    EXPECT_EQ(array.HitTestIndex(QPoint(180, 75), QPoint(0, 0)), 1);
    array.SetScale(0.5f);
    QRect r = array.GetRect(0);
    // GetRect still gives unscaled values after SetScale; ScaleRect halves position and size, from
    // (100, 40, 64, 32) to (50, 20, 32, 16).
    array.ScaleRect(&r);
    EXPECT_EQ(r, QRect(50, 20, 32, 16));
    // The second argument is the origin of the drawing. Taking (10, 5) off the point leaves (60,
    // 25), which is inside the scaled first rectangle.
    EXPECT_EQ(array.HitTestIndex(QPoint(60 + 10, 25 + 5), QPoint(10, 5)), 0);
    EXPECT_EQ(array.HitTest(QPoint(0, 0), QPoint(0, 0)), nullptr);

    QImage canvas(200, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    EXPECT_TRUE(array.Draw(&p, 10, 5));
    p.end();
    EXPECT_EQ(canvas.pixel(60, 25), qRgb(0, 0, 0)); // inside the first bitmap, drawn at (50, 20) + origin
    EXPECT_EQ(canvas.pixel(59, 24), qRgb(255, 255, 255));

    CTMatrixString sizes;
    ASSERT_TRUE(array.GetSizes(&sizes));
    std::string cell;
    ASSERT_TRUE(sizes.GetAt(0, 1, cell));
    EXPECT_EQ(cell, "64");
    array.RemoveAt(0, 1);
    EXPECT_EQ(array.GetSize(), 1);
    // The second bitmap moves up to index 0, and its position is reported unscaled although the
    // scale is still 0.5.
    EXPECT_EQ(array.GetPosition(0), QPoint(120, 50));
}

// A run-length file of a few bytes may claim a row wider than any image can
// hold: drawing it fails cleanly and decompressing it keeps the row's size.
TEST(CDibTest, RowsWiderThanAnImageAreContained) {
    TestApp();
    const uint32_t width = 1u << 28; // 256 MiB of 8-bit pixels in one row
    QByteArray bytes(14 + 40 + 1024, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The pixel data starts at 1078, directly behind the headers and a full table of 256 colours,
    // which stays all zero.
    Put32(bytes, 10, 14 + 40 + 1024);
    Put32(bytes, 14, 40);
    Put32(bytes, 14 + 4, width);
    Put32(bytes, 14 + 8, 1);
    Put16(bytes, 14 + 12, 1);
    Put16(bytes, 14 + 14, 8);
    Put32(bytes, 14 + 16, 1); // run-length, 8 bits
    // The image size counts the compressed bytes, here the 4 appended below, and not the row they
    // expand to.
    Put32(bytes, 14 + 20, 4);
    bytes.append(QByteArray("\x03\x07\x00\x01", 4)); // three pixels of 7, end of bitmap
    CDib dib;
    ASSERT_TRUE(ReadBytes(dib, bytes));
    EXPECT_TRUE(dib.ToImage().isNull());
    QImage target(4, 4, QImage::Format_RGB32);
    QPainter painter(&target);
    EXPECT_FALSE(dib.Draw(&painter, QPoint(0, 0), QSize(4, 4)));
    painter.end();
    ASSERT_TRUE(dib.Compress(nullptr, FALSE));
    // A row of 2^28 bytes is already a multiple of 4, so it needs no padding and the size equals
    // the width.
    EXPECT_EQ(dib.GetImageSize(), width);
    // The run covers pixels 0 to 2. Pixel 3 lies behind the end mark and must read 0, so the rest
    // of the row has to be cleared.
    EXPECT_EQ(dib.GetImage()[2], 7);
    EXPECT_EQ(dib.GetImage()[3], 0);
}
