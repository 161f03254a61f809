#include "classlib/winapp.h"

#include "classlib/module.h"
#include "classlib/registry.h"

#include <platform/msgbox.h>
#include <platform/paths.h>

#include <array>

namespace {

std::atomic<CTWinApp*> g_app{nullptr};

std::string Caption() { return CTModulePath().stem().string(); }

std::string SubFolder(const tdx::fs::path& root, std::string_view name) {
    auto found = tdx::FindNoCase(root, name);
    return (found ? *found : root / std::string(name)).string();
}

} // namespace

CTWinApp::CTWinApp() {
    g_app.store(this);

    // The install root; without a stored one the staged tree of this build.
    tdx::fs::path root = tdx::InstallRoot();
    m_strInstallPath = root.string();
    m_strDriverPath = SubFolder(root, "DRIVER");
    m_strDevicePath = SubFolder(root, "DEVICE");

    // Exactly one byte of a binary type; anything else counts as missing.
    std::array<uint8_t, 1> language{};
    if (CTRegistryKov::LoadKey("SOFTWARE\\Tandrix\\Tellmar", "Language", language)) m_nLanguage = language[0];
    else tdx::MessageBox("path 'SOFTWARE\\Tandrix\\Tellmar' in regedit is not valid !", Caption(), tdx::MB_OK);
}

CTWinApp::~CTWinApp() {
    CTWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

CTWinApp* CTWinApp::GetApp() { return g_app.load(); }
