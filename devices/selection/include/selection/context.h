#pragma once
// What a selection page may read from and do to the sheet that holds it, and
// the device library the pages belong to. The pages see their sheet only
// through ISelectionContext, so that every device library's sheet can hold them.
#include <string>
#include <vector>

class CDataPointList;
struct S_CATALOGENTRY;

namespace sel {

class ISelectionContext {
public:
    virtual ~ISelectionContext() = default;

    // The result list: (address, value) pairs and the active page code.
    virtual CDataPointList& ResultList() = 0;

    // The data point the caller preset, split by the sheet.
    virtual std::string PresetAddress() const = 0;
    virtual int PresetIndex() const = 0;
    virtual int PresetSecondNumber() const = 0;
    virtual std::string PresetTypeWord() const = 0;
    virtual int PresetValue() const = 0;

    // Files of the caller's project.
    virtual std::string MapFile() const = 0;
    virtual std::string ProjectFolder() const = 0;
    virtual std::string DatpktSetPath() const = 0;
    virtual std::string DeviceSettingsFile() const = 0;

    virtual bool IsMulti() const = 0;
    virtual bool IsInitialised() const = 0;
    virtual std::string CallerText() const = 0;

    // Locks (TRUE) or frees OK, Cancel and the tabs while a page works.
    virtual void LockSheet(bool lock) = 0;
    // A page's information dialog opened or closed.
    virtual void InfoDialogOpened() = 0;
    virtual void InfoDialogClosed() = 0;
    // Ends the sheet as its OK button does (IDOK).
    virtual void EndSheetOk() = 0;
};

// The device library whose pages and dialogs are shown: its catalogue, the
// caption of its version and message boxes, its module name and its texts.
struct LibraryContext {
    std::string moduleName = "wrex_QZ1";
    std::string messageCaption = "Wrex_QZ1";
    std::string versionCaption;
    const S_CATALOGENTRY* catalog = nullptr;
    int catalogRows = 0;
    // The library's localised text of an id; null: the German default.
    std::string (*localText)(int id, const char* germanDefault) = nullptr;
    // The parameter type, format and description of a catalogue row; null:
    // none.
    void (*catalogTexts)(int row, std::string* paramType, std::string* format, std::string* description) = nullptr;
    // Texts of the shared pages, which name them by the terminal's ids: this
    // library's id and, when it differs, its German default.
    struct OwnText {
        int terminalId;
        int id;
        const char* german = nullptr;
    };
    std::vector<OwnText> ownTexts;
    // The information dialog's names of data types, address modes and access
    // modes (null: the terminal's).
    using NameFn = std::string (*)(unsigned long code, std::string (*text)(int id, const char* germanDefault));
    NameFn dataTypeName = nullptr;
    NameFn addressModeName = nullptr;
    NameFn accessModeName = nullptr;
    // List rules of this library's pages: the horizontal extent of the RAM and
    // self-defined lists is twice the list's width, set once, instead of fitted
    // to the widest entry; the multi RAM page reads its settings only when the
    // map can be read, and writes no page code.
    bool extentTwiceWidth = false;
    bool ramSettingsNeedMap = false;
    bool ramMultiWritesCode = true;
    // The self-defined page: the type in force at the last OK (null: none is
    // kept), and whether the section ends with a "#" key.
    std::string (*loadUserType)(const std::string& settingsFile) = nullptr;
    bool (*saveUserType)(const std::string& settingsFile, const std::string& type) = nullptr;
    bool userTypesEndMark = true;
    // The device dialog: the IP address field with the byte-order buttons, the
    // highest module number, the node text of a number, the map chooser's
    // pattern; the folder chooser's filter and folder-field texts (id 0: none).
    bool deviceIpAddress = true;
    int lastNode = 999;
    const char* nodeFormat = "N%03d";
    const char* mapPattern = "*.M66";
    int folderFilterId = 0;
    int folderLabelId = 0;

    std::string Text(int id, const char* germanDefault) const;
    // The text a shared page names by the terminal's id.
    std::string SharedText(int terminalId, const char* germanDefault) const;
};

// The library of the dialog that runs now (set by the library's UI entry);
// a default context with the German texts when none was set.
const LibraryContext& CurrentLibrary();
void SetCurrentLibrary(const LibraryContext* library);
// The current library's text of an id (the edits' text lookup).
std::string CurrentLibraryText(int id, const char* germanDefault);

} // namespace sel
