/*
 * Keeps a Windows bitmap as a header block and a pixel block, reached through raw pointers that
 * may lead into own vectors, an attached block or a mapped file. Loading releases the old bitmap,
 * lets CheckHeader test the header and derive the image size, and then sets the colour count and
 * the palette. Drawing goes through ToImage, which turns the bottom-up rows or run-length data
 * into a QImage and relies on those checks. Compress rebuilds both blocks in own memory.
 * CTArrayBitmap holds several such bitmaps with positions and draws and hit-tests them under one
 * scale.
 */
#include "classlib/ui/dib.h"

#include "classlib/matrix_string.h"
#include "platform/byteorder.h"
#include "platform/file_util.h"
#include "platform/msgbox.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QPixmap>

#include <unistd.h>

#include <cstring>

namespace {

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2 };

// Shared by all bitmaps. While it is null, Box shows the English texts.
CDib::TextLookup g_lookup = nullptr;

// A message box text: its id and German default, and the English text.
struct BoxText {
    int id;
    const char* german;
    const char* english;
};
constexpr BoxText kEmptyFile{10042, "Leere Bitmap-Datei", "Empty bitmap file"};
constexpr BoxText kInvalidFile{10044, "Ungültige Bitmap-Datei", "Invalid bitmap file"};
constexpr BoxText kAttachError{10046, "Speicherfehler", "AttachMemory error"};
constexpr BoxText kReadError{10052, "Lesefehler", "Read error"};
constexpr BoxText kReadSectionError{10052, "Lesefehler", "ReadSection error"};
constexpr BoxText kWriteError{10054, "Schreibfehler", "write error"};

// The English caption is used only with the English texts.
void Box(const BoxText& t, const char* englishCaption = nullptr, uint32_t type = tdx::MB_OK) {
    const std::string text = g_lookup ? g_lookup(t.id, t.german) : t.english;
    const char* caption = g_lookup ? nullptr : englishCaption;
    // Without a caption of its own, a box carries the application's name.
    const std::string cap = caption ? caption : QCoreApplication::applicationName().toStdString();
    tdx::MessageBox(text, cap, type);
}

// Decodes run-length pixels into one index per pixel (bottom-up rows);
// every read and write is checked against its buffer.
bool DecodeRle(const uint8_t* src, size_t size, int width, int height, bool four, std::vector<uint8_t>& out) {
    // Pixels that the stream skips keep index 0.
    out.assign(size_t(width) * size_t(height), 0);
    int x = 0, y = 0;
    size_t i = 0;
    auto put = [&](uint8_t v) {
        // Pixels outside the image are dropped, but x still advances, so a run that is too long
        // doesn't spill into the next row.
        if (x < width && y < height) out[size_t(y) * size_t(width) + size_t(x)] = v;
        ++x;
    };
    // Codes come in byte pairs. A stream that ends without the end-of-bitmap code is accepted with
    // what was decoded so far.
    while (i + 1 < size) {
        const uint8_t count = src[i], value = src[i + 1];
        i += 2;
        if (count > 0) {
            // With 4 bits the two halves of the byte alternate, upper half first: count 5 and
            // value 0x12 give 1, 2, 1, 2, 1.
            for (int k = 0; k < count; ++k) put(four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return true;
        } else if (value == 2) { // delta
            // The two bytes move right and up; being unsigned, they can't go back.
            if (i + 1 >= size) return false;
            x += src[i];
            y += src[i + 1];
            i += 2;
        } else { // absolute run of `value` pixels
            // Two 4-bit pixels share a byte, so 5 pixels take (5 + 1) / 2 = 3 bytes.
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            if (i + bytes > size) return false;
            for (int k = 0; k < value; ++k) {
                const uint8_t b = src[i + (four ? size_t(k) / 2 : size_t(k))];
                put(four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            // Absolute runs are padded to an even length: after 3 bytes of pixels, 4 are skipped.
            // Without this the next code would be read from the padding.
            i += (bytes + 1) & ~size_t(1);
        }
        // y may equal height, because the last row can have its own end-of-line code before the
        // end-of-bitmap code. Stopping beyond that also keeps y from growing without limit.
        if (y > height) return true;
    }
    return true;
}

// Encodes index rows (bottom-up) as runs of equal pixels.
std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& idx, int width, int height, bool four) {
    // Writes only count/value pairs, no absolute runs. The 8-bit row 7 7 7 2 2 becomes 3 7, 2 2, 0
    // 0. A row without equal neighbours takes two bytes per pixel, so the result can be larger
    // than the plain image.
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = idx.data() + size_t(y) * size_t(width);
        int x = 0;
        while (x < width) {
            // The count has to fit one byte, so a longer run is split: 300 equal pixels become 255
            // and 45.
            int run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            out.push_back(uint8_t(run));
            // The 4-bit decoder alternates between the halves, so both must hold the same index:
            // 0xA is written as 0xAA.
            out.push_back(four ? uint8_t((row[x] << 4) | (row[x] & 0x0F)) : row[x]);
            x += run;
        }
        // End of line. It is written after the last row too, followed by the end-of-bitmap pair 0
        // 1.
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

} // namespace

void CDib::SetTextLookup(TextLookup lookup) { g_lookup = lookup; }

CDib::CDib() = default;

// Builds header and colour table only; CreateSection adds the pixels. The colour count is settled
// before a header exists, so the depth alone decides it: 8 bits give 256 entries. The table starts
// out black, because the block is filled with zeros.
CDib::CDib(QSize size, int nBitCount) {
    SetColorTableSize(nBitCount);
    m_header.assign(HeaderBlockSize(), 0);
    m_lpBMIH = m_header.data();
    m_nHeaderBytes = uint32_t(m_header.size());
    m_nBmihAlloc = crtAlloc;
    SetHeaderField(0, kInfoHeaderSize);
    SetHeaderField(4, uint32_t(size.width()));
    SetHeaderField(8, uint32_t(size.height()));
    tdx::PutLe16(m_lpBMIH + 12, 1);
    tdx::PutLe16(m_lpBMIH + 14, uint16_t(nBitCount));
    SetHeaderField(32, uint32_t(m_nColorTableEntries));
    SetHeaderField(36, uint32_t(m_nColorTableEntries));
    m_lpvColorTable = m_lpBMIH + kInfoHeaderSize;
    m_dwSizeImage = uint32_t(std::min<uint64_t>(PlainImageSize(), kMaxImageSize));
}

CDib::~CDib() { Free(); }

// Reads 0 when there is no header or the field lies past its end, which callers take as "not
// given". SetHeaderField drops a write in the same cases.
uint32_t CDib::HeaderField(int offset) const {
    return (m_lpBMIH && uint32_t(offset) + 4 <= m_nHeaderBytes) ? tdx::GetLe32(m_lpBMIH + offset) : 0;
}

void CDib::SetHeaderField(int offset, uint32_t value) {
    if (m_lpBMIH && uint32_t(offset) + 4 <= m_nHeaderBytes) tdx::PutLe32(m_lpBMIH + offset, value);
}

int CDib::GetBitCount() const { return m_lpBMIH ? tdx::GetLe16(m_lpBMIH + 14) : 0; }
uint32_t CDib::GetCompression() const { return HeaderField(16); }

QSize CDib::GetDimensions() const {
    if (!m_lpBMIH) return QSize(0, 0);
    // The fields are read as signed, so a top-down bitmap shows a negative height here.
    return QSize(int32_t(HeaderField(4)), int32_t(HeaderField(8)));
}

uint64_t CDib::PlainImageSize() const {
    const int64_t w = int32_t(HeaderField(4)), h = int32_t(HeaderField(8));
    if (w <= 0 || h <= 0) return 0;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes. The 64-bit arithmetic holds even the largest width and height at the
    // depths that CheckHeader admits, so its size limit is compared with the true product.
    return uint64_t((w * GetBitCount() + 31) / 32) * 4 * uint64_t(h);
}

void CDib::SetColorTableSize(int nBitCount) {
    // A colour count in the header goes before the depth: an 8-bit bitmap that states 16 colours
    // has a table of 16 entries, not 256.
    if (m_lpBMIH && HeaderField(32) != 0) {
        m_nColorTableEntries = int(std::min<uint32_t>(HeaderField(32), 256));
        return;
    }
    switch (nBitCount) {
    case 1: m_nColorTableEntries = 2; break;
    case 4: m_nColorTableEntries = 16; break;
    case 8: m_nColorTableEntries = 256; break;
    case 16:
    case 24:
    case 32: m_nColorTableEntries = 0; break;
    // An unknown depth leaves the count as it was.
    default: break;
    }
}

// Gate for the header of a loaded bitmap. On success it has set m_dwSizeImage and m_lpvColorTable
// but not the number of colours, so SetColorTableSize has to follow. The length is tested first,
// because GetBitCount looks only at the pointer.
bool CDib::CheckHeader() {
    if (!m_lpBMIH || m_nHeaderBytes < uint32_t(kInfoHeaderSize)) return false;
    if (HeaderField(0) != uint32_t(kInfoHeaderSize)) return false; // other header versions
    const int32_t w = int32_t(HeaderField(4)), h = int32_t(HeaderField(8));
    if (w <= 0 || h <= 0) return false; // top-down (negative height) and empty bitmaps
    const int bpp = GetBitCount();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    const uint32_t comp = GetCompression();
    // Run-length data is accepted only at its own depth, since DecodeRle chooses between bytes and
    // half bytes by the compression alone.
    if (!(comp == BI_RGB || (comp == BI_RLE8 && bpp == 8) || (comp == BI_RLE4 && bpp == 4))) return false;
    const uint32_t used = HeaderField(32);
    // No more colours than the depth can address: at most 16 for 4 bits.
    if (used > 256 || (bpp <= 8 && used > (1u << bpp))) return false;
    int entries = 0;
    if (used) entries = int(used);
    else if (bpp <= 8) entries = 1 << bpp;
    if (uint32_t(kInfoHeaderSize) + 4u * uint32_t(entries) > m_nHeaderBytes) return false; // the colour table is cut
    const uint64_t plain = PlainImageSize();
    const uint32_t given = HeaderField(20);
    // The plain size is limited for run-length images too. DecodeRle sizes its buffer by width and
    // height, so a short stream could otherwise demand a huge one.
    if (plain == 0 || plain > kMaxImageSize || given > kMaxImageSize) return false;
    if (comp == BI_RGB) {
        // ToImage reads every row without further checks, so a stated size below the plain one
        // must fail here. A larger one is kept.
        if (given != 0 && given < plain) return false; // fewer bytes than the rows need
        m_dwSizeImage = given ? given : uint32_t(plain);
    } else {
        // The length of run-length data can't be worked out from the dimensions, so the header has
        // to state it.
        if (given == 0) return false;
        m_dwSizeImage = given;
    }
    m_lpvColorTable = m_lpBMIH + kInfoHeaderSize;
    return true;
}

// Copies the colour table into m_palette, which ToImage uses. A bitmap without a table returns
// FALSE and keeps its palette as it is.
BOOL CDib::CreateColorPalette() {
    if (m_nColorTableEntries == 0 || !m_lpvColorTable) return FALSE;
    m_palette.clear();
    for (int i = 0; i < m_nColorTableEntries; ++i) m_palette.push_back(GetColor(i));
    return TRUE;
}

QRgb CDib::GetColor(int i) const {
    if (!m_lpvColorTable || i < 0 || i >= m_nColorTableEntries) return qRgb(0, 0, 0);
    // An entry is four bytes: blue, green, red and one unused.
    const uint8_t* q = m_lpvColorTable + 4 * i;
    return qRgb(q[2], q[1], q[0]);
}

void CDib::SetColor(int i, QRgb rgb) {
    if (!m_lpvColorTable || i < 0 || i >= m_nColorTableEntries) return;
    uint8_t* q = m_lpvColorTable + 4 * i;
    q[0] = uint8_t(qBlue(rgb));
    q[1] = uint8_t(qGreen(rgb));
    q[2] = uint8_t(qRed(rgb));
    q[3] = 0;
    // ToImage takes its colours from m_palette, so the change would not show without this. For a
    // mapped bitmap the bytes written above belong to the file itself.
    CreateColorPalette();
}

BOOL CDib::SetHalftonePalette(QPainter*) {
    // Only for bitmaps without a colour table. The palette gets 6 * 6 * 6 = 216 colours in steps
    // of 51 and 40 greys, 256 in all.
    if (m_nColorTableEntries != 0) return FALSE;
    m_palette.clear();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) m_palette.push_back(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; i < 40; ++i) m_palette.push_back(qRgb(i * 255 / 39, i * 255 / 39, i * 255 / 39));
    return TRUE;
}

UINT CDib::SelectDibPalette(QPainter*, BOOL) { return UINT(m_palette.size()); }

void CDib::CloseMappedFile() {
    if (m_mapFile) {
        // The view has to go while the file object that made it still exists.
        if (m_lpvFile) m_mapFile->unmap(m_lpvFile);
        m_mapFile->close();
        m_mapFile.reset();
    }
    m_lpvFile = nullptr;
    m_nFileSize = 0;
}

// Returns the object to its empty state and can be called repeatedly. The raw pointers may lead
// into any of the memory released here, so they are cleared together with it. Whoever still needs
// the old header or pixels has to copy them first.
void CDib::Free() {
    CloseMappedFile();
    m_header.clear();
    m_header.shrink_to_fit();
    m_image.clear();
    m_image.shrink_to_fit();
    m_block.reset();
    m_palette.clear();
    m_lpvColorTable = m_lpImage = m_lpBMIH = nullptr;
    m_nHeaderBytes = 0;
    m_nBmihAlloc = m_nImageAlloc = noAlloc;
    m_dwSizeImage = 0;
    m_nColorTableEntries = 0;
    m_bSection = false;
}

// Uses the memory in place, without a copy. With bMustDelete the block belongs to the bitmap from
// here on, even when attaching fails, since Free then releases it. Otherwise the caller must keep
// it alive as long as the bitmap uses it.
BOOL CDib::AttachMemory(std::span<uint8_t> mem, BOOL bMustDelete) {
    Free();
    if (bMustDelete) m_block.reset(mem.data());
    m_lpBMIH = mem.data();
    m_nHeaderBytes = uint32_t(std::min<size_t>(mem.size(), UINT32_MAX));
    m_nBmihAlloc = bMustDelete ? crtAlloc : noAlloc;
    bool ok = CheckHeader();
    if (ok) {
        SetColorTableSize(GetBitCount());
        // Added in 64 bits, so that a large image size can't wrap around and pass.
        ok = uint64_t(HeaderBlockSize()) + m_dwSizeImage <= mem.size(); // the pixels lie in the block
    }
    if (!ok) {
        Box(kAttachError);
        Free();
        return FALSE;
    }
    m_lpImage = m_lpBMIH + HeaderBlockSize();
    CreateColorPalette();
    return TRUE;
}

bool OpenBitmapFile(QFile& file, const QString& path, bool readWrite) {
    const int fd = tdx::OpenRegularFile(path.toStdString(), nullptr, readWrite);
    if (fd < 0) return false;
    file.setFileName(path);
    // Once open succeeds, the QFile closes the descriptor. If it fails, the descriptor is still
    // ours and has to be closed by hand.
    if (file.open(fd, readWrite ? QIODevice::ReadWrite : QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

BOOL CDib::AttachMapFile(const QString& path, BOOL) {
    Free();
    auto file = std::make_unique<QFile>();
    uchar* view = nullptr;
    // Opened for writing, so changes to the bitmap reach the file. A file that can't be opened, is
    // empty or can't be mapped gives the same message.
    if (OpenBitmapFile(*file, path, true) && file->size() > 0) view = file->map(0, file->size());
    if (!view) {
        Box(kEmptyFile);
        return FALSE;
    }
    const qint64 size = file->size();
    // The size is tested first: the two letters are read from the view, and the subtraction below
    // must not go negative.
    if (size < kFileHeaderSize || view[0] != 'B' || view[1] != 'M') {
        Box(kInvalidFile);
        file->unmap(view);
        return FALSE;
    }
    // AttachMemory calls Free, which closes the file in m_mapFile. The new file is therefore
    // handed over only afterwards, and on failure the view is released here.
    if (!AttachMemory(std::span<uint8_t>(view + kFileHeaderSize, size_t(size - kFileHeaderSize)), FALSE)) {
        file->unmap(view);
        return FALSE;
    }
    m_mapFile = std::move(file);
    m_lpvFile = view;
    m_nFileSize = size;
    return TRUE;
}

// Writes the bitmap to a new file and then goes on working in that file's mapping. Until the
// mapping succeeds, the old memory stays untouched.
BOOL CDib::CopyToMapFile(const QString& path) {
    if (!m_lpBMIH || !m_lpImage) return FALSE;
    const uint32_t block = HeaderBlockSize();
    const qint64 total = qint64(kFileHeaderSize) + block + m_dwSizeImage;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate) || !file->resize(total)) return FALSE;
    uchar* view = file->map(0, total);
    if (!view) return FALSE; // the old memory stays in use
    view[0] = 'B';
    view[1] = 'M';
    // File header: total size, a reserved zero and the offset of the pixels, which follow directly
    // after the header block.
    tdx::PutLe32(view + 2, uint32_t(total));
    tdx::PutLe32(view + 6, 0);
    tdx::PutLe32(view + 10, uint32_t(kFileHeaderSize) + block);
    std::memcpy(view + kFileHeaderSize, m_lpBMIH, block);
    std::memcpy(view + kFileHeaderSize + block, m_lpImage, m_dwSizeImage);
    // Only now, because both copies above read from the memory that this releases.
    Free();
    m_mapFile = std::move(file);
    m_lpvFile = view;
    m_nFileSize = total;
    m_lpBMIH = view + kFileHeaderSize;
    m_nHeaderBytes = uint32_t(total - kFileHeaderSize);
    // Free has cleared the image size, the table pointer and the colour count; these two calls
    // derive them again from the copied header.
    CheckHeader();
    SetColorTableSize(GetBitCount());
    m_lpImage = m_lpBMIH + HeaderBlockSize();
    CreateColorPalette();
    return TRUE;
}

// Reads file header, header block and pixels from the current position. A failure may leave the
// object half filled, so each caller calls Free when it gets false.
bool CDib::ReadFile(QIODevice* f, bool section) {
    Free();
    if (!f || !f->isReadable()) return false;
    uint8_t fh[kFileHeaderSize];
    if (f->read(reinterpret_cast<char*>(fh), kFileHeaderSize) != kFileHeaderSize || fh[0] != 'B' || fh[1] != 'M')
        return false;
    const uint32_t offBits = tdx::GetLe32(fh + 10);
    // The lower bound is tested first, so the unsigned subtraction after it can't wrap around.
    if (offBits < uint32_t(kFileHeaderSize + kInfoHeaderSize) || offBits - kFileHeaderSize > kMaxHeaderBlock)
        return false;
    const uint32_t headerLen = offBits - kFileHeaderSize;
    // A random-access file is tested for enough remaining bytes before memory is reserved. A
    // sequential device can't tell its size, so there the number of bytes read has to decide.
    if (!f->isSequential() && f->size() - f->pos() < qint64(headerLen)) return false;
    m_header.resize(headerLen);
    if (f->read(reinterpret_cast<char*>(m_header.data()), headerLen) != qint64(headerLen)) return false;
    m_lpBMIH = m_header.data();
    m_nHeaderBytes = headerLen;
    m_nBmihAlloc = crtAlloc;
    if (!CheckHeader()) return false;
    // A section holds plain rows only.
    if (section && GetCompression() != BI_RGB) return false;
    SetColorTableSize(GetBitCount());
    CreateColorPalette();
    if (!f->isSequential() && f->size() - f->pos() < qint64(m_dwSizeImage)) return false; // truncated
    m_image.resize(m_dwSizeImage);
    if (f->read(reinterpret_cast<char*>(m_image.data()), m_dwSizeImage) != qint64(m_dwSizeImage)) return false;
    m_lpImage = m_image.data();
    m_nImageAlloc = crtAlloc;
    m_bSection = section;
    return true;
}

// On failure this also closes the caller's device, which ReadSection does not do.
BOOL CDib::Read(QIODevice* pFile) {
    if (ReadFile(pFile, false)) return TRUE;
    Free();
    if (pFile) pFile->close();
    Box(kReadError, "Load Bitmap", tdx::MB_ICONSTOP);
    return FALSE;
}

BOOL CDib::ReadSection(QIODevice* pFile, QPainter*) {
    if (ReadFile(pFile, true)) return TRUE;
    Free();
    Box(kReadSectionError);
    return FALSE;
}

// Unlike Read, reports failure only by its result, without a message box.
BOOL CDib::LoadFile(const QString& path, QPainter*) {
    Free();
    QFile f;
    if (!OpenBitmapFile(f, path) || !ReadFile(&f, false)) {
        Free();
        return FALSE;
    }
    return TRUE;
}

BOOL CDib::Write(QIODevice* pFile) {
    if (!m_lpBMIH || !m_lpImage || !pFile) return FALSE;
    const uint32_t block = HeaderBlockSize();
    uint8_t fh[kFileHeaderSize] = {'B', 'M'};
    tdx::PutLe32(fh + 2, 0);
    tdx::PutLe32(fh + 6, 0);
    tdx::PutLe32(fh + 10, uint32_t(kFileHeaderSize) + block);
    // The chain stops at the first part that isn't written in full.
    const bool ok = pFile->write(reinterpret_cast<const char*>(fh), kFileHeaderSize) == kFileHeaderSize &&
                    pFile->write(reinterpret_cast<const char*>(m_lpBMIH), block) == qint64(block) &&
                    pFile->write(reinterpret_cast<const char*>(m_lpImage), m_dwSizeImage) == qint64(m_dwSizeImage);
    if (!ok) {
        Box(kWriteError);
        return FALSE;
    }
    return TRUE;
}

// Adds zeroed pixels to a bitmap that has only a header so far, such as one built from a size and
// depth. From then on Compress refuses it, because m_bSection is set.
BOOL CDib::CreateSection(QPainter*) {
    if (!m_lpBMIH || m_lpImage || GetCompression() != BI_RGB) return FALSE;
    m_image.assign(m_dwSizeImage, 0);
    m_lpImage = m_image.data();
    m_nImageAlloc = noAlloc;
    m_bSection = true;
    return TRUE;
}

// Gives a null image when there is nothing to show, which Draw turns into FALSE. Depths up to 8
// bits and run-length data become indexed images, the others RGB32.
QImage CDib::ToImage() const {
    if (!m_lpBMIH || !m_lpImage || m_dwSizeImage == 0) return {};
    const int w = int32_t(HeaderField(4)), h = int32_t(HeaderField(8)), bpp = GetBitCount();
    const uint32_t comp = GetCompression();
    if (comp != BI_RGB) {
        std::vector<uint8_t> idx;
        if (!DecodeRle(m_lpImage, m_dwSizeImage, w, h, comp == BI_RLE4, idx)) return {};
        QImage img(w, h, QImage::Format_Indexed8);
        if (img.isNull()) return {}; // wider or larger than an image can be
        QVector<QRgb> table = m_palette;
        // Filled up with black to 256 entries, so that an index beyond the bitmap's own colours
        // still finds one.
        table.resize(256, qRgb(0, 0, 0));
        img.setColorTable(table);
        // Copied row by row: the order is turned over, as the bitmap starts with its lowest row,
        // and QImage may pad its lines.
        for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(h - 1 - y), idx.data() + size_t(y) * size_t(w), size_t(w));
        return img;
    }
    // Bytes per padded row: 10 pixels of 1 bit take (10 + 31) / 32 = 1 word, so 4 bytes.
    const size_t stride = size_t((int64_t(w) * bpp + 31) / 32) * 4;
    QImage img(w, h, bpp <= 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (img.isNull()) return {};
    if (bpp <= 8) {
        QVector<QRgb> table = m_palette;
        table.resize(256, qRgb(0, 0, 0));
        img.setColorTable(table);
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = m_lpImage + size_t(h - 1 - y) * stride; // CheckHeader: all rows present
        uchar* out = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            switch (bpp) {
            // The highest bit is the leftmost pixel: x = 10 is bit 5 of byte 1.
            case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
            case 4: out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4); break;
            case 8: out[x] = row[x]; break;
            case 16: {
                // Five bits per colour with red on top, stretched to 0..255: 31 becomes 255, and
                // 16 becomes 16 * 255 / 31 = 131.
                const uint16_t v = tdx::GetLe16(row + 2 * x);
                reinterpret_cast<QRgb*>(out)[x] =
                    qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
                break;
            }
            case 24: reinterpret_cast<QRgb*>(out)[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            // 32 bits: the fourth byte is ignored.
            default: reinterpret_cast<QRgb*>(out)[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]); break;
            }
        }
    }
    return img;
}

BOOL CDib::Draw(QPainter* pDC, QPoint origin, QSize size) {
    if (!m_lpBMIH || !pDC) return FALSE;
    const QImage img = ToImage();
    if (img.isNull()) return FALSE;
    // The image is stretched to the given size.
    pDC->drawImage(QRect(origin, size), img);
    return TRUE;
}

BOOL CDib::DrawWithDrawDib(QPainter* pDC, QPoint origin, QSize size) { return Draw(pDC, origin, size); }

QPixmap CDib::CreateDdb(QPainter*) const {
    if (m_dwSizeImage == 0) return {};
    return QPixmap::fromImage(ToImage());
}

// Converts a 4-bit or 8-bit bitmap to run-length or plain rows by way of one index per pixel. The
// result lies in own memory even if the source was attached or mapped, and that source is not
// changed. On a refusal the bitmap stays as it was.
BOOL CDib::Compress(QPainter*, BOOL bCompress) {
    const int bpp = GetBitCount();
    if ((bpp != 4 && bpp != 8) || m_bSection || !m_lpImage) return FALSE;
    const int w = int32_t(HeaderField(4)), h = int32_t(HeaderField(8));
    // The pixels as indexes, bottom-up.
    std::vector<uint8_t> idx(size_t(w) * size_t(h));
    if (GetCompression() != BI_RGB) {
        if (!DecodeRle(m_lpImage, m_dwSizeImage, w, h, GetCompression() == BI_RLE4, idx)) return FALSE;
    } else {
        const size_t stride = size_t((int64_t(w) * bpp + 31) / 32) * 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* row = m_lpImage + size_t(y) * stride;
                idx[size_t(y) * size_t(w) + size_t(x)] =
                    bpp == 8 ? row[x] : ((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
            }
    }
    // A copy, because Free below releases the block it comes from.
    std::vector<uint8_t> header(m_lpBMIH, m_lpBMIH + HeaderBlockSize());
    std::vector<uint8_t> image;
    if (bCompress) {
        image = EncodeRle(idx, w, h, bpp == 4);
        tdx::PutLe32(header.data() + 16, bpp == 4 ? BI_RLE4 : BI_RLE8);
    } else {
        const size_t stride = size_t((int64_t(w) * bpp + 31) / 32) * 4;
        image.assign(stride * size_t(h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* row = image.data() + size_t(y) * stride;
                const uint8_t v = idx[size_t(y) * size_t(w) + size_t(x)];
                // An even x goes to the upper half of the byte: indexes 3 and 5 become 0x35.
                // Combining them by OR works because the rows start as zeros.
                if (bpp == 8) row[x] = v;
                else row[x / 2] |= (x & 1) ? (v & 0x0F) : uint8_t(v << 4);
            }
        tdx::PutLe32(header.data() + 16, BI_RGB);
    }
    // CheckHeader takes the image size from this field, so it has to match the new pixels.
    tdx::PutLe32(header.data() + 20, uint32_t(image.size()));
    Free();
    m_header = std::move(header);
    m_image = std::move(image);
    m_lpBMIH = m_header.data();
    m_nHeaderBytes = uint32_t(m_header.size());
    m_nBmihAlloc = m_nImageAlloc = crtAlloc;
    m_lpImage = m_image.data();
    CheckHeader();
    SetColorTableSize(bpp);
    CreateColorPalette();
    return TRUE;
}

// ---- CTArrayBitmap

int CTArrayBitmap::Add(const QString& path, WORD x, WORD y) {
    auto dib = std::make_unique<CDib>();
    QFile f;
    // Nothing is appended until the bitmap is loaded, so the bitmaps and both position lists stay
    // the same length.
    if (!OpenBitmapFile(f, path) || !dib->Read(&f)) return -1;
    m_dibs.push_back(std::move(dib));
    m_x.push_back(x);
    m_y.push_back(y);
    return GetSize() - 1;
}

void CTArrayBitmap::RemoveAt(int nIndex, int nCount) {
    if (nIndex < 0 || nCount <= 0 || nIndex >= GetSize()) return;
    // Clipped to the end: with 5 entries, removing 10 from index 3 takes out 3 and 4.
    const int end = std::min(GetSize(), nIndex + nCount);
    m_dibs.erase(m_dibs.begin() + nIndex, m_dibs.begin() + end);
    m_x.erase(m_x.begin() + nIndex, m_x.begin() + end);
    m_y.erase(m_y.begin() + nIndex, m_y.begin() + end);
}

QPoint CTArrayBitmap::GetPosition(int i) const {
    return (i >= 0 && i < GetSize()) ? QPoint(m_x[size_t(i)], m_y[size_t(i)]) : QPoint();
}

QSize CTArrayBitmap::GetSize(int i) const { return GetAt(i) ? GetAt(i)->GetDimensions() : QSize(); }

QRect CTArrayBitmap::GetRect(int i) const { return QRect(GetPosition(i), GetSize(i)); }

void CTArrayBitmap::ScaleRect(QRect* pRect) const {
    // Scales the edges and derives the size from them, so rectangles that touch still touch
    // afterwards. Left 3 and width 5 at scale 1.5 give the edges 4 and 12, so width 8.
    const int l = int(float(pRect->left()) * m_fScaleX), r = int(float(pRect->left() + pRect->width()) * m_fScaleX);
    const int t = int(float(pRect->top()) * m_fScaleY), b = int(float(pRect->top() + pRect->height()) * m_fScaleY);
    *pRect = QRect(l, t, r - l, b - t);
}

BOOL CTArrayBitmap::Draw(QPainter* pDC, int xOrg, int yOrg) {
    for (int i = 0; i < GetSize(); ++i) {
        const QSize s = GetSize(i);
        const QSize scaled(int(float(s.width()) * m_fScaleX), int(float(s.height()) * m_fScaleY));
        // The origin is added after scaling, so it is in target units. HitTestIndex matches this
        // by subtracting the origin before it compares with scaled rectangles.
        const QPoint at(int(float(m_x[size_t(i)]) * m_fScaleX) + xOrg, int(float(m_y[size_t(i)]) * m_fScaleY) + yOrg);
        m_dibs[size_t(i)]->SelectDibPalette(pDC, FALSE);
        if (!m_dibs[size_t(i)]->Draw(pDC, at, scaled)) return FALSE;
    }
    return TRUE;
}

int CTArrayBitmap::HitTestIndex(QPoint pt, QPoint org) const {
    const QPoint p = pt - org;
    for (int i = 0; i < GetSize(); ++i) {
        QRect r = GetRect(i);
        ScaleRect(&r);
        // Where bitmaps overlap, the lowest index wins.
        if (r.contains(p)) return i;
    }
    return -1;
}

CDib* CTArrayBitmap::HitTest(QPoint pt, QPoint org) const { return GetAt(HitTestIndex(pt, org)); }

BOOL CTArrayBitmap::GetSizes(CTMatrixString* pTable) const {
    if (!pTable) return FALSE;
    // The old rows are replaced by one per bitmap in index order, each with the unscaled width and
    // height.
    pTable->RemoveAll();
    for (int i = 0; i < GetSize(); ++i) {
        const QSize s = GetSize(i);
        const CTMatrixString::Row row{std::to_string(s.width()), std::to_string(s.height())};
        pTable->AddLine(&row);
    }
    return TRUE;
}
