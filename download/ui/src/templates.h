#pragma once
// The dialog templates of the program, with the control ids of its windows,
// and its texts as the windows show them.
#include "classlib/ui/wkit.h"
#include "download/texts.h"

#include <QString>

namespace dlui {

// Text `id` of the program in the chosen language.
inline QString T(int id) { return QString::fromUtf8(dl::Text(id)); }

// The result with which dialog 102 ends for a language change.
constexpr int kLanguageChanged = 4;

const win::DialogTemplate& MainTemplate();                       // 102
const win::DialogTemplate& UserwareDownloadTemplate(bool image); // 133, 144
const win::DialogTemplate& FirmwareDownloadTemplate();           // 135
const win::DialogTemplate& UserwareUploadTemplate();             // 136
const win::DialogTemplate& ResourceUploadTemplate();             // 143
const win::DialogTemplate& HistoryTemplate();                    // 132
const win::DialogTemplate& AutoScanTemplate();                   // 103
const win::DialogTemplate& ScanResultTemplate();                 // 104
const win::DialogTemplate& SettingsTemplate(bool device);        // 134, 142
const win::DialogTemplate& AboutTemplate();                      // 100
const win::DialogTemplate& HelpTemplate();                       // 138

} // namespace dlui
