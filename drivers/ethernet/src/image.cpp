// The slot's download image of 64 blocks, and the texts of the download.
#include <cstdarg>
#include <cstdio>
#include <new>

#include <driverx/drvlog.h>
#include <driverx/drvtext.h>

#include "download.h"

namespace eth {

// Keeps one EthImage per slot for the life of the process and turns text ids with arguments into
// messages. Download_AllocImage creates the slot's HexImage or empties the one already there, and
// Download_FreeImage releases it again. The slot index must lie between 0 and kMaxSlots - 1, as it
// is used unchecked.
EthImage& SlotImage(int slot) {
    static EthImage images[kMaxSlots];
    return images[slot];
}

BOOL Download_AllocImage(S_ETHERSLOT& ctx) {
    EthImage& img = SlotImage(ctx.SlotIndex);
    try {
        if (!img.image) img.image = std::make_unique<drvx::files::HexImage>(kImageBlocks);
        img.image->Clear();
        return 1;
    } catch (const std::bad_alloc&) {
        // Clear can end here too, so the reset leaves a null image, which DownloadLoadMvlFile
        // takes as a refusal.
        img.image.reset();
        Drv_ShowMessageAsync(Text(10092, "Konnte Speicher nicht anfordern!"));
        return 0;
    }
}

void Download_FreeImage(S_ETHERSLOT& ctx) { SlotImage(ctx.SlotIndex).image.reset(); }

namespace {
std::string VFormat(int id, const char* german, va_list args) {
    char text[1024];
    // Longer texts are cut to 1023 characters plus the terminating zero.
    vsnprintf(text, sizeof text, Drv_LocalFormat(id, german), args);
    return text;
}
} // namespace

std::string TextFormat(int id, const char* german, ...) {
    va_list args;
    va_start(args, german);
    std::string text = VFormat(id, german, args);
    va_end(args);
    return text;
}

void ShowText(int id, const char* german, ...) {
    va_list args;
    va_start(args, german);
    std::string text = VFormat(id, german, args);
    va_end(args);
    Drv_ShowMessageAsync(text.c_str());
}

} // namespace eth
