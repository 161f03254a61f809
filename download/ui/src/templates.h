#pragma once
// The dialog templates of the program, with the control ids of its windows.
#include "classlib/ui/wkit.h"

namespace dlui {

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

// Control ids of the other dialogs.
enum : int {
    IDC_DL_DATE = 1027,
    IDC_DL_USER = 1029,
    IDC_DL_FILE = 1031,
    IDC_DL_COMMENT = 1032,
    IDC_AREA_IEC_CODE = 1057,
    IDC_AREA_IEC_DATA = 1058,
    IDC_AREA_RESOURCE = 1059,
    IDC_HISTORY_LIST = 1026,
    IDC_SCAN_ANIMATION = 1112,
    IDC_SCAN_TEXT = 1113,
    IDC_FOUND_LIST = 1044,
    IDC_FOUND_INFO = 1118,
    IDC_SETTINGS_LABEL = 1043,
    IDC_SETTINGS_LIST = 1042,
    IDC_SETTINGS_SELECT = 1044,
    IDC_ABOUT_TEXT = 1048,
    IDC_HELP_TEXT = 1047,
};

} // namespace dlui
