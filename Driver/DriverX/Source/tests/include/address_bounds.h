#pragma once
// Addresses at and past the bounds of the telegrams that carry them: what a
// point names goes out as it is, and what no telegram can name goes out not
// at all (it is never cut onto another parameter or register).
#include <tellmar/records.h>

namespace drvx_test {

enum class Device { Module, Radio };

struct AddressCase {
    const char* what;
    Device device;
    BYTE mode;
    DWORD address;
    LONG count; // LONG elements
    bool write;
    // Whether it goes out: on the CAN card, and through the serial radio gateway.
    bool onCan;
    bool onGateway;
};

// Parameter points of module 3 (code 0x15), radio points of a first-kind controller.
inline constexpr AddressCase kAddressCases[] = {
    {"parameter, last unit at index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FC, 4, true, true, true},
    {"parameter, last unit past index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FD, 4, true, false, false},
    {"parameter read to index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FC, 4, false, true, true},
    {"parameter read past index 0xFF", Device::Module, ADRESSMODE_DIRECT, 0x1500FD, 4, false, false, false},
    {"parameter number 0x100", Device::Module, ADRESSMODE_DIRECT, 0x150100, 1, true, false, false},
    {"parameter code 0x95", Device::Module, ADRESSMODE_DIRECT, 0x950005, 1, false, false, false},
    {"radio write at 0x1FFC", Device::Radio, ADRESSMODE_DIRECT, 0x1FFC, 1, true, true, true},
    {"radio write at 0x2004", Device::Radio, ADRESSMODE_DIRECT, 0x2004, 1, true, false, false},
    {"radio read at 0x2004", Device::Radio, ADRESSMODE_DIRECT, 0x2004, 1, false, false, false},
    {"radio block write to 0x1FFF", Device::Radio, ADRESSMODE_C_VARIABLE, 0x1FF8, 2, true, true, true},
    {"radio block write of one piece at 0x2004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x2004, 1, true, false, false},
    {"radio block read at 0x1FFC", Device::Radio, ADRESSMODE_C_VARIABLE, 0x1FFC, 1, false, true, true},
    {"radio block read at 0x2004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x2004, 1, false, true, false},
    {"radio block read to 0x7FFF", Device::Radio, ADRESSMODE_C_VARIABLE, 0x7FF8, 2, false, true, false},
    {"radio block read at 0x8004", Device::Radio, ADRESSMODE_C_VARIABLE, 0x8004, 1, false, false, false},
};

// A LONG value unique to unit (4 bytes) `u` of a case.
inline DWORD CaseValue(DWORD u) { return 0xE0000000u | u; }

} // namespace drvx_test
