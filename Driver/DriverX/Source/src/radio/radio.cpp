// Radio devices on a CAN slot: telegrams of radio protocol 1, the answer
// caches of both protocols, the dispatch of their answers and the
// plausibility test of heat-meter values.
#include "driverx/radio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <platform/byteorder.h>
#include <platform/clock.h>
#include <platform/settings.h>

#include "driverx/answer_stage.h"
#include "driverx/description.h"
#include "driverx/drvlog.h"
#include "driverx/drvtext.h"
#include "frame_state.h"

namespace drvx {

namespace {

// The order is that of the values in a cache record: name k belongs to the four bytes at record
// offset k * 4. LoadTolerances and Plausible both rely on it.
const char* const kToleranceNames[10] = {
    "WZ_Energie",           "WZ_Volumen",  "WZ_Betriebsstunden", "WZ_Temp_Vorlauf",    "WZ_Temp_Ruecklauf",
    "WZ_Spitzendurchfluss", "WZ_Leistung", "WZ_Durchfluss",      "WZ_Spitzenleistung", "WZ_Info"};

using tdx::GetBe32;

// Four bytes from `offset` of a buffer, missing bytes as zero.
DWORD Be32At(const BYTE* p, size_t size, size_t offset) {
    BYTE w[4] = {};
    for (size_t i = 0; i < 4 && offset + i < size; ++i) w[i] = p[offset + i];
    return GetBe32(w);
}

// Subtracts instead of computing first + count, which could wrap past 32 bits for a range near the
// top of the address space.
bool InRange(DWORD value, DWORD first, DWORD count) { return value >= first && value - first < count; }

// The raised CountOfRead also ends the first-read exemption in Plausible, so later cache values
// are compared with the buffer.
void Answered(S_DATAPOINT* dp) {
    dp->Timestamp = tdx::TickCount();
    ++dp->CountOfRead;
}

// Read buffer of an entry, never beyond its value size nor its buffer.
std::span<BYTE> Target(S_DATAPOINT* dp, DWORD n) {
    if (!dp->DataBufferRead || dp->SizeDataBuffer <= 0) return {};
    return {dp->DataBufferRead, std::min<size_t>(n, size_t(dp->SizeDataBuffer))};
}

// Completes a read whose value lies in a meter cache at `offset`: the value
// is taken over only when plausible; otherwise the entry stays unanswered.
bool Plausible(RadioState& r, int protocol, DWORD address, DWORD offset, const BYTE* cache, const S_DATAPOINT* dp);

// Devices share a slot when their numbers agree modulo 1000, so 5 and 1005 use the same cache.
// Null means that there is no cache yet, or that its allocation failed. The pointer outlives this
// lock and is valid only until ResetRadioCaches frees the cache.
BYTE* CacheOf(RadioState& r, int protocol, DWORD device, bool create) {
    std::lock_guard lock(r.mutex);
    auto& slot = r.caches[protocol == 2 ? 1 : 0][device % 1000];
    if (!slot && create) slot.reset(new (std::nothrow) RadioState::Cache{});
    return slot ? slot->data() : nullptr;
}

void CompleteFromCache(RadioState& r, int protocol, S_DATAPOINT* dp, const BYTE* cache, DWORD offset, DWORD n) {
    // Must run before the copy below, because the old value it compares with is still in the
    // entry's read buffer.
    if (!Plausible(r, protocol, dp->Address, offset, cache, dp)) {
        // DispatchRadio2 has already counted Receive down to 0 here. Setting it back to 1 keeps
        // the entry waiting, so a later answer is tested again.
        if (dp->Receive == 0) dp->Receive = 1;
        return;
    }
    auto target = Target(dp, n);
    for (size_t i = 0; i < target.size() && offset + i < RADIO_CACHE_SIZE; ++i) target[i] = cache[offset + i];
    dp->Receive = 0;
    Answered(dp);
}

// Returns 1 when the entry took the telegram, 0 when it belongs to another entry or cannot be
// handled, and -1 when the read buffer is missing.
int DispatchRadio1(RadioState& r, AnswerStage& stage, S_DATAPOINT* dp, const BYTE* t) {
    DWORD n = EntryValueSize(dp);
    // A read answer names the address in the bits of its request, a write's in 13.
    const bool readAnswer = (t[2] & 0x80) != 0;
    DWORD answer = Radio1AnswerAddress(t, readAnswer ? RADIO1_BLOCK_READ_BITS : RADIO1_ADDRESS_BITS);
    DWORD device = 0;
    switch (dp->AddressMode) {
    case ADRESSMODE_DIRECT:
    case ADRESSMODE_BROADCAST: {
        if (!RadioDeviceNumber(dp, true, &device) || (t[0] | DWORD(t[1]) << 8) != device) return 0;
        if (answer != dp->Address) return 0;
        BYTE* cache = CacheOf(r, 1, device, true);
        if (!cache) return 0;
        if (dp->Receive) {
            BYTE pos[4];
            int count = Radio1ValueLayout(dp->TargetDataType, dp->Address, pos);
            if (InRange(dp->Address, RADIO1_METER_AREA, RADIO_CACHE_SIZE)) {
                DWORD offset = dp->Address - RADIO1_METER_AREA;
                // The cache takes the new bytes before they are tested. If the value is rejected,
                // the entry's own buffer still holds the old one, which the next answer is
                // compared with.
                for (int i = 0; i < count && offset + DWORD(i) < RADIO_CACHE_SIZE; ++i) cache[offset + i] = t[pos[i]];
                CompleteFromCache(r, 1, dp, cache, offset, n);
            } else {
                if (!dp->DataBufferRead) {
                    Drv_ShowMessageAsync(Drv_LocalString(drvx::Description().texts.noReadBuffer,
                                                         "Ungültiger Zugriff auf DataBufferRead (NULL Handle)"));
                    return -1;
                }
                auto target = Target(dp, n);
                for (int i = 0; i < count && size_t(i) < target.size(); ++i) target[i] = t[pos[i]];
                dp->Receive = 0;
                Answered(dp);
            }
        }
        // One telegram settles a pending read and a pending write of the same entry alike.
        if (dp->Send) {
            dp->Send = 0;
            Answered(dp);
        }
        return 1;
    }
    case ADRESSMODE_C_VARIABLE: {
        if (!RadioDeviceNumber(dp, false, &device) || (t[0] | DWORD(t[1]) << 8) != device) return 0;
        if (!InRange(answer, dp->Address, n)) return 0;
        DWORD offset = answer - dp->Address;
        if (dp->Receive) {
            // The value is staged in pieces of 4 bytes: for n = 10 there are 3 pieces, and offset
            // 8 belongs to piece 2. The span is indexed from the start of the value, not of the
            // piece.
            auto target = stage.Piece(dp, n, (n + 3) / 4, offset / 4);
            LONG type = dp->TargetDataType;
            // Arrays of one-byte elements use all four data bytes, first element in t[7].
            // Radio1ValueLayout would give just one byte for these types.
            if (Drv_GetDataTypeSize(type) == 1 && type != DATATYPE_3BYTES) {
                for (size_t i = 0; i < 4 && offset + i < target.size(); ++i) target[offset + i] = t[7 - i];
            } else {
                BYTE pos[4];
                int count = Radio1ValueLayout(type, answer, pos);
                for (int i = 0; i < count && offset + size_t(i) < target.size(); ++i) target[offset + i] = t[pos[i]];
            }
            // Receive counts the telegrams still expected. When it runs out but the stage cannot
            // commit, it goes back to 1, so the next matching piece tries the commit again.
            if (--dp->Receive == 0) {
                if (stage.Commit(dp)) Answered(dp);
                else dp->Receive = 1; // pieces of an answer cut short
            }
        }
        if (dp->Send) {
            dp->Send = 0;
            Answered(dp);
        }
        return 1;
    }
    default: return 0;
    }
}

int DispatchRadio2(RadioState& r, AnswerStage& stage, S_DATAPOINT* dp, const BYTE* t) {
    if (dp->AddressMode != ADRESSMODE_DIRECT && dp->AddressMode != ADRESSMODE_BROADCAST &&
        dp->AddressMode != ADRESSMODE_C_VARIABLE)
        return 0;
    DWORD device = 0;
    if (!RadioDeviceNumber(dp, true, &device) || (t[0] | DWORD(t[1]) << 8) != device) return 0;
    bool restart = dp->OnlineDataType == DATATYPE_ERRORTELEGRAMM;
    // For a restart entry n bounds only what may enter a cache; its answer address is not checked
    // against the entry's.
    DWORD n = restart ? 32 : EntryValueSize(dp);
    DWORD answer = GetBe32(t + 2);
    if (!restart && !InRange(answer, dp->Address, n)) return 0;
    // A pending write takes precedence: while Send is set, a matching telegram counts as one of
    // its answers and no data is taken, even if a read is pending too.
    if (dp->Send) { // the answer to a write
        dp->Send = dp->Send <= 1 ? 0 : WORD(dp->Send - 1);
        return 1;
    }
    if (!dp->Receive) return 0;
    LONG type = restart ? LONG(DATATYPE_LONG) : dp->TargetDataType;
    int count = 0;
    // Number of data bytes taken from t[6] onward. A type that ends with 0 stores nothing, but its
    // telegram still counts down Receive.
    switch (type) {
    case DATATYPE_SHORT:
    case DATATYPE_USHORT:
    case DATATYPE_LONG:
    case DATATYPE_ULONG:
    case DATATYPE_FLOAT:
    case DATATYPE_STRING: count = 2; break;
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT:
    case DATATYPE_3BYTES: count = 1; break;
    default: count = type > LONG(DATATYPE_N_BYTES) ? 2 : 0; break;
    }
    DWORD offset = answer - dp->Address; // wraps far out of range for addresses below the entry's
    bool inCache = InRange(dp->Address, RADIO2_METER_AREA, RADIO_CACHE_SIZE);
    BYTE* cache = inCache ? CacheOf(r, 2, device, true) : nullptr;
    if (inCache && !cache) return 0;
    if (inCache) {
        // Computed in 64 bits so that a wrapped offset stays out of range: 8 + 0xFFFFFFFC gives
        // 0x100000004, where 32 bits would give a valid-looking 4.
        uint64_t at = uint64_t(dp->Address - RADIO2_METER_AREA) + offset;
        // The test against n keeps the padding byte of an odd-sized value out of the cache: for n
        // = 3 the step at offset 2 stores one byte, and the neighbouring value is left alone.
        for (int i = 0; i < count; ++i)
            if (uint64_t(offset) + i < n && at + i < RADIO_CACHE_SIZE) cache[at + i] = t[6 + i];
        // The steps that came are marked: a step answered twice never stands for one that did not come.
        stage.Piece(dp, n, (n + 1) / 2, offset / 2);
    } else {
        // A restart reads its four bytes at 0xA006; a value comes in steps of two bytes.
        const DWORD size = restart ? 4 : n;
        auto target = stage.Piece(dp, size, (size + 1) / 2, offset / 2);
        for (int i = 0; i < count; ++i)
            if (offset + size_t(i) < target.size()) target[offset + i] = t[6 + i];
    }
    if (--dp->Receive == 0) {
        if (inCache) {
            // The cache may still hold bytes of an earlier round, so the value is used only when
            // the stage has seen every step of this one.
            if (stage.AllCame(dp)) CompleteFromCache(r, 2, dp, cache, dp->Address - RADIO2_METER_AREA, n);
            else dp->Receive = 1; // steps of an answer cut short
        } else if (stage.Commit(dp)) {
            Answered(dp);
        } else {
            dp->Receive = 1; // pieces of an answer cut short
        }
    }
    return 1;
}

} // namespace

// Frees the caches, so pointers obtained from RadioCache before this call must not be used after
// it.
void ResetRadioCaches(Driver& driver) {
    RadioState& r = driver.State().radio;
    std::lock_guard lock(r.mutex);
    for (auto& table : r.caches)
        for (auto& cache : table) cache.reset();
}
void ResetRadioCaches() { ResetRadioCaches(CurrentDriver()); }

BYTE* RadioCache(Driver& driver, int protocol, DWORD device, bool create) {
    return CacheOf(driver.State().radio, protocol, device, create);
}
BYTE* RadioCache(int protocol, DWORD device, bool create) {
    return RadioCache(CurrentDriver(), protocol, device, create);
}

// Builds the whole table from the settings first and takes the lock just for the copy, so a reader
// never sees a half-loaded table and no setting is read under the lock.
void LoadTolerances(Driver& driver) {
    RadioState::Tolerance table[30];
    for (int k = 0; k < 10; ++k) {
        auto v = tdx::ReadSettingDword("Software\\Tandrix\\Tellmar\\NYSK5xx", kToleranceNames[k]);
        RadioState::Tolerance tol{};
        // Values 2 and 9 of a record are whole numbers; the others are set in hundredths, so a
        // setting of 250 becomes 2.5. Plausible picks the same two by offset, and both places must
        // change together.
        tol.integer = k == 2 || k == 9;
        if (tol.integer) tol.i = v ? LONG(int32_t(*v)) : 9999999;
        else tol.f = v ? float(double(int32_t(*v)) * 0.01) : 999999.875f;
        // Three records of ten values share the same limits, so indexes 4, 14 and 24 are equal.
        for (int record = 0; record < 3; ++record) table[record * 10 + k] = tol;
    }
    RadioState& r = driver.State().radio;
    std::lock_guard lock(r.mutex);
    std::copy(std::begin(table), std::end(table), std::begin(r.tolerance));
}
void LoadTolerances() { LoadTolerances(CurrentDriver()); }

namespace {
RadioState::Tolerance ToleranceOf(RadioState& r, int index) {
    std::lock_guard lock(r.mutex);
    // Indexes from 30 up wrap to the start of the table; a negative index is not allowed.
    return r.tolerance[index % 30];
}
} // namespace

bool ToleranceIsInteger(int index) { return ToleranceOf(CurrentDriver().State().radio, index).integer; }
// Meaningful only where ToleranceIsInteger is true for the index; for the others LoadTolerances
// fills the float limit instead.
LONG IntegerTolerance(int index) { return ToleranceOf(CurrentDriver().State().radio, index).i; }
float FloatTolerance(int index) { return ToleranceOf(CurrentDriver().State().radio, index).f; }

bool IsRadio1Node(const char* node) { return node && (node[0] == 'R' || node[0] == 'B'); }
bool IsRadio2Node(const char* node) { return node && (node[0] == 'E' || node[0] == 'C'); }

// Node number 5 gives device 1005, or plain 5 for a broadcast entry when plainForBroadcast is set.
// On false, *device is left unchanged.
bool RadioDeviceNumber(const S_DATAPOINT* dp, bool plainForBroadcast, DWORD* device) {
    LONG number = Drv_NodeNumber(dp->Node ? dp->Node->Node : nullptr);
    if (number < 0) return false;
    DWORD d = DWORD(number) + (plainForBroadcast && dp->AddressMode == ADRESSMODE_BROADCAST ? 0 : 1000);
    if (d > 0xFFFF) return false; // bytes 0..1 of the telegram
    *device = d;
    return true;
}

int Radio1ValueLayout(LONG type, DWORD address, BYTE pos[4]) {
    int count;
    switch (type) {
    case DATATYPE_CHAR:
    case DATATYPE_UCHAR:
    case DATATYPE_BIT:
    case DATATYPE_STRING: count = 1; break;
    case DATATYPE_SHORT:
    case DATATYPE_USHORT: count = 2; break;
    case DATATYPE_3BYTES: count = 3; break;
    default: count = 4; break;
    }
    // Below 0x200 the value is right-aligned in ascending order, from there on it runs backwards
    // from byte 7. A SHORT thus lies in bytes 6, 7 or in 7, 6, and a 3-byte value in 5, 6, 7 or in
    // 7, 6, 5.
    for (int i = 0; i < count; ++i) pos[i] = BYTE(address < 0x200 ? 8 - count + i : 7 - i);
    return count;
}

bool Radio1Addressable(DWORD address, DWORD size, int bits) {
    // Only the start address of each 4-byte piece has to fit. With 13 bits, 8 bytes at 0x1FF8 pass
    // because the last piece starts at 0x1FFC; 10 bytes fail because a third piece would start at
    // 0x2000. The 64-bit sum cannot wrap.
    const uint64_t last = uint64_t(address) + (size > 0 ? (uint64_t(size) - 1) / 4 * 4 : 0);
    return last < (uint64_t(1) << bits);
}

bool Radio1PointNamed(const S_DATAPOINT* dp, bool read) {
    DWORD device;
    if (!RadioDeviceNumber(dp, true, &device)) return false;
    // Entries of the other modes go out as one telegram, whose address has 13 bits for reads too,
    // as in Radio1Telegram. Only block reads may use the wider form.
    if (dp->AddressMode != ADRESSMODE_C_VARIABLE) return Radio1Addressable(dp->Address, 1, RADIO1_ADDRESS_BITS);
    const DWORD size = TargetElementsSize(dp);
    return size > 0 && Radio1Addressable(dp->Address, size, read ? RADIO1_BLOCK_READ_BITS : RADIO1_ADDRESS_BITS);
}

// The mask removes the flags that share t[2] with the address. Bytes 61 10 give 0x0110 with 13
// bits, which drops the length bits; 15 bits would keep them and drop only the read flag.
DWORD Radio1AnswerAddress(const BYTE* t, int bits) { return (DWORD(t[2]) << 8 | t[3]) & ((DWORD(1) << bits) - 1); }

// On false, t is not touched. A value shorter than its type leaves the remaining data bytes at
// zero.
bool Radio1Telegram(DWORD device, DWORD address, LONG type, bool read, std::span<const BYTE> value, BYTE t[8]) {
    if (!Radio1Addressable(address, 1, RADIO1_ADDRESS_BITS)) return false;
    memset(t, 0, 8);
    t[0] = BYTE(device);
    t[1] = BYTE(device >> 8);
    BYTE pos[4];
    int count = Radio1ValueLayout(type, address, pos);
    WORD word = WORD(address);
    if (read) {
        word |= 0x8000;
    } else {
        // Bits 13 and 14 carry the byte count less one: a 4-byte write to 0x0110 gives 0x6110,
        // while a read of it gives 0x8110.
        word |= WORD((count - 1) << 13);
        for (int i = 0; i < count && size_t(i) < value.size(); ++i) t[pos[i]] = value[i];
    }
    t[2] = BYTE(word >> 8);
    t[3] = BYTE(word);
    return true;
}

// The slower the line, the longer the pause between telegrams.
void RadioPause(const S_DRIVERSLOT* c) { tdx::SleepMs(c->Baud >= 100000 ? 5 : c->Baud >= 50000 ? 10 : 30); }

bool RadioPlausible(int protocol, DWORD address, DWORD offset, const BYTE* cache, const S_DATAPOINT* dp) {
    return Plausible(CurrentDriver().State().radio, protocol, address, offset, cache, dp);
}

namespace {
bool Plausible(RadioState& r, int protocol, DWORD address, DWORD offset, const BYTE* cache, const S_DATAPOINT* dp) {
    const char* device = protocol == 2 ? "NYSK530" : "NYSK520";
    const char* comma = protocol == 2 ? "" : ",";
    size_t size = dp->DataBufferRead && dp->SizeDataBuffer > 0 ? size_t(dp->SizeDataBuffer) : 0;
    LONG oldValue = LONG(Be32At(dp->DataBufferRead, size, 0));
    LONG newValue = LONG(Be32At(cache, RADIO_CACHE_SIZE, offset));
    // A record is 40 bytes long. Offset 48 gives index 12, value 2 of the second record, and 48 %
    // 40 = 8 marks it as an integer.
    int index = int(offset / 4) % 30;
    bool integer = offset % 40 == 8 || offset % 40 == 36;
    unsigned long a = address;
    // Before the first answer the buffer holds no earlier value to compare with, so whatever
    // arrives is accepted.
    if (dp->CountOfRead == 0) {
        Drv_DebugPrint(integer ? "%s-%04lXh-long :first read\n" : "%s-%04lXh-float:first read\n", device, a);
        return true;
    }
    if (integer) {
        LONG tol = ToleranceOf(r, index).i;
        // The difference is taken in 64 bits, since two values of opposite sign can lie further
        // apart than a LONG can hold.
        if (std::llabs(int64_t(newValue) - int64_t(oldValue)) <= int64_t(tol)) return true;
        Drv_DebugPrint("%s-%04lXh-long :Old=%8lX > New=%8lX%s Tol.%8lX\n", device, a, (unsigned long)DWORD(oldValue),
                       (unsigned long)DWORD(newValue), comma, (unsigned long)DWORD(tol));
        return false;
    }
    float tol = ToleranceOf(r, index).f;
    // These values also travel as integers, in hundredths: 1000 and 1250 are 10.00 and 12.50,
    // which a tolerance of 2.5 just accepts.
    double o = oldValue * 0.01, n = newValue * 0.01;
    if (std::fabs(o - n) <= double(tol)) return true;
    Drv_DebugPrint("%s-%04lXh-float:Old=%8.2f > New=%8.2f%s Tol.%8.2f\n", device, a, o, n, comma, double(tol));
    return false;
}
} // namespace

int RadioDispatchEntry(S_DRIVERSLOT* c, AnswerStage& stage, S_DATAPOINT* dp, DWORD id, const BYTE* t, BYTE len) {
    const char* node = dp->Node ? dp->Node->Node : "";
    if (len != 8) return 0;
    RadioState& r = StateOf(c).radio;
    // Held for the whole dispatch, so that ResetRadioCaches cannot free a cache in use. CacheOf
    // and ToleranceOf lock it again on the same thread, so the mutex type has to permit nested
    // locking.
    std::lock_guard lock(r.mutex);
    if (IsRadio1Node(node) && id == RADIO1_ANSWER_ID) return DispatchRadio1(r, stage, dp, t);
    if (IsRadio2Node(node) && id == RADIO2_ANSWER_ID) return DispatchRadio2(r, stage, dp, t);
    return 0;
}

} // namespace drvx
