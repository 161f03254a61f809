// The version note of a program or plug-in (see download/version_info.h).
// Set VERSION_NOTE_SUBTYPE, VERSION_NOTE_DESCRIPTION and VERSION_NOTE_VERSION
// per target.
#include <cstdint>

#ifndef VERSION_NOTE_SUBTYPE
// Each default applies only when the build has not defined the macro, so a target can set one and
// leave the others.
#define VERSION_NOTE_SUBTYPE 0
#endif
#ifndef VERSION_NOTE_VERSION
#define VERSION_NOTE_VERSION "1.0.0.0"
#endif
#ifndef VERSION_NOTE_DESCRIPTION
#define VERSION_NOTE_DESCRIPTION "tandrix"
#endif

namespace {

constexpr char kTexts[] = "ProductVersion\0" VERSION_NOTE_VERSION "\0FileVersion\0" VERSION_NOTE_VERSION
                          "\0FileDescription\0" VERSION_NOTE_DESCRIPTION "\0";

struct VersionNote {
    // namesz counts "tandrix" with its NUL; descsz covers 13 fixed fields, the translation and the
    // texts.
    uint32_t namesz = 8, descsz = sizeof(uint32_t) * 14 + sizeof kTexts + 1, type = 1;
    char name[8] = "tandrix";
    uint32_t fixed[13] = {0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x40004, 2, VERSION_NOTE_SUBTYPE, 0, 0};
    uint32_t translation = 0x04070000 | 1252;
    char texts[sizeof kTexts + 1] = {};
    constexpr VersionNote() {
        for (unsigned i = 0; i < sizeof kTexts; ++i) texts[i] = kTexts[i];
    }
};

// Nothing refers to this object, so gnu::used keeps it in the binary.
[[gnu::used, gnu::section(".note.tandrix.version"), gnu::aligned(4)]] const VersionNote kVersionNote;

} // namespace
