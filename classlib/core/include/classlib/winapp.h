#pragma once
// The base of a plug-in's application object: the install root, the
// DRIVER and DEVICE folders and the language number, read once at
// construction ("Path" under SOFTWARE\Tandrix, "Language" under
// SOFTWARE\Tandrix\Tellmar; the current user's hive before the machine's).
#include <atomic>
#include <cstdint>
#include <string>

class CTWinApp {
public:
    CTWinApp();
    virtual ~CTWinApp();
    CTWinApp(const CTWinApp&) = delete;
    CTWinApp& operator=(const CTWinApp&) = delete;

    // Derived application objects do their start-up here and call the base last.
    virtual bool InitInstance() { return true; }

    std::string GetInstallPath() const { return m_strInstallPath; }
    std::string GetDriverPath() const { return m_strDriverPath; }
    std::string GetDevicePath() const { return m_strDevicePath; }
    uint8_t GetLanguage() const { return m_nLanguage; }

    // The module's application object (the last one made), or null.
    static CTWinApp* GetApp();

protected:
    std::string m_strInstallPath;
    std::string m_strDriverPath;
    std::string m_strDevicePath;
    uint8_t m_nLanguage = 0; // 0 when "Language" is missing
};

// The module's application object of type T, made and initialised on first
// use, never while the library is being loaded.
template <class T>
T& CTWinAppInstance() {
    static T app;
    static const bool initialised = app.InitInstance();
    (void)initialised;
    return app;
}
