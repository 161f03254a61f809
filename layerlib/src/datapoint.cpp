// The data point layer: definition, registration, values and parameters.
#include "client_api.h"
#include "layers.h"

#include <platform/clock.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tellmarp {

namespace {

// True until the first registration by address text, the only one that retries in Register.
std::atomic<bool> g_firstRegistration{true};

// OwnLimit pairs these names with its field list by index, so both must keep the same order.
constexpr const char* kLimitNames[] = {"SIG_MIN", "SIG_MAX", "VAR_MIN", "VAR_MAX", "DEFAULT_VALUE"};

DATABUFFER4 Zero4() {
    DATABUFFER4 v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// The read buffer of a thread; only the bytes a form copies out are cleared before each read.
uint8_t* ReadBuffer(size_t clear) {
    // One buffer serves every data point read on this thread, without a lock or an allocation. Its
    // content lasts only until the next read here, so each caller copies it out at once.
    thread_local uint8_t buffer[kValueBufferSize];
    std::memset(buffer, 0, std::min(clear, kValueBufferSize));
    return buffer;
}

// Works behind the layer `outer_`, which is what the tree and its users see. A definition comes
// first, from SetDatapoint, Define or DefineDirect; Connect turns it into handle_, and reads,
// writes, poll time and activation need that handle. SetParameter is refused while it is held.
class DatapointImp : public DatapointDefinition {
public:
    DatapointImp(const char* name, CTLayer* outer, CTLayerList* list)
        : name_(name ? name : ""), outer_(outer), list_(list ? list : NewEmptyList()) {
        for (DATABUFFER4* l : {&sigMin_, &sigMax_, &varMin_, &varMax_, &default_}) *l = Zero4();
        // The parent lists the outer layer, not this object; the destructor compares with the same
        // pointer.
        if (CTLayer* parent = outer_->GetParent()) parent->AddChild(name_.c_str(), outer_, 0);
    }
    // Order matters: children go first, then activation and registration are undone while the
    // handle and the list are still there, and the parent's entry is taken out last. The live
    // checks skip layers that an earlier delete has already destroyed.
    ~DatapointImp() override {
        for (CTLayer* child : Children(list_))
            if (IsLive(child)) delete child;
        if (active_) Activate(0, 0);
        if (handle_) Connect(0, 0, nullptr, 0);
        delete list_;
        list_ = nullptr;
        CTLayer* parent = GetParent();
        if (!IsLive(parent)) return;
        CTLayerList* list = parent->GetLayerList();
        CTLayer* entry = nullptr;
        // The name alone is not enough: another layer may now stand under it, and its entry must
        // stay.
        if (list && list->Lookup(name_.c_str(), entry, 0) && entry == outer_) list->RemoveKey(name_.c_str());
    }

    // ---- definition ----

    int SetDatapoint(const char* address) override {
        std::string device, driver, node, para;
        if (!GetParameter("DEVICE", device) || !GetParameter("DRIVER", driver) || !GetParameter("NODE", node) ||
            !GetParameter("DEVICE_PARASTRING", para))
            return 0;
        // The strict bound leaves room for the closing zero: the longest text accepted is
        // kAddressField - 1 characters.
        if (!address || std::strlen(address) >= kAddressField || driver.size() >= kAddressField) return 0;
        address_ = address;
        // The device library writes into the texts: copies in buffers of the server's sizes.
        char driverBuf[kAddressField] = {}, addressBuf[kAddressField] = {};
        CopyText(driver, driverBuf, sizeof driverBuf);
        CopyText(address_, addressBuf, sizeof addressBuf);
        char unit[kUnitField] = {};
        std::memcpy(unit, unit_, sizeof unit);
        // The library fills type, access, limits, converters and count straight into the members.
        // What it writes into addressBuf is dropped; address_ keeps the caller's text.
        const int ok = CTLayerSingleton::GetInstance()->DataPointInfo(
            driverBuf, device.c_str(), node.c_str(), para.c_str(), addressBuf, &addressMode_, &address_num_, &dataType_,
            &targetType_, &access_, &convertRead_, &convertWrite_, &sigMin_, &sigMax_, &varMin_, &varMax_, unit,
            int(kUnitField), &default_, &count_, 1);
        // Ends the text even if the library filled the whole field.
        unit[kUnitField - 1] = '\0';
        std::memcpy(unit_, unit, sizeof unit_);
        return ok ? 1 : 0;
    }

    int Define(const char* address, uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
               DATABUFFER4 varMax, uint32_t dataType, uint32_t count) override {
        if (!SetDatapoint(address)) return 0;
        const uint16_t reported = access_;
        // Access may be narrowed but not widened. If the library reports 3, then 1, 2 and 3 pass;
        // if it reports 1, only 1 passes, and if it reports 2, only 2.
        if ((access == 3 && reported != 3) || (reported == 1 && access != 1) || (reported == 2 && access != 2))
            return 0;
        // The caller's values replace what the library reported. Address mode and number,
        // converters, target type, default and unit stay as the library set them.
        access_ = access;
        sigMin_ = sigMin;
        sigMax_ = sigMax;
        varMin_ = varMin;
        varMax_ = varMax;
        dataType_ = dataType;
        count_ = count;
        return 1;
    }

    int DefineDirect(uint8_t addressMode, uint32_t address, uint16_t access, uint8_t readConverter,
                     uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                     DATABUFFER4 varMax, uint32_t targetType, uint32_t dataType, uint32_t count,
                     DATABUFFER4 defaultValue) override {
        addressMode_ = addressMode;
        address_num_ = address;
        access_ = access;
        readId_ = readConverter;
        writeId_ = writeConverter;
        sigMin_ = sigMin;
        sigMax_ = sigMax;
        varMin_ = varMin;
        varMax_ = varMax;
        targetType_ = targetType;
        dataType_ = dataType;
        count_ = count;
        default_ = defaultValue;
        // Lets Connect accept an empty address and sends it down the direct registration path.
        direct_ = 1;
        return 1;
    }

    // ---- connection ----

    int Connect(int connect, int recursive, void* owner, unsigned long value) override {
        if (address_.empty() && !direct_) return 0;
        // Already in the wanted state counts as success, and the children are not visited even
        // when `recursive` is set.
        if ((connect != 0) == (handle_ != 0)) return 1;
        if (!connect) {
            // Deactivation and the children come before the point's own registration. If a child
            // or ClearDataPoint fails, handle_ is kept, so a later call can try the disconnect
            // again.
            Activate(0, recursive);
            if (recursive && !EachChild([&](CTLayer& c) { return c.Connect(0, recursive, owner, value); })) return 0;
            if (!Locked([&] { return Client().ClearDataPoint(handle_); })) return 0;
            handle_ = 0;
            timestamp_ = 0;
            readCount_ = 0;
            return 1;
        }
        std::string t[5];
        const char* names[] = {"DRIVER", "SLOT", "DEVICE", "NODE", "DEVICE_PARASTRING"};
        for (int i = 0; i < 5; ++i)
            if (!GetParameter(names[i], t[i]) || t[i].size() >= (i == 4 ? kParaField : kNameField)) return 0;
        uint32_t h;
        if (direct_) {
            h = Client().RegisterDataPointDirect(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                                 addressMode_, address_num_, access_, readId_, writeId_, sigMin_,
                                                 sigMax_, varMin_, varMax_, targetType_, dataType_, int32_t(count_),
                                                 default_);
        } else {
            h = Register(t);
        }
        // The members change only after a non-zero handle, so a failed registration leaves them as
        // they were. If a child fails afterwards, the result is 0 although this point stays
        // connected.
        if (!h) return 0;
        handle_ = h;
        timestamp_ = 0;
        readCount_ = 0;
        if (recursive) return EachChild([&](CTLayer& c) { return c.Connect(1, recursive, owner, value); });
        return 1;
    }
    int IsConnected() override { return handle_ != 0; }

    int Activate(int activate, int recursive) override {
        // Only switching on needs a handle; switching off an unconnected point is no error.
        if (!handle_ && activate) return 0;
        // The server is called only when the state changes, but the recursion below runs either
        // way, unlike in Connect.
        if (activate && !active_) {
            if (!Locked([&] { return Client().ActivateDataPoint(handle_, 1); })) return 0;
            active_ = 1;
        } else if (!activate && active_) {
            if (!Locked([&] { return Client().ActivateDataPoint(handle_, 0); })) return 0;
            active_ = 0;
        }
        return recursive ? EachChild([&](CTLayer& c) { return c.Activate(activate, recursive); }) : 1;
    }
    int IsActive() override { return active_; }

    int SetPollTime(uint32_t ms, int recursive) override {
        if (!handle_) return 0;
        if (!Locked([&] { return Client().SetPollTime(handle_, ms); })) return 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.SetPollTime(ms, recursive); }) : 1;
    }

    int Select(void* owner, unsigned long value) override {
        std::string t[5];
        const char* names[] = {"DRIVER", "SLOT", "DEVICE", "NODE", "DEVICE_PARASTRING"};
        for (int i = 0; i < 5; ++i)
            if (!GetParameter(names[i], t[i]) || t[i].size() >= (i == 4 ? kParaField : kNameField)) return 0;
        char address[kAddressField] = {};
        CopyText(address_, address, sizeof address);
        char unit[kUnitField] = {};
        std::memcpy(unit, unit_, sizeof unit);
        uint32_t count = count_;
        if (!Client().SelectDataPoint(owner, static_cast<uint32_t>(value), t[0].c_str(), t[1].c_str(), t[2].c_str(),
                                      t[3].c_str(), t[4].c_str(), address, kAddressField - 1, &dataType_, &access_,
                                      &count, &sigMin_, &sigMax_, &varMin_, &varMax_, unit, kUnitField - 1, &default_))
            return 0;
        count_ = count;
        // The field was passed one byte short, so the search stops at its last byte and the text
        // ends even without a closing zero.
        address_.assign(address, strnlen(address, sizeof address - 1));
        unit[kUnitField - 1] = '\0';
        std::memcpy(unit_, unit, sizeof unit_);
        return 1;
    }

    // ---- values ----

    int ReadValue(CTDB4Vector& v) override {
        // An undefined vector takes the shape of the point. A defined one keeps its own: a 2-byte
        // vector on a 4-byte point gets the first 2 bytes.
        if (!v.IsValid()) v.DefineObject(static_cast<uint16_t>(dataType_), count_);
        const size_t bytes = static_cast<size_t>(std::max(v.GetBytes(), 0));
        uint8_t* buf = ReadBuffer(bytes);
        if (!Read(buf)) return 0;
        // At most the buffer; zeros beyond it.
        const size_t n = std::min(bytes, kValueBufferSize);
        auto* base = static_cast<uint8_t*>(v.GetBasePointer());
        std::memcpy(base, buf, n);
        if (bytes > n) std::memset(base + n, 0, bytes - n);
        return 1;
    }
    int ReadValue(void* buffer, uint32_t size) override {
        const size_t bytes = ValueBytes();
        // Refuses before any server call instead of copying part of a value.
        if (!buffer || size < bytes || bytes > kValueBufferSize) return 0;
        uint8_t* buf = ReadBuffer(bytes);
        if (!Read(buf)) return 0;
        std::memcpy(buffer, buf, bytes);
        return 1;
    }
    int ReadValue(std::string& text) override {
        // The vector does the formatting: it gets the point's shape, is filled by the vector form
        // and then gives its text.
        CTDB4Vector v;
        v.DefineObject(static_cast<uint16_t>(dataType_), count_);
        if (!ReadValue(v)) return 0;
        text = static_cast<const char*>(v);
        return 1;
    }
    int ReadValue(DATABUFFER4* value) override {
        if (!value) return 0;
        // Takes the first 4 bytes of a point of any size. Clearing them first makes bytes that the
        // read leaves untouched come out as zero.
        uint8_t* buf = ReadBuffer(4);
        if (!Read(buf)) return 0;
        std::memcpy(value, buf, 4);
        return 1;
    }

    int WriteValue(const CTDB4Vector& v, int recursive) override {
        if (!WriteCopy(v.GetBasePointer(), static_cast<size_t>(std::max(v.GetBytes(), 0)))) return 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.WriteValue(v, recursive); }) : 1;
    }
    int WriteValue(const void* value, int recursive) override {
        if (!value || !handle_) return 0;
        if (!Locked([&] { return Client().WriteDataPoint(handle_, value); })) return 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.WriteValue(value, recursive); }) : 1;
    }
    int WriteValue(const std::string& text, int recursive) override {
        if (!handle_ || count_ == 0 || dataType_ == 0) return 0;
        CTDB4Vector v;
        // Type and count must be set before the text is assigned, so that it is converted to the
        // point's type.
        v.DefineObject(static_cast<uint16_t>(dataType_), count_);
        v = text.c_str();
        if (!WriteCopy(v.GetBasePointer(), static_cast<size_t>(std::max(v.GetBytes(), 0)))) return 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.WriteValue(text, recursive); }) : 1;
    }
    int WriteValue(const DATABUFFER4* value, int recursive) override {
        if (!value || !WriteCopy(value, 4)) return 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.WriteValue(value, recursive); }) : 1;
    }

    // ---- kind ----

    int GetLayerType() override { return LAYERTYPE_DATAPOINT; }
    int IsParentType(int type) override { return type == LAYERTYPE_DEVICE; }
    int IsChildType(int) override { return 0; }
    int Service(const char*, ...) override { return 0; }

    // ---- children (a list that accepts none, unless one was given) ----

    CTLayerIterator* CreateIterator(unsigned long value) override { return list_->CreateIterator(value); }
    CTLayerList* GetLayerList() override { return list_; }
    int AddChild(const char* name, CTLayer* child, unsigned long value) override {
        return CTLayerList::IsNameValid(name) ? list_->SetAt(name, child, value) : 0;
    }
    int GetChild(const char* name, CTLayer*& child, unsigned long value) override {
        return CTLayerList::IsNameValid(name) ? list_->Lookup(name, child, value) : 0;
    }
    int RemoveChild(const char* name) override {
        CTLayer* child = nullptr;
        if (!CTLayerList::IsNameValid(name) || !list_->Lookup(name, child, 0) || !IsLive(child)) return 0;
        // No RemoveKey is needed for a data point child: its destructor takes its own entry out of
        // the parent's list.
        delete child;
        return 1;
    }
    int GetChildCount() override { return list_->GetCount(); }
    std::string GetName() override { return name_; }
    // The check keeps a half torn down tree from being followed through a dead outer layer.
    CTLayer* GetParent() override { return IsLive(outer_) ? outer_->GetParent() : nullptr; }

    // ---- parameters ----

    int GetParameter(const char* n, DATABUFFER4& v) const override {
        return OwnLimit(TrimUpper(n), v) ? 1 : CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, CTDB4& v) const override {
        return OwnTyped(TrimUpper(n), v) ? 1 : CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, CTDB4Vector& v) const override {
        return OwnVector(TrimUpper(n), v) ? 1 : CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, std::string& v) const override {
        const std::string key = TrimUpper(n);
        if (key == "DATAPOINT") return v = address_, 1;
        if (key == "PHYSICAL_UNIT") return v.assign(unit_, strnlen(unit_, sizeof unit_)), 1;
        CTDB4Vector vec;
        if (OwnVector(key, vec)) return v = static_cast<const char*>(vec), 1;
        return CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, unsigned long& v) const override {
        const std::string key = TrimUpper(n);
        if (key == "DATATYPE") return v = dataType_, 1;
        if (key == "COUNT") return v = count_, 1;
        if (key == "TIMESTAMP") return v = timestamp_, 1;
        // Goes through uint32_t, so a negative count does not spread its sign into a 64-bit long:
        // -1 comes out as 4294967295.
        if (key == "COUNT_OF_READ") return v = uint32_t(readCount_), 1;
        if (key == "ACCESS") return v = access_, 1;
        if (key == "MODE_WRITE") return v = CTLayer::GetModeWriteDataPoint(handle_), 1;
        if (key == "POLLTIME") {
            // Asked from the client library each time and not kept here, so there is no answer
            // without a handle.
            if (!handle_) return 0;
            return v = Client().GetPollTime(handle_), 1;
        }
        if (key == "SIZE_DATAPOINT") return v = kAddressField, 1;
        if (key == "SIZE_PHYSICAL_UNIT") return v = kUnitField, 1;
        return CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, void*& v) const override {
        // Gives a null pointer, and still 1, while the point is not connected.
        if (TrimUpper(n) == "HANDLE") return v = reinterpret_cast<void*>(uintptr_t(handle_)), 1;
        return CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char*, S_DATE&) const override { return 0; }
    int GetParameter(const char*, S_TIME&) const override { return 0; }
    int GetParameter(const char* n, PFN_CONVERTREAD& v) const override {
        if (TrimUpper(n) == "CONVERTFUNCTIONREAD") return convertRead_ ? (v = convertRead_, 1) : 0;
        return CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, PFN_CONVERTWRITE& v) const override {
        if (TrimUpper(n) == "CONVERTFUNCTIONWRITE") return convertWrite_ ? (v = convertWrite_, 1) : 0;
        return CTLayer::GetParameter(n, v);
    }

    int SetParameter(const char* n, unsigned long v) override {
        if (!Settable(n)) return 0;
        // Compared as written: unlike the getters, the setters here match only the exact
        // upper-case name.
        const std::string key = n;
        const uint32_t value = static_cast<uint32_t>(v);
        // Keeps the low 16 bits: 0x10003 becomes 3.
        if (key == "ACCESS") return access_ = static_cast<uint16_t>(value), 1;
        if (key == "DATATYPE") return dataType_ = value, 1;
        if (key == "COUNT") return count_ = value, 1;
        if (key == "TIMESTAMP") return timestamp_ = value, 1;
        if (key == "COUNT_OF_READ") return readCount_ = int32_t(value), 1;
        return CTLayer::SetParameter(n, v);
    }
    int SetParameter(const char* n, const CTDB4& v) override {
        if (!Settable(n)) return 0;
        const std::string key = n;
        // DEFAULT_VALUE can be read but is not among the names set here, so it goes on to CTLayer.
        DATABUFFER4* field = key == "SIG_MIN"   ? &sigMin_
                             : key == "SIG_MAX" ? &sigMax_
                             : key == "VAR_MIN" ? &varMin_
                             : key == "VAR_MAX" ? &varMax_
                                                : nullptr;
        if (!field) return CTLayer::SetParameter(n, v);
        *field = v.GetValue();
        return 1;
    }
// These forms have no names of their own. Each is overridden only to put the Settable check before
// CTLayer.
#define TELLMARP_SET_OTHER(Type) \
    int SetParameter(const char* n, Type v) override { return Settable(n) ? CTLayer::SetParameter(n, v) : 0; }
    TELLMARP_SET_OTHER(const CTDB4Vector&)
    TELLMARP_SET_OTHER(void*)
    TELLMARP_SET_OTHER(const S_DATE&)
    TELLMARP_SET_OTHER(const S_TIME&)
    TELLMARP_SET_OTHER(PFN_CONVERTWRITE)
    TELLMARP_SET_OTHER(PFN_CONVERTREAD)
    TELLMARP_SET_OTHER(const DATABUFFER4&)
    TELLMARP_SET_OTHER(const char*)
#undef TELLMARP_SET_OTHER

    void Dump(std::ostream& out) const override {
        out << "CTLayerDatapointImp '" << name_ << "' (this=" << reinterpret_cast<uintptr_t>(this) << ") : \r\n";
        list_->Dump(out);
    }

private:
    size_t ValueBytes() const { return static_cast<size_t>(std::max(CTDB4::GetBytes(uint16_t(dataType_), count_), 0)); }

    // The server holds the definition from the registration on, so changes must wait until the
    // point is disconnected.
    bool Settable(const char* n) const { return n && n[0] && !handle_ && !active_; }

    // One read into `buf`; code 42 (real-time error) counts as a value.
    bool Read(uint8_t* buf) {
        if (!handle_) return false;
        // The call also fills timestamp_ and readCount_, which the TIMESTAMP and COUNT_OF_READ
        // parameters report.
        if (Locked([&] { return Client().ReadDataPointTimestamp(handle_, buf, &timestamp_, &readCount_); }))
            return true;
        return CTLayer::GetLastError() == 42;
    }

    // Sends `size` bytes from a zeroed buffer of the client library's largest size.
    bool WriteCopy(const void* value, size_t size) {
        if (!handle_) return false;
        thread_local uint8_t buf[kValueBufferSize];
        // The client library reads the point's whole size, which may exceed `size`. A 4-byte value
        // written to a 10-byte point goes out as those 4 bytes and 6 zeros, not as leftovers of an
        // earlier write.
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, value, std::min(size, kValueBufferSize));
        return Locked([&] { return Client().WriteDataPoint(handle_, buf); });
    }

    template <typename Op>
    int EachChild(Op op) {
        // Stops at the first child that fails; the ones before it keep the change. No children
        // counts as success.
        for (CTLayer* child : Children(list_))
            if (IsLive(child) && !op(*child)) return 0;
        return 1;
    }

    uint32_t Register(const std::string t[5]) {
        // Held over the whole retry, so other client calls under this mutex may wait for about 3
        // seconds.
        TellmarAccess lock;
        tdx::SleepMs(0);
        auto once = [&] {
            return Client().RegisterDataPoint(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                              address_.c_str(), access_, sigMin_, sigMax_, varMin_, varMax_, dataType_,
                                              int32_t(count_));
        };
        uint32_t h = once();
        // exchange reads and clears the flag in one step, so a single call gets the retry even
        // with several threads. The flag is used up when that call succeeds at once, too.
        if (g_firstRegistration.exchange(false)) {
            const uint32_t start = tdx::TickCount();
            // Tries again every 100 ms for 3 seconds, about 30 times; a later registration reports
            // its failure at once.
            while (!h && tdx::TickCount() - start < 3000) {
                tdx::SleepMs(100);
                h = once();
            }
        }
        return h;
    }

    bool OwnLimit(const std::string& key, DATABUFFER4& v) const {
        const DATABUFFER4* fields[] = {&sigMin_, &sigMax_, &varMin_, &varMax_, &default_};
        for (int i = 0; i < 5; ++i)
            if (key == kLimitNames[i]) return v = *fields[i], true;
        return false;
    }
    bool OwnTyped(const std::string& key, CTDB4& v) const {
        DATABUFFER4 raw;
        if (!OwnLimit(key, raw)) return false;
        if (dataType_ == kString || dataType_ >= kNBytes) {
            // The limits of such points are floats.
            if (!v.IsDefined()) v.DefineObject(kFloat);
            float f;
            // Takes the bits as they are, without converting the number: 0x3F800000 becomes 1.0,
            // not 1065353216.0.
            std::memcpy(&f, &raw, 4);
            v = f;
        } else {
            if (!v.IsDefined()) v.DefineObject(static_cast<uint16_t>(dataType_));
            CTDB4 typed(raw);
            // The caller's type wins: if `v` came in defined, the bytes are read in its type,
            // otherwise in the point's.
            typed.DefineObject(v.GetDatatype());
            v = typed;
        }
        return true;
    }
    bool OwnVector(const std::string& key, CTDB4Vector& v) const {
        CTDB4 typed;
        if (!OwnTyped(key, typed)) return false;
        // The point holds text, but its limits are floats. With a target type other than text, the
        // limit is converted to that type first and then handed over as text.
        if (dataType_ == kString && targetType_ != 0) {
            if (targetType_ == kString) {
                v = "";
            } else {
                CTDB4 target;
                target.DefineObject(static_cast<uint16_t>(targetType_));
                target = float(typed);
                v = static_cast<const char*>(target);
            }
            return true;
        }
        if (!v.IsValid()) v.DefineObject(static_cast<uint16_t>(dataType_), count_);
        v = typed;
        return true;
    }

    int active_ = 0;
    std::string address_;
    std::string name_;
    uint32_t handle_ = 0;
    uint32_t timestamp_ = 0;
    int32_t readCount_ = 0;
    uint16_t access_ = 0xFFFF;
    uint8_t addressMode_ = 0;
    uint32_t address_num_ = 0;
    // The converter pointers come from the device library; the converter numbers come from
    // DefineDirect and are used only in direct registration.
    PFN_CONVERTREAD convertRead_ = nullptr;
    uint8_t readId_ = 0;
    PFN_CONVERTWRITE convertWrite_ = nullptr;
    uint8_t writeId_ = 0;
    DATABUFFER4 sigMin_, sigMax_, varMin_, varMax_, default_;
    char unit_[kUnitField] = {};
    uint32_t dataType_ = 0;
    uint32_t targetType_ = 0;
    uint32_t count_ = 0;
    // Not owned; list_ below is owned, even when the caller supplied it.
    CTLayer* outer_;
    CTLayerList* list_;
    int direct_ = 0;
};

} // namespace

CTLayer* NewDatapointImp(const char* name, CTLayer* outer, CTLayerList* list) {
    return new DatapointImp(name, outer, list);
}

// Passing true gives the next registration by address text its 3-second retry again.
void SetFirstRegistration(bool first) { g_firstRegistration = first; }

} // namespace tellmarp
