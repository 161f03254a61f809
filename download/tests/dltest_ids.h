#pragma once
// Address ids the two test plug-ins share: DLTESTDEV resolves the program's
// address strings to them, DLTEST answers them from its script.
enum DltestId : unsigned {
    DLTEST_FIRMWARE,
    DLTEST_DERIVATIVE,
    DLTEST_DATE,
    DLTEST_TIME,
    DLTEST_LABEL,
    DLTEST_SERIAL,
    DLTEST_STRUCT,
    DLTEST_RUNNING,
    DLTEST_PROC,
    DLTEST_TAG,
    DLTEST_CRC,
    DLTEST_IDS
};
inline const char* const kDltestKeys[DLTEST_IDS] = {"firmware", "derivative", "date", "time", "label", "serial",
                                                    "struct",   "running",    "proc", "tag",  "crc"};
