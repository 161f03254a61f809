/*
 * Holds the layouts of the dialogs as tables in code. Each function builds its template on the
 * first call and returns the same object from then on, so callers may keep the reference but
 * cannot change it. The ids tie the tables to the dialog code, which looks up its controls by
 * them; items with the id -1 are labels and frames that no code needs to find. The numbers at the
 * end of an item are its left, top, width and height.
 */
#include "templates.h"

#include "download/machines.h"
#include "download/ui/dialogs.h"

namespace dlui {

using namespace win;

namespace {

// Items without this style, such as labels and read-only fields, are passed over by the Tab key.
constexpr DWORD kTab = WS_TABSTOP;

// Adds the child and visible styles to each item, so the tables list only what is special to a
// control. This has to happen before the items are moved into the template, as the vector is empty
// afterwards. The caption is read as UTF-8 because of the umlauts.
DialogTemplate Make(const char* caption, int cx, int cy, std::vector<DialogItem> items) {
    DialogTemplate t;
    t.caption = QString::fromUtf8(caption);
    t.cx = cx;
    t.cy = cy;
    for (DialogItem& i : items) i.style |= WS_CHILD | WS_VISIBLE;
    t.items = std::move(items);
    return t;
}

} // namespace

// The height of 236 does not include the status bar; OnInitDialog enlarges the window for it.
// Empty texts are filled in by ShowView, and the letter M is only a start value that is replaced
// by the first character of Node. The file label of the firmware group has an id of its own,
// unlike the other labels, because ShowFirmwareControls hides it together with its field and
// button.
const DialogTemplate& MainTemplate() {
    // The up-down item must stay directly behind the module edit, which takes the control that
    // follows it as its partner. It also joins on visually: the edit starts at 64 and is 28 wide,
    // so the spin begins at 92. The right edge is shared as well: 7 + 306, 253 + 60 and 55 + 258
    // all give 313, which leaves a margin of 7 in a width of 320.
    static const DialogTemplate t =
        Make("Download - Upload", 320, 236,
             {
                 Item(IDC_TITLE_CONNECTION, "Static", "Verbindung", 0, 7, 4, 306, 11),
                 Item(-1, "Static", "Treiber:", 0, 10, 20, 42, 8),
                 Item(IDC_CONNECTION, "Static", "", 0, 55, 20, 190, 8),
                 Item(IDC_CHANGE_CONNECTION, "Button", "Ändern...", kTab, 253, 17, 60, 14),
                 Item(-1, "Static", "Modul:", 0, 10, 37, 42, 8),
                 Item(IDC_NODE_LETTER, "Static", "M", 0, 55, 37, 8, 8),
                 Item(dl::IDC_MODULE, "Edit", "0", kTab | WS_BORDER, 64, 35, 28, 12),
                 Item(dl::IDC_MODULE_SPIN, "msctls_updown32", "", UDS_ARROWKEYS | UDS_ALIGNRIGHT, 92, 35, 10, 12),
                 Item(dl::IDC_SCAN, "Button", "Suchen...", kTab, 110, 34, 60, 14),
                 Item(IDC_CHANGE_DEVICE, "Button", "Treiber...", kTab, 253, 34, 60, 14),
                 Item(IDC_TITLE_MODULE, "Static", "Modul", 0, 7, 54, 306, 11),
                 Item(-1, "Static", "Seriennummer:", 0, 10, 69, 60, 8),
                 Item(IDC_SERIAL, "Static", "", 0, 75, 69, 120, 8),
                 Item(IDC_TITLE_USERWARE, "Static", "Userware", 0, 7, 84, 306, 11),
                 Item(-1, "Static", "Bezeichnung:", 0, 10, 99, 60, 8),
                 Item(IDC_UW_LABEL, "Static", "", 0, 75, 99, 200, 8),
                 Item(-1, "Static", "Datum:", 0, 10, 110, 60, 8),
                 Item(IDC_UW_DATE, "Static", "", 0, 75, 110, 70, 8),
                 Item(-1, "Static", "Zeit:", 0, 150, 110, 25, 8),
                 Item(IDC_UW_TIME, "Static", "", 0, 178, 110, 70, 8),
                 Item(-1, "Static", "Datei:", 0, 10, 124, 42, 8),
                 Item(IDC_FILE_USERWARE, "Edit", "", kTab | WS_BORDER, 55, 122, 258, 12),
                 Item(IDC_STATUS_LINE, "Edit", "", ES_READONLY | WS_BORDER, 10, 138, 303, 12),
                 Item(dl::IDC_UPLOAD, "Button", "Upload...", kTab, 10, 154, 60, 14),
                 Item(dl::IDC_DOWNLOAD, "Button", "Download...", kTab, 76, 154, 60, 14),
                 Item(dl::IDC_HISTORY, "Button", "Historie", kTab, 142, 154, 60, 14),
                 Item(IDC_COMPARE, "Button", "Vergleich", kTab, 208, 154, 60, 14),
                 Item(IDC_TITLE_FIRMWARE, "Static", "Firmware", 0, 7, 174, 306, 11),
                 Item(-1, "Static", "Derivat:", 0, 10, 189, 42, 8),
                 Item(IDC_FW_DERIVATIVE, "Static", "", 0, 55, 189, 100, 8),
                 Item(-1, "Static", "Version:", 0, 160, 189, 35, 8),
                 Item(IDC_FW_VERSION, "Static", "", 0, 198, 189, 60, 8),
                 Item(IDC_FW_FILE_LABEL, "Static", "Datei:", 0, 10, 203, 42, 8),
                 Item(dl::IDC_FILE_FIRMWARE, "Edit", "", kTab | WS_BORDER, 55, 201, 192, 12),
                 Item(dl::IDC_FW_DOWNLOAD, "Button", "Download...", kTab, 253, 200, 60, 14),
                 Item(IDCANCEL, "Button", "Beenden", kTab, 253, 218, 60, 14),
             });
    return t;
}

// Both variants have the same controls and ids and differ only in the caption, so one dialog class
// can work with either. The rows are 16 apart, with labels at 9, 25, 41 and 57. The edits start 2
// higher and are 12 high instead of 8, which centres them on their labels.
const DialogTemplate& UserwareDownloadTemplate(bool image) {
    static const auto make = [](const char* caption) {
        return Make(caption, 220, 106,
                    {
                        Item(-1, "Static", "Datum/Zeit:", 0, 7, 9, 50, 8),
                        Item(IDC_DL_DATE, "Static", "", 0, 62, 9, 150, 8),
                        Item(-1, "Static", "Benutzer:", 0, 7, 25, 50, 8),
                        Item(IDC_DL_USER, "Edit", "", kTab | WS_BORDER, 62, 23, 150, 12),
                        Item(-1, "Static", "Kommentar:", 0, 7, 41, 50, 8),
                        Item(IDC_DL_COMMENT, "Edit", "", kTab | WS_BORDER, 62, 39, 150, 12),
                        Item(-1, "Static", "Datei:", 0, 7, 57, 50, 8),
                        Item(IDC_DL_FILE, "Edit", "", kTab | WS_BORDER, 62, 55, 150, 12),
                        Item(IDOK, "Button", "Download starten", kTab | BS_DEFPUSHBUTTON, 50, 83, 70, 14),
                        Item(IDCANCEL, "Button", "Abbrechen", kTab, 128, 83, 60, 14),
                    });
    };
    // Both variants are built on the first call, whichever one is asked for.
    static const DialogTemplate uw = make("Userware Download");
    static const DialogTemplate img = make("Download");
    return image ? img : uw;
}

// The file field has the same id as in the userware download and upload templates, so shared code
// can find it in each of them. The start button is the default one and answers to Enter.
const DialogTemplate& FirmwareDownloadTemplate() {
    static const DialogTemplate t =
        Make("Firmware Download", 220, 62,
             {
                 Item(-1, "Static", "Datei:", 0, 7, 11, 40, 8),
                 Item(IDC_DL_FILE, "Edit", "", kTab | WS_BORDER, 50, 9, 162, 12),
                 Item(IDOK, "Button", "Download starten", kTab | BS_DEFPUSHBUTTON, 50, 40, 70, 14),
                 Item(IDCANCEL, "Button", "Abbrechen", kTab, 128, 40, 60, 14),
             });
    return t;
}

// The warning is 24 high, which gives the long text room to wrap. It ends at 7 + 24 = 31, so a
// longer text would need the file row at 37 and the buttons moved down and the height of 86
// raised.
const DialogTemplate& UserwareUploadTemplate() {
    static const DialogTemplate t =
        Make("Userware Upload", 220, 86,
             {
                 Item(-1, "Static",
                      "ACHTUNG: Je nach Verbindungsart und Übertragungsrate kann dieser Vorgang einige Minuten in "
                      "Anspruch nehmen!",
                      0, 7, 7, 206, 24),
                 Item(-1, "Static", "Datei:", 0, 7, 39, 40, 8),
                 Item(IDC_DL_FILE, "Edit", "", kTab | WS_BORDER, 50, 37, 162, 12),
                 Item(IDOK, "Button", "Upload starten", kTab | BS_DEFPUSHBUTTON, 50, 64, 70, 14),
                 Item(IDCANCEL, "Button", "Abbrechen", kTab, 128, 64, 60, 14),
             });
    return t;
}

// The areas are independent check boxes, so several can be chosen at once or none. They switch
// their mark by themselves on a click, and the dialog only has to read them. The rows are 14
// apart, at 9, 23 and 37.
const DialogTemplate& ResourceUploadTemplate() {
    static const DialogTemplate t =
        Make("Upload", 160, 84,
             {
                 Item(IDC_AREA_IEC_CODE, "Button", "IEC Code", kTab | BS_AUTOCHECKBOX, 12, 9, 100, 10),
                 Item(IDC_AREA_IEC_DATA, "Button", "IEC Daten", kTab | BS_AUTOCHECKBOX, 12, 23, 100, 10),
                 Item(IDC_AREA_RESOURCE, "Button", "Ressource", kTab | BS_AUTOCHECKBOX, 12, 37, 100, 10),
                 Item(IDOK, "Button", "Upload starten", kTab | BS_DEFPUSHBUTTON, 10, 62, 70, 14),
                 Item(IDCANCEL, "Button", "Abbrechen", kTab, 88, 62, 60, 14),
             });
    return t;
}

// The list shows rows with columns and lets one row be selected; the columns themselves are not
// part of the template and have to be added by code. The only button has the id IDCANCEL and is
// also the default, so Enter and Escape both close the dialog with the same result.
const DialogTemplate& HistoryTemplate() {
    static const DialogTemplate t = Make(
        "Userware Historie", 270, 150,
        {
            Item(-1, "Static",
                 "In der Historie werden die letzten Userware-Stände aufgelistet, die auf das Modul geladen wurden.", 0,
                 7, 7, 256, 16),
            Item(IDC_HISTORY_LIST, "SysListView32", "", kTab | WS_BORDER | win::LVS_REPORT | win::LVS_SINGLESEL, 7, 27,
                 256, 96),
            Item(IDCANCEL, "Button", "Schließen", kTab | BS_DEFPUSHBUTTON, 203, 129, 60, 14),
        });
    return t;
}

// Cancel is the only button, so an IDOK result, which OnScan tests for, has to come from the
// dialog's code and not from a click. The field for the last action is 16 high, twice a normal
// label, which leaves room for a second line.
const DialogTemplate& AutoScanTemplate() {
    static const DialogTemplate t = Make("AutoScan", 200, 80,
                                         {
                                             Item(IDC_SCAN_ANIMATION, "SysAnimate32", "", 0, 7, 7, 186, 22),
                                             Item(-1, "Static", "Letzte Aktion:", 0, 7, 36, 60, 8),
                                             Item(IDC_SCAN_TEXT, "Static", "", 0, 70, 36, 123, 16),
                                             Item(IDCANCEL, "Button", "Abbrechen", kTab, 70, 59, 60, 14),
                                         });
    return t;
}

// The info text lies inside the group box: it spans 13 to 217 across and 103 to 146 down, within
// the frame from 7 to 223 and 92 to 150. When one of them is moved or resized, the other has to
// follow.
const DialogTemplate& ScanResultTemplate() {
    static const DialogTemplate t = Make("Gerät auswählen", 230, 160,
                                         {
                                             Item(-1, "Static", "Gefundene Geräte:", 0, 7, 7, 150, 8),
                                             Item(IDC_FOUND_LIST, "ListBox", "", kTab | WS_BORDER, 7, 18, 150, 70),
                                             Item(-1, "Button", "Info", BS_GROUPBOX, 7, 92, 216, 58),
                                             Item(IDC_FOUND_INFO, "Static", "", 0, 13, 103, 204, 43),
                                             Item(IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 163, 18, 60, 14),
                                             Item(IDCANCEL, "Button", "Abbrechen", kTab, 163, 36, 60, 14),
                                         });
    return t;
}

// Here too the variants share their ids and differ only in the caption. The drop-down list accepts
// listed entries only and no typed text. Its height of 80 goes past the dialog's 64 because in
// such templates the height of a combo box includes the opened list.
const DialogTemplate& SettingsTemplate(bool device) {
    static const auto make = [](const char* caption) {
        return Make(
            caption, 200, 64,
            {
                Item(IDC_SETTINGS_LABEL, "Static", "Treiber:", 0, 7, 11, 36, 8),
                Item(IDC_SETTINGS_LIST, "ComboBox", "", kTab | 0x0003 /*CBS_DROPDOWNLIST*/ | 0x0100, 46, 9, 112, 80),
                Item(IDC_SETTINGS_SELECT, "Button", "...", kTab, 163, 8, 30, 14),
                Item(IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 60, 42, 60, 14),
                Item(IDCANCEL, "Button", "Abbrechen", kTab, 126, 42, 67, 14),
            });
    };
    static const DialogTemplate net = make("Netzwerk Einstellungen");
    static const DialogTemplate dev = make("Geräte Einstellungen");
    // The flag corresponds to the two commands of the main dialog, one for the network and one for
    // the device.
    return device ? dev : net;
}

// The first line has an id so that code can replace its text; the second is fixed. OK is the only
// button.
const DialogTemplate& AboutTemplate() {
    static const DialogTemplate t = Make("Info über Download", 200, 60,
                                         {
                                             Item(IDC_ABOUT_TEXT, "Static", "Download Version", 0, 40, 12, 150, 8),
                                             Item(-1, "Static", "Copyright (C) tandrix", 0, 40, 26, 150, 8),
                                             Item(IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 133, 40, 60, 14),
                                         });
    return t;
}

// The text field is read-only and fills the dialog down to 7 + 206 = 213, with the button below it
// at 219. It has no tab stop, so the button is the only one in the Tab order.
const DialogTemplate& HelpTemplate() {
    static const DialogTemplate t = Make("Download - Upload", 260, 240,
                                         {
                                             Item(IDC_HELP_TEXT, "Edit", "", ES_READONLY | WS_BORDER, 7, 7, 246, 206),
                                             Item(IDOK, "Button", "OK", kTab | BS_DEFPUSHBUTTON, 193, 219, 60, 14),
                                         });
    return t;
}

} // namespace dlui
