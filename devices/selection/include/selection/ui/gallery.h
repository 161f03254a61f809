#pragma once
// One dialog with every control of the library's dialogs and of the kit
// they stand on, filled with sample values, for a person to look at.
#include "selection/ui/bases.h"
#include "selection/ui/rack.h"

#include <map>

namespace sel {

class CGalleryDialog : public wrex::CAutoProcessDialog, private wrex::IRackOwner {
public:
    explicit CGalleryDialog(QWidget* parent = nullptr);
    BOOL OnInitDialog() override;

private:
    bool IsEditingRack() const override { return true; }
    QString PositionName(int position) const override { return names_[position]; }
    const wrex::ModuleTypeInfo* FindModuleType(const QString& name) const override;
    void SetModule(int position, const QString& name) override { names_[position] = name; }
    void RemoveModule(int position) override { names_[position].clear(); }

    QString names_[64];
    std::map<QString, wrex::ModuleTypeInfo> types_;
};

} // namespace sel
