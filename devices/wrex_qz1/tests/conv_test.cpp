/*
 * Runs the read and write converters by id on small byte buffers and compares the bytes they
 * leave. A read routine changes a value in place; a write routine gets the value and the image of
 * the device word, merges the two where the value covers just a part of the word, and leaves the
 * result in the value. The tests also hold the table to its order, since ids, routines and
 * families are looked up through it. Expected words are written as little-endian numbers unless a
 * case says otherwise.
 */
#include "conv.h"
#include "test_env.h"

#include <platform/byteorder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace wrex;

namespace {

using Bytes = std::vector<uint8_t>;

// Fills 48 bytes with 0xEE behind the given ones, so that a routine writing further than it should
// shows up as a changed 0xEE. The list must not be longer than 48 bytes, because the copy does not
// check.
Bytes Buf(std::initializer_list<uint8_t> b) {
    Bytes v(48, 0xEE);
    std::copy(b.begin(), b.end(), v.begin());
    return v;
}
Bytes U32(uint32_t x) { return Buf({uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}); }
uint32_t Get32(const Bytes& b) { return tdx::GetLe32(b.data()); }
float GetF(const Bytes& b) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
}
std::string Text(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data())); }

// The buffer is passed by value: the routine converts the copy and the caller's bytes stay as they
// were. An id without a routine is reported as a failure and the bytes come back unconverted.
Bytes Read(int id, Bytes v) {
    PFN_CONVERTREAD r = ReadRoutine(id);
    EXPECT_NE(r, nullptr) << "id " << id;
    if (r) r(v.data());
    return v;
}
// The image is passed by reference because some routines change it, and a test may carry it from
// one write to the next. The returned buffer is the value after the write.
Bytes Write(int id, Bytes v, Bytes& image) {
    PFN_CONVERTWRITE w = WriteRoutine(id);
    EXPECT_NE(w, nullptr) << "id " << id;
    if (w) w(v.data(), image.data());
    return v;
}

class TimeZone : public ::testing::Test {
protected:
    // mktime and localtime_r use the zone of the whole process, and localtime_r need not read TZ
    // by itself, hence the explicit tzset. The fixed zone has summer time, which the test below
    // depends on.
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
};

} // namespace

TEST(ConverterTable, OrderIdsAndTerminator) {
    const S_CONVERTENTRY* t = ConverterTable();
    // Entry 0 carries id 255 without a read routine, so id n sits at position n + 1. The end entry
    // at 83 has id 0, which is also a real id; it is told apart by its missing routines.
    EXPECT_EQ(t[0].Id, 255);
    EXPECT_EQ(t[0].Read, nullptr);
    for (int id = 0; id <= 81; ++id) {
        EXPECT_EQ(t[id + 1].Id, id);
        EXPECT_NE(t[id + 1].Read, nullptr) << id;
    }
    EXPECT_EQ(t[83].Id, 0);
    EXPECT_EQ(t[83].Read, nullptr);
    EXPECT_EQ(t[83].Write, nullptr);
    EXPECT_EQ(FindConverter(82), nullptr);
    // Every routine is its own, so a routine names exactly one id.
    for (int id = 0; id <= 81; ++id) {
        BYTE found = 0;
        ASSERT_TRUE(FindReadId(ReadRoutine(id), found));
        EXPECT_EQ(found, id);
        if (WriteRoutine(id)) {
            ASSERT_TRUE(FindWriteId(WriteRoutine(id), found));
            EXPECT_EQ(found, id);
        }
    }
    BYTE none = 0;
    EXPECT_TRUE(FindReadId(nullptr, none));
    EXPECT_EQ(none, 255);
}

TEST(ConverterTable, ReadOnlyIdsHaveNoWrite) {
    for (int id : {43, 44, 45, 46, 47, 48, 49, 50, 76, 77, 78}) EXPECT_EQ(WriteRoutine(id), nullptr) << id;
}

TEST(Converters, WordAndByteParts) {
    // One row covers both directions of an id. For id 6 the image 0x11223344 reads as 0x22, its
    // byte 2, and writing 0xAB replaces just that byte: 0x11AB3344. Id 71 swaps two bytes and does
    // not merge: 0xBEEF gives 0x0000EFBE, without the 0x1122 of the image.
    struct Case {
        int id;
        uint32_t image;
        uint32_t value; // PC value to write
        uint32_t read;  // expected read (compared on `mask`)
        uint32_t mask;
        uint32_t written;
    } cases[] = {
        {0, 0x11223344, 0xAABBCCDD, 0x44332211, 0xFFFFFFFF, 0xDDCCBBAA},
        {2, 0x11223344, 0x0000BEEF, 0x3344, 0xFFFF, 0x1122BEEF},
        {3, 0x11223344, 0x0000BEEF, 0x1122, 0xFFFF, 0xBEEF3344},
        {4, 0x11223344, 0xAB, 0x44, 0xFF, 0x112233AB},
        {5, 0x11223344, 0xAB, 0x33, 0xFF, 0x1122AB44},
        {6, 0x11223344, 0xAB, 0x22, 0xFF, 0x11AB3344},
        {7, 0x11223344, 0xAB, 0x11, 0xFF, 0xAB223344},
        {9, 0x11223344, 0x55667788, 0x11223344, 0xFFFFFFFF, 0x55667788},
        {71, 0x11223344, 0x0000BEEF, 0x4433, 0xFFFF, 0x0000EFBE},
        {72, 0x11223344, 0xAABBCCDD, 0x44332211, 0xFFFFFFFF, 0xDDCCBBAA},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get32(Read(c.id, U32(c.image))) & c.mask, c.read) << "id " << c.id;
        // Each write starts from a fresh image, so a change made by one id cannot reach the next
        // case.
        Bytes image = U32(c.image);
        EXPECT_EQ(Get32(Write(c.id, U32(c.value), image)), c.written) << "id " << c.id;
    }
}

TEST(Converters, YearRule) {
    struct {
        // Reading adds 2000 below 80 and 1900 from 80 on, so 79 gives 2079 and 100 gives 2000,
        // while a full year such as 1999 passes unchanged. Writing cuts 2005 to 5 and 1985 to 85
        // and leaves 1899 alone.
        uint16_t in, out;
    } reads[] = {{79, 2079}, {80, 1980}, {99, 1999}, {100, 2000}, {1999, 1999}};
    for (auto r : reads) {
        // The upper half 0xABCD must survive, because the other fields of the date share the word
        // with the year.
        EXPECT_EQ(Get32(Read(1, U32(0xABCD0000u | r.in))), 0xABCD0000u | r.out) << r.in;
        EXPECT_EQ(Get32(Read(51, U32(r.in))) & 0xFFFF, r.out) << r.in;
    }
    struct {
        uint16_t in, out;
    } writes[] = {{2005, 5}, {1985, 85}, {1899, 1899}};
    for (auto w : writes) {
        Bytes image = U32(0x11220000);
        EXPECT_EQ(Get32(Write(1, U32(w.in), image)) & 0xFFFF, w.out);
        // Id 51 merges the year into bytes 0-1 of the image word.
        EXPECT_EQ(Get32(Write(51, U32(w.in), image)), 0x11220000u | w.out);
    }
}

TEST(Converters, BitsAccumulateInTheImage) {
    Bytes image = U32(0);
    // Ids 11 to 42 stand for bits 0 to 31, so id 16 is bit 5, or 0x20. The image keeps the bit,
    // which lets several bits be written one after another without losing the earlier ones.
    Bytes v = Write(16, U32(1), image); // bit 5
    EXPECT_EQ(Get32(image), 0x20u);
    EXPECT_EQ(Get32(v), 0x20u);
    Write(11, U32(1), image); // bit 0
    EXPECT_EQ(Get32(image), 0x21u);
    Write(16, U32(0), image);
    EXPECT_EQ(Get32(image), 0x01u);
    EXPECT_EQ(Read(12, U32(0x2))[0], 1);
    EXPECT_EQ(Read(12, U32(0x1))[0], 0);
    EXPECT_EQ(Read(42, U32(0x80000000u))[0], 1);
    // Bits of a 16-bit image.
    Bytes img16 = U32(0xFFFF0000u);
    // Ids 53 to 68 are the bits of a 16-bit word. The upper half 0xFFFF belongs to other data and
    // must stay.
    Write(53 + 15, U32(1), img16);
    EXPECT_EQ(Get32(img16), 0xFFFF8000u);
    EXPECT_EQ(Read(53 + 15, U32(0x8000))[0], 1);
}

TEST(Converters, NumbersAndTexts) {
    // Id 48 divides 1000 by a signed 16-bit number: 4 gives 250 and -8 gives -125. For 0 it
    // delivers 9999 instead of dividing.
    EXPECT_FLOAT_EQ(GetF(Read(48, U32(4))), 250.0f);
    EXPECT_FLOAT_EQ(GetF(Read(48, U32(0))), 9999.0f);
    EXPECT_FLOAT_EQ(GetF(Read(48, U32(uint16_t(-8)))), -125.0f);
    // Id 45 takes byte 1 in hundredths, id 46 byte 3 in tenths.
    EXPECT_FLOAT_EQ(GetF(Read(45, Buf({0, 150}))), 1.5f);
    EXPECT_FLOAT_EQ(GetF(Read(46, Buf({0, 0, 0, 25}))), 2.5f);

    Bytes f = Read(49, Buf({0xFF, 0x01}));
    EXPECT_EQ(Text(f), "RmR1,RoR1,Dps1,PWM1,ANA1,RS1,CE1,FIELD1");
    // 39 characters and the terminator make exactly 40 bytes, which is why the byte at position 40
    // must still be 0xEE.
    EXPECT_EQ(Text(f).size(), 39u);
    EXPECT_EQ(Text(Read(49, Buf({0, 0}))), "RmR0,RoR0,Dps0,PWM0,ANA0,RS0,CE0,FIELD0");
    // Bit 3 of the first byte has no name in the text, so setting it changes nothing.
    EXPECT_EQ(Text(Read(49, Buf({0x08, 0}))), Text(Read(49, Buf({0, 0}))));
    EXPECT_EQ(Text(Read(50, Buf({0, 0xFE, 0x01}))), "LED1,LCD1,KB1,FQ1,HEX1,526,RTC1,COMP1");
    EXPECT_EQ(f[40], 0xEE) << "feature text stays within 40 bytes";

    EXPECT_EQ(Text(Read(52, Buf({192, 168, 0, 1}))), "192.168.0.1");
    Bytes image = Buf({1, 2, 3, 4});
    // An incomplete address replaces just the octets it names: "10.1." sets the first two, and 3
    // and 4 come from the image. In the full address below, 300 is kept modulo 256 and becomes 44.
    Bytes ip = Buf({'1', '0', '.', '1', '.', '2', 0});
    Bytes out = Write(52, ip, image);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({10, 1, 3, 4}));
    Bytes full = Buf({'3', '0', '0', '.', '1', '.', '2', '.', '9', 0});
    out = Write(52, full, image);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({44, 1, 2, 9}));

    EXPECT_EQ(Text(Read(77, Buf({3, 5, 1, 0}))), "1.05.3");
    EXPECT_FLOAT_EQ(GetF(Read(76, Buf({3, 5, 1, 0}))), 1.05f);
    // The first three octets of the text are fixed in the routine; the last three come from bytes
    // 1 to 3 of the value.
    Bytes mac = Read(78, Buf({0, 0x12, 0xAB, 0x05}));
    EXPECT_EQ(Text(mac), "0A-3C-71-12-AB-05");
    EXPECT_EQ(mac[20], 0xEE);
    // Id 75 writes the value's first four bytes into the image and keeps the value.
    Bytes img = U32(0);
    Bytes txt = Buf({'A', 'B', 'C', 'D', 'E'});
    EXPECT_EQ(Write(75, txt, img), txt);
    EXPECT_EQ(Get32(img), 0x44434241u);
}

TEST(Converters, DatesAndTimes) {
    Bytes d = Read(69, U32(0));
    EXPECT_EQ(d[0] | d[1] << 8, 1970);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[3], 1);
    // The word is a count of seconds since 1970, here the leap day of 2000. It becomes a 16-bit
    // year, low byte first, then the month and the day.
    d = Read(69, U32(951782400u));
    EXPECT_EQ(d[0] | d[1] << 8, 2000);
    EXPECT_EQ(d[2], 2);
    EXPECT_EQ(d[3], 29);
    Bytes image = U32(0);
    // The two-digit year rule applies on writing as well: 99 is taken as 1999, so the result is 31
    // December 1999.
    EXPECT_EQ(Get32(Write(69, Buf({99, 0, 12, 31}), image)), 946598400u);
    // Id 79 reads and writes the reversed image.
    d = Read(79, Buf({0x38, 0xBB, 0x0C, 0x00})); // 951782400 big-endian
    EXPECT_EQ(d[0] | d[1] << 8, 2000);
    EXPECT_EQ(d[3], 29);
    EXPECT_EQ(Write(79, Buf({0xD0, 0x07, 2, 29}), image), Buf({0x38, 0xBB, 0x0C, 0x00}));

    // 45296789 milliseconds are 12:34:56.789, one byte each for hour, minute and second.
    Bytes t = Read(70, U32(45296789u));
    EXPECT_EQ(t[0], 12);
    EXPECT_EQ(t[1], 34);
    EXPECT_EQ(t[2], 56);
    EXPECT_EQ(Get32(Read(74, Buf({12, 34, 56, 7}))), 45296007u);
    EXPECT_EQ(Get32(Write(70, Buf({12, 34, 56, 7}), image)), 45296007u);
    // Id 74 is the mirror of id 70: its write splits the milliseconds into four bytes and its read
    // joins them again.
    Bytes tw = Write(74, U32(45296007u), image);
    EXPECT_EQ(Bytes(tw.begin(), tw.begin() + 4), Bytes({12, 34, 56, 7}));
    t = Read(80, Buf({0x02, 0xB3, 0x2C, 0x95})); // 45296789 big-endian
    EXPECT_EQ(t[0], 12);
    EXPECT_EQ(t[2], 56);
}

TEST_F(TimeZone, CalendarTimeRoundTripsToLocalMidnight) {
    Bytes image = U32(0);
    // 15 July 2021 14:30 local (summer time): the write breaks down the local time.
    std::tm tm{};
    tm.tm_year = 121;
    tm.tm_mon = 6;
    tm.tm_mday = 15;
    tm.tm_hour = 14;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    uint32_t when = uint32_t(std::mktime(&tm));
    Bytes word = Write(73, U32(when), image);
    // The time of day is dropped and the year shortened to 21, so the value cannot come back as it
    // was, only as a midnight.
    EXPECT_EQ(Bytes(word.begin(), word.begin() + 4), Bytes({21, 0, 7, 15}));
    uint32_t midnight = Get32(Read(73, word));
    // Standard-time midnight, as mktime gives it without the daylight flag.
    std::tm m{};
    m.tm_year = 121;
    m.tm_mon = 6;
    m.tm_mday = 15;
    m.tm_isdst = 0;
    // Standard-time midnight in July is 01:00 on the summer clock, so the checks below compare the
    // day and month and leave out the hour.
    EXPECT_EQ(midnight, uint32_t(std::mktime(&m)));
    std::time_t back = std::time_t(midnight);
    std::tm out{};
    localtime_r(&back, &out);
    EXPECT_EQ(out.tm_mday, 15);
    EXPECT_EQ(out.tm_mon, 6);
    // Winter: midnight exactly.
    Bytes jan = Buf({0xE5, 0x07, 1, 10}); // 10 January 2021
    std::time_t jt = std::time_t(Get32(Read(73, jan)));
    localtime_r(&jt, &out);
    EXPECT_EQ(out.tm_hour, 0);
    EXPECT_EQ(out.tm_mday, 10);
}

TEST(Converters, HardwareTableNames) {
    wrextest::ProgEnv env;
    Bytes p = Read(43, Buf({3}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data()), 13), "Siemens 80515");
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ(Text(Read(43, Buf({9}))), "Processor?");
    // A name of 15 characters or more fills the 15 bytes without a terminator.
    Bytes c167 = Read(43, Buf({1}));
    // With no terminator to rely on, the text is taken with an explicit length. Byte 15 must be
    // untouched.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c167.data()), 14), "Infineon C167C");
    EXPECT_EQ(c167[15], 0xEE);
    // Id 44 looks in the section of processor 2's short name.
    EXPECT_EQ(Text(Read(44, Buf({0x10}))), "Grafik");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Read(44, Buf({0x20})).data()), 10), "Kontaktpla");
    EXPECT_EQ(Text(Read(44, Buf({0x50}))), "unknown");
    // The search runs on into the next sections: entry 7 is found under [DEVICE].
    EXPECT_EQ(Text(Read(44, Buf({0x70}))), "Terminal");
    EXPECT_EQ(Text(Read(47, Buf({0, 0, 1}))), "WREX-QZ1");
    EXPECT_EQ(Text(Read(47, Buf({0, 0, 5}))), "Device?");
    Bytes big = Read(47, Buf({0, 0, 2}));
    // At most eight characters and a terminator are written, nine bytes in all.
    EXPECT_EQ(big[8], 0);
    EXPECT_EQ(big[9], 0xEE);
}

TEST(ConverterFamilies, StepsEndAtFamilyLimits) {
    struct {
        // A family is a run of ids that pick neighbouring parts of one word: two halves, four
        // bytes, 32 bits or 16 bits. Each end of a run must report the same limits, since stepping
        // past them would reach an unrelated converter.
        int id, first, last;
    } cases[] = {{2, 2, 3}, {3, 2, 3}, {4, 4, 7}, {7, 4, 7}, {11, 11, 42}, {42, 11, 42}, {53, 53, 68}, {68, 53, 68}};
    for (auto c : cases) {
        ConvFamily f{};
        ASSERT_TRUE(ConverterFamily(c.id, f)) << c.id;
        EXPECT_EQ(f.First, c.first);
        EXPECT_EQ(f.Last, c.last);
    }
    ConvFamily f{};
    for (int id : {0, 1, 8, 9, 10, 43, 52, 69, 255}) EXPECT_FALSE(ConverterFamily(id, f)) << id;
}
