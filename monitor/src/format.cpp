/*
 * Turns copies of the server's records into nodes and text lines of a StagedTree. FormatDriver,
 * FormatSlot and FormatDevice each add a node, hang an Info group with the field lines under it
 * and return the node, not the group, so that child records become siblings of that group.
 * FormatPoint puts its lines straight under its node, whose text PointNode chooses by address
 * mode. TableOf and FormatTable work as a pair for the numeric tables, and LoadedObjectName finds
 * the file name shown among a driver's lines.
 */
#include "format.h"

#include "platform/byteorder.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace tellview {

namespace {

const char* TrueFalse(bool v) { return v ? "TRUE" : "FALSE"; }

// Pointers and handles are printed in full.
unsigned long Ptr(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }
template <typename F>
unsigned long Fn(F f) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f));
}

// The array reference accepts only fields of exactly four bytes; a field of another size does not
// compile.
DWORD Dword(const BYTE (&b)[4]) { return tdx::GetLe32(b); }

// strnlen stops at the field's end, so a name that fills its field without a terminator is taken
// whole and nothing behind it is read.
std::string FixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

struct ModeName {
    int mode;
    const char* line;
};
// Mode lines for FormatPoint. The numbers match the cases in PointNode, and a new mode belongs in
// both: missing here it prints as a bare number, missing there its node is titled
// ADRESSMODE_DEFAULT.
constexpr ModeName kModes[] = {
    {0, "ADRESSMODE_DIRECT"},
    {1, "ADRESSMODE_C_VARIABLE"},
    {2, "ADRESSMODE_SCRIVORA_VARIABLE"},
    {3, "ADRESSMODE_CAN_ID_DIRECT"},
    {4, "ADRESSMODE_USERWARE"},
    {5, "ADRESSMODE_OFFLINE_SCHREIBER"},
    {6, "ADRESSMODE_GESAMT_SCHREIBER"},
    {17, "ADRESSMODE_C_DOWNLOAD"},
    {18, "ADRESSMODE_SCRIVORA_DIRECT"},
    {50, "ADRESSMODE_SCRIVORA_SYS_VARIABLE"},
    {128, "ADRESSMODE_BROADCAST"},
};

int32_t PointNode(StagedTree& t, int32_t parent, BYTE mode, DWORD a) {
    const uint8_t i = IMG_POINT, s = IMG_POINT_SEL;
    switch (mode) {
    // The high word is the type and the low word the number: 0x00030010 gives "Typ=3 Nr=16".
    case 0: return t.Addf(parent, i, s, "DIRECT Typ=%d Nr=%d", int(a / 65536), int(a % 65536));
    case 1: return t.Addf(parent, i, s, "C_VARIABLE Adr=%08lXhex", static_cast<unsigned long>(a));
    case 2: return t.Addf(parent, i, s, "SCRIVORA_VARIABLE Nr=%d", int(a));
    // The same value twice, in hex and as signed decimal: 291 gives "ID=123 hex (291)".
    case 3: return t.Addf(parent, i, s, "CAN_ID_DIRECT ID=%03lX hex (%ld)", (unsigned long)a, long(LONG(a)));
    case 4: return t.Addf(parent, i, s, "USERWARE Adr=%08lXhex", static_cast<unsigned long>(a));
    case 5: return t.Add(parent, i, s, "OFFLINE_SCHREIBER");
    case 6: return t.Add(parent, i, s, "GESAMT_SCHREIBER");
    case 17: return t.Add(parent, i, s, "C_DOWNLOAD");
    case 18: return t.Addf(parent, i, s, "SCRIVORA_DIRECT Nr=%d", int(a));
    case 50: return t.Addf(parent, i, s, "SCRIVORA_SYS_VARIABLE Nr=%d", int(a));
    case 128: return t.Add(parent, i, s, "BROADCAST");
    default: return t.Add(parent, i, s, "ADRESSMODE_DEFAULT");
    }
}

} // namespace

// Formats into a fixed stack buffer and hands the result to Add, which copies it into the shared
// text buffer, so the line may go out of scope on return.
int32_t StagedTree::Addf(int32_t parent, uint8_t image, uint8_t selected, const char* fmt, ...) {
    char line[640];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it wrote. A text of 700
    // characters is therefore cut to the 639 that fit before the terminator, and a format error,
    // reported as a negative result, gives an empty line.
    return Add(parent, image, selected,
               std::string_view(line, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof line - 1)));
}

// Works in one pass because a parent is added before its children, so its depth is already known
// when a child is reached. A line item directly under the root has depth 1 and prints as two
// blanks, "[8/8] " and its text.
std::string StagedTree::Text() const {
    std::vector<int> depth(items.size(), 0);
    std::string out;
    char mark[16];
    for (size_t i = 0; i < items.size(); ++i) {
        const StagedItem& it = items[i];
        depth[i] = it.parent < 0 ? 0 : depth[size_t(it.parent)] + 1;
        out.append(size_t(depth[i]) * 2, ' ');
        std::snprintf(mark, sizeof mark, "[%d/%d] ", it.image, it.selected);
        out += mark;
        out += TextOf(it);
        out += '\n';
    }
    return out;
}

int32_t FormatDriver(StagedTree& t, int32_t parent, const S_DRIVER& d, const std::string& dllName) {
    const std::string name = FixedText(d.Name, sizeof d.Name);
    // The name goes through Add and not in as a format, so a percent sign in it is printed as it
    // stands.
    const int32_t node = t.Add(parent, IMG_GROUP, IMG_GROUP_SEL, name);
    const int32_t info = t.Addf(node, IMG_GROUP, IMG_GROUP_SEL, "%s Info", name.c_str());
    t.Addf(info, IMG_LINE, IMG_LINE, "hLib : &H%lX", Ptr(d.hLib));
    t.Addf(info, IMG_LINE, IMG_LINE, "Dll Name : %s", dllName.c_str());
    t.Addf(info, IMG_LINE, IMG_LINE, "Restart Time : %u", d.RestartTime);
    // Returning info here instead would hang the driver's slots inside its Info group.
    return node;
}

int32_t FormatSlot(StagedTree& t, int32_t parent, const S_SLOT& s) {
    const std::string name = FixedText(s.Name, sizeof s.Name);
    const int32_t node = t.Add(parent, IMG_SLOT, IMG_SLOT_SEL, name);
    const int32_t in = t.Addf(node, IMG_GROUP, IMG_GROUP_SEL, "%s Info", name.c_str());
    // The compiler cannot check fmt against the values through this lambda, so each specifier must
    // be matched to its field's type by hand. Values are passed by copy, which is why atomic
    // fields are loaded first.
    auto line = [&](const char* fmt, auto... v) { t.Addf(in, IMG_LINE, IMG_LINE, fmt, v...); };
    // Takes the atomic by reference because atomics cannot be copied. Relaxed order is enough,
    // since the fields belong to the feeder's private copy of the record and no other thread
    // writes to them.
    auto relaxed = [](const auto& a) { return a.load(std::memory_order_relaxed); };
    line("IsInit : %s", TrueFalse(relaxed(s.IsInit)));
    line("CountDataPointTrans : %d", s.CountDataPointTrans);
    line("SizeDataList : %d", s.SizeDataList);
    line("SizeDataListRealTime : %d", s.SizeDataListRealTime);
    line("LastSchedulerTime : %u", s.LastSchedulerTime);
    line("IsInWriteReadList : %s", TrueFalse(relaxed(s.IsInWriteReadList)));
    line("CountDataPointTrans : %u", DWORD(s.CountDataPointTrans));
    line("SemaWantSlotCycle : %d", int(relaxed(s.SemaWantSlotCycle)));
    line("ThreadHandle : &H%lX", static_cast<unsigned long>(s.ThreadHandle));
    line("CycleTime : %u", s.CycleTime);
    line("SemaWantSlotCycle : %u", unsigned(relaxed(s.SemaWantSlotCycle)));
    line("CountRequest : %u", s.CountRequest);
    line("CountGet : %u", s.CountGet);
    line("CountRealTimeError : %u", s.CountRealTimeError);
    line("CheckRestartTelegram : %s", TrueFalse(s.CheckRestartTelegram));
    line("CheckData : &H%X", Dword(s.CheckData));
    line("CountSlotThreadsLoops : %u", relaxed(s.CountSlotThreadsLoops));
    line("CountSlotThreadsLoops_1 : %u", relaxed(s.CountSlotThreadsLoops_1));
    line("TriggerSlotThreadSleep : %s", TrueFalse(relaxed(s.TriggerSlotThreadSleep)));
    line("FlagsKovstream : %u", relaxed(s.FlagsKovstream));
    line("FlagsSlotThread : %u", relaxed(s.FlagsSlotThread));
    line("RequestCountWriteCycles : %u", s.RequestCountWriteCycles);
    line("PercentRealTime : %d", s.PercentRealTime);
    line("DP_RealTime_activated : %u", s.DP_RealTime_activated);
    line("ConfirmCountWriteCycles : %u", s.DP_RealTime_request);
    line("DP_RealTime_confirmed : %u", s.DP_RealTime_confirmed);
    line("DP_RealTime_time_error : %u", s.DP_RealTime_time_error);
    line("DP_RealTime_nodata : %u", s.DP_RealTime_nodata);
    line("DP_RealTime_no_request : %u", s.DP_RealTime_no_request);
    line("DP_NonRealTime_activated : %u", s.DP_NonRealTime_activated);
    line("DP_NonRealTime_request : %u", s.DP_NonRealTime_request);
    line("DP_NonRealTime_confirmed : %u", s.DP_NonRealTime_confirmed);
    line("DP_NonRealTime_nodata : %u", s.DP_NonRealTime_nodata);
    line("ConfirmCountWriteCycles : %u", s.DP_NonRealTime_last_cycletime);
    line("DP_NonRealTime_act_cycletime : %u", s.DP_NonRealTime_act_cycletime);
    // Printed as signed, so a tick count with its top bit set shows as a negative number.
    line("DP_NonRealTime_LastTickCount : %d", LONG(s.DP_NonRealTime_LastTickCount));
    return node;
}

int32_t FormatDevice(StagedTree& t, int32_t parent, const S_DEVICE& d) {
    const std::string name = FixedText(d.Node, sizeof d.Node);
    const int32_t node = t.Add(parent, IMG_DEVICE, IMG_DEVICE_SEL, name);
    const int32_t in = t.Addf(node, IMG_GROUP, IMG_GROUP_SEL, "%s Info", name.c_str());
    t.Addf(in, IMG_LINE, IMG_LINE, "ErrorCycle : %d", int(d.ErrorCycle));
    t.Addf(in, IMG_LINE, IMG_LINE, "ErrorCount : %d", int(d.ErrorCount));
    // A state (1 ok, 2 error mode, 3 new): only error mode is TRUE.
    t.Addf(in, IMG_LINE, IMG_LINE, "IsInErrorMode : %s",
           TrueFalse(d.IsInErrorMode.load(std::memory_order_relaxed) == DEVICE_STATE_ERROR));
    t.Addf(in, IMG_LINE, IMG_LINE, "NextErrorCheck : %u", d.NextErrorCheck);
    t.Addf(in, IMG_LINE, IMG_LINE, "IsDataChange : %s", TrueFalse(d.IsDataChange));
    return node;
}

// Returns either a constant text or a pointer into the caller's buffer, so the buffer must live
// until the result has been used.
const char* DataTypeName(LONG type, char (&buffer)[48]) {
    if (const char* name = DataTypeConstantName(type)) return name;
    // Types from 8192 up carry a byte count above that base: 8200 gives "8 Bytes" and 8192 itself
    // gives 0. Unnamed types at or below 8191 are undefined.
    if (type > 8191) {
        std::snprintf(buffer, sizeof buffer, "DATATYPE_N_BYTES of %d Bytes", int(type - 8192));
        return buffer;
    }
    return "DATATYPE undefined";
}

// nodeName is passed separately because p.Node is still a pointer into the host's memory, and
// following it here would bypass the checked reads.
int32_t FormatPoint(StagedTree& t, int32_t parent, const S_DATAPOINT& p, const std::string& nodeName) {
    const int32_t node = PointNode(t, parent, p.AddressMode, p.Address);
    auto line = [&](const char* fmt, auto... v) { t.Addf(node, IMG_LINE, IMG_LINE, fmt, v...); };
    // Stays null for a mode outside kModes; mode 7, for example, prints as "ADRESSMODE=7".
    const char* modeLine = nullptr;
    for (const ModeName& m : kModes)
        if (m.mode == p.AddressMode) modeLine = m.line;
    if (modeLine) t.Add(node, IMG_LINE, IMG_LINE, modeLine);
    else line("ADRESSMODE=%d", int(p.AddressMode));
    line("Address : %08Xhex", p.Address);
    line("Node : %s", nodeName.c_str());
    char b1[48], b2[48];
    line("OnlineDataType : %s", DataTypeName(p.OnlineDataType, b1));
    line("TargetDataType : %s", DataTypeName(p.TargetDataType, b2));
    line("Count : %d of DATATYPES", p.Count);
    const WORD a = p.Access;
    // Each set bit adds its name and a blank, so 0x03 gives "ACCESS RD WR_CONFIRMED " and 0 gives
    // no names. Bits above 0x20 are not shown.
    line("ACCESS %s%s%s%s%s%s", a & 0x01 ? "RD " : "", a & 0x02 ? "WR_CONFIRMED " : "",
         a & 0x04 ? "WR_UNCONFIRMED " : "", a & 0x08 ? "CODE " : "", a & 0x10 ? "OLD_RAM_ADDRESSING " : "",
         a & 0x20 ? "RD_BEFORE_WR " : "");
    line("DataBufferRead : %08lXhex", Ptr(p.DataBufferRead));
    line("DataBufferWrite : %08lXhex", Ptr(p.DataBufferWrite));
    line("SizeDataBuffer : %d Bytes", p.SizeDataBuffer);
    line("Send : %d", int(p.Send));
    line("Receive : %d", int(p.Receive));
    // Scaled by a thousandth and padded to eight places: 12345 prints as 12.345 after two blanks.
    line("Timestamp : %8.3fsec", double(p.Timestamp) * 0.001);
    line("CountOfRead : %d", p.CountOfRead);
    line("PollTime : %u ms", DWORD(p.PollTime));
    line("PreTime : %u ms", p.PreTime);
    line("ExistData : %u", unsigned(p.ExistData));
    line("ReadDataImmediate : %d", int(p.ReadDataImmediate));
    line("IsRealTimeError : %d", int(p.IsRealTimeError));
    line("FlagWrite : %d", int(p.FlagWrite));
    line("AccessRead : %d", int(p.AccessRead));
    line("AccessWrite : %d", int(p.AccessWrite));
    line("ConvertFunctionWrite : %08lXhex", Fn(p.ConvertFunctionWrite));
    line("ConvertFunctionRead : %08lXhex", Fn(p.ConvertFunctionRead));
    line("SigMin : %08Xhex", Dword(p.SigMin));
    line("SigMax : %08Xhex", Dword(p.SigMax));
    line("VarMin : %08Xhex", Dword(p.VarMin));
    line("VarMax : %08Xhex", Dword(p.VarMax));
    line("CountWrite : %d", int(p.CountWrite));
    line("Instance : %d", int(p.Instance));
    line("SemaClearDataPoint : %s", TrueFalse(p.SemaClearDataPoint.load(std::memory_order_relaxed)));
    return node;
}

// Compares the whole name, so "processid" matches while a longer name that merely begins with it
// is Unknown.
Table TableOf(const std::string& name) {
    if (strcasecmp(name.c_str(), "PROCESSID") == 0) return Table::ProcessId;
    if (strcasecmp(name.c_str(), "SHAREDMEMORY") == 0) return Table::SharedMemory;
    if (strcasecmp(name.c_str(), "HWNDARRAY") == 0) return Table::WindowArray;
    return Table::Unknown;
}

// Shows the first 40 entries of the table, so MONI_TABLE_SIZE must not fall below 40.
void FormatTable(StagedTree& t, int32_t parent, Table table, const DWORD (&v)[MONI_TABLE_SIZE]) {
    switch (table) {
    case Table::ProcessId: {
        const int32_t n = t.Add(parent, IMG_GROUP, IMG_GROUP_SEL, "Clients");
        for (int i = 0; i < 40; ++i) {
            // An entry with all bits set is shown as dashes; 0 is still printed as a value. The
            // other two tables print both as plain hex.
            if (v[i] == 0xFFFFFFFFu) t.Addf(n, IMG_LINE, IMG_LINE, "Client %d : ----", i);
            else t.Addf(n, IMG_LINE, IMG_LINE, "Client %d : 0x%X", i, v[i]);
        }
        break;
    }
    case Table::SharedMemory: {
        const int32_t n = t.Add(parent, IMG_GROUP, IMG_GROUP_SEL, "Shared Memory Handle");
        for (int i = 0; i < 40; ++i) t.Addf(n, IMG_LINE, IMG_LINE, "Shared Memory %d : %X", i, v[i]);
        break;
    }
    case Table::WindowArray: {
        const int32_t n = t.Add(parent, IMG_GROUP, IMG_GROUP_SEL, "HWND Array");
        for (int i = 0; i < 40; ++i) t.Addf(n, IMG_LINE, IMG_LINE, "HWND %d : %X", i, v[i]);
        break;
    }
    // Adds not even a group node, so the tree stays unchanged.
    case Table::Unknown: break;
    }
}

// Relies on a dlopen handle being the address of the object's link_map entry, as in glibc. A stale
// or made-up handle then simply matches nothing and gives an empty name.
std::string LoadedObjectName(const void* handle) {
    if (!handle) return {};
    // The handle is compared with the entries of the list, never dereferenced.
    void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (!self) return {};
    link_map* map = nullptr;
    std::string name;
    if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
        while (map && map->l_prev) map = map->l_prev;
        // The loop above has gone back to the head of the list, so this one passes every entry,
        // wherever the main program stands in it.
        for (; map; map = map->l_next)
            if (static_cast<const void*>(map) == handle) {
                // Copied into a string, so the result no longer depends on the list entry after
                // dlclose.
                name = map->l_name ? map->l_name : "";
                break;
            }
    }
    // Balances the dlopen above, which took a reference even though it loaded nothing.
    dlclose(self);
    if (name.size() > 259) name.resize(259); // MAX_PATH with its terminator
    return name;
}

} // namespace tellview
