// Layer class library libTellmarP.so: a tree of online, network, device and
// data point layers over the client library, with typed values.
//
// Conventions: results are BOOL as int (0 = failure; the cause through
// CTLayer::GetLastError). `long` and `unsigned long` carry 32-bit values:
// arguments are taken modulo 2^32 and results are 32-bit values widened
// (signed for long, unsigned for unsigned long).
//
// A changed definition of a connected network or device layer reaches the
// server only through a new connect (disconnect, then connect again).
#pragma once

#include <tellmar/tellmar.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#define TELLMARP_API __attribute__((visibility("default")))

// Conversion routines of a device library.
typedef void (*PFN_CONVERTREAD)(void* pValue);
typedef void (*PFN_CONVERTWRITE)(void* pValue, void* pImage);

// Calendar time in seconds.
using CTime = std::chrono::sys_seconds;

// Not defined here, so a caller can only keep the pointer and hand it back to the list it came
// from.
struct CTLayerPosition;
using POSITION = CTLayerPosition*; // opaque list position; null = none

// An unnamed enum, so the values pass as plain int to IsParentType and IsChildType. A data point,
// for example, reports 50 and accepts only 40 as its parent.
enum : int {
    LAYERTYPE_ONLINE = 20,
    LAYERTYPE_NETWORK = 30,
    LAYERTYPE_DEVICE = 40,
    LAYERTYPE_DATAPOINT = 50,
};

class CTLayer;
class CTLayerList;
class CTLayerIterator;
class CTLayerFactory;
class CTDB4Vector;

// One four-byte value with its data type (0 = undefined).
class TELLMARP_API CTDB4 {
public:
    CTDB4();
    // The one-argument constructors are not explicit, so a plain number can stand where a CTDB4 is
    // expected. An unsigned int or a double matches none of them exactly and is ambiguous: cast it
    // to unsigned long or float first.
    CTDB4(int value);
    CTDB4(float value);
    CTDB4(unsigned long value);
    CTDB4(long value);
    CTDB4(unsigned short low, unsigned short high = 0);
    CTDB4(short low, short high = 0);
    CTDB4(char b0, char b1 = 0, char b2 = 0, char b3 = 0);
    CTDB4(unsigned char b0, unsigned char b1 = 0, unsigned char b2 = 0, unsigned char b3 = 0);
    CTDB4(const S_TIME& time);
    CTDB4(const S_DATE& date);
    // The flag has no default, so a CTime alone does not turn into a CTDB4 by itself.
    CTDB4(CTime time, int asTime);
    // A DATABUFFER4 is four bare bytes without a type. OwnTyped in datapoint.cpp therefore calls
    // DefineObject right after this constructor, to have the bytes read in the wanted type.
    CTDB4(const DATABUFFER4& value);
    CTDB4(const DATABUFFER4* value);
    CTDB4(const CTDB4&) = default;
    CTDB4& operator=(const CTDB4&) = default;

    // With so many implicit targets, an expression such as value + 1 is ambiguous. Name the target
    // type instead, as float(value) does.
    operator char() const;
    operator unsigned char() const;
    operator int() const;
    operator short() const;
    operator unsigned short() const;
    operator long() const;
    operator unsigned long() const;
    operator float() const;
    operator double() const;
    // Callers in the data point layer use this text up in the same statement, so they do not
    // depend on how long the pointer stays good.
    operator const char*() const;
    operator S_TIME() const;
    operator S_DATE() const;
    uint8_t operator[](int index) const;

    CTDB4& operator=(char value);
    CTDB4& operator=(unsigned char value);
    CTDB4& operator=(int value);
    CTDB4& operator=(short value);
    CTDB4& operator=(unsigned short value);
    CTDB4& operator=(long value);
    CTDB4& operator=(unsigned long value);
    CTDB4& operator=(float value);
    CTDB4& operator=(const S_TIME& value);
    CTDB4& operator=(const S_DATE& value);
    CTDB4& operator=(CTime value);
    CTDB4& operator=(const char* text);

    void Clear();
    uint16_t GetDatatype() const { return m_type; }
    int IsDefined() const { return m_type != 0; }
    int DefineObject(uint16_t type);
    static CTDB4* Create(uint16_t type);
    int Service(const char* text, ...);
    // The reference is to the member itself: it follows later changes and ends with the object.
    // Copy the value to keep it.
    const DATABUFFER4& GetValue() const { return m_value; }
    int GetBytesPerDatatype() const;

    // No overload takes int, so IsInRange(1, 5) is ambiguous between the built-in number forms.
    // Write 1L and 5L, or use CTDB4 values.
    int IsInRange(const CTDB4& low, const CTDB4& high) const;
    int IsInRange(const char* low, const char* high) const;
    int IsInRange(float low, float high) const;
    int IsInRange(unsigned long low, unsigned long high) const;
    int IsInRange(long low, long high) const;
    int IsInRange(unsigned short low, unsigned short high) const;
    int IsInRange(short low, short high) const;
    int IsInRange(char low, char high) const;
    int IsInRange(unsigned char low, unsigned char high) const;
    int IsInRange(const S_DATE& low, const S_DATE& high) const;
    int IsInRange(const S_TIME& low, const S_TIME& high) const;
    int IsInRange(CTime low, CTime high) const;

    static DATABUFFER4 atodb4(const char* text, uint16_t type);
    static std::string db4tostr(const DATABUFFER4& value, uint16_t type);
    static double db4tof(const DATABUFFER4& value, uint16_t type);
    // The type decides the order of the same bytes: 0xFFFFFFFF against 1 is the smaller one as a
    // signed number (-1) and the larger one as an unsigned number (4294967295).
    static int db4cmp(const DATABUFFER4& a, const DATABUFFER4& b, uint16_t type);
    static int GetBytesPerDatatype(uint16_t type);
    // Signed result: the data point layer raises anything below 0 to 0 before it uses this as a
    // size, since -1 cast to size_t would be a huge length.
    static int GetBytes(uint16_t type, uint32_t count);

private:
    // The vector keeps its own data type in the m_type of its scalar member and reads it there
    // directly.
    friend class CTDB4Vector;
    template <typename T>
    CTDB4& AssignInteger(T value, uint16_t ownType);

    DATABUFFER4 m_value;
    uint16_t m_type;
    // Mutable, so even a const call such as the conversion to text may change the object; guard
    // one that two threads share.
    mutable std::string m_text;
};

// A data point value of any size: a scalar, an array of elements or a text.
class TELLMARP_API CTDB4Vector {
public:
    CTDB4Vector();
    CTDB4Vector(char value);
    CTDB4Vector(unsigned char value);
    CTDB4Vector(int value);
    CTDB4Vector(short value);
    CTDB4Vector(unsigned short value);
    CTDB4Vector(long value);
    CTDB4Vector(unsigned long value);
    CTDB4Vector(float value);
    CTDB4Vector(const S_TIME& value);
    CTDB4Vector(const S_DATE& value);
    CTDB4Vector(const DATABUFFER4& value);
    CTDB4Vector(const DATABUFFER4* value);
    CTDB4Vector(CTime value, int asTime);
    CTDB4Vector(const CTDB4& value);
    // The array forms cannot check the caller's length: the array must hold `count` elements.
    CTDB4Vector(uint32_t count, const unsigned char* array);
    CTDB4Vector(uint32_t count, const short* array);
    CTDB4Vector(uint32_t count, const unsigned short* array);
    // Where long is 8 bytes, the source steps 8 bytes per element although each value keeps 32
    // bits: 2^32 + 5 arrives as 5.
    CTDB4Vector(uint32_t count, const long* array);
    CTDB4Vector(uint32_t count, const unsigned long* array);
    CTDB4Vector(uint32_t count, const float* array);
    CTDB4Vector(uint32_t count, const S_TIME* array);
    CTDB4Vector(uint32_t count, const S_DATE* array);
    CTDB4Vector(uint32_t count, const CTDB4* array);
    // BIT vector: element i = (array[i] != 0).
    CTDB4Vector(uint32_t count, const int* array);
    // TIME vector, one element per entry.
    CTDB4Vector(uint32_t count, const CTime* array, int asTime);
    // STRING of `count` characters (8 when count is below 5); the int is not used.
    CTDB4Vector(uint32_t count, const char* text, int unused);
    // m_buffer is a plain pointer, so a memberwise copy would leave two vectors pointing at one
    // buffer.
    CTDB4Vector(const CTDB4Vector& other);
    CTDB4Vector& operator=(const CTDB4Vector& other);
    virtual ~CTDB4Vector();

    // Decides how ReadValue of a data point treats the vector: an invalid one is given the point's
    // type and count, a valid one keeps its shape and is filled with as many bytes as it holds.
    int IsValid() const;
    int IsScalar() const;
    int IsVector() const;
    // Counts elements, not bytes: two 2-byte elements give 2 here and 4 from GetBytes.
    uint32_t GetLength() const { return m_count; }
    int GetBytes() const;
    uint16_t GetDatatype() const { return m_scalar.m_type; }
    // A small vector has its elements inside the object, a larger one in a separate buffer. Fetch
    // the pointer again after DefineObject, which can move the elements from one to the other.
    void* GetBasePointer();
    const void* GetBasePointer() const;
    // Untyped: the caller casts the result according to GetDatatype.
    const void* operator[](uint32_t index) const;

    int DefineObject(uint16_t type, uint32_t count);
    void InitBuffer(const void* source);

    int SetAt(uint32_t index, const CTDB4& value);
    int SetAt(uint32_t index, char value);
    int SetAt(uint32_t index, unsigned char value);
    int SetAt(uint32_t index, int value);
    int SetAt(uint32_t index, short value);
    int SetAt(uint32_t index, unsigned short value);
    int SetAt(uint32_t index, long value);
    int SetAt(uint32_t index, unsigned long value);
    int SetAt(uint32_t index, float value);
    int SetAt(uint32_t index, const S_TIME& value);
    int SetAt(uint32_t index, const S_DATE& value);
    int SetAt(uint32_t index, CTime value);

    // An index past the count reads nothing and gives a cleared value.
    const CTDB4& GetAt(uint32_t index) const;
    // The type of `out` picks the form, and a reference needs an exact match: a uint32_t or a
    // double variable binds to none of these. Use unsigned long or float.
    int GetAt(uint32_t index, char& out) const;
    int GetAt(uint32_t index, unsigned char& out) const;
    int GetAt(uint32_t index, int& out) const;
    int GetAt(uint32_t index, short& out) const;
    int GetAt(uint32_t index, unsigned short& out) const;
    int GetAt(uint32_t index, long& out) const;
    int GetAt(uint32_t index, unsigned long& out) const;
    int GetAt(uint32_t index, float& out) const;
    int GetAt(uint32_t index, S_TIME& out) const;
    int GetAt(uint32_t index, S_DATE& out) const;
    int GetAt(uint32_t index, std::string& out) const;
    int GetAt(uint32_t index, CTime& out) const;

    // Test the element last fetched with GetAt (the scalar for a scalar).
    int IsInRange(const CTDB4& low, const CTDB4& high) const;
    int IsInRange(const char* low, const char* high) const;
    int IsInRange(float low, float high) const;
    int IsInRange(unsigned long low, unsigned long high) const;
    int IsInRange(long low, long high) const;
    int IsInRange(unsigned short low, unsigned short high) const;
    int IsInRange(short low, short high) const;
    int IsInRange(char low, char high) const;
    int IsInRange(unsigned char low, unsigned char high) const;
    int IsInRange(const S_DATE& low, const S_DATE& high) const;
    int IsInRange(const S_TIME& low, const S_TIME& high) const;
    int IsInRange(CTime low, CTime high) const;

    CTDB4Vector& operator=(char value);
    CTDB4Vector& operator=(unsigned char value);
    CTDB4Vector& operator=(int value);
    CTDB4Vector& operator=(short value);
    CTDB4Vector& operator=(unsigned short value);
    CTDB4Vector& operator=(long value);
    CTDB4Vector& operator=(unsigned long value);
    CTDB4Vector& operator=(float value);
    CTDB4Vector& operator=(const S_TIME& value);
    CTDB4Vector& operator=(const S_DATE& value);
    CTDB4Vector& operator=(CTime value);
    CTDB4Vector& operator=(const CTDB4& value);
    // Only char pointers are taken as text. Other object pointers, unsigned char* and DATABUFFER4*
    // among them, go to the raw form below and are copied as GetBytes() bytes.
    CTDB4Vector& operator=(const char* text);
    // Copies GetBytes() bytes from `source` into the elements.
    CTDB4Vector& operator=(const void* source);

    operator const char*() const;

    static CTDB4Vector* Create(uint16_t type, uint32_t count);
    static CTDB4Vector* Create(CTLayer& layer);
    static CTDB4Vector* Create(CTLayer* layer);
    int Service(const char* text, ...);

private:
    // Two 2-byte elements (4 bytes) are small, three (6 bytes) are not, and a single 4-byte
    // element is a scalar.
    int IsSmall() const; // count above 1 and total size 4 bytes or less: elements in the scalar's bytes
    size_t BufferSize() const;
    uint8_t* Element(uint32_t index);
    const CTDB4& Current() const;

    // GetAt is const but leaves the fetched element behind for IsInRange, in the mutable members.
    // One vector therefore needs a lock when several threads use it, even if they only read.
    mutable CTDB4 m_scalar;
    uint32_t m_count;
    uint8_t* m_buffer;
    mutable CTDB4 m_element; // element cache of a small vector
};

// Base of every layer: the virtual interface in its slot order.
class TELLMARP_API CTLayer {
public:
    // Callers reach the virtual functions by slot. A new one in the middle moves all that follow,
    // and programs built with the earlier header would call the wrong function.
    virtual ~CTLayer();
    virtual int SetPollTime(uint32_t ms, int recursive) = 0;
    // A data point that is already in the wanted state returns 1 without a call to the server or
    // to its children. It does nothing with `owner` and `value` but hand them down to the
    // children.
    virtual int Connect(int connect, int recursive, void* owner, unsigned long value) = 0;
    virtual int IsConnected() = 0;
    virtual int Activate(int activate, int recursive) = 0;
    virtual int IsActive() = 0;
    virtual int GetValue(DATABUFFER4* value);
    virtual int ReadValue(CTDB4Vector& value) = 0;
    // Nothing is cut short here: a data point returns 0 when `size` is below its whole value. The
    // DATABUFFER4 form instead gives the first 4 bytes of a point of any size.
    virtual int ReadValue(void* buffer, uint32_t size) = 0;
    virtual int ReadValue(std::string& value) = 0;
    virtual int ReadValue(DATABUFFER4* value) = 0;
    virtual int SetValue(DATABUFFER4* value, int recursive);
    virtual int WriteValue(const CTDB4Vector& value, int recursive) = 0;
    // The raw form sends the point's whole size from `value`: it must hold that many bytes.
    virtual int WriteValue(const void* value, int recursive) = 0;
    // A string literal does not come here: its conversion to const void* beats building a
    // std::string, so WriteValue("12", 0) sends the characters as raw bytes. Wrap the text in
    // std::string to have it converted.
    virtual int WriteValue(const std::string& value, int recursive) = 0;
    virtual int WriteValue(const DATABUFFER4* value, int recursive) = 0;
    virtual int GetLayerType() = 0;
    virtual int IsParentType(int type) = 0;
    virtual int IsChildType(int type) = 0;
    virtual CTDB4Vector* CreateCTDB4Vector();
    virtual int Select(void* owner, unsigned long value) = 0;
    virtual int Service(const char* text, ...) = 0;
    virtual CTLayerIterator* CreateIterator(unsigned long value) = 0;
    virtual CTLayerList* GetLayerList() = 0;
    virtual int AddChild(const char* name, CTLayer* child, unsigned long value) = 0;
    virtual int GetChild(const char* name, CTLayer*& child, unsigned long value) = 0;
    // A data point deletes the child itself, not just its entry, so other pointers to that child
    // end with this call.
    virtual int RemoveChild(const char* name) = 0;
    virtual int GetChildCount() = 0;
    virtual std::string GetName() = 0;
    virtual CTLayer* GetParent() = 0;
    // The type of `value` picks the form and must match exactly. Apart from the date and time
    // forms, which give 0, a data point answers its own names first and passes the rest to
    // CTLayer.
    virtual int GetParameter(const char* name, CTDB4Vector& value) const;
    virtual int GetParameter(const char* name, CTDB4& value) const;
    virtual int GetParameter(const char* name, void*& value) const;
    virtual int GetParameter(const char* name, S_DATE& value) const;
    virtual int GetParameter(const char* name, S_TIME& value) const;
    virtual int GetParameter(const char* name, PFN_CONVERTWRITE& value) const;
    virtual int GetParameter(const char* name, PFN_CONVERTREAD& value) const;
    virtual int GetParameter(const char* name, DATABUFFER4& value) const;
    virtual int GetParameter(const char* name, unsigned long& value) const;
    virtual int GetParameter(const char* name, std::string& value) const;
    virtual int SetParameter(const char* name, const CTDB4Vector& value);
    virtual int SetParameter(const char* name, const CTDB4& value);
    virtual int SetParameter(const char* name, void* value);
    virtual int SetParameter(const char* name, const S_DATE& value);
    virtual int SetParameter(const char* name, const S_TIME& value);
    virtual int SetParameter(const char* name, PFN_CONVERTWRITE value);
    virtual int SetParameter(const char* name, PFN_CONVERTREAD value);
    virtual int SetParameter(const char* name, const DATABUFFER4& value);
    // Built-in conversions beat the CTDB4 form: 1.5f ends up here as 1, so wrap a float in CTDB4.
    // A literal 0 also fits the pointer forms and is ambiguous; write 0ul.
    virtual int SetParameter(const char* name, unsigned long value);
    virtual int SetParameter(const char* name, const char* value);
    virtual int GetNewValue(DATABUFFER4* value, uint32_t timeoutMs);
    virtual int GetNewValue(CTDB4Vector* value, uint32_t timeoutMs);
    virtual int GetNewValue(CTDB4Vector& value, uint32_t timeoutMs);
    virtual int GetNewValue(void* buffer, uint32_t size, uint32_t timeoutMs);
    virtual int GetNewValue(std::string& value, uint32_t timeoutMs);
    virtual int GetNewValue(DATABUFFER4& value, uint32_t timeoutMs);
    virtual int SetValueAndWait(const CTDB4Vector& value, uint32_t timeoutMs, int recursive);
    virtual int SetValueAndWait(const void* value, uint32_t timeoutMs, int recursive);
    virtual int SetValueAndWait(const std::string& value, uint32_t timeoutMs, int recursive);
    virtual int SetValueAndWait(const DATABUFFER4* value, uint32_t timeoutMs, int recursive);
    virtual int SetImplementation(CTLayer*& old, CTLayer* implementation);
    virtual int SetImplementation(CTLayer** old, CTLayer* implementation);
    virtual void Dump(std::ostream& out) const;

    // The child of that name; the inert "no layer" object (IsNull) when there is none.
    CTLayer& operator[](const char* name) const;
    // operator[] returns a reference and cannot give null, so this is the test for a missing
    // child.
    static bool IsNull(const CTLayer& layer);

    static int CheckDriverParameter(const char* a, const char* b);
    static int StartScan(const char* driver, const char* slot, const char* resultFile, const char* parameter);
    static void EscapeScan();
    static void ProgressScan(std::string& text);
    // Read it straight after the failed call. The data point's read does so, because code 42 turns
    // that failure into a value.
    static uint16_t GetLastError();
    static uint16_t GetModeWriteDataPoint(uint32_t handle);
    static uint16_t GetDeviceState(const char* driver, const char* slot, const char* node);
    // "PATH", "DRIVER", "DEVICE", "BIN" (the install folders) and "HELPFILE".
    static int GetInstallPath(const char* kind, char* buffer, uint32_t size);

protected:
    CTLayer(const char* name = nullptr, CTLayer* parent = nullptr, CTLayerList* list = nullptr);
    // A copy is not a live layer.
    CTLayer(const CTLayer&);
    CTLayer& operator=(const CTLayer&);
    struct Unregistered {};
    explicit CTLayer(Unregistered);
};

// Child layers under names, compared without regard to case.
class TELLMARP_API CTLayerList {
public:
    virtual ~CTLayerList();
    virtual CTLayerIterator* CreateIterator(unsigned long value) = 0;
    virtual int GetCount() = 0;
    virtual int RemoveKey(CTLayer* layer) = 0;
    virtual int RemoveKey(const char* name) = 0;
    virtual void RemoveAll() = 0;
    virtual int SetAt(const char* name, CTLayer& layer, unsigned long value) = 0;
    virtual int SetAt(const char* name, CTLayer* layer, unsigned long value) = 0;
    virtual int Lookup(const char* name, CTLayer*& layer, unsigned long value) = 0;
    // Entries come out sorted by their upper-case names.
    virtual POSITION GetStartPosition(unsigned long value) = 0;
    // The position is taken by reference so that the walk can move on: begin with GetStartPosition
    // and stop when the position is null.
    virtual int GetNextAssoc(POSITION& position, std::string& name, CTLayer*& layer, unsigned long value) = 0;
    virtual int Service(const char* text, ...) = 0;
    virtual int IsEmpty() = 0;
    virtual void Dump(std::ostream& out) const = 0;

    // Gives a reference to a constant pointer: the entry can be read through it but not replaced.
    // Use SetAt to change it.
    CTLayer* const& operator[](const char* name);
    static int IsNameValid(const char* name);

protected:
    CTLayerList() = default;
    CTLayerList(const CTLayerList&) {}
    CTLayerList& operator=(const CTLayerList&) { return *this; }
};

class TELLMARP_API CTLayerIterator {
public:
    virtual ~CTLayerIterator();
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual int IsDone() = 0;
    virtual CTLayer* GetCurrent() = 0;
    virtual int GetCount() = 0;
    virtual double GetProgress() = 0;
    virtual int Service(const char* text, ...) = 0;
    virtual int IsEmpty() = 0;

protected:
    CTLayerIterator() = default;
    CTLayerIterator(const CTLayerIterator&) {}
    CTLayerIterator& operator=(const CTLayerIterator&) { return *this; }
};

// Layers are made from the top down, since all but the root take their parent as an argument:
// root, network, device, data point. The new layer comes back through a parameter, success as the
// int result.
class TELLMARP_API CTLayerFactory {
public:
    virtual ~CTLayerFactory();
    virtual int CreateRoot(const char* name, CTLayer*& layer, CTLayerList* list) = 0;
    virtual int CreateNetwork(const char* name, CTLayer* parent, const char* driver, CTLayer*& layer, const char* slot,
                              const char* parameter, CTLayerList* list) = 0;
    virtual int CreateDevice(const char* name, CTLayer* parent, const char* deviceLib, CTLayer*& layer,
                             const char* node, const char* parameter, CTLayerList* list) = 0;
    // Carries the fields that DefineDirect in datapoint.cpp stores as they are, without asking the
    // device library. The limits and the default are untyped bytes; for text and byte-array points
    // they are read back as floats.
    virtual int CreateDatapoint(const char* name, CTLayer* parent, uint8_t addressMode, uint32_t address,
                                uint16_t access, uint8_t readConverter, uint8_t writeConverter, DATABUFFER4 sigMin,
                                DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t targetType,
                                uint32_t dataType, uint32_t count, DATABUFFER4 defaultValue, CTLayer*& layer,
                                CTLayerList* list) = 0;
    // This form and the next differ only in how the new layer comes back: &point picks this one,
    // point the next.
    virtual int CreateDatapoint(const char* name, CTLayer* parent, const char* address, uint16_t access,
                                DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax,
                                uint32_t dataType, uint32_t count, CTLayer** layer, CTLayerList* list) = 0;
    virtual int CreateDatapoint(const char* name, CTLayer* parent, const char* address, uint16_t access,
                                DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax,
                                uint32_t dataType, uint32_t count, CTLayer*& layer, CTLayerList* list) = 0;
    // Type, access, limits and count are left out here; SetDatapoint in datapoint.cpp takes them
    // from the device library.
    virtual int CreateDatapoint(const char* name, CTLayer* parent, const char* address, CTLayer** layer,
                                CTLayerList* list) = 0;
    virtual int CreateDatapoint(const char* name, CTLayer* parent, const char* address, CTLayer*& layer,
                                CTLayerList* list) = 0;
    virtual int CreateGroup(const char* name, CTLayer* parent, CTLayer*& layer, CTLayerList* list) = 0;
    virtual int CreateDecorator(const char* name, const char* text, CTLayer* parent, CTLayer*& layer,
                                CTLayerList* list) = 0;
    virtual int Service(const char* text, ...) = 0;

protected:
    CTLayerFactory() = default;
    CTLayerFactory(const CTLayerFactory&) {}
    CTLayerFactory& operator=(const CTLayerFactory&) { return *this; }
};

// The factory, the root, the live layers and the device library table.
class TELLMARP_API CTLayerSingleton {
public:
    static CTLayerSingleton* GetInstance();
    // The layer when it is alive, else null; never reads the object.
    static CTLayer* GetInternThisPointer(const CTLayer* layer);

    virtual CTLayerFactory* GetFactory() = 0;
    virtual CTLayer* GetRoot() = 0;
    virtual int SetRoot(CTLayer* layer) = 0;
    virtual int ReleaseRoot(CTLayer* layer) = 0;
    virtual int IsLayerValid(const CTLayer* layer) = 0;
    virtual int GetSingletonCode() = 0;
    // The driver, address and unit texts are written to, so pass writable buffers and not
    // literals. Only the unit comes with a size; for the other two the data point layer passes
    // buffers of kAddressField bytes.
    virtual int DataPointInfo(char* driver, const char* deviceLib, const char* node, const char* devicePara,
                              char* address, uint8_t* addressMode, uint32_t* addr, uint32_t* dataType,
                              uint32_t* targetType, uint16_t* access, PFN_CONVERTREAD* convertRead,
                              PFN_CONVERTWRITE* convertWrite, void* sigMin, void* sigMax, void* varMin, void* varMax,
                              char* unit, int unitSize, void* defaultValue, uint32_t* count, int checkSymbol) = 0;
    virtual int Service(const char* text, ...);
    virtual ~CTLayerSingleton();
    // The module of a device library in the DEVICE folder, loaded on first request.
    // The name must be a plain file name; null when it cannot be loaded.
    virtual void* LoadDeviceLibrary(const char* name) = 0;

    static CTLayerSingleton* m_instance;

protected:
    CTLayerSingleton() = default;
    CTLayerSingleton(const CTLayerSingleton&) = delete;
    CTLayerSingleton& operator=(const CTLayerSingleton&) = delete;
};
