// Handles and the group layers: online, network and device.
#include "client_api.h"
#include "layers.h"

#include <platform/clock.h>
#include <platform/named_objects.h>

#include <cstring>

namespace tellmarp {

// Base of every implementation: outer handle, children list, name.
class ImpBase : public CTLayer {
public:
    // A list passed in wins over the fallback, which is then deleted, so callers can create a
    // fallback each time without leaking it. The implementation takes over whichever list it
    // keeps: the group destructors delete it.
    ImpBase(const char* name, CTLayer* outer, CTLayerList* list, CTLayerList* fallback)
        : CTLayer(name, outer, list), outer_(outer), list_(list ? list : fallback), name_(name ? name : "") {
        if (list && fallback) delete fallback;
    }

    CTLayerIterator* CreateIterator(unsigned long value) override { return list_->CreateIterator(value); }
    CTLayerList* GetLayerList() override { return list_; }
    int AddChild(const char* name, CTLayer* child, unsigned long value) override {
        return CTLayerList::IsNameValid(name) ? list_->SetAt(name, child, value) : 0;
    }
    int GetChild(const char* name, CTLayer*& child, unsigned long value) override {
        return CTLayerList::IsNameValid(name) ? list_->Lookup(name, child, value) : 0;
    }
    // Destroys the child as well as its entry, so pointers to it are invalid after a return of 1.
    // If the entry refers to a layer that no longer lives, just the key is dropped and the result
    // is 0.
    int RemoveChild(const char* name) override {
        CTLayer* child = nullptr;
        if (!CTLayerList::IsNameValid(name) || !list_->Lookup(name, child, 0) || !child) return 0;
        if (!IsLive(child)) {
            list_->RemoveKey(name);
            return 0;
        }
        delete child; // takes its name out of this list
        return 1;
    }
    int GetChildCount() override { return list_->GetCount(); }
    std::string GetName() override { return name_; }
    // The implementation stores no parent of its own; it asks the outer handle, and only while
    // that handle is alive.
    CTLayer* GetParent() override { return IsLive(outer_) ? outer_->GetParent() : nullptr; }
    int Service(const char*, ...) override { return 0; }

protected:
    // Every child once, each checked for life first.
    void DeleteChildren() {
        for (CTLayer* child : Children(list_))
            if (IsLive(child)) delete child;
    }
    // Takes this layer's entry out of the parent's list when it is still ours.
    void LeaveParent() {
        CTLayer* parent = GetParent();
        if (!IsLive(parent)) return;
        CTLayerList* list = parent->GetLayerList();
        CTLayer* entry = nullptr;
        // The entry is compared with outer_ because another layer may by now be registered under
        // the same name, and its entry must stay.
        if (list && list->Lookup(name_.c_str(), entry, 0) && entry == outer_) list->RemoveKey(name_.c_str());
    }
    // Runs `op` on every child; 0 at the first failure.
    template <typename Op>
    int EachChild(Op op) {
        // Stops at the first failure without undoing anything: children handled before it keep the
        // change. With no living children the result is 1.
        for (CTLayer* child : Children(list_))
            if (IsLive(child) && !op(*child)) return 0;
        return 1;
    }
    void DumpImp(std::ostream& out, const char* label) const {
        out << label << " '" << name_ << "' (this=" << reinterpret_cast<uintptr_t>(this) << ") : \r\n";
        list_->Dump(out);
    }

    CTLayer* outer_;
    CTLayerList* list_;
    std::string name_;
};

namespace {

// Flags, recursion and parameters that online, network and device share.
class GroupImp : public ImpBase {
public:
    GroupImp(const char* name, CTLayer* outer, CTLayerList* list) : ImpBase(name, outer, list, NewNameList()) {}

    // A group has no value of its own, so the ReadValue overloads all return 0; writes, in
    // contrast, are passed down to the children.
    int ReadValue(CTDB4Vector&) override { return 0; }
    int ReadValue(void*, uint32_t) override { return 0; }
    int ReadValue(std::string&) override { return 0; }
    int ReadValue(DATABUFFER4*) override { return 0; }
    int WriteValue(const CTDB4Vector& v, int r) override {
        return Write(r, [&](CTLayer& c) { return c.WriteValue(v, r); });
    }
    int WriteValue(const void* v, int r) override {
        return v ? Write(r, [&](CTLayer& c) { return c.WriteValue(v, r); }) : 0;
    }
    int WriteValue(const std::string& v, int r) override {
        return Write(r, [&](CTLayer& c) { return c.WriteValue(v, r); });
    }
    int WriteValue(const DATABUFFER4* v, int r) override {
        return Write(r, [&](CTLayer& c) { return c.WriteValue(v, r); });
    }
    int SetPollTime(uint32_t ms, int recursive) override {
        // A group keeps no poll time itself, so the call has an effect only when it is connected
        // and asked to pass the time on.
        if (!IsConnected() || !recursive) return 0;
        return EachChild([&](CTLayer& c) { return c.SetPollTime(ms, recursive); });
    }
    // Switching on requires a connection, switching off does not, so teardown can always
    // deactivate. The flag is set before the children are called; if one of them fails the result
    // is 0, but this layer keeps its new state.
    int Activate(int activate, int recursive) override {
        if (activate && !IsConnected()) return 0;
        active_ = activate ? 1 : 0;
        return recursive ? EachChild([&](CTLayer& c) { return c.Activate(activate, recursive); }) : 1;
    }
    int IsActive() override { return active_; }
    int IsConnected() override { return connected_; }

    int GetParameter(const char* n, CTDB4Vector& v) const override { return CTLayer::GetParameter(n, v); }
    int GetParameter(const char* n, CTDB4& v) const override { return CTLayer::GetParameter(n, v); }
    int GetParameter(const char*, void*&) const override { return 0; }
    int GetParameter(const char*, S_DATE&) const override { return 0; }
    int GetParameter(const char*, S_TIME&) const override { return 0; }
    int GetParameter(const char*, PFN_CONVERTWRITE&) const override { return 0; }
    int GetParameter(const char*, PFN_CONVERTREAD&) const override { return 0; }
    int GetParameter(const char*, DATABUFFER4&) const override { return 0; }
    // The layer's own names are tried first, trimmed and in upper case, so " driver " and "DRIVER"
    // match alike. Unknown names go on to CTLayer::GetParameter in their original spelling.
    int GetParameter(const char* n, unsigned long& v) const override {
        return OwnNumber(TrimUpper(n), v) ? 1 : CTLayer::GetParameter(n, v);
    }
    int GetParameter(const char* n, std::string& v) const override {
        return OwnText(TrimUpper(n), v) ? 1 : CTLayer::GetParameter(n, v);
    }

protected:
    virtual bool OwnNumber(const std::string&, unsigned long&) const { return false; }
    virtual bool OwnText(const std::string&, std::string&) const { return false; }

    template <typename Op>
    int Write(int recursive, Op op) {
        // Both states are asked through the virtual methods, so an online layer also fails here
        // once its server has stopped. Without recursive the result is 1 although nothing is
        // written, since a group has no value.
        if (!IsActive() || !IsConnected()) return 0;
        return recursive ? EachChild(op) : 1;
    }
    // The shared part of destruction; called by the concrete destructors.
    void Teardown(bool leaveParent) {
        DeleteChildren();
        if (active_) Activate(0, 0);
        if (connected_) Connect(0, 0, nullptr, 0);
        delete list_;
        list_ = nullptr;
        if (leaveParent) LeaveParent();
    }

    int connected_ = 0;
    int active_ = 0;
};

// ---- online ----

class OnlineImp : public GroupImp {
public:
    OnlineImp(const char* name, CTLayer* outer, CTLayerList* list) : GroupImp(name, outer, list) {
        if (!CTLayerList::IsNameValid(name)) name_ = "TELLMAR";
        // Below a parent the layer only registers itself. As a root it connects and activates at
        // once, so the constructor can block for several seconds. If Connect fails, Activate
        // refuses too, and the layer exists unconnected.
        if (CTLayer* parent = outer_->GetParent()) {
            parent->AddChild(name_.c_str(), outer_, 0);
        } else {
            Connect(1, 0, nullptr, 0);
            Activate(1, 0);
        }
    }
    ~OnlineImp() override {
        // The same order as in Teardown: children, activity, connection, list. The parent is left
        // last, and only if the handle is alive and has one.
        DeleteChildren();
        if (active_) Activate(0, 0);
        if (connected_) Connect(0, 0, nullptr, 0);
        delete list_;
        list_ = nullptr;
        if (outer_ && IsLive(outer_) && outer_->GetParent()) LeaveParent();
    }

    int Connect(int connect, int recursive, void* owner, unsigned long value) override {
        if (!connect) {
            Activate(0, recursive);
            // Children disconnect before the client is shut down, because a network layer still
            // needs the client to clear its slot. If a child fails, the client stays initialised.
            if (recursive && !EachChild([&](CTLayer& c) { return c.Connect(0, recursive, owner, value); })) return 0;
            if (IsConnected()) {
                Client().DeInit();
                connected_ = 0;
            }
            return 1;
        }
        if (!IsConnected()) {
            if (!Client().Init()) {
                connected_ = 0;
                return 0;
            }
            RegisterExitCleanup();
            connected_ = 1;
            // Waits up to 7000 ms for the server, looking every 10 ms. The elapsed time is an
            // unsigned difference, which with 32-bit ticks survives a wrap of the counter: start
            // 4294967290 and now 4 gives 10.
            const uint32_t start = tdx::TickCount();
            while (!ServerRuns()) {
                tdx::SleepMs(10);
                if (tdx::TickCount() - start >= 7000) break;
            }
            // Asked again after the loop, since the server may have come up just as the time ran
            // out. If it has not, Init is undone so that a later Connect starts from the
            // beginning.
            if (!ServerRuns()) {
                Client().DeInit();
                connected_ = 0;
                return 0;
            }
            // The lock shows that the server is running, and the first calls of the children wait
            // a further 2500 ms. A fresh connect therefore never takes less than that.
            tdx::SleepMs(2500);
        }
        // Also reached when the layer was connected already, so a recursive call can still bring
        // in children added later.
        if (recursive) return EachChild([&](CTLayer& c) { return c.Connect(1, recursive, owner, value); });
        return 1;
    }
    // The flag alone is not enough: once the server releases its lock this turns 0 without any
    // call to Connect, and with it writes and activation are refused.
    int IsConnected() override { return connected_ && ServerRuns(); }
    int GetLayerType() override { return LAYERTYPE_ONLINE; }
    int IsParentType(int) override { return 0; }
    int IsChildType(int type) override { return type == LAYERTYPE_NETWORK; }
    int Select(void*, unsigned long) override { return 0; }
    void Dump(std::ostream& out) const override { DumpImp(out, "CTLayerOnlineImp"); }

private:
    // The server holds its single-instance lock while it runs.
    static bool ServerRuns() { return tdx::NamedMutex::IsHeld("Tellmar"); }
};

// ---- network and device: three texts, stored within their fields ----

class DefinedGroupImp : public GroupImp {
public:
    DefinedGroupImp(const char* name, CTLayer* outer, CTLayerList* list) : GroupImp(name, outer, list) {
        if (CTLayer* parent = outer_->GetParent()) parent->AddChild(name_.c_str(), outer_, 0);
    }

    // A null first text counts as empty, whereas a null second or third text means that the stored
    // one is kept. A call that would change nothing returns 1 at once.
    int SetDefinition(const char* a, const char* b, const char* c) {
        const int wasActive = active_;
        const std::string first = a ? a : "";
        if (first == texts_[0] && (!b || texts_[1] == b) && (!c || texts_[2] == c)) return 1;
        // Texts longer than their fields are refused, not cut.
        if (first.size() >= kNameField || (b && std::strlen(b) >= kNameField) || (c && std::strlen(c) >= kParaField))
            return 0;
        texts_[0] = first;
        if (b) texts_[1] = b;
        if (c) texts_[2] = c;
        if (connected_ && !Connect(1, 0, nullptr, 0)) return 0;
        if (wasActive && !Activate(1, 0)) return 0;
        return 1;
    }

protected:
    // Buffers of the dialogs: each text copied in, taken back NUL-ended at its last byte.
    struct Field {
        explicit Field(const std::string& text, size_t size) : buf(size, '\0') {
            // At most size - 1 characters are copied into a zeroed buffer, so the dialog receives
            // a terminated text. With a size of 8 that is 7 characters, and Text() reads back no
            // more than that even if the dialog filled the last byte.
            std::memcpy(buf.data(), text.data(), std::min(text.size(), size - 1));
        }
        std::string Text() const { return std::string(buf.data(), strnlen(buf.data(), buf.size() - 1)); }
        std::vector<char> buf;
    };

    // Network: driver, slot, parameter text. Device: device library, node, parameter text. The
    // first two stay shorter than kNameField and the third shorter than kParaField, whether they
    // come from SetDefinition or from a dialog.
    std::string texts_[3];
};

class NetworkImp : public DefinedGroupImp {
public:
    using DefinedGroupImp::DefinedGroupImp;
    ~NetworkImp() override { Teardown(true); }

    int Connect(int connect, int recursive, void* owner, unsigned long value) override {
        const std::string& driver = texts_[0];
        const std::string& slot = texts_[1];
        // Without a driver nothing can be done, not even a disconnect. If the layer is already in
        // the wanted state the call ends with 1 and is not passed on to the children, even with
        // recursive set.
        if (driver.empty()) return 0;
        if ((connect != 0) == (connected_ != 0)) return 1;
        if (!connect) {
            Activate(0, recursive);
            if (recursive && !EachChild([&](CTLayer& c) { return c.Connect(0, recursive, owner, value); })) return 0;
            // If clearing the slot fails, connected_ stays 1 and the disconnect can be tried
            // again. By then this layer is already inactive and, with recursive, the children are
            // disconnected.
            if (!Client().ClearSlotInformation(driver.c_str(), slot.c_str())) return 0;
            connected_ = 0;
            return 1;
        }
        if (!Client().SetDriverParameter(driver.c_str(), slot.c_str(), texts_[2].c_str())) return 0;
        tdx::SleepMs(0);
        const uint32_t start = tdx::TickCount();
        // Polls the slot every 100 ms until it reports a mode, and gives up after more than 5000
        // ms with connected_ still 0. Only the query runs under the lock, so other threads get
        // their turn during the sleep.
        while (!Locked([&] { return Client().GetSlotMode(driver.c_str(), slot.c_str()); })) {
            if (tdx::TickCount() - start > 5000) return 0;
            tdx::SleepMs(100);
        }
        connected_ = 1;
        // The layer counts as connected before its children are tried, so a result of 0 can mean
        // that just a child failed.
        if (recursive) return EachChild([&](CTLayer& c) { return c.Connect(1, recursive, owner, value); });
        return 1;
    }
    int GetLayerType() override { return LAYERTYPE_NETWORK; }
    int IsParentType(int type) override { return type == LAYERTYPE_ONLINE; }
    int IsChildType(int type) override { return type == LAYERTYPE_DEVICE; }
    // The dialog works on copies, so a result of 0 leaves the definition untouched. On success the
    // new texts are only stored; the connection is not renewed here.
    int Select(void* owner, unsigned long value) override {
        Field driver(texts_[0], kNameField), slot(texts_[1], kNameField), para(texts_[2], kParaField);
        if (!Client().SelectDriverParameter(owner, static_cast<uint32_t>(value), driver.buf.data(), slot.buf.data(),
                                            kNameField, para.buf.data(), kParaField))
            return 0;
        texts_[0] = driver.Text();
        texts_[1] = slot.Text();
        texts_[2] = para.Text();
        return 1;
    }
    void Dump(std::ostream& out) const override { DumpImp(out, "CTLayerNetworkImp"); }

protected:
    bool OwnText(const std::string& n, std::string& v) const override {
        if (n == "DRIVER") return v = texts_[0], true;
        if (n == "SLOT") return v = texts_[1], true;
        if (n == "NETWORK_PARASTRING") return v = texts_[2], true;
        return false;
    }
    bool OwnNumber(const std::string& n, unsigned long& v) const override {
        // These are buffer sizes with room for the NUL, so the longest text accepted is one
        // character shorter.
        if (n == "SIZE_DRIVER" || n == "SIZE_SLOT") return v = kNameField, true;
        if (n == "SIZE_NETWORK_PARASTRING") return v = kParaField, true;
        return false;
    }
};

class DeviceImp : public DefinedGroupImp {
public:
    using DefinedGroupImp::DefinedGroupImp;
    ~DeviceImp() override { Teardown(true); }

    // Sends nothing to the client: for a device, connecting just sets the flag and passes the call
    // on. A device text must have been defined before either direction works.
    int Connect(int connect, int recursive, void* owner, unsigned long value) override {
        if (texts_[0].empty()) return 0;
        if ((connect != 0) == (connected_ != 0)) return 1;
        if (!connect) {
            Activate(0, recursive);
            if (recursive && !EachChild([&](CTLayer& c) { return c.Connect(0, recursive, owner, value); })) return 0;
            connected_ = 0;
            return 1;
        }
        connected_ = 1;
        if (recursive) return EachChild([&](CTLayer& c) { return c.Connect(1, recursive, owner, value); });
        return 1;
    }
    int GetLayerType() override { return LAYERTYPE_DEVICE; }
    int IsParentType(int type) override { return type == LAYERTYPE_NETWORK; }
    int IsChildType(int type) override { return type == LAYERTYPE_DATAPOINT; }
    int Select(void* owner, unsigned long value) override {
        std::string driver, slot;
        // Driver and slot are not among this layer's own names, so both lookups fall through to
        // CTLayer::GetParameter. If either is missing or too long for a name field, the dialog is
        // not opened.
        if (!GetParameter("DRIVER", driver) || !GetParameter("SLOT", slot)) return 0;
        if (driver.size() >= kNameField || slot.size() >= kNameField) return 0;
        Field node(texts_[1], kNameField), para(texts_[2], kParaField);
        // The device text goes in as a fixed input; only node and parameter text can be changed by
        // the dialog, and they are stored only on success.
        if (!Client().SelectDeviceParameter(owner, static_cast<uint32_t>(value), driver.c_str(), slot.c_str(),
                                            texts_[0].c_str(), node.buf.data(), kNameField, para.buf.data(),
                                            kParaField))
            return 0;
        texts_[1] = node.Text();
        texts_[2] = para.Text();
        return 1;
    }
    void Dump(std::ostream& out) const override { DumpImp(out, "CTLayerDeviceImp"); }

protected:
    bool OwnText(const std::string& n, std::string& v) const override {
        if (n == "DEVICE") return v = texts_[0], true;
        if (n == "NODE") return v = texts_[1], true;
        if (n == "DEVICE_PARASTRING") return v = texts_[2], true;
        return false;
    }
    bool OwnNumber(const std::string& n, unsigned long& v) const override {
        if (n == "SIZE_DEVICE" || n == "SIZE_NODE") return v = kNameField, true;
        if (n == "SIZE_DEVICE_PARASTRING") return v = kParaField, true;
        // Worked out anew at each request from driver, slot and the node text. If driver or slot
        // cannot be found, the name is treated as unknown and the lookup continues in CTLayer.
        if (n == "DEVICE_STATE") {
            std::string driver, slot;
            if (!GetParameter("DRIVER", driver) || !GetParameter("SLOT", slot)) return false;
            v = CTLayer::GetDeviceState(driver.c_str(), slot.c_str(), texts_[1].c_str());
            return true;
        }
        return false;
    }
};

} // namespace

CTLayer* NewOnlineImp(const char* name, CTLayer* outer, CTLayerList* list) { return new OnlineImp(name, outer, list); }
CTLayer* NewNetworkImp(const char* name, CTLayer* outer, CTLayerList* list) {
    return new NetworkImp(name, outer, list);
}
CTLayer* NewDeviceImp(const char* name, CTLayer* outer, CTLayerList* list) { return new DeviceImp(name, outer, list); }

// ---- handles ----

CTLayerOnline::CTLayerOnline(const char* name, CTLayer* parent, CTLayerList* list) : LayerHandle(parent) {
    // OnlineImp's constructor already works with this handle, registering it with a parent or
    // connecting as a root, while imp_ is not yet assigned. SetRoot follows only when that is
    // finished.
    imp_ = NewOnlineImp(name, this, list);
    CTLayerSingleton::GetInstance()->SetRoot(this);
}

CTLayerOnline::~CTLayerOnline() {
    CTLayerSingleton* s = CTLayerSingleton::GetInstance();
    // Released only if this handle is still the registered root, so destroying an older online
    // layer does not remove a newer one.
    if (s->GetRoot() == this) s->ReleaseRoot(this);
}

namespace {

// The kind's definition operation, when the implementation is of that kind.
template <class Interface>
Interface* OfKind(CTLayer* imp, int kind) {
    // The layer type is compared before the cast, so an implementation that has the interface but
    // is of another kind is refused. Callers turn the null into a result of 0.
    return imp && imp->GetLayerType() == kind ? dynamic_cast<Interface*>(imp) : nullptr;
}

int DefineGroup(CTLayer* imp, CTLayer* handle, int kind, const char* a, const char* b, const char* c) {
    if (imp && imp->GetLayerType() == kind) {
        // Our own implementations are not handles: they carry the definition themselves.
        if (auto* group = dynamic_cast<DefinedGroupImp*>(imp)) return group->SetDefinition(a, b, c);
        // A foreign implementation may offer the definition through the interface instead. The
        // handle itself is excluded, because its SetDefinition leads back here and would recurse
        // without end.
        if (auto* other = dynamic_cast<GroupDefinition*>(imp); other && other != handle)
            return other->SetDefinition(a, b, c);
    }
    return 0;
}

} // namespace

CTLayerNetwork::CTLayerNetwork(const char* name, CTLayer* parent, CTLayerList* list) : LayerHandle(parent) {
    // The new implementation adds this handle to the parent's list from its constructor, before
    // imp_ is assigned. Code run by that AddChild must not count on the handle's implementation
    // yet.
    imp_ = NewNetworkImp(name, this, list);
}
int CTLayerNetwork::SetDefinition(const char* driver, const char* slot, const char* parameter) {
    return DefineGroup(imp_, this, LAYERTYPE_NETWORK, driver, slot, parameter);
}

CTLayerDevice::CTLayerDevice(const char* name, CTLayer* parent, CTLayerList* list) : LayerHandle(parent) {
    imp_ = NewDeviceImp(name, this, list);
}
int CTLayerDevice::SetDefinition(const char* deviceLib, const char* node, const char* parameter) {
    return DefineGroup(imp_, this, LAYERTYPE_DEVICE, deviceLib, node, parameter);
}

CTLayerDatapoint::CTLayerDatapoint(const char* name, CTLayer* parent, CTLayerList* list) : LayerHandle(parent) {
    imp_ = NewDatapointImp(name, this, list);
}
int CTLayerDatapoint::DefineDirect(uint8_t addressMode, uint32_t address, uint16_t access, uint8_t readConverter,
                                   uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                                   DATABUFFER4 varMax, uint32_t targetType, uint32_t dataType, uint32_t count,
                                   DATABUFFER4 defaultValue) {
    // The three definition calls share this pattern: they return 0 when the implementation is
    // missing, is not a datapoint or lacks the interface, and otherwise pass on its own result.
    auto* d = OfKind<DatapointDefinition>(imp_, LAYERTYPE_DATAPOINT);
    return d ? d->DefineDirect(addressMode, address, access, readConverter, writeConverter, sigMin, sigMax, varMin,
                               varMax, targetType, dataType, count, defaultValue)
             : 0;
}
int CTLayerDatapoint::Define(const char* address, uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                             DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType, uint32_t count) {
    auto* d = OfKind<DatapointDefinition>(imp_, LAYERTYPE_DATAPOINT);
    return d ? d->Define(address, access, sigMin, sigMax, varMin, varMax, dataType, count) : 0;
}
int CTLayerDatapoint::SetDatapoint(const char* address) {
    auto* d = OfKind<DatapointDefinition>(imp_, LAYERTYPE_DATAPOINT);
    return d ? d->SetDatapoint(address) : 0;
}

} // namespace tellmarp
