#pragma once
// The modem server's UI on the host's GUI thread: its tray icon, the
// connection progress window and the modem dialog; and the two telephony
// dialogs and the line icon of the telephony layer.
#include <QIcon>
#include <QString>

#include <classlib/ui/tdialog.h>

class QSystemTrayIcon;

namespace rs232 {

// The connection progress window: a lamp that swings along a row of 20, the
// call engine's status text and "Abbrechen".
class CDlgModemConnect : public CTDialog {
public:
    CDlgModemConnect();
    ~CDlgModemConnect() override;
    BOOL OnInitDialog() override;
    void SetStatusText(const QString& text);
    // One step of the animation (timer 1); the lamp lit afterwards.
    int Step();
    bool LampOn(int lamp) const { return lamps_[lamp]; }
    int LitLamp() const;
    void OnCancel() override;
    void OnOK() override {}
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The lamp for step k of the swing (0..19).
    static int LampOfStep(int k);
    // The module-wide step counter (kept from one window to the next).
    static int Counter();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool lamps_[20] = {};
    int timer1_ = 0, timer2_ = 0;
    void timerEvent(QTimerEvent* e) override;
};

// Installs the modem server's UI and the telephony dialogs when the process
// has a QApplication (else nothing: the modem server stays headless). Any thread.
void InstallModemUi();

// For tests and screenshots (GUI thread).
QSystemTrayIcon* ModemTrayIcon();
CDlgModemConnect* ModemConnectWindow();
// What a double click on the tray icon does.
void ModemTrayDoubleClicked();
// The two telephony dialogs as the telephony layer shows them (GUI thread):
// 0 after OK, else a failure.
long ShowTranslateDialog(QWidget* owner);
long ShowConfigDialog(unsigned long device, QWidget* owner);

} // namespace rs232
