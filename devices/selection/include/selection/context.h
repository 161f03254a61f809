#pragma once
// What a selection page may read from and do to the sheet that holds it, and
// the device library the pages belong to. The pages see their sheet only
// through ISelectionContext, so that every device library's sheet can hold them.
#include <string>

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
    // the linked library's DevLib_GetCatalogTexts.
    void (*catalogTexts)(int row, std::string* paramType, std::string* format, std::string* description) = nullptr;
    // The information dialog: the text id of its caption, and the names of
    // data types, address modes and access modes (null: the terminal's).
    int infoCaptionId = 10003;
    using NameFn = std::string (*)(unsigned long code, std::string (*text)(int id, const char* germanDefault));
    NameFn dataTypeName = nullptr;
    NameFn addressModeName = nullptr;
    NameFn accessModeName = nullptr;

    std::string Text(int id, const char* germanDefault) const;
};

// The library of the dialog that runs now (set by the library's UI entry);
// a default context with the German texts when none was set.
const LibraryContext& CurrentLibrary();
void SetCurrentLibrary(const LibraryContext* library);

} // namespace sel
