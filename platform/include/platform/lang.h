#pragma once
// The localisation service: loads libkovlingo.so from the install tree's Bin
// folder and fetches every user text by id with its German default in hand.
// Without the library every call returns its default unchanged.
// Text ids of different modules overlap, so each module (the program, each
// plug-in) keeps its own LangModule; the Lang_ functions use the program's.
#include <mutex>

namespace tdx {

class LangModule {
public:
    LangModule() = default;
    ~LangModule();
    LangModule(const LangModule&) = delete;
    LangModule& operator=(const LangModule&) = delete;

    // Loads the library, binds its functions by name, keeps the caller's
    // instance handle and initialises the module for the language. The
    // library's result, 0 when it or its InitMultiLanguage is missing.
    int Init(const char* module, const char* language, void* instance);
    // See Lang_LocalString.
    const char* LocalString(int id, const char* defaultText);
    // The library's code of a language number; null without the library.
    const char* GetLanguageCode(int number);
    // The library's number of a language code; 0 without the library or for an unknown code.
    int GetLanguageID(const char* code);
    // The library's current language number (its __Kovlingo_nLanguage); 0 without the library.
    int CurrentLanguage();
    // Tells the library the folder of the language resources (its
    // SetKovlingoDLLPath); false without the library or the export.
    bool SetFolder(const char* folder);
    // Unloads the library; the module's texts are the defaults again.
    void Exit();

private:
    bool Load();
    std::mutex mutex_;
    void* library_ = nullptr;
    void* initMultiLanguage_ = nullptr;
    void* localString_ = nullptr;
    void* getLanguageCode_ = nullptr;
    void* getLanguageId_ = nullptr;
    void* setFolder_ = nullptr;
    int* currentLanguage_ = nullptr;
    void* instance_ = nullptr;
};

// The program's own module, used by the Lang_ functions.
LangModule& ProgramLang();

} // namespace tdx

// Loads the library, binds its functions by name, keeps the caller's instance
// handle and initialises the module for the language. The library's result,
// 0 when it or its InitMultiLanguage is missing.
int Lang_InitLocalisation(const char* module, const char* language, void* instance);

// The module's text for the id, else the default. Without the library the
// default pointer itself; otherwise a copy in a ring of 10 slots of the
// calling thread that stays valid for its next 9 calls ("" for a null
// default without a text).
const char* Lang_LocalString(int id, const char* defaultText);

// Frees the calling thread's slots and unloads the library.
void Lang_ExitLocalisation();

// The library's code of a language number (the "Language" byte); null without the library.
const char* Lang_GetLanguageCode(int number);

// The library's number of a language code; 0 without the library or for an unknown code.
int Lang_GetLanguageID(const char* code);

// The number of the language the library last loaded; 0 without the library.
int Lang_GetCurrentLanguage();

// Start-up as the server does it: the language is "sLanguage" (at most 3
// characters) under Software\tandrix\Tellmar, else the code of the byte
// "Language" there. When neither exists it shows
// "Registry Entry 'HKEY_LOCAL_MACHINE\Software\tandrix\Tellmar' is not valid!"
// with the given caption and goes on without localisation (result 0).
int Lang_InitFromSettings(const char* module, void* instance, const char* caption);
