// CTDB4Vector: a scalar, an array of typed elements or a text.
#include "tellmarp/tellmarp.h"

#include "types.h"

#include <algorithm>
#include <cstring>

using namespace tellmarp;

namespace {

// Works only on a freshly default-constructed vector, because DefineObject refuses one that
// already has a type or a count. Each source item is wrapped in a CTDB4 and stored through SetAt,
// so small, heap and single-value storage share one path. A null array leaves the storage as
// DefineObject set it up.
template <typename T, typename Fn>
void FillFrom(CTDB4Vector& v, uint16_t type, uint32_t count, const T* array, Fn element) {
    v.DefineObject(type, count);
    if (!array) return;
    for (uint32_t i = 0; i < count; ++i) v.SetAt(i, element(array[i]));
}

} // namespace

CTDB4Vector::CTDB4Vector() : m_count(0), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(char value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(unsigned char value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(int value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(short value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(unsigned short value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(long value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(unsigned long value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(float value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(const S_TIME& value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(const S_DATE& value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(const DATABUFFER4& value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(const DATABUFFER4* value) : m_scalar(value), m_count(1), m_buffer(nullptr) {}
CTDB4Vector::CTDB4Vector(CTime value, int asTime) : m_scalar(value, asTime), m_count(1), m_buffer(nullptr) {}
// Goes through DefineObject first, so the type and a count of 1 are set before the raw value bytes
// are copied over.
CTDB4Vector::CTDB4Vector(const CTDB4& value) : m_count(0), m_buffer(nullptr) {
    DefineObject(value.GetDatatype(), 1);
    m_scalar.m_value = value.m_value;
}

CTDB4Vector::CTDB4Vector(uint32_t count, const unsigned char* array) : CTDB4Vector() {
    FillFrom(*this, kUChar, count, array, [](unsigned char x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const short* array) : CTDB4Vector() {
    FillFrom(*this, kShort, count, array, [](short x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const unsigned short* array) : CTDB4Vector() {
    FillFrom(*this, kUShort, count, array, [](unsigned short x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const long* array) : CTDB4Vector() {
    FillFrom(*this, kLong, count, array, [](long x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const unsigned long* array) : CTDB4Vector() {
    FillFrom(*this, kULong, count, array, [](unsigned long x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const float* array) : CTDB4Vector() {
    FillFrom(*this, kFloat, count, array, [](float x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const S_TIME* array) : CTDB4Vector() {
    FillFrom(*this, kTime, count, array, [](const S_TIME& x) { return CTDB4(x); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const S_DATE* array) : CTDB4Vector() {
    FillFrom(*this, kDate, count, array, [](const S_DATE& x) { return CTDB4(x); });
}
// The first element fixes the type for the whole vector; the bytes of the others are copied
// without conversion, so the array should be of one type. A null or empty array leaves the object
// undefined, and DefineObject can still be used on it.
CTDB4Vector::CTDB4Vector(uint32_t count, const CTDB4* array) : CTDB4Vector() {
    if (!array || count == 0) return;
    FillFrom(*this, array[0].GetDatatype(), count, array, [](const CTDB4& x) { return x; });
    // In a small vector m_scalar holds the packed elements, and this assignment would overwrite
    // them. Otherwise m_scalar is free to serve as the current element and starts with the first
    // one.
    if (!IsSmall()) m_scalar = array[0];
}
// An int array means bits: 0 stays 0 and any other number, such as 7 or -1, is stored as 1.
CTDB4Vector::CTDB4Vector(uint32_t count, const int* array) : CTDB4Vector() {
    FillFrom(*this, kBit, count, array, [](int x) { return CTDB4(x != 0 ? 1 : 0); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const CTime* array, int) : CTDB4Vector() {
    FillFrom(*this, kTime, count, array, [](CTime x) { return CTDB4(x, 1); });
}
CTDB4Vector::CTDB4Vector(uint32_t count, const char* text, int) : CTDB4Vector() {
    // A count below 5 is raised to 8, so a text of 3 characters gets a heap buffer instead of the
    // scalar's four bytes. DefineObject allocates a zeroed buffer and InitBuffer then replaces it
    // with one holding the text.
    DefineObject(kString, count < 5 ? 8 : count);
    InitBuffer(text);
}

// Deep copy: each object owns its buffer and frees it in the destructor. Type and count are in
// place before the body runs, which BufferSize needs to give the same size as in the source.
CTDB4Vector::CTDB4Vector(const CTDB4Vector& other)
    : m_scalar(other.m_scalar), m_count(other.m_count), m_buffer(nullptr), m_element(other.m_element) {
    if (other.m_buffer) {
        m_buffer = new uint8_t[BufferSize()];
        std::memcpy(m_buffer, other.m_buffer, BufferSize());
    }
}

CTDB4Vector& CTDB4Vector::operator=(const CTDB4Vector& other) {
    // Without this test a self-assignment would free the buffer it is about to copy from.
    if (this == &other) return *this;
    delete[] m_buffer;
    // Nulled at once, so that if the allocation below throws, the destructor does not delete the
    // old buffer a second time. Scalar and count must also be taken over before BufferSize is
    // called.
    m_buffer = nullptr;
    m_scalar = other.m_scalar;
    m_count = other.m_count;
    m_element = other.m_element;
    if (other.m_buffer) {
        m_buffer = new uint8_t[BufferSize()];
        std::memcpy(m_buffer, other.m_buffer, BufferSize());
    }
    return *this;
}

CTDB4Vector::~CTDB4Vector() { delete[] m_buffer; }

int CTDB4Vector::IsValid() const { return GetDatatype() != 0 && m_count != 0; }
int CTDB4Vector::IsScalar() const { return GetDatatype() != 0 && m_count == 1; }
int CTDB4Vector::IsVector() const { return GetDatatype() != 0 && m_count > 1; }
// Small means more than one element in at most four bytes, for example two elements of 2 bytes. A
// third would make 6 bytes and move the vector to the heap.
int CTDB4Vector::IsSmall() const { return IsVector() && GetBytes() <= 4; }
int CTDB4Vector::GetBytes() const { return CTDB4::GetBytes(GetDatatype(), m_count); }

// Depends on type and count alone, so a copy can work out the size of the source's buffer. With 8
// payload bytes a text gets 4 * 8 + 4 = 36 bytes and other types 12. As InitBuffer zeroes it all
// and copies at most the payload, a fresh text ends with a NUL.
size_t CTDB4Vector::BufferSize() const {
    const size_t total = static_cast<size_t>(GetBytes());
    return GetDatatype() == kString ? 4 * total + 4 : total + 4;
}

// A null m_buffer means that the data, be it one value or packed small elements, lies in the
// scalar's value bytes.
void* CTDB4Vector::GetBasePointer() { return m_buffer ? static_cast<void*>(m_buffer) : &m_scalar.m_value; }
const void* CTDB4Vector::GetBasePointer() const {
    return m_buffer ? static_cast<const void*>(m_buffer) : &m_scalar.m_value;
}

// Anything but a vector ignores the index and yields the scalar's value. For a vector the index is
// not checked here, so the caller must keep it below the count, as GetAt does.
const void* CTDB4Vector::operator[](uint32_t index) const {
    if (!IsVector()) return &m_scalar.m_value;
    return static_cast<const uint8_t*>(GetBasePointer()) + size_t(index) * CTDB4::GetBytesPerDatatype(GetDatatype());
}

uint8_t* CTDB4Vector::Element(uint32_t index) {
    return static_cast<uint8_t*>(GetBasePointer()) + size_t(index) * CTDB4::GetBytesPerDatatype(GetDatatype());
}

// Works once per object: a type or a count that is already set makes it return 0 and change
// nothing. Both are stored before InitBuffer, which derives the storage size from them.
int CTDB4Vector::DefineObject(uint16_t type, uint32_t count) {
    if (GetDatatype() != 0 || m_count != 0) return 0;
    m_scalar.m_type = type;
    m_count = count;
    InitBuffer(nullptr);
    return 1;
}

// Drops the old storage and builds new storage for the current type and count, optionally filled
// from source. The source must not point into the old buffer, which is freed first.
void CTDB4Vector::InitBuffer(const void* source) {
    delete[] m_buffer;
    m_buffer = nullptr;
    // A negative byte count is clamped to 0; cast straight to size_t it would become a huge
    // allocation.
    const size_t total = static_cast<size_t>(std::max(GetBytes(), 0));
    uint8_t* target;
    if (total <= 4) {
        // Small: the elements live in the scalar's four bytes.
        if (!IsSmall()) return;
        m_scalar.Clear();
        target = m_scalar.m_value.Bytes;
    } else {
        m_buffer = new uint8_t[BufferSize()];
        std::memset(m_buffer, 0, BufferSize());
        target = m_buffer;
    }
    if (!source) return;
    if (GetDatatype() == kString) {
        const char* text = static_cast<const char*>(source);
        // Copies up to the NUL or the payload size, whichever comes first. With 8 bytes, "abc"
        // fills 3 and leaves zeros behind it, while a text of 10 characters is cut to 8.
        std::memcpy(target, text, strnlen(text, total));
    } else {
        // Other types have no end mark, so the source must supply the full payload of total bytes.
        std::memcpy(target, source, total);
    }
}

// Returns 0 for an undefined object or an index at or past the count. Bytes are copied as they
// stand, without conversion, so the value should have the vector's type. At most four are written,
// as that is all a CTDB4 value holds, even if the element is wider.
int CTDB4Vector::SetAt(uint32_t index, const CTDB4& value) {
    if (GetDatatype() == 0 || index >= m_count) return 0;
    const int size = std::min(CTDB4::GetBytesPerDatatype(GetDatatype()), 4);
    std::memcpy(Element(index), value.m_value.Bytes, static_cast<size_t>(size));
    return 1;
}
int CTDB4Vector::SetAt(uint32_t index, char value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, unsigned char value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, int value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, short value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, unsigned short value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, long value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, unsigned long value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, float value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, const S_TIME& value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, const S_DATE& value) { return SetAt(index, CTDB4(value)); }
int CTDB4Vector::SetAt(uint32_t index, CTime value) { return SetAt(index, CTDB4(value, 1)); }

// The element last fetched by GetAt. Small vectors need the separate m_element because their
// m_scalar is occupied by the packed data.
const CTDB4& CTDB4Vector::Current() const { return IsSmall() ? m_element : m_scalar; }

// Returns a reference to a cache inside the object, not to the stored element. The next GetAt
// overwrites it, so copy the result before fetching another. Despite const this writes to the
// object, so threads sharing a vector need a lock even for reading.
const CTDB4& CTDB4Vector::GetAt(uint32_t index) const {
    if (!IsVector()) return m_scalar;
    CTDB4& cache = const_cast<CTDB4&>(Current());
    cache.m_type = GetDatatype();
    cache.Clear();
    // An index past the end is no error: the caller gets the cleared value under the vector's
    // type.
    if (index < m_count) {
        const int size = std::min(CTDB4::GetBytesPerDatatype(GetDatatype()), 4);
        std::memcpy(cache.m_value.Bytes, (*this)[index], static_cast<size_t>(size));
    }
    return cache;
}
// These overloads convert what GetAt(index) yields and return 1 in every case, so the result does
// not reveal an index past the end. Compare the index with the count beforehand if that matters.
int CTDB4Vector::GetAt(uint32_t index, char& out) const { return out = char(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, unsigned char& out) const { return out = (unsigned char)(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, int& out) const { return out = int(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, short& out) const { return out = short(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, unsigned short& out) const { return out = (unsigned short)(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, long& out) const { return out = long(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, unsigned long& out) const { return out = (unsigned long)(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, float& out) const { return out = float(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, S_TIME& out) const { return out = S_TIME(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, S_DATE& out) const { return out = S_DATE(GetAt(index)), 1; }
int CTDB4Vector::GetAt(uint32_t index, std::string& out) const {
    return out = static_cast<const char*>(GetAt(index)), 1;
}
int CTDB4Vector::GetAt(uint32_t index, CTime& out) const {
    // The stored number counts seconds from the clock's epoch, so 60 becomes the point one minute
    // after it.
    return out = CTime(std::chrono::seconds(long(GetAt(index)))), 1;
}

// In a vector only the current element is tested, not the whole array. Call GetAt(i) first to
// choose which element the IsInRange overloads look at.
int CTDB4Vector::IsInRange(const CTDB4& low, const CTDB4& high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(const char* low, const char* high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(float low, float high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(unsigned long low, unsigned long high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(long low, long high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(unsigned short low, unsigned short high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(short low, short high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(char low, char high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(unsigned char low, unsigned char high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(const S_DATE& low, const S_DATE& high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(const S_TIME& low, const S_TIME& high) const { return Current().IsInRange(low, high); }
int CTDB4Vector::IsInRange(CTime low, CTime high) const { return Current().IsInRange(low, high); }

CTDB4Vector& CTDB4Vector::operator=(char value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(unsigned char value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(int value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(short value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(unsigned short value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(long value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(unsigned long value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(float value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(const S_TIME& value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(const S_DATE& value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(CTime value) { return m_scalar = value, *this; }
CTDB4Vector& CTDB4Vector::operator=(const CTDB4& value) {
    if (IsSmall() || m_buffer) {
        // Elements stay; a vector of a new type would no longer fit its storage.
        m_scalar.m_text = value.m_text;
        // Same type and not small: the value becomes the current element, while the buffer keeps
        // its contents. In a small vector this would overwrite the packed elements.
        if (value.GetDatatype() == GetDatatype() && !IsSmall()) m_scalar.m_value = value.m_value;
        return *this;
    }
    m_scalar = value;
    return *this;
}

// Three cases: an invalid object becomes a text sized to fit, a defined non-text hands the string
// to its scalar, and an existing text keeps its size. An object created from "abc" therefore has 8
// bytes, and a later text of 10 characters is cut to 8. Null counts as an empty text.
CTDB4Vector& CTDB4Vector::operator=(const char* text) {
    if (!text) text = "";
    if (!IsValid()) {
        delete[] m_buffer;
        m_buffer = nullptr;
        const size_t len = std::strlen(text);
        m_scalar = CTDB4();
        m_scalar.m_type = kString;
        m_count = len < 5 ? 8 : static_cast<uint32_t>(len);
        InitBuffer(text);
    } else if (GetDatatype() != kString) {
        m_scalar = text;
    } else {
        InitBuffer(text);
    }
    return *this;
}

// Raw copy over the whole payload: the source must hold GetBytes() bytes of the matching layout.
// Null, or an object that is not valid, changes nothing.
CTDB4Vector& CTDB4Vector::operator=(const void* source) {
    if (source && IsValid()) std::memcpy(GetBasePointer(), source, static_cast<size_t>(GetBytes()));
    return *this;
}

CTDB4Vector::operator const char*() const {
    if (IsScalar()) return static_cast<const char*>(m_scalar);
    if (IsVector() && GetDatatype() == kString) {
        const char* base = static_cast<const char*>(GetBasePointer());
        // The text is copied into m_text to get a terminated string even when it fills all m_count
        // bytes. The pointer returned stays good only until m_text changes, for instance at the
        // next conversion.
        m_scalar.m_text.assign(base, strnlen(base, m_count));
        return m_scalar.m_text.c_str();
    }
    m_scalar.m_text.clear();
    return m_scalar.m_text.c_str();
}

// The caller owns the new object and must delete it. DefineObject cannot refuse here, since the
// object is fresh.
CTDB4Vector* CTDB4Vector::Create(uint16_t type, uint32_t count) {
    auto* v = new CTDB4Vector();
    v->DefineObject(type, count);
    return v;
}
CTDB4Vector* CTDB4Vector::Create(CTLayer& layer) { return layer.CreateCTDB4Vector(); }
CTDB4Vector* CTDB4Vector::Create(CTLayer* layer) { return layer ? layer->CreateCTDB4Vector() : nullptr; }
int CTDB4Vector::Service(const char*, ...) { return 0; }
