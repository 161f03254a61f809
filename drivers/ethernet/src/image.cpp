// The slot's download image of 64 blocks.
#include <new>

#include <driverx/drvlog.h>

#include "download.h"

namespace eth {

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
        img.image.reset();
        Drv_ShowMessageAsync(Text(10092, "Konnte Speicher nicht anfordern!"));
        return 0;
    }
}

void Download_FreeImage(S_ETHERSLOT& ctx) { SlotImage(ctx.SlotIndex).image.reset(); }

} // namespace eth
