// Layer lists, their iterators and the factory.
#include "layers.h"

#include <cctype>
#include <iterator>
#include <map>
#include <memory>

namespace tellmarp {

namespace {

// Positions are 1-based indexes into the sorted names, so that no position
// points into the map's nodes.
POSITION ToPosition(size_t index) { return reinterpret_cast<POSITION>(index + 1); }
// Undoes ToPosition: the third name has index 2 and position 3, which gives 2 again. The offset of
// 1 keeps the first entry apart from null, which means "no position". Callers must therefore rule
// out null before calling this.
size_t FromPosition(POSITION pos) { return reinterpret_cast<size_t>(pos) - 1; }

// Keeps one step ahead: current_ is the entry being shown, while pos_ already stands for the one
// after it. Until First() is called both are null and IsDone() answers true, so a walk has to
// start with First().
class NameMapIterator : public CTLayerIterator {
public:
    explicit NameMapIterator(CTLayerList* list) : list_(list) {}
    void First() override {
        pos_ = list_->GetStartPosition(0);
        name_.clear();
        current_ = nullptr;
        index_ = 0;
        if (pos_ && list_->GetNextAssoc(pos_, name_, current_, 0)) index_ = 1;
    }
    // With two names, First() shows the first and leaves pos_ at the second. One Next() shows the
    // second and sets pos_ to null, and another clears current_, which ends the walk.
    void Next() override {
        if (IsDone()) return;
        // Cleared before the lookup, so that a failed step does not leave the previous layer
        // showing.
        current_ = nullptr;
        if (pos_) list_->GetNextAssoc(pos_, name_, current_, 0);
        ++index_;
    }
    // Both have to be checked: on the last entry pos_ is already null, but current_ still has to
    // be visited.
    int IsDone() override { return !pos_ && !current_; }
    CTLayer* GetCurrent() override { return current_; }
    int GetCount() override { return list_->GetCount(); }
    double GetProgress() override {
        const int count = GetCount();
        return count == 0 ? 100.0 : double(index_) / count;
    }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return GetCount() <= 0; }

private:
    // Not owned. The list has to outlive the iterator, which goes back to it for each step and
    // count.
    CTLayerList* list_;
    POSITION pos_ = nullptr;
    std::string name_;
    CTLayer* current_ = nullptr;
    int index_ = 0;
};

// Done from the start, so a loop over it never runs its body.
class EmptyIterator : public CTLayerIterator {
public:
    void First() override {}
    void Next() override {}
    int IsDone() override { return 1; }
    CTLayer* GetCurrent() override { return nullptr; }
    int GetCount() override { return 0; }
    double GetProgress() override { return 100.0; }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return 1; }
};

// A handle that owns its implementation and passes every call on.
class IteratorHandle : public CTLayerIterator {
public:
    // Takes ownership of `imp` and deletes it together with the handle.
    explicit IteratorHandle(CTLayerIterator* imp) : imp_(imp) {}
    void First() override { imp_->First(); }
    void Next() override { imp_->Next(); }
    int IsDone() override { return imp_->IsDone(); }
    CTLayer* GetCurrent() override { return imp_->GetCurrent(); }
    int GetCount() override { return imp_->GetCount(); }
    double GetProgress() override { return imp_->GetProgress(); }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return imp_->IsEmpty(); }

private:
    std::unique_ptr<CTLayerIterator> imp_;
};

// Maps names to layers it does not own. Removing entries, clearing the map or destroying it
// deletes no layer.
class NameMap : public CTLayerList {
public:
    // No iterator is made at this level: ListHandle creates it, so that it walks the handle.
    CTLayerIterator* CreateIterator(unsigned long) override { return nullptr; }
    int GetCount() override { return static_cast<int>(map_.size()); }
    // Removes the entry stored under the layer's own name. GetName() is called on the layer, so it
    // has to be alive still. The temporary string lasts until the inner call returns, which keeps
    // its c_str() valid.
    int RemoveKey(CTLayer* layer) override { return layer ? RemoveKey(layer->GetName().c_str()) : 0; }
    // Answers 1 only when an entry was really removed; an unknown, null or empty name gives 0.
    int RemoveKey(const char* name) override { return IsNameValid(name) && map_.erase(TrimUpperKey(name)) ? 1 : 0; }
    void RemoveAll() override { map_.clear(); }
    int SetAt(const char* name, CTLayer& layer, unsigned long v) override { return SetAt(name, &layer, v); }
    // A name already present gets the new layer. The earlier one just drops out of the list and is
    // not deleted. "Pump" and "PUMP" are the same entry.
    int SetAt(const char* name, CTLayer* layer, unsigned long) override {
        if (!layer || !IsNameValid(name)) return 0;
        map_[TrimUpperKey(name)] = layer;
        return 1;
    }
    // On a miss `layer` keeps its old value, so callers must go by the result or set it to null
    // beforehand.
    int Lookup(const char* name, CTLayer*& layer, unsigned long) override {
        if (!IsNameValid(name)) return 0;
        auto it = map_.find(TrimUpperKey(name));
        if (it == map_.end()) return 0;
        layer = it->second;
        return 1;
    }
    POSITION GetStartPosition(unsigned long) override { return map_.empty() ? nullptr : ToPosition(0); }
    // Returns the entry at `pos` and moves `pos` on, to null after the last one. With three names
    // the positions run 1, 2, 3, null. Positions are indexes, so a change to the list during a
    // walk shifts them: if the first of A, B, C is removed while `pos` is 2, the next entry is C,
    // not B.
    int GetNextAssoc(POSITION& pos, std::string& name, CTLayer*& layer, unsigned long) override {
        if (!pos) return 0;
        const size_t index = FromPosition(pos);
        // A position can lie past the end when entries were removed since it was given out.
        // Setting it to null ends loops that test only `pos`.
        if (index >= map_.size()) {
            pos = nullptr;
            return 0;
        }
        // Map iterators cannot jump, so this steps from the start each time and costs more the
        // further back the entry is.
        auto it = std::next(map_.begin(), static_cast<std::ptrdiff_t>(index));
        name = it->first;
        layer = it->second;
        pos = index + 1 < map_.size() ? ToPosition(index + 1) : nullptr;
        return 1;
    }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return GetCount() <= 0; }
    void Dump(std::ostream& out) const override {
        out << "Dump LayerList (this=" << reinterpret_cast<uintptr_t>(this) << ")\r\n";
        out << "Count = " << map_.size() << "\r\n";
        for (const auto& [name, layer] : map_) {
            // The list may still hold a layer that has been deleted, so GetName() is called only
            // on a live one. Otherwise the name is left empty and the address is still printed.
            const std::string layerName = IsLive(layer) ? layer->GetName() : std::string();
            out << "CLayer '" << layerName << "' (this=" << reinterpret_cast<uintptr_t>(layer) << ")\r\n";
        }
    }

private:
    // Names are stored upper case as given (blanks kept).
    static std::string TrimUpperKey(const char* name) {
        // `name` must not be null; the callers check it with IsNameValid first. As blanks count, "
        // pump" and "pump" are two different keys.
        std::string s(name);
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    // The sorted order of std::map gives the index positions their meaning: they follow the
    // upper-case names, not the order of insertion.
    std::map<std::string, CTLayer*> map_;
};

// Refuses entries and finds none, leaving output arguments untouched.
class EmptyList : public CTLayerList {
public:
    CTLayerIterator* CreateIterator(unsigned long) override { return nullptr; }
    int GetCount() override { return 0; }
    int RemoveKey(CTLayer*) override { return 0; }
    int RemoveKey(const char*) override { return 0; }
    void RemoveAll() override {}
    int SetAt(const char*, CTLayer&, unsigned long) override { return 0; }
    int SetAt(const char*, CTLayer*, unsigned long) override { return 0; }
    int Lookup(const char*, CTLayer*&, unsigned long) override { return 0; }
    POSITION GetStartPosition(unsigned long) override { return nullptr; }
    int GetNextAssoc(POSITION&, std::string&, CTLayer*&, unsigned long) override { return 0; }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return 1; }
    void Dump(std::ostream& out) const override {
        out << "Dump LayerList (this=" << reinterpret_cast<uintptr_t>(this) << ")\r\nCount = 0\r\n";
    }
};

// The list handle: owns its implementation; iterators walk the handle.
class ListHandle : public CTLayerList {
public:
    // Takes ownership of `imp`. `empty` has to match the kind of list passed in, since it alone
    // decides which iterator CreateIterator makes.
    ListHandle(CTLayerList* imp, bool empty) : imp_(imp), empty_(empty) {}
    // Each call makes a new iterator and keeps no record of it, so deleting it is up to the
    // caller. The iterator of a name list points back to this handle and must not be used after
    // the handle is gone.
    CTLayerIterator* CreateIterator(unsigned long) override {
        // The cast gives both branches of the ?: a common type; pointers to two sibling classes do
        // not convert to each other.
        return new IteratorHandle(empty_ ? static_cast<CTLayerIterator*>(new EmptyIterator())
                                         : new NameMapIterator(this));
    }
    int GetCount() override { return imp_->GetCount(); }
    int RemoveKey(CTLayer* layer) override { return imp_->RemoveKey(layer); }
    int RemoveKey(const char* name) override { return imp_->RemoveKey(name); }
    void RemoveAll() override { imp_->RemoveAll(); }
    int SetAt(const char* name, CTLayer& layer, unsigned long v) override { return imp_->SetAt(name, layer, v); }
    int SetAt(const char* name, CTLayer* layer, unsigned long v) override { return imp_->SetAt(name, layer, v); }
    int Lookup(const char* name, CTLayer*& layer, unsigned long v) override { return imp_->Lookup(name, layer, v); }
    POSITION GetStartPosition(unsigned long v) override { return imp_->GetStartPosition(v); }
    int GetNextAssoc(POSITION& pos, std::string& name, CTLayer*& layer, unsigned long v) override {
        return imp_->GetNextAssoc(pos, name, layer, v);
    }
    int Service(const char*, ...) override { return 0; }
    int IsEmpty() override { return imp_->IsEmpty(); }
    // Prints the handle's own address, not that of the list inside. The walk needs the const_cast
    // because the position functions are not const, though they change nothing in the list.
    void Dump(std::ostream& out) const override {
        out << "Dump LayerList (this=" << reinterpret_cast<uintptr_t>(this) << ")\r\n";
        out << "Count = " << imp_->GetCount() << "\r\n";
        auto* self = const_cast<ListHandle*>(this);
        POSITION pos = self->GetStartPosition(0);
        while (pos) {
            std::string name;
            CTLayer* layer = nullptr;
            if (!self->GetNextAssoc(pos, name, layer, 0)) break;
            // Entries may point to deleted layers here too, so the name is asked for only after
            // IsLive.
            const std::string layerName = IsLive(layer) ? layer->GetName() : std::string();
            out << "CLayer '" << layerName << "' (this=" << reinterpret_cast<uintptr_t>(layer) << ")\r\n";
        }
    }

private:
    std::unique_ptr<CTLayerList> imp_;
    bool empty_;
};

// ---- factory ----

bool ParentOk(const char* name, CTLayer* parent) {
    // The order matters: the singleton is asked about the parent only when the name is valid and
    // the parent is not null.
    return CTLayerList::IsNameValid(name) && parent && CTLayerSingleton::GetInstance()->IsLayerValid(parent);
}

// Hands the new handle out when `define` succeeds; deletes it otherwise.
template <class Handle, typename Define>
int Finish(Handle* handle, CTLayer*& out, Define define) {
    // On failure the handle is deleted, its implementation with it, and `out` keeps its old value.
    if (!define(*handle)) {
        delete handle;
        return 0;
    }
    // Set only after a successful definition, so a caller never receives a half-defined layer. The
    // factory keeps no pointer to it.
    out = handle;
    return 1;
}

class LayerFactory : public CTLayerFactory {
public:
    // A root has no parent to check and nothing to define, so it needs neither ParentOk nor
    // Finish.
    int CreateRoot(const char* name, CTLayer*& layer, CTLayerList* list) override {
        if (!CTLayerList::IsNameValid(name)) return 0;
        layer = new CTLayerOnline(name, nullptr, list);
        return 1;
    }
    int CreateNetwork(const char* name, CTLayer* parent, const char* driver, CTLayer*& layer, const char* slot,
                      const char* parameter, CTLayerList* list) override {
        // Checked before the handle is constructed, so a bad name or parent leaves no trace in the
        // live set.
        if (!ParentOk(name, parent)) return 0;
        return Finish(new CTLayerNetwork(name, parent, list), layer,
                      [&](CTLayerNetwork& n) { return n.SetDefinition(driver, slot, parameter); });
    }
    int CreateDevice(const char* name, CTLayer* parent, const char* deviceLib, CTLayer*& layer, const char* node,
                     const char* parameter, CTLayerList* list) override {
        if (!ParentOk(name, parent)) return 0;
        return Finish(new CTLayerDevice(name, parent, list), layer,
                      [&](CTLayerDevice& d) { return d.SetDefinition(deviceLib, node, parameter); });
    }
    int CreateDatapoint(const char* name, CTLayer* parent, uint8_t addressMode, uint32_t address, uint16_t access,
                        uint8_t readConverter, uint8_t writeConverter, DATABUFFER4 sigMin, DATABUFFER4 sigMax,
                        DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t targetType, uint32_t dataType, uint32_t count,
                        DATABUFFER4 defaultValue, CTLayer*& layer, CTLayerList* list) override {
        if (!ParentOk(name, parent)) return 0;
        return Finish(new CTLayerDatapoint(name, parent, list), layer, [&](CTLayerDatapoint& d) {
            return d.DefineDirect(addressMode, address, access, readConverter, writeConverter, sigMin, sigMax, varMin,
                                  varMax, targetType, dataType, count, defaultValue);
        });
    }
    // Pointer form of the next overload. A null `layer` is allowed: the datapoint is still created
    // and the answer is still 1, but its pointer is not handed back.
    int CreateDatapoint(const char* name, CTLayer* parent, const char* address, uint16_t access, DATABUFFER4 sigMin,
                        DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType, uint32_t count,
                        CTLayer** layer, CTLayerList* list) override {
        CTLayer* made = nullptr;
        // `made` is a CTLayer*, so this picks the reference overload and does not call itself.
        if (!CreateDatapoint(name, parent, address, access, sigMin, sigMax, varMin, varMax, dataType, count, made,
                             list))
            return 0;
        if (layer) *layer = made;
        return 1;
    }
    int CreateDatapoint(const char* name, CTLayer* parent, const char* address, uint16_t access, DATABUFFER4 sigMin,
                        DATABUFFER4 sigMax, DATABUFFER4 varMin, DATABUFFER4 varMax, uint32_t dataType, uint32_t count,
                        CTLayer*& layer, CTLayerList* list) override {
        // The address text is checked here as well, so Define is never called with null.
        if (!ParentOk(name, parent) || !address) return 0;
        return Finish(new CTLayerDatapoint(name, parent, list), layer, [&](CTLayerDatapoint& d) {
            return d.Define(address, access, sigMin, sigMax, varMin, varMax, dataType, count);
        });
    }
    int CreateDatapoint(const char* name, CTLayer* parent, const char* address, CTLayer** layer,
                        CTLayerList* list) override {
        CTLayer* made = nullptr;
        if (!CreateDatapoint(name, parent, address, made, list)) return 0;
        if (layer) *layer = made;
        return 1;
    }
    int CreateDatapoint(const char* name, CTLayer* parent, const char* address, CTLayer*& layer,
                        CTLayerList* list) override {
        // Makes the same checks as the longer form, but only the address is passed on to the new
        // datapoint.
        if (!ParentOk(name, parent) || !address) return 0;
        return Finish(new CTLayerDatapoint(name, parent, list), layer,
                      [&](CTLayerDatapoint& d) { return d.SetDatapoint(address); });
    }
    // Groups and decorators are not made by this factory: both calls answer 0 and leave the output
    // pointer alone.
    int CreateGroup(const char*, CTLayer*, CTLayer*&, CTLayerList*) override { return 0; }
    int CreateDecorator(const char*, const char*, CTLayer*, CTLayer*&, CTLayerList*) override { return 0; }
    int Service(const char*, ...) override { return 0; }
};

} // namespace

// The flag has to fit the list: with true, the iterator would show no entries even if the map had
// some.
CTLayerList* NewNameList() { return new ListHandle(new NameMap(), false); }
CTLayerList* NewEmptyList() { return new ListHandle(new EmptyList(), true); }
CTLayerFactory* NewFactory() { return new LayerFactory(); }

} // namespace tellmarp

using namespace tellmarp;

CTLayerList::~CTLayerList() = default;
CTLayerIterator::~CTLayerIterator() = default;
CTLayerFactory::~CTLayerFactory() = default;

// A hit returns a reference to one slot per thread, shared by all lists. The next lookup on the
// same thread overwrites it: a reference kept from list["A"] reads the layer of "B" after
// list["B"]. Copy the pointer if it is needed for longer.
CTLayer* const& CTLayerList::operator[](const char* name) {
    static CTLayer* const kNone = nullptr;
    // The entry's own storage is not handed out: a lookup copy lives per thread.
    thread_local CTLayer* found = nullptr;
    // Lookup leaves its output alone on a miss, so without this reset the slot would still hold
    // the layer of an earlier lookup.
    found = nullptr;
    if (!Lookup(name, found, 0) || !found) return kNone;
    return found;
}

// Only null and the empty string are invalid. A name of blanks passes, in line with the list keys,
// which keep their blanks.
int CTLayerList::IsNameValid(const char* name) { return name && name[0] != '\0'; }
