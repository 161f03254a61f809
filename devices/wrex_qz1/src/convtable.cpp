// The terminal's converter table over the shared routines.
#include "conv.h"

#include <iterator>

namespace wrex {
namespace {

// Slots: 1 for id 255, 82 for ids 0 to 81 and 1 for the terminator, 84 in all. Another id also
// needs the 82 raised.
struct Table {
    S_CONVERTENTRY e[1 + 82 + 1];
    Table() {
        // n is the next free slot. AppendSharedEntries returns how many entries it wrote, so the
        // ranges join without gaps: 43 + 1 + 8 + 1 + 16 + 13 = 82 ids.
        int n = 0;
        auto add = [&](int id, PFN_CONVERTREAD r, PFN_CONVERTWRITE w) { e[n++] = {BYTE(id), r, w}; };
        add(255, nullptr, nullptr);
        n += AppendSharedEntries(e + n, 0, 42);
        add(43, Conv_ProcessorName, nullptr);
        n += AppendSharedEntries(e + n, 44, 51);
        add(52, Conv_IpAddressRead, Conv_IpAddressWrite);
        for (int k = 0; k < 16; ++k) e[n++] = ShortBitEntries()[k];
        add(69, Conv_DateFromSecondsRead, Conv_DateFromSecondsWrite);
        add(70, Conv_TimeFromMsRead, Conv_TimeFromMsWrite);
        add(71, Conv_Swap16Read, Conv_Swap16Write);
        add(72, Conv_Swap32AltRead, Conv_Swap32AltWrite);
        add(73, Conv_CalendarTimeRead, Conv_CalendarTimeWrite);
        add(74, Conv_MsFromTimeRead, Conv_MsFromTimeWrite);
        add(75, Conv_TextCopyRead, Conv_TextCopyWrite);
        add(76, Conv_VersionFloat, nullptr);
        add(77, Conv_VersionText, nullptr);
        add(78, Conv_MacIdText, nullptr);
        add(79, Conv_DateFromSecondsSwapRead, Conv_DateFromSecondsSwapWrite);
        add(80, Conv_TimeFromMsSwapRead, Conv_TimeFromMsSwapWrite);
        add(81, Conv_VTextRead, Conv_VTextWrite);
        add(0, nullptr, nullptr); // terminator
    }
};

// Built on the first call and kept until the process ends, so pointers into it stay valid.
const Table& TheTable() {
    static const Table t;
    return t;
}

// First and last id of each family, both included: 32 bits need 11 to 42, 16 bits need 53 to 68. A
// family must match the ids entered in Table.
const ConvFamily kFamilies[] = {{2, 3}, {4, 7}, {11, 42}, {53, 68}};

} // namespace

const S_CONVERTENTRY* ConverterTable() { return TheTable().e; }

const S_CONVERTENTRY* FindConverter(BYTE id) { return devcommon::FindConverter(ConverterTable(), id); }
bool FindReadId(PFN_CONVERTREAD fn, BYTE& id) { return devcommon::FindReadId(ConverterTable(), fn, id); }
bool FindWriteId(PFN_CONVERTWRITE fn, BYTE& id) { return devcommon::FindWriteId(ConverterTable(), fn, id); }
PFN_CONVERTREAD ReadRoutine(int id) { return devcommon::ReadRoutine(ConverterTable(), id); }
PFN_CONVERTWRITE WriteRoutine(int id) { return devcommon::WriteRoutine(ConverterTable(), id); }

// The families do not overlap, so the first hit is the only one. On false, family is left as it
// was.
bool ConverterFamily(int id, ConvFamily& family) {
    for (const ConvFamily& f : kFamilies)
        if (id >= f.First && id <= f.Last) {
            family = f;
            return true;
        }
    return false;
}

const ConvFamily* ConverterFamilies(size_t& count) {
    count = std::size(kFamilies);
    return kFamilies;
}

} // namespace wrex
