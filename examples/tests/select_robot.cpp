// An input-device plug-in of Qt's for tests: loaded into any program whose
// QGuiApplication is made with QT_QPA_GENERIC_PLUGINS=selectrobot:<script>,
// it works the program's modal dialogs with key and mouse events, one script
// line per dialog, and writes what it did to <script>.log:
//   made            an application object was made (the plug-in's start)
//   <kind> <title>  a dialog was worked with the script's next line
//   box <text>      a message box was answered with its default button
//   removed         the application object went (the plug-in's end)
// Script lines, fields separated by tabs:
//   device NODE MAP PROJECT   the device dialog: node typed, names taken, Return
//   point ROW INDEX           the single sheet: row clicked, index typed, Return
//   multi ROW FROM TO         the multi sheet: firmware page, row, range added, Return
//   modem NUMBER              the modem dialog: number typed, "&Verbinden" clicked
//   accept                    Return
//   pages                     every page of a sheet in turn by the arrow keys on its tabs
//                             ("page <title>" logged), its source files button (1099)
//                             clicked where the page has one; then Escape
//   list                      "rows <n>" of its first list logged; then Escape
//   choose                    "rows <n>" logged as for list; then Return
//   click ID                  the button ID clicked once it is enabled (what it opens is
//                             worked by the next line), then Escape ("disabled ID"
//                             logged when it stays disabled for a minute)
//   menu ID ITEM              the menu of button ID opened and ITEM chosen from it
//                             ("chose ITEM", or "disabled ITEM" when it cannot be
//                             chosen; what it opens is worked by the next line), then Escape
//   cancel                    Escape
//   leave                     nothing: the dialog is left to end by itself
// Lines that are no dialog: "wait FILE" holds the script until FILE exists
// (the test's sign); "tray TIP" double-clicks the tray icon showing that tip
// once a system tray has shown it ("tray TIP" is logged); "progress TITLE"
// clicks the Cancel button (2) of the window without modality whose title
// begins with TITLE once it shows ("progress <title>" logged); "end TIP"
// chooses "Ende" in the menu of the tray icon showing that tip ("end TIP"
// logged).
// A message box takes "yes" or "no" when that is the next line ("answer yes"
// or "answer no" logged), else its default button.
#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

namespace {

template <typename T = QWidget>
T* Control(QWidget* dialog, int id) {
    for (QWidget* w : dialog->findChildren<QWidget*>(QStringLiteral("id%1").arg(id)))
        if (w->isVisibleTo(dialog))
            if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

void TypeInto(QLineEdit* edit, const QString& text) {
    if (!edit) return;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void ClickRow(QListWidget* list, const QString& name) {
    if (!list) return;
    const auto found = list->findItems(name, Qt::MatchStartsWith);
    if (found.isEmpty()) return;
    list->scrollToItem(found.front());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(found.front()).center());
}

void Click(QWidget* dialog, int id) {
    if (auto* b = Control<QAbstractButton>(dialog, id)) QTest::mouseClick(b, Qt::LeftButton);
}

class Robot : public QObject {
public:
    explicit Robot(const QString& script) : log_(script + ".log") {
        QFile in(script);
        if (in.open(QIODevice::ReadOnly | QIODevice::Text))
            for (const QString& line : QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts))
                lines_ << line.split('\t');
        // Where the script's place is kept while no application object exists.
        QFile place(script + ".at");
        if (place.open(QIODevice::ReadOnly)) next_ = place.readAll().toInt();
        place_ = script + ".at";
        Log(qobject_cast<QApplication*>(QCoreApplication::instance()) ? "made" : "made without widgets");
        connect(&timer_, &QTimer::timeout, this, &Robot::Tick);
        timer_.start(10);
    }
    ~Robot() override {
        QFile place(place_);
        if (place.open(QIODevice::WriteOnly | QIODevice::Truncate)) place.write(QByteArray::number(next_));
        Log("removed");
    }

private:
    void Log(const QString& line) {
        if (!log_.isOpen() && !log_.open(QIODevice::Append | QIODevice::Text)) return;
        log_.write((line + '\n').toUtf8());
        log_.flush();
    }

    // Qt's own tray icon window, shown once a system tray took it in.
    static QWidget* TrayIcon(const QString& tip) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "QSystemTrayIconSys" && w->isVisible() && w->windowHandle() && w->toolTip() == tip)
                return w;
        return nullptr;
    }

    const QString& NextKind() const {
        static const QString none;
        return next_ < lines_.size() ? lines_.at(next_).front() : none;
    }

    void Tick() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && !menuItem_.isEmpty()) {
            const QString item = std::exchange(menuItem_, QString());
            for (QAction* a : menu->actions()) {
                if (a->text() != item || !a->isEnabled()) continue;
                Log("chose " + item);
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            Log("disabled " + item);
            menu->close();
            return;
        }
        if (NextKind() == "wait" && lines_.at(next_).size() == 2) {
            if (QFile::exists(lines_.at(next_).at(1))) ++next_;
            return;
        }
        if (NextKind() == "end" && lines_.at(next_).size() == 2) {
            if (!TrayIcon(lines_.at(next_).at(1))) return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* menu = qobject_cast<QMenu*>(w))
                    for (QAction* a : menu->actions())
                        if (a->text() == "Ende") {
                            Log("end " + lines_.at(next_++).at(1));
                            a->trigger();
                            return;
                        }
            return;
        }
        if (NextKind() == "tray" && lines_.at(next_).size() == 2) {
            QWidget* icon = TrayIcon(lines_.at(next_).at(1));
            if (!icon) return;
            Log("tray " + lines_.at(next_++).at(1));
            QTest::mouseDClick(icon->windowHandle(), Qt::LeftButton, Qt::NoModifier, icon->rect().center());
            return;
        }
        if (NextKind() == "progress" && lines_.at(next_).size() == 2 && CancelProgress(lines_.at(next_).at(1))) return;
        QWidget* top = QApplication::activeModalWidget();
        if (!top) return;
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
            Log("box " + box->text());
            QAbstractButton* b = box->defaultButton() ? box->defaultButton() : box->buttons().value(0);
            if (NextKind() == "yes" || NextKind() == "no")
                if (QAbstractButton* chosen = box->button(NextKind() == "yes" ? QMessageBox::Yes : QMessageBox::No)) {
                    Log("answer " + NextKind());
                    ++next_;
                    b = chosen;
                }
            if (b) b->click();
            return;
        }
        // A progress line waits for its window; only boxes are answered meanwhile.
        if (NextKind() == "progress") return;
        auto* dialog = qobject_cast<QDialog*>(top);
        // A dialog is worked once, also when it is on top again after one it opened.
        if (!dialog || std::any_of(worked_.begin(), worked_.end(), [dialog](const auto& w) { return w == dialog; }))
            return;
        worked_.removeAll(nullptr);
        worked_ << dialog;
        if (next_ >= lines_.size()) {
            Log("unexpected " + dialog->windowTitle());
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        const QStringList step = lines_.at(next_++);
        Log(step.front() + " " + dialog->windowTitle());
        // Worked after this tick has returned: a timer never fires inside its
        // own slot, and the work may open a message box this tick answers.
        QTimer::singleShot(0, dialog, [this, dialog, step] { Work(dialog, step); });
    }

    void Work(QDialog* dialog, const QStringList& step) {
        const QString& kind = step.front();
        if (kind == "device" && step.size() == 4) {
            TypeInto(Control<QLineEdit>(dialog, 1191), step[1]);
            if (auto* map = Control<QComboBox>(dialog, 1042)) map->setEditText(step[2]);
            Click(dialog, 1044);
            if (auto* project = Control<QComboBox>(dialog, 1227)) project->setEditText(step[3]);
            Click(dialog, 1229);
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (kind == "point" && step.size() == 3) {
            ClickRow(Control<QListWidget>(dialog, 1006), step[1]);
            TypeInto(Control<QLineEdit>(dialog, 1135), step[2]);
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (kind == "multi" && step.size() == 4) {
            // Self-defined, global, RAM variables, then the firmware page.
            if (QWidget* tabs = Control(dialog, 0x3020)) {
                tabs->setFocus();
                for (int i = 0; i < 3; ++i) QTest::keyClick(tabs, Qt::Key_Right);
            }
            ClickRow(Control<QListWidget>(dialog, 1006), step[1]);
            TypeInto(Control<QLineEdit>(dialog, 1026), step[2]);
            TypeInto(Control<QLineEdit>(dialog, 1169), step[3]);
            Click(dialog, 1007);
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (kind == "modem" && step.size() == 2) {
            TypeInto(Control<QLineEdit>(dialog, 1035), step[1]);
            Click(dialog, 1039);
        } else if (kind == "accept") {
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (kind == "pages") {
            Pages(dialog);
        } else if (kind == "list" || kind == "choose") {
            int rows = -1;
            if (auto* l = dialog->findChild<QListWidget*>()) rows = l->count();
            else if (auto* t = dialog->findChild<QTreeWidget*>()) rows = t->topLevelItemCount();
            else if (auto* t = dialog->findChild<QTableWidget*>()) rows = t->rowCount();
            Log(QStringLiteral("rows %1").arg(rows));
            QTest::keyClick(dialog, kind == "list" ? Qt::Key_Escape : Qt::Key_Return);
        } else if (kind == "click" && step.size() == 2) {
            ClickWhenEnabled(dialog, step[1].toInt(), 600);
        } else if (kind == "menu" && step.size() == 3) {
            QPointer<QDialog> d(dialog);
            menuItem_ = step[2];
            // The menu runs, and what its item opens, before the click returns.
            if (auto* b = Control<QAbstractButton>(dialog, step[1].toInt())) QTest::mouseClick(b, Qt::LeftButton);
            if (d) QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (kind == "leave") {
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    }

    // Clicks Cancel of the shown window without modality whose title begins with `title`.
    bool CancelProgress(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->isModal() || !w->windowTitle().startsWith(title)) continue;
            auto* cancel = Control<QAbstractButton>(w, 2);
            if (!cancel || !cancel->isEnabled()) continue;
            Log("progress " + w->windowTitle());
            ++next_;
            QTest::mouseClick(cancel, Qt::LeftButton);
            return true;
        }
        return false;
    }

    // The page a sheet shows: its visible page dialog; the dialog itself when it has none.
    static QDialog* ShownPage(QDialog* dialog) {
        for (QDialog* page : dialog->findChildren<QDialog*>())
            if (page->isVisibleTo(dialog)) return page;
        return dialog;
    }

    // Every page of the sheet once, as a person passes them with the arrow
    // keys on the tabs, from the first to the last one.
    void Pages(QDialog* dialog) {
        QPointer<QDialog> d(dialog);
        // Back to the first tab.
        if (QWidget* tabs = Control(dialog, 0x3020)) {
            tabs->setFocus();
            for (int i = 0; i < 64; ++i) {
                QDialog* before = ShownPage(dialog);
                QTest::keyClick(tabs, Qt::Key_Left);
                QTest::qWait(20);
                if (!d || ShownPage(dialog) == before) break;
            }
        }
        QList<QDialog*> seen;
        while (d && seen.size() < 64) {
            QDialog* page = ShownPage(dialog);
            if (seen.contains(page)) break;
            seen << page;
            Log("page " + page->windowTitle());
            if (auto* sources = Control<QAbstractButton>(page, 1099); sources && sources->isEnabled())
                QTest::mouseClick(sources, Qt::LeftButton); // its window is worked by the next line
            QWidget* tabs = d ? Control(dialog, 0x3020) : nullptr;
            if (!tabs) break;
            tabs->setFocus();
            QTest::keyClick(tabs, Qt::Key_Right);
            QTest::qWait(20); // the page comes from the event loop
        }
        if (d) QTest::keyClick(dialog, Qt::Key_Escape);
    }

    // Clicks the button once it is enabled; tries every 100 ms, `tries` times.
    void ClickWhenEnabled(QDialog* dialog, int id, int tries) {
        auto* b = Control<QAbstractButton>(dialog, id);
        if (b && b->isEnabled()) {
            QPointer<QDialog> d(dialog);
            QTest::mouseClick(b, Qt::LeftButton);
            if (d) QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        if (tries <= 0) {
            Log(QStringLiteral("disabled %1").arg(id));
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        QTimer::singleShot(100, dialog, [this, dialog, id, tries] { ClickWhenEnabled(dialog, id, tries - 1); });
    }

    QFile log_;
    QString place_;
    QList<QStringList> lines_;
    qsizetype next_ = 0;
    QList<QPointer<QDialog>> worked_;
    QString menuItem_; // to be chosen from the next menu
    QTimer timer_;
};

} // namespace

class SelectRobotPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "select_robot.json")
public:
    QObject* create(const QString& key, const QString& options) override {
        return key == QLatin1String("selectrobot") ? new Robot(options) : nullptr;
    }
};

#include "select_robot.moc"
