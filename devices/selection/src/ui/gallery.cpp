/*
 * Builds a dialog that shows the selection controls side by side, filled with sample data. A
 * static template fixes the ids, window classes and positions; OnInitDialog then looks the
 * controls up by id, puts the special classes in place of the plain ones and loads the samples.
 * The module types set up in the constructor feed the module list and answer FindModuleType.
 */
#include "selection/ui/gallery.h"

#include "classlib/ui/commctrls.h"
#include "classlib/ui/listbox.h"
#include "selection/ui/blocks.h"
#include "selection/ui/dibstatic.h"
#include "selection/ui/projectlist.h"
#include "selection/ui/smallctrls.h"

#include <QPixmap>

namespace sel {

namespace {

// The ids tie the template to OnInitDialog, so both must use the same constant. Controls count up
// from 100 and row labels from 300; the menu entries use 400 and 401, clear of both ranges.
enum : int {
    IDC_OPEN = 100,
    IDC_BIT32,
    IDC_NUM,
    IDC_COLORNUM,
    IDC_COMBO,
    IDC_TEXT,
    IDC_FLOAT,
    IDC_INT,
    IDC_TELEGRAM,
    IDC_COMMENT,
    IDC_PATH,
    IDC_DIB,
    IDC_MODULES,
    IDC_RACK,
    IDC_CHECKLIST,
    IDC_TYPES,
    IDC_LISTVIEW,
    IDC_TREE,
    IDC_PROGRESS,
    IDC_IP,
    IDC_MENU,
    IDC_LABEL = 300,
};

using win::WS_BORDER;
using win::WS_CHILD;
using win::WS_TABSTOP;
using win::WS_VISIBLE;
constexpr DWORD kCtl = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kEdit = kCtl | WS_BORDER;

const win::DialogTemplate& GalleryTemplate() {
    // The template is built on the first call and lives until the program ends, so the address the
    // constructor passes to the base class stays valid.
    static const win::DialogTemplate t = [] {
        win::DialogTemplate d;
        d.caption = "Galerie der Steuerelemente";
        d.cx = 420;
        d.cy = 290;
        int label = IDC_LABEL;
        // Each call adds a label and its control and uses up one label id, so the twelve rows take
        // 300 to 311. The label sits 2 units lower than the control to line up with its text: y =
        // 26 puts the label at 28 and the control at 26.
        auto row = [&](int y, const char* text, int id, const char* cls, DWORD style, int cx = 80) {
            d.items.push_back({label++, "Static", text, WS_CHILD | WS_VISIBLE, 7, y + 2, 60, 8});
            d.items.push_back({id, cls, "", style, 70, y, cx, 12});
        };
        d.items.push_back({IDC_OPEN, "Button", "Open\\AutoLoad", kCtl, 7, 7, 50, 14});
        row(26, "32 Bit:", IDC_BIT32, "Edit", kEdit);
        row(42, "Zahl:", IDC_NUM, "Edit", kEdit);
        row(58, "Farbzahl:", IDC_COLORNUM, "Edit", kEdit);
        row(74, "Auswahl:", IDC_COMBO, "ComboBox", kCtl | win::CBS_DROPDOWNLIST | win::CBS_SORT);
        row(90, "Text:", IDC_TEXT, "Edit", kEdit);
        row(106, "Gleitkomma:", IDC_FLOAT, "Edit", kEdit, 60);
        row(122, "Ganzzahl:", IDC_INT, "Edit", kEdit, 60);
        row(138, "Sondertel.:", IDC_TELEGRAM, "Edit", kEdit);
        row(154, "Kommentar:", IDC_COMMENT, "Edit", kEdit);
        row(170, "Pfad:", IDC_PATH, "Static", WS_CHILD | WS_VISIBLE, 80);
        row(186, "IP-Adresse:", IDC_IP, "SysIPAddress32", kCtl, 80);
        row(202, "Fortschritt:", IDC_PROGRESS, "msctls_progress32", WS_CHILD | WS_VISIBLE, 80);
        d.items.push_back({IDC_MENU, "Button", "Mehr...", kCtl, 70, 220, 50, 14});
        d.items.push_back({IDC_DIB, "Static", "", WS_CHILD | WS_VISIBLE, 7, 240, 60, 44});
        d.items.push_back({IDC_MODULES, "SysListView32", "", kCtl | WS_BORDER | win::LVS_LIST, 160, 7, 80, 90});
        d.items.push_back({IDC_RACK, "SysTreeView32", "", kCtl | WS_BORDER, 245, 7, 80, 90});
        d.items.push_back({IDC_TREE, "SysTreeView32", "", kCtl | WS_BORDER, 330, 7, 83, 90});
        d.items.push_back({IDC_LISTVIEW, "SysListView32", "", kCtl | WS_BORDER | win::LVS_REPORT, 160, 102, 165, 60});
        d.items.push_back({IDC_TYPES, "ListBox", "", kCtl | WS_BORDER | win::LBS_SORT, 330, 102, 83, 60});
        d.items.push_back({IDC_CHECKLIST, "ListBox", "", kCtl | WS_BORDER, 160, 168, 253, 60});
        return d;
    }();
    return t;
}

// QPixmap needs a running QGuiApplication, so this must not be called during static
// initialisation.
QIcon Swatch(QColor c) {
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// Returns the pointer it was given with its concrete type, so that the caller can go on to set up
// the control in the same expression.
template <typename T>
T* Put(T* control, int id, QWidget* parent) {
    win::SubclassDlgItem(control, id, parent);
    return control;
}

} // namespace

CGalleryDialog::CGalleryDialog(QWidget* parent) : wrex::CAutoProcessDialog(&GalleryTemplate(), parent) {
    // types_ and names_ describe the same three modules from opposite sides, by name and by
    // number. A new module needs an entry in both, with the same number: "AIO 4" is 2 in each.
    types_["Terminal QZ1"] = {0, true};
    types_["DIO 16/16"] = {1, false};
    types_["AIO 4"] = {2, false};
    names_[0] = "Terminal QZ1";
    names_[1] = "DIO 16/16";
    names_[2] = "AIO 4";
}

// The lookup needs the exact name and gives null for an unknown one. The result points into
// types_, so it is good only while that entry exists.
const wrex::ModuleTypeInfo* CGalleryDialog::FindModuleType(const QString& name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : &it->second;
}

BOOL CGalleryDialog::OnInitDialog() {
    win::RegisterPlaceholderButtonBitmaps("Open");
    wrex::CAutoProcessDialog::OnInitDialog();

    auto* bit32 = new wrex::C32BitEdit;
    bit32->SubclassDlgItem(IDC_BIT32, this);
    bit32->SetMaximum32Bit();
    // This is 2^32 - 1, the largest unsigned 32-bit value, which fills the field with all ten
    // digits.
    bit32->SetValue(4294967295u);
    win::SetWindowText(Put(new wrex::CNumEdit, IDC_NUM, this), "32767");
    win::SetWindowText(Put(new wrex::CColorNumEdit, IDC_COLORNUM, this), "49");
    auto* combo = new wrex::CItemDataComboBox;
    combo->SubclassDlgItem(IDC_COMBO, this);
    for (const char* w : {"Wort", "Bit", "Byte", "Zeit"}) combo->addItem(w);
    // The index is a position in the combo, not in the list above; the template asks for CBS_SORT,
    // so the two orders need not agree.
    combo->setCurrentIndex(1);
    auto* text = new CTEdit(CTEdit::Kind::Validating, 1);
    text->SubclassDlgItem(IDC_TEXT, this);
    win::SetWindowText(text, "KNOTEN");
    auto* real = new CTEditFloat(CTEdit::Kind::Validating);
    real->SubclassDlgItem(IDC_FLOAT, this, 2.5f, 6, 2, 0.0f, 100.0f);
    auto* whole = new CTEditInt;
    whole->SubclassDlgItem(IDC_INT, this, -42, -100, 50);
    auto* telegram = new wrex::CSondertelegrammEdit;
    telegram->SubclassDlgItem(IDC_TELEGRAM, this);
    telegram->setText("MOTOR_EIN");
    Put(new wrex::CKommentarEdit, IDC_COMMENT, this)->setText("Kommentar ohne Gleichheitszeichen");
    auto* path = Put(new wrex::CAlignedStatic(0, 1), IDC_PATH, this);
    win::SetWindowText(path, "/home/anlage/Projekte/Anlage/DEV02/hardware/hardware.set");
    Put(new wrex::CDibStatic, IDC_DIB, this);

    // This control keeps the class the template gave it and is only filled. The cast skips the
    // step if the id is missing or belongs to another type, as with the progress bar, tree and
    // list view below.
    if (auto* ip = dynamic_cast<win::WinIPAddressCtrl*>(GetDlgItem(IDC_IP))) ip->SetAddress(192, 168, 0, 20);
    if (auto* bar = dynamic_cast<win::WinProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) bar->SetPos(60);
    auto* menu = Put(new win::WinMenuButton, IDC_MENU, this);
    menu->AddItem(400, "Einfügen");
    menu->AddItem(401, "Löschen");

    auto* modules = Put(new wrex::CDragDropListCtrl, IDC_MODULES, this);
    // The names shown are the keys of types_, so a name taken from this list can be passed to
    // FindModuleType unchanged. The order is that of the container, not of the image index.
    for (const auto& [name, info] : types_) modules->AddModuleType(name, info.imageIndex);
    auto* rack = Put(new wrex::CDragDropTreeCtrl, IDC_RACK, this);
    rack->SetOwner(this);

    if (auto* tree = dynamic_cast<win::WinTreeCtrl*>(GetDlgItem(IDC_TREE))) {
        // Items refer to these icons by position: the root uses 0, the blue swatch, and both
        // devices use 1, the green one.
        tree->SetImageList({Swatch(QColor(40, 96, 176)), Swatch(QColor(60, 150, 60))});
        win::HTREEITEM root = tree->InsertItem("Anlage", 0, 0);
        for (const char* d : {"DEV01", "DEV02"}) tree->InsertItem(d, 1, 1, root);
        root->setExpanded(true);
        // GetChildItem gives the first child, so DEV01 is shown as the drop target without any
        // drag taking place.
        tree->SelectDropTarget(tree->GetChildItem(root));
    }
    if (auto* list = dynamic_cast<win::WinListCtrl*>(GetDlgItem(IDC_LISTVIEW))) {
        list->SetImageList({Swatch(QColor(200, 60, 60))});
        list->InsertColumn(0, "Datenpunkt", 110);
        list->InsertColumn(1, "Typ", 60);
        // Inserting at the current item count appends, so the rows become 0 and 1. The two
        // SetItemText calls below rely on these numbers to fill the "Typ" column.
        for (const char* n : {"0|TypeOfSlave", "0|OUIOfSlave"}) list->InsertItem(list->GetItemCount(), n, 0);
        list->SetItemText(0, 1, "Byte");
        list->SetItemText(1, 1, "Doppelwort");
    }
    if (auto* types = win::ListBoxOf(this, IDC_TYPES))
        for (const char* w : {"Wort", "Bit", "Zeit", "Byte", "Datum"}) types->AddString(w);
    auto* files = Put(new CProjektCheckListBox, IDC_CHECKLIST, this);
    files->AddChecked({"/home/anlage/Projekte/Anlage/DEV02/MAIN.C", "/home/anlage/Projekte/Anlage/DEV02/IO.C"});
    // The index comes from AddString instead of being fixed, so the right entry is unchecked
    // wherever the list places it. The sample thus shows both checked and unchecked files.
    files->SetCheck(files->AddString("/home/anlage/Projekte/Anlage/DEV01/MAIN.C"), 0);
    return TRUE;
}

} // namespace sel
