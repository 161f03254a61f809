#pragma once
// The steps of the module configuration dialog, apart from its window: read
// the module types of the 64 rack positions into device.cfg, or store a
// wanted configuration into the terminal's EEPROM image. One Tick per timer
// period; the window shows the messages and ends with the result.
#include <tellmar/client_calls.h>

#include <array>
#include <cstdint>
#include <string>

namespace sel {

class IReadConfigView {
public:
    virtual ~IReadConfigView() = default;
    virtual void Message(const std::string& text) = 0;
    // The question of a differing configuration; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    virtual void End(int result) = 0;
};

struct ReadConfigParams {
    std::string driver, slot, networkPara;
    std::string deviceLibrary = "wrex_QZ1.DLL", node, devicePara;
    std::string deviceFolder; // holds device.cfg and hardware/hardware.set
    bool saveMode = false;
    std::array<std::string, 64> wanted; // save mode: the type name per position
};

class ReadConfigEngine {
public:
    static constexpr int kPositions = 64;
    static constexpr int kReadTimeoutMs = 10000;
    static constexpr int kStoreTimeoutMs = 3000;
    static constexpr int kNoValidData = 26;

    ReadConfigEngine(tellmar::ClientCalls& calls, IReadConfigView& view, ReadConfigParams params);
    // Back to step 10 with both flags cleared and no handles.
    void Start();
    // One timer period: runs the next step (nothing while a step runs or after the end).
    void Tick();
    void Cancel() { cancel_ = true; }
    int Step() const { return step_; }
    bool Ended() const { return ended_; }
    int Result() const { return result_; }
    bool ErrorFlag() const { return error_; }
    uint8_t SlaveType(int position) const { return types_[size_t(position)]; }

    // "0|<name padded to 19>|<position %02d>"
    static std::string Address(const char* name, int index);
    // A text cut to at most n characters, never inside a UTF-8 sequence.
    static std::string CutChars(const std::string& text, size_t n);
    // The texts 10055..10063 through the current library's localisation.
    static std::string Text(int id);

private:
    void Run(int step);
    void Finish(int result);
    int ReadTypes(std::array<uint32_t, kPositions>& handles, bool identifiers);
    void ClearAll();
    void ClearHandle(uint32_t& h);
    bool Elapsed(uint32_t ms) const;
    int WriteConfiguration(); // 1 or 2
    int Compare();            // next step

    tellmar::ClientCalls& calls_;
    IReadConfigView& view_;
    ReadConfigParams p_;
    bool error_ = false, cancel_ = false, ended_ = false;
    int step_ = 10;
    int result_ = 0;
    std::array<uint32_t, kPositions> typeHandles_{}, idHandles_{};
    uint32_t storeHandle_ = 0;
    std::array<uint8_t, kPositions> types_{};
    std::array<uint32_t, kPositions> ids_{};
    uint32_t stepStart_ = 0;
};

} // namespace sel
