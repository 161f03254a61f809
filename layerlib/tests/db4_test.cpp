// CTDB4 and CTDB4Vector: constructors, casts, assignments, conversions.
#include <gtest/gtest.h>

#include <tellmarp/tellmarp.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

namespace {

constexpr uint16_t CHAR = 1, UCHAR = 2, BIT = 4, SHORT = 8, USHORT = 16, LONG = 32, ULONG = 64, FLOAT = 128,
                   STRING = 256, TIME = 512, DATE = 1024;

// Copies the bytes instead of casting the pointer, which keeps the comparison exact for every type
// and free of aliasing trouble.
uint32_t Bits(const CTDB4& v) {
    uint32_t d;
    std::memcpy(&d, &v.GetValue(), 4);
    return d;
}
uint32_t FloatBits(float f) {
    uint32_t d;
    std::memcpy(&d, &f, 4);
    return d;
}
DATABUFFER4 Raw(uint32_t d) {
    DATABUFFER4 v;
    std::memcpy(&v, &d, 4);
    return v;
}
// A CTDB4 made from raw bytes has type 0, so DefineObject can still give it a type without
// changing the bytes. This pairs any bit pattern with any type; on an already typed object
// DefineObject fails.
CTDB4 Typed(uint32_t bits, uint16_t type) {
    CTDB4 v(Raw(bits));
    v.DefineObject(type);
    return v;
}

TEST(CTDB4, ConstructorsSetTypeAndValue) {
    // Expected bits are read with the first element lowest: the shorts 1 and 2 give 0x00020001. A
    // time runs hour, minute, second, hundredth from the low byte up. A date has the year in the
    // low word, then month, then day: 2001 is 0x07D1, so 3 February gives 0x030207D1. Type 0 means
    // undefined.
    struct Case {
        const char* what;
        CTDB4 value;
        uint16_t type;
        uint32_t bits;
    } cases[] = {
        {"none", CTDB4(), 0, 0},
        {"int keeps the low byte", CTDB4(0x1234), BIT, 0x34},
        {"float", CTDB4(1.5f), FLOAT, FloatBits(1.5f)},
        {"unsigned long modulo 2^32", CTDB4(0x1FFFFFFFFul), ULONG, 0xFFFFFFFF},
        {"long", CTDB4(-2l), LONG, 0xFFFFFFFE},
        {"two unsigned short", CTDB4((unsigned short)1, (unsigned short)2), USHORT, 0x00020001},
        {"two short", CTDB4((short)-1, (short)3), SHORT, 0x0003FFFF},
        {"four char", CTDB4('a', 'b', 'c', 'd'), CHAR, 0x64636261},
        {"four unsigned char", CTDB4((unsigned char)1, (unsigned char)2, (unsigned char)3, (unsigned char)4), UCHAR,
         0x04030201},
        {"S_TIME", CTDB4(S_TIME{8, 5, 3, 9}), TIME, 0x09030508},
        {"S_DATE", CTDB4(S_DATE{2001, 2, 3}), DATE, 0x030207D1},
        {"DATABUFFER4", CTDB4(Raw(0xA1B2C3D4)), 0, 0xA1B2C3D4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.GetDatatype(), c.type) << c.what;
        EXPECT_EQ(Bits(c.value), c.bits) << c.what;
    }
    const DATABUFFER4 raw = Raw(7);
    EXPECT_EQ(Bits(CTDB4(&raw)), 7u);
}

TEST(CTDB4, CTimeConstructorTakesLocalTimeOrDate) {
    // The expected texts hold only in UTC; tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    const CTime t{std::chrono::seconds(983589903)}; // 2001-03-03 03:25:03 UTC
    // The second argument picks the part kept: 1 the time of day, 0 the date.
    CTDB4 time(t, 1), date(t, 0);
    EXPECT_EQ(time.GetDatatype(), TIME);
    EXPECT_STREQ(static_cast<const char*>(time), "03:25:03:00");
    EXPECT_EQ(date.GetDatatype(), DATE);
    EXPECT_STREQ(static_cast<const char*>(date), "03.03.2001");
}

// The cast matrix, one row per stored type: the value 0xFFFFFF85 (byte 0x85, word 0xFF85).
TEST(CTDB4, CastMatrix) {
    // Byte 0x85 is -123 signed and 133 unsigned, and word 0xFF85 is -123 as well. The int column
    // is mostly a truth value: only CHAR and UCHAR return the number itself, the other numeric
    // types give 1.
    struct Row {
        uint16_t type;
        int c;   // char (as signed)
        int i;   // int
        int s;   // short
        long l;  // long
        float f; // float
    } rows[] = {
        {0, int8_t(0x85), 1, int16_t(0xFF85), int32_t(0xFFFFFF85), 0},
        {CHAR, int8_t(0x85), -123, -123, -123, -123.0f},
        {UCHAR, int8_t(0x85), -123, -123, -123, 133.0f},
        {BIT, 1, 1, 1, 1, 1.0f},
        {SHORT, int8_t(0x85), 1, int16_t(0xFF85), -123, -123.0f},
        {USHORT, int8_t(0x85), 1, int16_t(0xFF85), -123, -123.0f},
        {LONG, int8_t(0x85), 1, int16_t(0xFF85), -123, -123.0f},
        {ULONG, int8_t(0x85), 1, int16_t(0xFF85), -123, 4294967173.0f},
        {STRING, 0, 0, 0, 0, 0.0f},
        {TIME, 0, 0, 0, 0, 0.0f},
    };
    for (const Row& r : rows) {
        CTDB4 v = Typed(0xFFFFFF85, r.type);
        EXPECT_EQ(int(char(v)), r.c) << r.type;
        EXPECT_EQ(int(v), r.i) << r.type;
        EXPECT_EQ(int(short(v)), r.s) << r.type;
        EXPECT_EQ(long(v), r.l) << r.type;
        // The expectation passes through uint32_t because unsigned long may have 64 bits: -123
        // must arrive as 4294967173, not sign-extended further.
        EXPECT_EQ((unsigned long)(v), (unsigned long)uint32_t(r.l)) << r.type;
        // The untyped row has no expected float; its 0 is never compared.
        if (r.type != 0) {
            EXPECT_FLOAT_EQ(float(v), r.f) << r.type;
        }
    }
    // FLOAT: truncated toward zero in every integer cast.
    CTDB4 f(-7.9f);
    EXPECT_EQ(int(char(f)), -7);
    // The int cast asks whether the truncated value is nonzero: -7.9 becomes -7 and gives 1, while
    // 0.4 below becomes 0 and gives 0.
    EXPECT_EQ(int(f), 1);
    EXPECT_EQ(short(f), -7);
    EXPECT_EQ(long(f), -7);
    EXPECT_EQ(int(CTDB4(0.4f)), 0);
    // The Part's example: USHORT 40000 widens sign-extended; as double it stays 40000.
    CTDB4 u((unsigned short)40000);
    // 40000 is 0x9C40 with its top bit set, so widening gives 0xFFFF9C40, which is 4294941760. The
    // index operator below returns single bytes, low byte first.
    EXPECT_EQ((unsigned long)(u), 4294941760ul);
    EXPECT_DOUBLE_EQ(double(u), 40000.0);
    EXPECT_EQ(u[0], 0x40);
    EXPECT_EQ(u[1], 0x9C);
}

TEST(CTDB4, TimeAndDateCastsOnlyForTheirType) {
    CTDB4 t(S_TIME{1, 2, 3, 4});
    EXPECT_EQ(S_TIME(t).Second, 3);
    // Asking for the wrong record yields a zeroed one, not the time's bytes read as a date.
    EXPECT_EQ(S_DATE(t).Year, 0);
    CTDB4 d(S_DATE{1999, 12, 31});
    EXPECT_EQ(S_DATE(d).Day, 31);
    // The client library's four-byte value reads both records.
    EXPECT_EQ(t.GetValue().Time.Hundredth, 4);
    EXPECT_EQ(d.GetValue().Date.Year, 1999);
}

TEST(CTDB4, Assignments) {
    {
        CTDB4 v;
        // Assignment differs from the int constructor: 5 is stored as the truth value 1, where
        // CTDB4(5) would keep the low byte 5.
        v = 5;
        EXPECT_EQ(v.GetDatatype(), BIT);
        EXPECT_EQ(Bits(v), 1u);
    }
    {
        CTDB4 v;
        // Text needs a type to be parsed by, so an undefined object stays undefined and zero.
        v = "7";
        EXPECT_EQ(v.GetDatatype(), 0);
        EXPECT_EQ(Bits(v), 0u);
    }
    struct Case {
        const char* what;
        uint16_t type;
        // A callable per row lets one table reach different overloads of the assignment operator,
        // chosen by the argument's C++ type.
        std::function<void(CTDB4&)> assign;
        uint32_t bits;
    } cases[] = {
        {"int is a truth value on LONG", LONG, [](CTDB4& v) { v = 42; }, 1},
        {"int is a truth value on FLOAT", FLOAT, [](CTDB4& v) { v = 42; }, FloatBits(1.0f)},
        {"float truncated on SHORT", SHORT, [](CTDB4& v) { v = -3.7f; }, 0xFFFD},
        {"float on BIT", BIT, [](CTDB4& v) { v = 0.25f; }, 1},
        {"short sign-extended on LONG", LONG, [](CTDB4& v) { v = (short)-2; }, 0xFFFFFFFE},
        {"unsigned short zero-extended on LONG", LONG, [](CTDB4& v) { v = (unsigned short)0xFFFE; }, 0xFFFE},
        {"long low byte on CHAR", CHAR, [](CTDB4& v) { v = 0x1234l; }, 0x34},
        {"char on FLOAT", FLOAT, [](CTDB4& v) { v = (char)-5; }, FloatBits(-5.0f)},
        {"C value on TIME changes nothing", TIME, [](CTDB4& v) { v = 9l; }, 0x01020304},
        {"S_TIME on DATE changes nothing", DATE,
         [](CTDB4& v) {
             v = S_TIME{9, 9, 9, 9};
         },
         0x01020304},
        {"S_DATE on DATE", DATE,
         [](CTDB4& v) {
             v = S_DATE{2000, 1, 2};
         },
         0x020107D0},
        {"text under LONG", LONG, [](CTDB4& v) { v = "-2"; }, 0xFFFFFFFE},
        {"text under TIME", TIME, [](CTDB4& v) { v = "8:5"; }, 0x00000508},
    };
    for (const Case& c : cases) {
        // The nonzero start pattern makes both outcomes visible: a refused assignment leaves
        // 0x01020304, and a narrow one clears the upper bytes, as -3.7 on SHORT gives 0x0000FFFD.
        CTDB4 v = Typed(0x01020304, c.type);
        c.assign(v);
        EXPECT_EQ(v.GetDatatype(), c.type) << c.what;
        EXPECT_EQ(Bits(v), c.bits) << c.what;
    }
    // Undefined objects take the argument's type.
    CTDB4 a, b, c;
    a = S_TIME{1, 2, 3, 4};
    b = 2.5f;
    c = (unsigned char)200;
    EXPECT_EQ(a.GetDatatype(), TIME);
    EXPECT_EQ(b.GetDatatype(), FLOAT);
    EXPECT_EQ(c.GetDatatype(), UCHAR);
    // A CTime fills TIME and DATE objects only.
    setenv("TZ", "UTC", 1);
    tzset();
    CTDB4 undefined, date = Typed(0, DATE);
    // A CTime holds both a time and a date, and assignment has no flag to choose between them, so
    // the undefined object stays as it was.
    undefined = CTime{std::chrono::seconds(983589903)};
    date = CTime{std::chrono::seconds(983589903)};
    EXPECT_EQ(undefined.GetDatatype(), 0);
    EXPECT_STREQ(static_cast<const char*>(date), "03.03.2001");
}

TEST(CTDB4, TextConversions) {
    EXPECT_EQ(CTDB4::db4tostr(Raw(0x09030508), TIME), "08:05:03:09");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0x030207D1), DATE), "03.02.2001");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0x85), CHAR), "-123");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0x85), UCHAR), "133");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0xFFFF), USHORT), "65535");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0xFFFFFFFF), LONG), "-1");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0xFFFFFFFF), ULONG), "4294967295");
    EXPECT_EQ(CTDB4::db4tostr(Raw(FloatBits(1.5f)), FLOAT), "1.500000");
    // The two unsupported codes differ: 8192 plus a length gives the text ERROR, 2048 an empty
    // one.
    EXPECT_EQ(CTDB4::db4tostr(Raw(0), 8192 + 3), "ERROR");
    EXPECT_EQ(CTDB4::db4tostr(Raw(0), 2048), "");

    DATABUFFER4 d = CTDB4::atodb4("3.2.2001", DATE);
    EXPECT_EQ(d.Bytes[3], 3);
    EXPECT_EQ(d.Bytes[2], 2);
    EXPECT_EQ(d.Short, 2001);
    DATABUFFER4 t = CTDB4::atodb4("8:5", TIME);
    EXPECT_EQ(t.ULong, 0x00000508u);
    // At most 19 characters are read: the hundredths at 20 and later are not.
    EXPECT_EQ(CTDB4::atodb4("000000000000001:2:3:4", TIME).ULong, 0x00030201u);
    EXPECT_EQ(CTDB4::atodb4("12", 8192).ULong, 0u);
    // Under STRING the text is parsed as a number and stored as a float.
    EXPECT_FLOAT_EQ(CTDB4::atodb4("2.5", STRING).Float, 2.5f);
}

TEST(CTDB4, NumbersAndComparison) {
    // Dates become day numbers with 1 January 1980 as day 1. The years 1980 to 1983 have 1461
    // days, January and February 1984 another 60, so 1 March 1984 is 1522.
    EXPECT_DOUBLE_EQ(CTDB4::db4tof(Raw(0x010307C0), DATE), 1522.0); // 1 March 1984
    EXPECT_DOUBLE_EQ(CTDB4::db4tof(Raw(0x01010000 | 1980), DATE), 1.0);
    // Times become seconds: hour 2, minute 1, second 0 and 0x32 = 50 hundredths make 7260.5.
    EXPECT_DOUBLE_EQ(CTDB4::db4tof(Raw(0x32000102), TIME), 2 * 3600 + 60 + 0.5);
    // A BIT byte is read as signed here, so 0xFF is -1 and not 1.
    EXPECT_DOUBLE_EQ(CTDB4::db4tof(Raw(0xFF), BIT), -1.0);

    // FLOAT results carry the size of the difference, not just its sign: 1000 against 1002 gives
    // -2. Half a unit would truncate to 0 and look equal, so it must come back as -1 or 1.
    const DATABUFFER4 a = Raw(FloatBits(1000.0f)), b = Raw(FloatBits(1000.5f)), c = Raw(FloatBits(1002.0f));
    EXPECT_EQ(CTDB4::db4cmp(a, b, FLOAT), -1);
    EXPECT_EQ(CTDB4::db4cmp(b, a, FLOAT), 1);
    EXPECT_EQ(CTDB4::db4cmp(a, c, FLOAT), -2);
    EXPECT_EQ(CTDB4::db4cmp(c, a, FLOAT), 2);
    EXPECT_EQ(CTDB4::db4cmp(a, a, FLOAT), 0);
    EXPECT_LT(CTDB4::db4cmp(Raw(0xFF), Raw(1), CHAR), 0);
    EXPECT_GT(CTDB4::db4cmp(Raw(0xFF), Raw(1), UCHAR), 0);
    EXPECT_EQ(CTDB4::db4cmp(Raw(0), Raw(5), BIT), -1);
    // The same bits order differently by type: 0xFFFFFFFF is -1 as LONG and the largest value as
    // ULONG. Here the result is -1 although the difference is -2.
    EXPECT_EQ(CTDB4::db4cmp(Raw(0xFFFFFFFF), Raw(1), LONG), -1);
    EXPECT_EQ(CTDB4::db4cmp(Raw(0xFFFFFFFF), Raw(1), ULONG), 1);
    // 3 February against 1 March 2001. As plain integers the first is larger because the day is
    // the top byte, so the fields must be compared year first.
    EXPECT_EQ(CTDB4::db4cmp(Raw(0x030207D1), Raw(0x010307D1), DATE), -1);
    // Under 8192 even equal values do not compare as 0.
    EXPECT_EQ(CTDB4::db4cmp(Raw(0), Raw(0), 8192), -1);

    struct Size {
        uint16_t type;
        int bytes;
    } sizes[] = {{8204, 12}, {8192, 0}, {256, 1}, {4096, 0}, {2048, 0}, {0, 0}, {SHORT, 2}, {DATE, 4}};
    for (const Size& s : sizes) EXPECT_EQ(CTDB4::GetBytesPerDatatype(s.type), s.bytes) << s.type;
    EXPECT_EQ(CTDB4::GetBytes(LONG, 10), 40);
}

TEST(CTDB4, IsInRangeThroughEachOverload) {
    // Both bounds belong to the range: 5.0 passes with 5.0 as the upper limit.
    EXPECT_TRUE(CTDB4(5.0f).IsInRange(1.0f, 5.0f));
    EXPECT_FALSE(CTDB4(5.5f).IsInRange(1.0f, 5.0f));
    EXPECT_TRUE(CTDB4(7ul).IsInRange(7ul, 9ul));
    EXPECT_FALSE(CTDB4(-1l).IsInRange(0l, 9l));
    EXPECT_TRUE(CTDB4((unsigned short)60000).IsInRange((unsigned short)1, (unsigned short)60000));
    EXPECT_TRUE(CTDB4((short)-3).IsInRange((short)-5, (short)0));
    EXPECT_FALSE(CTDB4('z').IsInRange('a', 'y'));
    EXPECT_TRUE(CTDB4((unsigned char)200).IsInRange((unsigned char)100, (unsigned char)255));
    EXPECT_TRUE(CTDB4(S_DATE{2001, 2, 3}).IsInRange(S_DATE{2001, 1, 1}, S_DATE{2001, 12, 31}));
    EXPECT_FALSE(CTDB4(S_TIME{23, 0, 0, 0}).IsInRange(S_TIME{8, 0, 0, 0}, S_TIME{17, 0, 0, 0}));
    // Text bounds are parsed by the object's own type, as numbers for LONG here and as
    // day.month.year for DATE on the next line.
    EXPECT_TRUE(CTDB4(30l).IsInRange("10", "30"));
    EXPECT_TRUE(Typed(0x010307C0, DATE).IsInRange("1.1.1984", "31.12.1984"));
    setenv("TZ", "UTC", 1);
    tzset();
    // With UTC set, seconds since the epoch equal the time of day, so noon lies between 1:00 and
    // 13:00.
    const CTime noon{std::chrono::seconds(12 * 3600)};
    EXPECT_TRUE(CTDB4(noon, 1).IsInRange(CTime{std::chrono::seconds(3600)}, CTime{std::chrono::seconds(13 * 3600)}));
    EXPECT_TRUE(CTDB4(3l).IsInRange(CTDB4(3l), CTDB4(3l)));
}

TEST(CTDB4, OtherMembers) {
    CTDB4 v(5l);
    // Clear zeroes the value but keeps the type, which is why the DefineObject call below still
    // fails.
    v.Clear();
    EXPECT_EQ(v.GetDatatype(), LONG);
    EXPECT_EQ(long(v), 0);
    EXPECT_FALSE(v.DefineObject(FLOAT));
    // Create hands back a heap object that the caller must delete.
    CTDB4* made = CTDB4::Create(SHORT);
    EXPECT_TRUE(made->IsDefined());
    EXPECT_EQ(made->GetBytesPerDatatype(), 2);
    delete made;
}

// ---- vectors ----

TEST(CTDB4Vector, TextAssignment) {
    CTDB4Vector v;
    v = "abc";
    EXPECT_EQ(v.GetDatatype(), STRING);
    // The count is not simply the text length: three characters give 8, while the six below give
    // 6.
    EXPECT_EQ(v.GetLength(), 8u);
    EXPECT_STREQ(static_cast<const char*>(v), "abc");
    CTDB4Vector six;
    six = "abcdef";
    EXPECT_EQ(six.GetLength(), 6u);
    EXPECT_STREQ(static_cast<const char*>(six), "abcdef");
    // A defined STRING vector cuts a longer text to its count.
    six = "0123456789";
    EXPECT_STREQ(static_cast<const char*>(six), "012345");
    // A non-STRING vector parses the text.
    CTDB4Vector l(5l);
    // The vector was made as LONG and keeps that type, so the text becomes the number 77 instead
    // of characters.
    l = "77";
    EXPECT_EQ(long(l.GetAt(0)), 77);
}

TEST(CTDB4Vector, ElementsAndBounds) {
    const long three[] = {10, -20, 30};
    CTDB4Vector v(3, three);
    EXPECT_EQ(v.GetDatatype(), LONG);
    EXPECT_TRUE(v.IsVector());
    EXPECT_EQ(v.GetBytes(), 12);
    EXPECT_EQ(long(v.GetAt(1)), -20);
    long out = 0;
    EXPECT_TRUE(v.GetAt(2, out));
    EXPECT_EQ(out, 30);
    // Order matters: the fetch of element 2 above left 30 as the current value, and the range test
    // looks at that. Another GetAt in between would change the result.
    EXPECT_TRUE(v.IsInRange(30l, 40l)); // the element last fetched
    // Valid indexes run from 0 to 2; writing at the count itself is refused.
    EXPECT_FALSE(v.SetAt(3, 1l));
    EXPECT_TRUE(v.SetAt(2, 99l));
    EXPECT_EQ(long(v.GetAt(2)), 99);
    // An index past the count reads nothing.
    EXPECT_EQ(long(v.GetAt(3)), 0);

    CTDB4Vector scalar(7l);
    EXPECT_TRUE(scalar.IsScalar());
    // A scalar ignores the index and returns its one value.
    EXPECT_EQ(long(scalar.GetAt(5)), 7);

    CTDB4Vector* f = CTDB4Vector::Create(FLOAT, 10);
    EXPECT_EQ(f->GetBytes(), 40);
    // A vector can be defined once only; even the same type and count are refused afterwards.
    EXPECT_FALSE(f->DefineObject(FLOAT, 10));
    delete f;

    // Elements are packed at the size of their type, not at the four bytes of a CTDB4: three
    // shorts fill six bytes, low byte first.
    const CTDB4 shorts[] = {CTDB4((short)0x0102), CTDB4((short)0x0304), CTDB4((short)0x0506)};
    CTDB4Vector s(3, shorts);
    const auto* b = static_cast<const uint8_t*>(s.GetBasePointer());
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5}));
}

TEST(CTDB4Vector, SmallVectorsKeepElementsInTheScalarBytes) {
    // Two shorts take exactly the four bytes of a scalar value. Fetching an element must therefore
    // not overwrite its neighbours, which is why element 0 is read again after element 1.
    const short two[] = {-1, 300};
    CTDB4Vector v(2, two);
    EXPECT_TRUE(v.IsVector());
    EXPECT_EQ(short(v.GetAt(0)), -1);
    EXPECT_EQ(short(v.GetAt(1)), 300);
    EXPECT_EQ(short(v.GetAt(0)), -1); // fetching did not disturb the elements
    EXPECT_TRUE(v.SetAt(1, (short)7));
    EXPECT_EQ(short(v.GetAt(1)), 7);
    const auto* b = static_cast<const uint8_t*>(v.GetBasePointer());
    // Element 1 starts at byte 2, and its low byte comes first.
    EXPECT_EQ(b[2], 7);

    // Each int becomes a truth value in a byte of its own, so 5 is stored as 1.
    const int bits[] = {0, 5, 0, 1};
    CTDB4Vector bv(4, bits);
    EXPECT_EQ(bv.GetDatatype(), BIT);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(bv.GetBasePointer()),
                                   static_cast<const uint8_t*>(bv.GetBasePointer()) + 4),
              (std::vector<uint8_t>{0, 1, 0, 1}));

    CTDB4Vector copy(v);
    EXPECT_EQ(short(copy.GetAt(1)), 7);
}

TEST(CTDB4Vector, TimeArrayAndCopies) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 7200 + 61 seconds is 02:01:01; the constructor's last argument 1 selects the time of day, as
    // for a single CTDB4.
    const CTime times[] = {CTime{std::chrono::seconds(3600)}, CTime{std::chrono::seconds(7200 + 61)}};
    CTDB4Vector v(2, times, 1);
    EXPECT_EQ(v.GetDatatype(), TIME);
    EXPECT_STREQ(static_cast<const char*>(v.GetAt(1)), "02:01:01:00");

    CTDB4Vector text(20, "hello", 0);
    // The copy has its own buffer: assigning to the source afterwards must not show through in it.
    CTDB4Vector copy = text;
    text = "other";
    EXPECT_STREQ(static_cast<const char*>(copy), "hello");
    EXPECT_STREQ(static_cast<const char*>(text), "other");
}

} // namespace
