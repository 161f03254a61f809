// Flash dispatch by processor type, the programming voltage, the module
// identifiers of the network telegrams and the hex listing.
#include <cstdio>
#include <string>

#include "flash_common.h"

using namespace drvx::dl;

namespace {

// Processor types that share one set of flash routines. None stands for a type without any, and
// each dispatcher below answers it with 0.
enum class Family { M80515, Module, Terminal, None };

// Types not listed, such as 6, 7 or 9 to 12, end in None, so a new processor type stays without
// flash functions until it gets a case here.
Family FamilyOf(const S_DRIVERSLOT* ctx) {
    switch (ctx->ProcessorType) {
    case 0:
    case 3:
    case 4: return Family::M80515;
    case 1:
    case 2:
    case 5:
    case 8: return Family::Module;
    case 13: return Family::Terminal;
    default: return Family::None;
    }
}

// A 6-byte telegram, behind 0 and the PC's module number on 8-byte slots of protocol 2.x.
void Frame(const S_DRIVERSLOT* ctx, const BYTE* six, BYTE* out) {
    // The two prefix bytes are written first and the telegram is then copied to offset k. With k =
    // 0 the copy overwrites them, with k = 2 they stay in front, so `out` needs room for 8 bytes.
    const int k = L7_PrefixLength(ctx);
    out[0] = 0;
    out[1] = BYTE(ctx->PcModul);
    memcpy(out + k, six, 6);
}

} // namespace

BOOL Flash_Erase(S_DRIVERSLOT* ctx) {
    // Cleared before the family is chosen, so a stop left over from an earlier erase is not taken
    // for one of this run.
    drvx::dl::EraseStoppedByUser() = false;
    switch (FamilyOf(ctx)) {
    case Family::M80515: return Flash80515_Erase(ctx);
    case Family::Module: return FlashModule_Erase(ctx);
    case Family::Terminal: return FlashTerminal_Erase(ctx);
    default: return 0;
    }
}
BOOL Flash_Program(S_DRIVERSLOT* ctx) {
    switch (FamilyOf(ctx)) {
    case Family::M80515: return Flash80515_Program(ctx);
    case Family::Module: return FlashModule_Program(ctx);
    case Family::Terminal: return FlashTerminal_Program(ctx);
    default: return 0;
    }
}
BOOL Flash_Restart(S_DRIVERSLOT* ctx) {
    switch (FamilyOf(ctx)) {
    case Family::M80515: return Flash80515_Restart(ctx);
    case Family::Module: return FlashModule_Restart(ctx);
    case Family::Terminal: return FlashTerminal_Restart(ctx);
    default: return 0;
    }
}
BOOL Flash_Verify(S_DRIVERSLOT* ctx, const char* path) {
    switch (FamilyOf(ctx)) {
    case Family::M80515: return Flash80515_Verify(ctx, path);
    case Family::Module: return FlashModule_Verify(ctx, path);
    case Family::Terminal: return FlashTerminal_Verify(ctx, path);
    default: return 0;
    }
}
BOOL Flash_Upload(S_DRIVERSLOT* ctx, const char* path) {
    switch (FamilyOf(ctx)) {
    case Family::M80515: return Flash80515_Upload(ctx, path);
    case Family::Module: return FlashModule_Upload(ctx, path);
    case Family::Terminal: return FlashTerminal_Upload(ctx, path);
    default: return 0;
    }
}

// 5 and 250 add up to 255, so the pair is a value and its complement, sent twice. The result is
// that of the confirmed exchange.
BOOL Flash_VppOn(S_DRIVERSLOT* ctx) {
    const BYTE six[6] = {0, 23, 5, 250, 5, 250};
    BYTE t[8] = {};
    Frame(ctx, six, t);
    return L7_SendConfirmed(ctx, t);
}

void Flash_VppOff(S_DRIVERSLOT* ctx) {
    const BYTE six[6] = {0, 23, 6, 0, 0, 0};
    BYTE t[8] = {};
    Frame(ctx, six, t);
    L7_SendConfirmed(ctx, t);
}

// Sets the identifiers and lengths that the exchanges on this slot use, so it must run before the
// first telegram to another module. Protocol has to be set already, because it selects the scheme.
void Download_SelectModulIdentifiers(S_DRIVERSLOT* ctx, DWORD modul) {
    ctx->Modul = modul;
    if (ctx->Protocol < 20) {
        ctx->SendId = ctx->SendBaseId + modul;
        ctx->ReceiveId = ctx->ReceiveBaseId + modul;
        ctx->SendLength = ctx->ReceiveLength = 6;
        return;
    }
    const DWORD m = ctx->IntermMaster;
    if (m > 0) {
        // Each module number gets a span of 2 * m identifiers. With m = 4, PcModul 1 and modul 3,
        // sending uses IntermId + 24 + 4 + 1 = +29 and receiving IntermId + 8 + 3 = +11.
        ctx->SendId = ctx->IntermId + 2 * m * modul + m + ctx->PcModul;
        ctx->ReceiveId = ctx->IntermId + 2 * m * ctx->PcModul + modul;
    } else {
        ctx->SendId = ctx->IntermId + modul;
        ctx->ReceiveId = ctx->IntermId + ctx->PcModul;
    }
    ctx->SendLength = ctx->ReceiveLength = 8;
}

// The reverse of the receive side above. With IntermMaster 0 all modules answer on one identifier,
// so the number comes from telegram byte 1, or is 0 without a telegram. `modul` may be null when
// only the match matters.
BOOL Download_GetModulFromIdentifier(const S_DRIVERSLOT* ctx, DWORD id, const BYTE* telegram, DWORD* modul) {
    if (id < ctx->ReceiveBaseId) return 0;
    DWORD m = 0;
    if (ctx->Protocol < 20) m = id - ctx->ReceiveBaseId;
    else if (ctx->IntermMaster == 0) m = telegram ? telegram[1] : 0;
    else if (id >= ctx->IntermId + 2 * ctx->IntermMaster * ctx->PcModul)
        m = id - ctx->IntermId - 2 * ctx->IntermMaster * ctx->PcModul;
    else return 0;
    if (modul) *modul = m;
    return 1;
}

void Download_SetNetworkVpp(S_DRIVERSLOT* ctx, int mode) {
    // Works on a copy, because selecting each module rewrites the identifiers and Modul; the
    // caller's slot keeps its own. The configured protocol is put in before it decides the count
    // and the scheme.
    S_DRIVERSLOT c = *ctx;
    c.Protocol = c.ConfiguredProtocol;
    const DWORD own = ctx->Modul;
    // With an IntermMaster of 8 the loop addresses modules 0 to 6, otherwise 0 to MaxModul - 1.
    const DWORD count = (c.Protocol < 20 || c.IntermMaster == 0) ? c.MaxModul : c.IntermMaster - 1;
    BYTE t[8], a[8];
    for (DWORD m = 0; m < count; ++m) {
        Download_SelectModulIdentifiers(&c, m);
        BYTE six[6] = {0, 23, 6, 0, 0, 0};
        if (mode != 0) {
            const BYTE on[6] = {0, 23, 5, 250, 5, 250}, self[6] = {0, 23, 9, 246, 9, 246};
            // Mode 2 treats the slot's own module apart: it gets the 9/246 telegram instead of
            // 5/250, or none at all when its processor type is 8.
            if (mode == 2 && m == own) {
                if (ctx->ProcessorType == 8) continue;
                memcpy(six, self, 6);
            } else {
                memcpy(six, on, 6);
            }
        }
        memset(t, 0, sizeof t);
        Frame(&c, six, t);
        bool sent = false;
        for (int i = 0; i < 100 && !sent; ++i) {
            sent = L7_SendUnConfirmed(&c, t) != 0;
            if (!sent) {
                Pause(1);
                L7_ReceiveAnswer(&c, a);
            }
        }
        // One module that cannot be reached in 100 tries ends the whole call; later modules get no
        // telegram and no answers are collected.
        if (!sent) {
            if (mode == 0) drvx::DownloadMessage(10208, "Konnte VPP_OFF nicht versenden!");
            else drvx::DownloadMessage(10177, "Konnte VPP_ON nicht versenden!");
            return;
        }
        if (mode != 0) {
            Pause(10);
            DWORD time, id;
            BYTE length;
            L7_ReceiveTelegram(&c, &time, &id, &length, a);
        }
    }
    // Collect answers until 500 ms pass without one of a module, or 2000 ms in all.
    const DWORD start = Now();
    // Each module answer restarts the 500 ms. Answers at 400 and 800 ms end the wait at 1300 ms.
    DWORD last = start;
    while (Since(start) < 2000 && Now() - last < 500) {
        DWORD time, id, modul;
        BYTE length;
        if (L7_ReceiveTelegram(&c, &time, &id, &length, a)) {
            if (Download_GetModulFromIdentifier(&c, id, a, &modul)) last = Now();
        } else if (c.Line) {
            c.Line->WaitReceive(std::min<DWORD>(500 - (Now() - last), 2000 - Since(start)));
        } else {
            Pause(1);
        }
    }
}

BOOL Flash_WriteHexListing(BOOL create, const char* path, const BYTE* bytes, DWORD start, DWORD count) {
    if (!path) return 0;
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot counts as an extension only behind the last slash: "/a/prog.hex" becomes
    // "/a/prog.HLS", while "/a.b/prog" becomes "/a.b/prog.HLS".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    name += ".HLS";
    FILE* f = fopen(name.c_str(), create ? "w" : "a");
    if (!f) return 0;
    for (DWORD i = 0; i < count; ++i) {
        if (i % 16 == 0) fprintf(f, "\n|%08lX|", static_cast<unsigned long>(start + i));
        fprintf(f, "%02X ", bytes[i]);
    }
    fclose(f);
    return 1;
}
