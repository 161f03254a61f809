#pragma once
// The exports of the localisation library libkovlingo.so (C linkage).
// Catalogues: <folder>/lang/<code>.txt, UTF-8 (Windows-1252 accepted), one
// section per module with lines "<text id>=<text>", where the folder is the one
// set with SetKovlingoDLLPath when its catalogue has the module's section, else
// the library's own:
//   [TELLMAR]
//   10001=Server is running
// "\n", "\t" and "\\" in a text stand for a line break, a tab and a backslash;
// quotes around a text keep its outer blanks. Without a catalogue, or for an
// id the catalogue lacks, every text is the caller's German default.

#ifdef __cplusplus
extern "C" {
#endif

// Loads the module's texts for the language code ("en", "fr", ...) and puts
// the module's handle into *instance. 1 on success (also when there is no
// catalogue for the code), 0 for a missing or invalid code.
typedef int (*PFN_InitMultiLanguage)(const char* module, const char* language, void** instance);
// The text of an id for the module whose handle InitMultiLanguage gave; null
// when there is none (the caller then uses its default).
typedef const char* (*PFN_LocalString)(int id, const char* defaultText, void* instance);
// The code of a Windows primary language number (7 German, 9 English, ...), null when unknown.
typedef const char* (*PFN_GetLanguageCode)(int number);
// The number of a code (the inverse of GetLanguageCode, case ignored), 0 when unknown.
typedef int (*PFN_GetLanguageID)(const char* code);
// The exported int "__Kovlingo_nLanguage" holds the number of the language
// the last successful InitMultiLanguage loaded (0 at first or for an unknown code).
// The folder of the language resources (a device library sets its own), looked
// in before the library's own for modules initialised after the call.
typedef void (*PFN_SetKovlingoDLLPath)(const char* folder);

#ifdef __cplusplus
}
#endif
