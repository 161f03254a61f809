// CTLayer: the base of every layer, the live set and the static services.
#include "client_api.h"
#include "layers.h"

#include <platform/clock.h>
#include <platform/paths.h>
#include <platform/registry_value.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <set>

namespace tellmarp {

namespace {

// Never destroyed: layers may still be deleted while the process exits.
std::set<const CTLayer*>& LiveSet() {
    // Created on the first call. std::set has no locking of its own, so the functions below hold
    // LiveMutex() around each use of it.
    static auto* set = new std::set<const CTLayer*>();
    return *set;
}

// Stands in for a missing child: the overrides answer 0, null or an empty name and leave output
// arguments untouched. GetParameter and SetParameter are not overridden. They reach CTLayer's
// parent lookup, which finds the null parent given here and answers 0 as well.
class InertLayer final : public CTLayer {
public:
    // The Unregistered constructor skips EnterLive, so IsLive answers false for this object.
    InertLayer() : CTLayer(Unregistered{}) {}
    int SetPollTime(uint32_t, int) override { return 0; }
    int Connect(int, int, void*, unsigned long) override { return 0; }
    int IsConnected() override { return 0; }
    int Activate(int, int) override { return 0; }
    int IsActive() override { return 0; }
    int ReadValue(CTDB4Vector&) override { return 0; }
    int ReadValue(void*, uint32_t) override { return 0; }
    int ReadValue(std::string&) override { return 0; }
    int ReadValue(DATABUFFER4*) override { return 0; }
    int WriteValue(const CTDB4Vector&, int) override { return 0; }
    int WriteValue(const void*, int) override { return 0; }
    int WriteValue(const std::string&, int) override { return 0; }
    int WriteValue(const DATABUFFER4*, int) override { return 0; }
    int GetLayerType() override { return 0; }
    int IsParentType(int) override { return 0; }
    int IsChildType(int) override { return 0; }
    CTDB4Vector* CreateCTDB4Vector() override { return nullptr; }
    int Select(void*, unsigned long) override { return 0; }
    int Service(const char*, ...) override { return 0; }
    CTLayerIterator* CreateIterator(unsigned long) override { return nullptr; }
    CTLayerList* GetLayerList() override { return nullptr; }
    int AddChild(const char*, CTLayer*, unsigned long) override { return 0; }
    int GetChild(const char*, CTLayer*&, unsigned long) override { return 0; }
    int RemoveChild(const char*) override { return 0; }
    int GetChildCount() override { return 0; }
    std::string GetName() override { return std::string(); }
    CTLayer* GetParent() override { return nullptr; }
    void Dump(std::ostream&) const override {}
};

// Numbers of the dump: signed 32-bit, or -1 when the parameter cannot be read.
long DumpNumber(const CTLayer& layer, const char* name) {
    // The value is cut to 32 bits and then read as signed, whatever the width of unsigned long:
    // 4294967294 is printed as -2.
    unsigned long v = 0;
    if (!layer.GetParameter(name, v)) return -1;
    return int32_t(uint32_t(v));
}

// Pads the name to 24 columns. The longest name used below, SIZE_NETWORK_PARASTRING, has 23
// characters, so the colons line up. A longer name would not be cut but would push its colon to
// the right. std::left stays set on a stream, hence the std::right after the name.
void DumpLine(std::ostream& out, const char* name, const std::string& value) {
    out << "  " << std::left << std::setw(24) << name << std::right << ":  " << value << "\r\n";
}

// A text that was read is put in quotes, so an empty value shows as '' and differs from the --- of
// one that could not be read.
void DumpTexts(std::ostream& out, const CTLayer& layer, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        std::string v;
        DumpLine(out, n, layer.GetParameter(n, v) ? "'" + v + "'" : "---");
    }
}

void DumpNumbers(std::ostream& out, const CTLayer& layer, std::initializer_list<const char*> names) {
    for (const char* n : names) DumpLine(out, n, std::to_string(DumpNumber(layer, n)));
}

} // namespace

// Kept on the heap and never deleted, like the set it guards, because a layer destroyed during
// process exit still locks it in LeaveLive.
std::mutex& LiveMutex() {
    static auto* m = new std::mutex();
    return *m;
}

// Compares the address and never dereferences it, so a pointer to an already deleted layer may be
// asked about. The lock is released on return, so the answer holds for that moment only. The mutex
// is not recursive: do not call this, or create or delete a layer, while holding LiveMutex().
bool IsLive(const CTLayer* layer) {
    if (!layer) return false;
    std::lock_guard lock(LiveMutex());
    return LiveSet().count(layer) != 0;
}

// Entering an address twice has no further effect, since the set keeps one entry per address.
void EnterLive(const CTLayer* layer) {
    std::lock_guard lock(LiveMutex());
    LiveSet().insert(layer);
}

// Erasing an address that was never entered does nothing, which lets layers built by the copy or
// Unregistered constructor share the same destructor.
void LeaveLive(const CTLayer* layer) {
    std::lock_guard lock(LiveMutex());
    LiveSet().erase(layer);
}

// One shared object for the whole process. Its address is what IsNull compares with, so there must
// never be a second one.
CTLayer& NullLayer() {
    static auto* inert = new InertLayer();
    return *inert;
}

// Walks the list by position and keeps the order of the walk. A list may hold one layer under two
// names; it is returned once, so a caller that deletes each result does not delete it twice. A
// null list gives an empty vector.
std::vector<CTLayer*> Children(CTLayerList* list) {
    std::vector<CTLayer*> out;
    if (!list) return out;
    POSITION pos = list->GetStartPosition(0);
    while (pos) {
        std::string name;
        CTLayer* layer = nullptr;
        // Stops on a failed step, since name and layer would then hold nothing usable.
        if (!list->GetNextAssoc(pos, name, layer, 0)) break;
        if (layer && std::find(out.begin(), out.end(), layer) == out.end()) out.push_back(layer);
    }
    return out;
}

void DumpHeader(std::ostream& out, const char* label, const void* self) {
    out << label << " (this=" << reinterpret_cast<uintptr_t>(self) << ") : \r\n";
}

// Removes white space at both ends and converts to upper case, so "  bin " becomes "BIN". Null
// gives an empty string. The casts to unsigned char matter because isspace and toupper are
// undefined for negative char values.
std::string TrimUpper(const char* name) {
    if (!name) return std::string();
    std::string s(name);
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    // base() of the reverse iterator points just behind the last non-blank character. For a text
    // of blanks only, the line before has already emptied the string and nothing is left to erase
    // here.
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The terminator needs a byte too: 259 characters fit a buffer of 260, but 260 do not. When the
// text does not fit, the buffer is left as it was, never filled with a shortened text.
bool CopyText(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0 || text.size() >= size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace tellmarp

using namespace tellmarp;

// ---- construction ----

CTLayer::CTLayer(const char*, CTLayer*, CTLayerList*) { EnterLive(this); }
// Copies nothing and does not enter the new object in the live set, so IsLive does not know a
// layer built only by this constructor.
CTLayer::CTLayer(const CTLayer&) {}
CTLayer::CTLayer(Unregistered) {}
// Leaves the target as it is. The live set knows a layer by its address, which assignment does not
// change.
CTLayer& CTLayer::operator=(const CTLayer&) { return *this; }
// Runs after the destructors of derived classes, so a layer still counts as live while those are
// at work.
CTLayer::~CTLayer() { LeaveLive(this); }

// ---- values ----

int CTLayer::GetValue(DATABUFFER4* value) { return ReadValue(value); }
int CTLayer::SetValue(DATABUFFER4* value, int recursive) {
    return WriteValue(static_cast<const DATABUFFER4*>(value), recursive);
}

// A parameter that cannot be read counts as 0, even if the failed call has changed the variable.
// The type is narrowed to 16 bits and the count to 32 before the vector is made.
CTDB4Vector* CTLayer::CreateCTDB4Vector() {
    unsigned long type = 0, count = 0;
    if (!GetParameter("DATATYPE", type)) type = 0;
    if (!GetParameter("COUNT", count)) count = 0;
    return CTDB4Vector::Create(static_cast<uint16_t>(type), static_cast<uint32_t>(count));
}

namespace {

// Polls `read` until it succeeds, a code other than 24/26 comes, or the time is up.
template <typename Read>
int PollNewValue(Read read, uint32_t timeoutMs) {
    // The unsigned subtraction stays right when the 32-bit tick count wraps: with a start of
    // 4294967290 and a current count of 4, the difference is 10.
    const uint32_t start = tdx::TickCount();
    while (tdx::TickCount() - start < timeoutMs) {
        if (read()) return 1;
        tdx::SleepMs(10);
        // The error code is fetched after the pause, not directly after the failed read. Codes 24
        // and 26 keep the loop going; any other ends it with 0 although time may be left.
        const uint16_t code = CTLayer::GetLastError();
        if (code != 24 && code != 26) return 0;
    }
    // One last read after the time is up. With a timeout of 0 the loop is skipped and this is the
    // only read.
    return read() ? 1 : 0;
}

} // namespace

// The pointer forms turn null away and otherwise use the reference forms, so the polling is the
// same for both.
int CTLayer::GetNewValue(DATABUFFER4* value, uint32_t timeoutMs) {
    if (!value) return 0;
    return GetNewValue(*value, timeoutMs);
}
int CTLayer::GetNewValue(CTDB4Vector* value, uint32_t timeoutMs) {
    if (!value) return 0;
    return GetNewValue(*value, timeoutMs);
}
int CTLayer::GetNewValue(CTDB4Vector& value, uint32_t timeoutMs) {
    return PollNewValue([&] { return ReadValue(value); }, timeoutMs);
}
int CTLayer::GetNewValue(void* buffer, uint32_t size, uint32_t timeoutMs) {
    return PollNewValue([&] { return ReadValue(buffer, size); }, timeoutMs);
}
int CTLayer::GetNewValue(std::string& value, uint32_t timeoutMs) {
    return PollNewValue([&] { return ReadValue(value); }, timeoutMs);
}
int CTLayer::GetNewValue(DATABUFFER4& value, uint32_t timeoutMs) {
    return PollNewValue([&] { return ReadValue(&value); }, timeoutMs);
}

namespace {

// Writes with `write`, then waits for the server's write state.
template <typename Write>
int WriteAndWait(const CTLayer& layer, Write write, uint32_t timeoutMs) {
    // The handle is fetched before writing, because the write state is asked for by handle.
    // Without one the call answers 0 and nothing is written.
    void* handle = nullptr;
    if (!layer.GetParameter("HANDLE", handle)) return 0;
    if (!write()) return 0;
    // This pause comes before the clock is started and so adds to the timeout: a timeout of 100
    // can take about 180 ms.
    tdx::SleepMs(80);
    const uint32_t start = tdx::TickCount();
    while (tdx::TickCount() - start < timeoutMs) {
        const uint16_t state =
            CTLayer::GetModeWriteDataPoint(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
        // State 2 ends the wait with success, 1 and 3 mean keep asking, and any other state ends
        // it with 0.
        if (state == 2) return 1;
        if (state != 1 && state != 3) return 0;
        tdx::SleepMs(10);
    }
    // Reached when the time is up, or at once with a timeout of 0. The write itself was accepted
    // by then, so a result of 0 does not prove that nothing was written.
    return 0;
}

} // namespace

int CTLayer::SetValueAndWait(const CTDB4Vector& value, uint32_t timeoutMs, int recursive) {
    return WriteAndWait(
        *this, [&] { return WriteValue(value, recursive); }, timeoutMs);
}
int CTLayer::SetValueAndWait(const void* value, uint32_t timeoutMs, int recursive) {
    return WriteAndWait(
        *this, [&] { return WriteValue(value, recursive); }, timeoutMs);
}
int CTLayer::SetValueAndWait(const std::string& value, uint32_t timeoutMs, int recursive) {
    return WriteAndWait(
        *this, [&] { return WriteValue(value, recursive); }, timeoutMs);
}
int CTLayer::SetValueAndWait(const DATABUFFER4* value, uint32_t timeoutMs, int recursive) {
    return WriteAndWait(
        *this, [&] { return WriteValue(value, recursive); }, timeoutMs);
}

// ---- parameters: asked of the parent ----

#define TELLMARP_PARENT_GET(Type)                                   \
    int CTLayer::GetParameter(const char* name, Type value) const { \
        CTLayer* parent = const_cast<CTLayer*>(this)->GetParent();  \
        return parent ? parent->GetParameter(name, value) : 0;      \
    }
// The setters climb in the same way as the getters. At a layer without a parent the answer is 0
// and nothing is stored.
#define TELLMARP_PARENT_SET(Type)                              \
    int CTLayer::SetParameter(const char* name, Type value) {  \
        CTLayer* parent = GetParent();                         \
        return parent ? parent->SetParameter(name, value) : 0; \
    }

// One default per parameter type. A class that does not override a form passes the question to its
// parent, and so on upwards until an override answers or a layer has no parent. In the latter case
// the result is 0 and the value stays untouched.
TELLMARP_PARENT_GET(CTDB4Vector&)
TELLMARP_PARENT_GET(CTDB4&)
TELLMARP_PARENT_GET(void*&)
TELLMARP_PARENT_GET(S_DATE&)
TELLMARP_PARENT_GET(S_TIME&)
TELLMARP_PARENT_GET(PFN_CONVERTWRITE&)
TELLMARP_PARENT_GET(PFN_CONVERTREAD&)
TELLMARP_PARENT_GET(DATABUFFER4&)
TELLMARP_PARENT_GET(unsigned long&)
TELLMARP_PARENT_GET(std::string&)
TELLMARP_PARENT_SET(const CTDB4Vector&)
TELLMARP_PARENT_SET(const CTDB4&)
TELLMARP_PARENT_SET(void*)
TELLMARP_PARENT_SET(const S_DATE&)
TELLMARP_PARENT_SET(const S_TIME&)
TELLMARP_PARENT_SET(PFN_CONVERTWRITE)
TELLMARP_PARENT_SET(PFN_CONVERTREAD)
TELLMARP_PARENT_SET(const DATABUFFER4&)
TELLMARP_PARENT_SET(unsigned long)
TELLMARP_PARENT_SET(const char*)

#undef TELLMARP_PARENT_GET
#undef TELLMARP_PARENT_SET

int CTLayer::SetImplementation(CTLayer*&, CTLayer*) { return 0; }
// Pointer form of the call above. With a null `old` the replaced implementation goes into a local
// variable, so the caller does not learn which one it was.
int CTLayer::SetImplementation(CTLayer** old, CTLayer* implementation) {
    CTLayer* dummy = nullptr;
    return SetImplementation(old ? *old : dummy, implementation);
}

// The values come from GetParameter, so a derived class or a parent supplies them. A parameter
// that cannot be read still gets its line, which keeps the layout the same for each layer.
void CTLayer::Dump(std::ostream& out) const {
    out << "----------------- Network -----------------\r\n";
    DumpTexts(out, *this, {"DRIVER", "SLOT", "NETWORK_PARASTRING"});
    DumpNumbers(out, *this, {"SIZE_DRIVER", "SIZE_SLOT", "SIZE_NETWORK_PARASTRING"});
    out << "----------------- Device -----------------\r\n";
    DumpTexts(out, *this, {"DEVICE", "NODE", "DEVICE_PARASTRING"});
    DumpNumbers(out, *this, {"SIZE_DEVICE", "SIZE_NODE", "SIZE_DEVICE_PARASTRING"});
    out << "----------------- Datapoint -----------------\r\n";
    DumpTexts(out, *this, {"DATAPOINT", "PHYSICAL_UNIT"});
    DumpNumbers(out, *this, {"SIZE_DATAPOINT", "SIZE_PHYSICAL_UNIT", "TIMESTAMP", "COUNT_OF_READ", "ACCESS", "COUNT"});
    // The handle is answered as a pointer only.
    void* handle = nullptr;
    // Cut to the low 32 bits and shown as signed, in the same form as the numbers above.
    DumpLine(
        out, "HANDLE",
        GetParameter("HANDLE", handle) ? std::to_string(int32_t(uint32_t(reinterpret_cast<uintptr_t>(handle)))) : "-1");
    // These values are read as vectors and shown through their text conversion, without the quotes
    // DumpTexts adds. The text is copied into a std::string before v goes out of scope.
    for (const char* n : {"SIG_MIN", "SIG_MAX", "VAR_MIN", "VAR_MAX", "DEFAULT_VALUE"}) {
        CTDB4Vector v;
        DumpLine(out, n, GetParameter(n, v) ? std::string(static_cast<const char*>(v)) : "---");
    }
}

// ---- children by name ----

CTLayer& CTLayer::operator[](const char* name) const {
    // The result can be used without a check, even in a chain: if "A" is missing, layer["A"]["B"]
    // asks the inert layer for "B" and gets the inert layer again. Use IsNull to tell a missing
    // child from a real one.
    CTLayer* child = nullptr;
    if (!const_cast<CTLayer*>(this)->GetChild(name, child, 0) || !child) return NullLayer();
    return *child;
}

// Compares addresses, not contents.
bool CTLayer::IsNull(const CTLayer& layer) { return &layer == &NullLayer(); }

// ---- static services ----

int CTLayer::CheckDriverParameter(const char* a, const char* b) { return Client().CheckDriverParameter(a, b); }
int CTLayer::StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter) {
    return Client().StartScan(driver, slot, resultFile, parameter);
}
void CTLayer::EscapeScan() { Client().EscapeScan(); }
// The buffer starts zeroed, so the text is empty when nothing is written to it. strnlen keeps the
// length within the 260 bytes even if no terminator is found.
void CTLayer::ProgressScan(std::string& text) {
    char buf[260] = {};
    Client().ProgressScan(buf, sizeof buf);
    text.assign(buf, strnlen(buf, sizeof buf));
}
uint16_t CTLayer::GetLastError() {
    return Locked([] { return Client().GetLastError(); });
}
uint16_t CTLayer::GetModeWriteDataPoint(uint32_t handle) {
    return Locked([&] { return Client().ModeWriteDataPoint(handle); });
}
uint16_t CTLayer::GetDeviceState(const char* driver, const char* slot, const char* node) {
    return Locked([&] { return Client().DeviceState(driver, slot, node); });
}

// Upper and lower case and outer blanks in `kind` do not matter: " bin " selects BIN. The answer
// is 0 for a missing argument, an unknown kind, a failed registry read or a path that does not fit
// the buffer.
int CTLayer::GetInstallPath(const char* kind, char* buffer, uint32_t size) {
    if (!kind || !buffer || size == 0) return 0;
    const std::string k = TrimUpper(kind);
    std::string result;
    // The last branch does two jobs: it returns 0 for an unknown kind, and for HELPFILE it fills
    // the result from the registry or returns 0 if that fails. The registry is not touched for the
    // other kinds.
    if (k == "PATH") result = tdx::InstallRoot().string();
    else if (k == "DRIVER") result = tdx::DriverDir().string();
    else if (k == "DEVICE") result = tdx::DeviceDir().string();
    else if (k == "BIN") result = tdx::BinDir().string();
    else if (k != "HELPFILE" || !Registry_ReadString("Software\\tandrix", "Helpfile", result)) return 0;
    return CopyText(result, buffer, size) ? 1 : 0;
}
