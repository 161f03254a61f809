// make_bitmaps: draws the module pictures of the terminal library's hardware
// page as 24-bit device-independent bitmap files.
//   make_bitmaps FOLDER NAME:WIDTH:HEIGHT:RRGGBB[:SLOTS] ...
// Each picture is a module front: a grey housing with a dark frame, a head in
// the module's colour with status lights (its first 80 x 22 pixels are the
// module's image in the lists) and SLOTS terminals (default 4) below.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

class Picture {
public:
    Picture(int w, int h) : w_(w), h_(h), pixels_(size_t(w) * size_t(h), Rgb{255, 255, 255}) {}
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w_); ++x) pixels_[size_t(y) * size_t(w_) + size_t(x)] = c;
    }
    void Frame(int x0, int y0, int x1, int y1, Rgb c) {
        Fill(x0, y0, x1, y0 + 1, c);
        Fill(x0, y1 - 1, x1, y1, c);
        Fill(x0, y0, x0 + 1, y1, c);
        Fill(x1 - 1, y0, x1, y1, c);
    }
    // BITMAPFILEHEADER + BITMAPINFOHEADER, rows bottom-up, each padded to 4 bytes.
    bool Save(const std::string& path) const {
        const uint32_t row = uint32_t((w_ * 3 + 3) / 4 * 4);
        const uint32_t image = row * uint32_t(h_);
        std::vector<uint8_t> out;
        auto put16 = [&](uint32_t v) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        };
        auto put32 = [&](uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        out.push_back('B');
        out.push_back('M');
        put32(14 + 40 + image);
        put32(0);
        put32(14 + 40);
        put32(40);
        put32(uint32_t(w_));
        put32(uint32_t(h_));
        put16(1);
        put16(24);
        put32(0); // BI_RGB
        put32(image);
        put32(2835); // 72 dpi
        put32(2835);
        put32(0);
        put32(0);
        for (int y = h_ - 1; y >= 0; --y) {
            for (int x = 0; x < w_; ++x) {
                const Rgb& p = pixels_[size_t(y) * size_t(w_) + size_t(x)];
                out.push_back(p.b);
                out.push_back(p.g);
                out.push_back(p.r);
            }
            for (uint32_t pad = uint32_t(w_) * 3; pad < row; ++pad) out.push_back(0);
        }
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return bool(file);
    }

private:
    int w_, h_;
    std::vector<Rgb> pixels_;
};

bool Draw(const std::string& folder, const std::string& spec) {
    char name[128] = {};
    int w = 0, h = 0, slots = 4;
    unsigned colour = 0;
    const int n = std::sscanf(spec.c_str(), "%127[^:]:%d:%d:%x:%d", name, &w, &h, &colour, &slots);
    if (n < 4 || w < 24 || h < 40 || w > 1024 || h > 1024 || slots < 0 || slots > 32) return false;
    const Rgb strip{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    Picture p(w, h);
    // The housing, its coloured head (the list image) with status lights, and
    // the terminals in two columns below.
    p.Fill(1, 1, w - 1, h - 1, Rgb{205, 205, 205});
    p.Fill(1, 1, w - 1, 21, strip);
    for (int x = 6; x + 4 < w - 6 && x < 6 + 8 * std::max(slots, 1); x += 8)
        p.Fill(x, 8, x + 4, 12, Rgb{250, 250, 150});
    p.Frame(0, 0, w, h, Rgb{60, 60, 60});
    p.Fill(0, 21, w, 22, Rgb{60, 60, 60});
    const int rows = (slots + 1) / 2, pitch = rows ? std::min(14, (h - 30) / rows) : 0;
    for (int i = 0; i < slots; ++i) {
        const int x = i % 2 ? w / 2 + 6 : 8, y = 28 + (i / 2) * pitch;
        p.Fill(x, y, x + 8, y + 8, Rgb{40, 40, 40});
        p.Fill(x + 3, y + 3, x + 5, y + 5, Rgb{170, 170, 170});
    }
    return p.Save(folder + "/" + name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_bitmaps FOLDER NAME:WIDTH:HEIGHT:RRGGBB[:SLOTS] ...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (!Draw(argv[1], argv[i])) {
            std::fprintf(stderr, "make_bitmaps: cannot draw '%s' into %s\n", argv[i], argv[1]);
            return 1;
        }
    }
    return 0;
}
