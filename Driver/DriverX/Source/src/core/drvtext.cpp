/*
 * Loads one language catalogue for the driver and looks its texts up by id, passing the caller's
 * default text along with each lookup. Initialisation must come first for a catalogue to be
 * present. Frame ids pass through the description's mapping before the same lookup. Texts used as
 * printf formats are also compared with the default, since the caller's arguments are fixed by it.
 */
#include "driverx/drvtext.h"

#include <cctype>
#include <mutex>
#include <string>

#include <platform/debug.h>
#include <platform/lang.h>
#include <platform/paths.h>
#include <platform/regenum.h>

#include "driverx/description.h"

namespace {

// The driver's own module: its text ids overlap those of the host program.
struct Texts {
    std::mutex mutex;
    bool initialised = false;
    tdx::LangModule lang;
};
Texts g_texts;

} // namespace

void Drv_InitLocalisation(const char* module) {
    std::lock_guard lock(g_texts.mutex);
    if (g_texts.initialised) return;
    // Set before the steps that can fail, so a failed first call is final and later calls do not
    // try again.
    g_texts.initialised = true;
    uint8_t number = 0;
    if (!RegEnum_ReadBinaryByte("Software\\tandrix\\Tellmar", "Language", &number)) return;
    // The drivers' language catalogues lie in the driver folder of the install tree.
    g_texts.lang.SetFolder(tdx::DriverDir().c_str());
    const char* language = g_texts.lang.GetLanguageCode(number);
    if (!language || !g_texts.lang.Init(module, language, nullptr)) {
        tdx::DebugLine("%s: no texts for language %u", module, unsigned(number));
        g_texts.lang.Exit();
    }
}

const char* Drv_LocalString(int id, const char* defaultText) { return g_texts.lang.LocalString(id, defaultText); }

namespace {
// The conversions of a printf format ("%5.2f %s" gives "fs"); "%%" is none.
std::string Conversions(const char* format) {
    // Flags, width and precision are dropped, but length letters stay because they change the
    // argument's type: "%-5ld of %u%%" gives "ldu".
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
        while (*p == 'l' || *p == 'h' || *p == 'z') out += *p++;
        // A format that ends inside a conversion stops here; the loop's increment would step past
        // the terminator.
        if (!*p) break;
        out += *p;
    }
    return out;
}
} // namespace

const char* Drv_LocalFormat(int id, const char* defaultFormat) {
    const char* text = Drv_LocalString(id, defaultFormat);
    // A translation may change "%5.1f" to "%.2f", but one with "%s" for "%d" is rejected in favour
    // of the default.
    if (text == defaultFormat || Conversions(text) == Conversions(defaultFormat)) return text;
    return defaultFormat;
}

int Drv_FrameTextId(int frameId) {
    const auto map = drvx::Description().textId;
    return map ? map(frameId) : frameId;
}
const char* Drv_FrameString(int frameId, const char* defaultText) {
    return Drv_LocalString(Drv_FrameTextId(frameId), defaultText);
}
const char* Drv_FrameFormat(int frameId, const char* defaultFormat) {
    return Drv_LocalFormat(Drv_FrameTextId(frameId), defaultFormat);
}
