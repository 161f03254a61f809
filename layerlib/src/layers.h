// The library's own layer classes: handles, implementations, lists, the live set.
#pragma once

#include "tellmarp/tellmarp.h"

#include "types.h"

#include <mutex>
#include <string>
#include <vector>

namespace tellmarp {

// ---- live layers ----

// One lock for the set of live layers and the device library table.
std::mutex& LiveMutex();
// Ask this before using a stored layer pointer that may have outlived its layer. Null is never
// live.
bool IsLive(const CTLayer* layer);
// Called by CTLayer's ordinary constructor, with LeaveLive as its counterpart in the destructor,
// so derived classes need not call either.
void EnterLive(const CTLayer* layer);
void LeaveLive(const CTLayer* layer);

// The inert "no layer" object behind CTLayer::operator[].
CTLayer& NullLayer();

// Registers the clean-up that deletes the tree before the process's exit
// handlers tear down the client library (call after its first use).
void RegisterExitCleanup();
// The library's unload: a yield, the singleton (made when there is none)
// deleted, then a second's wait, each through `sleep`.
void UnloadLibrary(void (*sleep)(uint32_t ms));

// ---- definition interfaces of the handles ----

class GroupDefinition : public CTLayer {
public:
    using CTLayer::CTLayer;
    // The meaning of the texts depends on the class: driver, slot and parameter for a network,
    // device library, node and parameter for a device. The factory calls this right after
    // construction and deletes the handle if the answer is 0.
    virtual int SetDefinition(const char* a, const char* b, const char* c) = 0;
};

// Offers three ways to define a datapoint. Each factory call uses one of them on the new handle,
// and an answer of 0 makes the factory delete it.
class DatapointDefinition : public CTLayer {
public:
    using CTLayer::CTLayer;
    // Takes the address as a mode and a number, and names the converters, target type and default
    // value explicitly.
    virtual int DefineDirect(uint8_t addressMode, uint32_t address, uint16_t access, uint8_t readConverter,
                             uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                             DATABUFFER4 varMax, uint32_t targetType, uint32_t dataType, uint32_t count,
                             DATABUFFER4 defaultValue) = 0;
    // Takes the address as text, with access, limits, data type and count beside it, but no
    // converters, target type or default value.
    virtual int Define(const char* address, uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                       DATABUFFER4 varMax, uint32_t dataType, uint32_t count) = 0;
    // Takes the address text alone; no access, limits or type are passed.
    virtual int SetDatapoint(const char* address) = 0;
};

// Children of a layer, snapshotted so that deleting one does not disturb the walk.
std::vector<CTLayer*> Children(CTLayerList* list);

// "LABEL (this=<address>) : \r\n"
void DumpHeader(std::ostream& out, const char* label, const void* self);

// ---- concrete lists ----

CTLayerList* NewNameList();
// This list refuses each entry offered to it, so it stays empty for its whole life.
CTLayerList* NewEmptyList();
CTLayerFactory* NewFactory();

// ---- handles ----

// Passes nearly every call on to its implementation.
template <class Base>
class LayerHandle : public Base {
public:
    // The base receives neither name nor list. imp_ is still null at this point, and the calls
    // below use it unchecked, so an implementation has to be installed before the first of them is
    // made.
    LayerHandle(CTLayer* parent) : Base(nullptr, parent, nullptr), parent_(parent) {}
    // Deletes the implementation installed at this moment; one that was swapped out earlier is not
    // touched. ~CTLayer runs afterwards, so the handle still counts as live while its
    // implementation is being destroyed.
    ~LayerHandle() override { delete imp_; }

    int SetPollTime(uint32_t ms, int recursive) override { return imp_->SetPollTime(ms, recursive); }
    int Connect(int connect, int recursive, void* owner, unsigned long value) override {
        return imp_->Connect(connect, recursive, owner, value);
    }
    int IsConnected() override { return imp_->IsConnected(); }
    int Activate(int activate, int recursive) override { return imp_->Activate(activate, recursive); }
    int IsActive() override { return imp_->IsActive(); }
    int ReadValue(CTDB4Vector& v) override { return imp_->ReadValue(v); }
    int ReadValue(void* buffer, uint32_t size) override { return imp_->ReadValue(buffer, size); }
    int ReadValue(std::string& v) override { return imp_->ReadValue(v); }
    int ReadValue(DATABUFFER4* v) override { return imp_->ReadValue(v); }
    int WriteValue(const CTDB4Vector& v, int r) override { return imp_->WriteValue(v, r); }
    int WriteValue(const void* v, int r) override { return imp_->WriteValue(v, r); }
    int WriteValue(const std::string& v, int r) override { return imp_->WriteValue(v, r); }
    int WriteValue(const DATABUFFER4* v, int r) override { return imp_->WriteValue(v, r); }
    int GetLayerType() override { return imp_->GetLayerType(); }
    int IsParentType(int type) override { return imp_->IsParentType(type); }
    int IsChildType(int type) override { return imp_->IsChildType(type); }
    CTDB4Vector* CreateCTDB4Vector() override { return imp_->CreateCTDB4Vector(); }
    int Select(void* owner, unsigned long value) override { return imp_->Select(owner, value); }
    // Answered here because a C++ function cannot pass its `...` arguments on to another variadic
    // function.
    int Service(const char*, ...) override { return 0; }
    CTLayerIterator* CreateIterator(unsigned long value) override { return imp_->CreateIterator(value); }
    CTLayerList* GetLayerList() override { return imp_->GetLayerList(); }
    int AddChild(const char* name, CTLayer* child, unsigned long value) override {
        return imp_->AddChild(name, child, value);
    }
    int GetChild(const char* name, CTLayer*& child, unsigned long value) override {
        return imp_->GetChild(name, child, value);
    }
    int RemoveChild(const char* name) override { return imp_->RemoveChild(name); }
    int GetChildCount() override { return imp_->GetChildCount(); }
    std::string GetName() override { return imp_->GetName(); }
    // Answered from the handle's own field, not by the implementation, so swapping the
    // implementation does not change the parent.
    CTLayer* GetParent() override { return parent_; }
    // The parameter calls go to the implementation first and so bypass CTLayer's default, which
    // would ask the parent directly.
    int GetParameter(const char* n, CTDB4Vector& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, CTDB4& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, void*& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, S_DATE& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, S_TIME& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, PFN_CONVERTWRITE& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, PFN_CONVERTREAD& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, DATABUFFER4& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, unsigned long& v) const override { return imp_->GetParameter(n, v); }
    int GetParameter(const char* n, std::string& v) const override { return imp_->GetParameter(n, v); }
    int SetParameter(const char* n, const CTDB4Vector& v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, const CTDB4& v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, void* v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, const S_DATE& v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, const S_TIME& v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, PFN_CONVERTWRITE v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, PFN_CONVERTREAD v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, const DATABUFFER4& v) override { return imp_->SetParameter(n, v); }
    int SetParameter(const char* n, unsigned long v) override { return imp_->SetParameter(n, v); }
    // The text is copied before it is passed on, so it stays valid even if `v` points into storage
    // that setting the parameter changes. Null goes through as it is, because building a
    // std::string from null is undefined.
    int SetParameter(const char* n, const char* v) override {
        if (!v) return imp_->SetParameter(n, v);
        const std::string copy(v);
        return imp_->SetParameter(n, copy.c_str());
    }
    // Null is refused, so a swap can never leave the handle without an implementation. The old one
    // is handed to the caller and not deleted here; the new one belongs to the handle from now on.
    // `old` must be set first, or the previous pointer would be lost.
    int SetImplementation(CTLayer*& old, CTLayer* implementation) override {
        if (!implementation) return 0;
        old = imp_;
        imp_ = implementation;
        return 1;
    }
    using CTLayer::SetImplementation;
    // Prints the common parameters first. They are read through this handle's GetParameter and so
    // come from the implementation. The header and the implementation's own dump follow.
    void Dump(std::ostream& out) const override {
        CTLayer::Dump(out);
        DumpHeader(out, Label(), this);
        imp_->Dump(out);
    }

protected:
    // Supplies the class name for the header line in Dump.
    virtual const char* Label() const = 0;
    // Not owned: the handle never deletes its parent.
    CTLayer* parent_;
    // Owned. It starts as null so that the destructor is harmless if no implementation was ever
    // installed.
    CTLayer* imp_ = nullptr;
};

// The root of a tree. It derives from plain CTLayer because it has no definition step: the factory
// only constructs it.
class CTLayerOnline : public LayerHandle<CTLayer> {
public:
    CTLayerOnline(const char* name, CTLayer* parent, CTLayerList* list);
    ~CTLayerOnline() override;

protected:
    const char* Label() const override { return "CTLayerOnline"; }
};

// Constructed first and then defined by driver, slot and parameter; the factory hands it out only
// if both steps succeed.
class CTLayerNetwork : public LayerHandle<GroupDefinition> {
public:
    CTLayerNetwork(const char* name, CTLayer* parent, CTLayerList* list);
    int SetDefinition(const char* driver, const char* slot, const char* parameter) override;

protected:
    const char* Label() const override { return "CTLayerNetwork"; }
};

// Uses the same interface as a network, but the three texts are the device library, the node and
// the parameter.
class CTLayerDevice : public LayerHandle<GroupDefinition> {
public:
    CTLayerDevice(const char* name, CTLayer* parent, CTLayerList* list);
    int SetDefinition(const char* deviceLib, const char* node, const char* parameter) override;

protected:
    const char* Label() const override { return "CTLayerDevice"; }
};

// Leaves open how it is defined: the constructor takes only name, parent and list, and one of the
// three calls below supplies the rest.
class CTLayerDatapoint : public LayerHandle<DatapointDefinition> {
public:
    CTLayerDatapoint(const char* name, CTLayer* parent, CTLayerList* list);
    int DefineDirect(uint8_t addressMode, uint32_t address, uint16_t access, uint8_t readConverter,
                     uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
                     DATABUFFER4 varMax, uint32_t targetType, uint32_t dataType, uint32_t count,
                     DATABUFFER4 defaultValue) override;
    int Define(const char* address, uint16_t access, DATABUFFER4 sigMin, DATABUFFER4 sigMax, DATABUFFER4 varMin,
               DATABUFFER4 varMax, uint32_t dataType, uint32_t count) override;
    int SetDatapoint(const char* address) override;

protected:
    const char* Label() const override { return "CTLayerDatapoint"; }
};

// Implementations, made by the handles.
CTLayer* NewOnlineImp(const char* name, CTLayer* outer, CTLayerList* list);
CTLayer* NewNetworkImp(const char* name, CTLayer* outer, CTLayerList* list);
CTLayer* NewDeviceImp(const char* name, CTLayer* outer, CTLayerList* list);
CTLayer* NewDatapointImp(const char* name, CTLayer* outer, CTLayerList* list);

// Set at load: the process's first registration is retried.
void SetFirstRegistration(bool first);

// ---- text helpers ----

std::string TrimUpper(const char* name);
// Copies `text` into a NUL-ended buffer of `size` bytes; false when it does not fit.
bool CopyText(const std::string& text, char* buffer, size_t size);

} // namespace tellmarp
