// A client process that picks a device through libtellmar.so and the
// library's Device_SelectDevice, with a robot that works the dialog from the
// event loop as a user would. Prints what it saw, one "key=value" per line.
//   select_device_host ok|long
#include "tellmar/tellmar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

template <typename T>
T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
}

// Clicks after the robot's tick has returned: a timer never fires inside its
// own slot, and the click may open a modal box.
void Click(QWidget* dialog, int id) {
    if (auto* b = Control<QPushButton>(dialog, id))
        QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    char node[20] = "N012";
    char para[256] = "a.m66;proj;10.0.0.2";
    int paraSize = int(sizeof para);
    if (mode == "long") paraSize = 16; // "a.m66;proj;10.0.0.2" itself does not fit

    // The robot: one step per tick while the dialog or its message box is up.
    int step = 0;
    QTimer robot;
    QObject::connect(&robot, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (!top) return;
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
            std::printf("box=%s\n", box->text().toUtf8().constData());
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            return;
        }
        auto* nodeEdit = Control<QLineEdit>(top, 1191);
        if (!nodeEdit) return;
        if (step == 0) {
            std::printf("opened=%s\n", nodeEdit->text().toUtf8().constData());
            std::printf("caption=%s\n", top->windowTitle().toUtf8().constData());
            nodeEdit->selectAll();
            QTest::keyClicks(nodeEdit, "7");
            ++step;
            Click(top, 1); // OK
        } else if (step == 1) {
            // Still open after the message: the user gives up.
            std::printf("still_open=1\n");
            ++step;
            Click(top, 2);
        }
    });
    robot.start(20);

    const int32_t answer =
        Tellmar_SelectDeviceParameter(nullptr, 0, "", "", "wrex_QZ1", node, int32_t(sizeof node), para, paraSize);
    std::printf("answer=%d\nnode=%s\npara=%s\n", answer, node, para);
    return 0;
}
