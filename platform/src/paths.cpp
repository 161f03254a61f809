/*
 * Finds files whose names were written for Windows on a file system that tells upper from lower
 * case, and works out where the program tree is installed. Paths lose their drive letter and
 * backslashes first and are then matched part by part. The install root comes from the stored
 * setting, else from the place of this library, else from the build's default; the program's
 * folders are looked up below it. Nothing is created here: a missing part gives no result or a
 * path that does not exist.
 */
#include "platform/paths.h"

#include "platform/settings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

#ifndef TANDRIX_DEFAULT_INSTALL_ROOT
#define TANDRIX_DEFAULT_INSTALL_ROOT ""
#endif

namespace tdx {

namespace {

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 letters must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

} // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// "C:\Data\\x.ini" becomes "/Data/x.ini", and "C:x.ini" the relative "x.ini". Runs of separators
// shrink to one, at the start too.
std::string NormaliseWindowsPath(std::string_view path) {
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);
    std::string out;
    out.reserve(rest.size());
    for (char c : rest) {
        char d = (c == '\\') ? '/' : c;
        if (d == '/' && !out.empty() && out.back() == '/') continue;
        out += d;
    }
    return out;
}

// The exact spelling wins; otherwise the first match in directory order is taken. A dangling link
// counts as found, and a folder that cannot be read gives nothing.
std::optional<fs::path> FindNoCase(const fs::path& dir, std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    fs::path exact = dir / std::string(name);
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;
    std::optional<fs::path> found;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (EqualNoCase(entry, name)) {
            found = dir / entry;
            break;
        }
    }
    return found;
}

// Once a part is missing, the rest is appended as written, so a file yet to be created gets a path
// too: with only "/data" on disk, "/Data/New/x.ini" becomes "/data/New/x.ini".
fs::path ResolveNoCase(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    fs::path result = path.root_path();
    bool missing = false;
    for (const auto& part : path.relative_path()) {
        std::string name = part.string();
        if (missing || name == "." || name == ".." || name.empty()) {
            result /= part;
            continue;
        }
        auto found = FindNoCase(result.empty() ? fs::path() : result, name);
        if (found) {
            result = *found;
        } else {
            result /= part;
            missing = true;
        }
    }
    return result;
}

// "C:\a\Foo.dll" gives "Foo". A dot in front is no extension, so ".ini" stays whole; ".." shrinks
// to "." and gives an empty text.
std::string PlainBaseName(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    std::string base(name);
    return IsPlainFileName(base) ? base : std::string();
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::optional<fs::path> FindPluginFile(const fs::path& dir, std::string_view name, std::string_view ext) {
    // Only a plain name is accepted: anything with a path would leave the folder.
    if (!IsPlainFileName(name)) return std::nullopt;
    std::string base(name);
    // With the extension "so", both "abc" and "abc.SO" look for "abc.so".
    std::string suffix = "." + std::string(ext);
    if (base.size() > suffix.size() && EqualNoCase(std::string_view(base).substr(base.size() - suffix.size()), suffix))
        base.resize(base.size() - suffix.size());
    // Checked again because the cut can leave a special name: "...so" without its ".so" is "..".
    if (!IsPlainFileName(base)) return std::nullopt;
    auto found = FindNoCase(dir, base + suffix);
    std::error_code ec;
    if (!found || !fs::is_regular_file(*found, ec)) return std::nullopt;
    return found;
}

fs::path ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

namespace {

// A path as text without "." and ".." steps and without a trailing separator.
std::string PlainPathText(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The tree this library stands in (the folder above its "Bin"); empty when
// it stands in no such folder.
fs::path TreeOfThisLibrary() {
    // Its address lies in the image that holds this code, so dladdr names that file.
    static const char anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    // The reported name may be relative. "/opt/x/Bin/libp.so" gives the folder "/opt/x/Bin" and so
    // the tree "/opt/x".
    const fs::path bin = fs::absolute(info.dli_fname, ec).lexically_normal().parent_path();
    if (ec || !EqualNoCase(bin.filename().string(), "Bin")) return {};
    return bin.parent_path();
}

} // namespace

fs::path DefaultInstallRoot() {
    // A copy of the staged tree is its own install, wherever it was moved.
    static const fs::path root = [] {
        fs::path tree = TreeOfThisLibrary();
        return tree.empty() ? fs::path(TANDRIX_DEFAULT_INSTALL_ROOT) : tree;
    }();
    return root;
}

// Reads the setting anew at each call, unlike the default root, which is worked out once.
fs::path InstallRoot() {
    if (auto stored = ReadSettingString("Software\\tandrix", "Path"); stored && !stored->empty()) {
        std::string path = NormaliseWindowsPath(*stored);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // The staged tree as the build wrote it into the tree's settings
        // names whichever tree the programs stand in; any other path is kept.
        static const std::string staged = PlainPathText(TANDRIX_DEFAULT_INSTALL_ROOT);
        // Without a root from the build, staged is empty and the stored path is kept.
        if (!staged.empty() && PlainPathText(path) == staged) return DefaultInstallRoot();
        return ResolveNoCase(fs::path(path));
    }
    return DefaultInstallRoot();
}

// InstallRoot may name a folder that is not there; this one is for callers that need it on disk.
std::optional<fs::path> UsableInstallRoot() {
    fs::path root = InstallRoot();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return std::nullopt;
    return root;
}

namespace {

// A missing folder gives the path with the name as spelled here, so the caller must be ready for
// it not to exist.
fs::path SubDir(std::string_view name) {
    fs::path root = InstallRoot();
    auto found = FindNoCase(root, name);
    return found ? *found : root / std::string(name);
}

} // namespace

fs::path DriverDir() { return SubDir("DRIVER"); }
fs::path DeviceDir() { return SubDir("DEVICE"); }
fs::path BinDir() { return SubDir("Bin"); }

} // namespace tdx
