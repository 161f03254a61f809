/*
 * Owns at most one dlopen handle, passed on by move and never copied, and looks up exports by
 * name; pointers got through it must not be used once Close, another Open or the destructor has
 * run.
 */
#pragma once
// A loaded plug-in library (dlopen handle), closed when the object goes.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>

namespace tlm {

class Library {
public:
    Library() = default;
    ~Library() { Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    bool Open(const std::filesystem::path& file) {
        // The old handle goes first, so a failed open leaves the object empty, not on the previous
        // library.
        Close();
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle_ != nullptr;
    }
    void Close() {
        if (handle_) dlclose(std::exchange(handle_, nullptr));
    }
    void* Handle() const { return handle_; }
    template <typename F>
    F Bind(const char* name) const {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_ = nullptr;
};

} // namespace tlm
