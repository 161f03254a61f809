#pragma once
// The house bitmap: one Windows device-independent bitmap (BMP) in memory,
// read and written by this class itself, drawn with Qt. Malformed files are
// refused before anything is read past their end.
#include "classlib/ui/wkit.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QVector>

#include <memory>
#include <span>
#include <string>
#include <vector>

class QIODevice;
class CTMatrixString;

// Opens a bitmap file named from outside: never blocks, regular files only.
bool OpenBitmapFile(QFile& file, const QString& path, bool readWrite = false);

class CDib {
public:
    enum Alloc { noAlloc = 0, crtAlloc = 1, heapAlloc = 2 };
    static constexpr int kFileHeaderSize = 14;
    static constexpr int kInfoHeaderSize = 40;
    // Refused beyond these: a gap of that much between header and pixels, or such an image.
    static constexpr uint32_t kMaxHeaderBlock = 64 * 1024;
    static constexpr uint64_t kMaxImageSize = 256ull * 1024 * 1024;

    CDib();
    // A blank bitmap of that size and depth (colour table zeroed, no pixels yet).
    CDib(QSize size, int nBitCount);
    ~CDib();
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // The texts of the message boxes: the English ones by default; a library
    // with its own texts gives their lookup by id and German default (null:
    // English again). Set once per module, on the UI thread.
    using TextLookup = std::string (*)(int id, const char* germanDefault);
    static void SetTextLookup(TextLookup lookup);

    QSize GetDimensions() const;
    BOOL AttachMapFile(const QString& path, BOOL bShare);
    BOOL CopyToMapFile(const QString& path);
    // Uses a block as header block followed by the image. With bMustDelete the
    // block was made with new uint8_t[] and now belongs to the object.
    BOOL AttachMemory(std::span<uint8_t> mem, BOOL bMustDelete = FALSE);
    // The number of palette entries that a draw would realise (0 without a palette).
    UINT SelectDibPalette(QPainter* pDC, BOOL bBackground);
    BOOL Draw(QPainter* pDC, QPoint origin, QSize size);
    BOOL DrawWithDrawDib(QPainter* pDC, QPoint origin, QSize size);
    // Pixel memory for a header without pixels (zeroed), kept by the object.
    BOOL CreateSection(QPainter* pDC = nullptr);
    BOOL CreateColorPalette();
    BOOL SetHalftonePalette(QPainter* pDC = nullptr);
    QPixmap CreateDdb(QPainter* pDC = nullptr) const;
    BOOL Compress(QPainter* pDC, BOOL bCompress);
    BOOL Read(QIODevice* pFile);
    BOOL ReadSection(QIODevice* pFile, QPainter* pDC = nullptr);
    BOOL Write(QIODevice* pFile);
    BOOL LoadFile(const QString& path, QPainter* pDC = nullptr);
    void Free();
    void SetColorTableSize(int nBitCount);
    // Checks the header block against its own size; sets the image size.
    bool CheckHeader();
    void CloseMappedFile();

    // Contents.
    int GetColorTableEntries() const { return m_nColorTableEntries; }
    uint32_t GetImageSize() const { return m_dwSizeImage; }
    const uint8_t* GetImage() const { return m_lpImage; }
    uint8_t* GetImage() { return m_lpImage; }
    const uint8_t* GetHeader() const { return m_lpBMIH; }
    QRgb GetColor(int i) const;
    void SetColor(int i, QRgb rgb);
    const QVector<QRgb>& GetPalette() const { return m_palette; }
    bool HasPalette() const { return !m_palette.isEmpty(); }
    int GetBitCount() const;
    uint32_t GetCompression() const;
    // The pixels as a Qt image (null when there are none or they cannot be decoded).
    QImage ToImage() const;

private:
    bool ReadFile(QIODevice* pFile, bool section);
    uint32_t HeaderField(int offset) const;
    void SetHeaderField(int offset, uint32_t value);
    uint32_t HeaderBlockSize() const { return uint32_t(kInfoHeaderSize + 4 * m_nColorTableEntries); }
    uint64_t PlainImageSize() const;

    uint8_t* m_lpvColorTable = nullptr;
    bool m_bSection = false;
    uint8_t* m_lpImage = nullptr;
    uint8_t* m_lpBMIH = nullptr;
    uint32_t m_nHeaderBytes = 0; // bytes of the header block that may be read
    Alloc m_nBmihAlloc = noAlloc;
    Alloc m_nImageAlloc = noAlloc;
    uint32_t m_dwSizeImage = 0;
    int m_nColorTableEntries = 0;
    std::unique_ptr<QFile> m_mapFile;
    uchar* m_lpvFile = nullptr;
    qint64 m_nFileSize = 0;
    QVector<QRgb> m_palette;
    std::vector<uint8_t> m_header;      // owned header block
    std::vector<uint8_t> m_image;       // owned pixels
    std::unique_ptr<uint8_t[]> m_block; // an attached block given to the object
};

// Bitmaps with positions, drawn together at one scale and hit-tested.
class CTArrayBitmap {
public:
    CTArrayBitmap() = default;
    int Add(const QString& path, WORD x, WORD y);
    void RemoveAt(int nIndex, int nCount = 1);
    int GetSize() const { return int(m_dibs.size()); }
    CDib* GetAt(int i) const { return (i >= 0 && i < GetSize()) ? m_dibs[size_t(i)].get() : nullptr; }
    void SetScale(float sx, float sy) {
        m_fScaleX = sx;
        m_fScaleY = sy;
    }
    void SetScale(float s) { m_fScaleX = m_fScaleY = s; }
    QPoint GetPosition(int i) const;
    QSize GetSize(int i) const;
    QRect GetRect(int i) const;
    void ScaleRect(QRect* pRect) const;
    BOOL Draw(QPainter* pDC, int xOrg, int yOrg);
    CDib* HitTest(QPoint pt, QPoint org) const;
    int HitTestIndex(QPoint pt, QPoint org) const;
    BOOL GetSizes(CTMatrixString* pTable) const;

private:
    std::vector<std::unique_ptr<CDib>> m_dibs;
    std::vector<WORD> m_x, m_y;
    float m_fScaleX = 1.0f, m_fScaleY = 1.0f;
};
