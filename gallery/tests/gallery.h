#pragma once
// What every part of the gallery uses: the one install tree of the program,
// the screenshot and checks of a window, the pages of a sheet, modal windows
// run from their own loop, and the boxes met on the way.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

#include <sheet_robot.h>

namespace gallery {

using sheet_robot::Sheet;

// <build>/screenshots/gallery
QString Folder();

// The program's install tree: the staged driver and device plug-ins, the
// monitor library, the server tests' driver and device, the
// programming-environment fixture's projects and the staged hardware table
// and module bitmaps.
const std::string& InstallRoot();
// A project folder of the fixture in the install tree ("Demo/DEV01").
std::string Project(const char* name);

struct ShotOptions {
    bool resizable = false; // lays itself out anew
    bool ours = true;       // false: a window placed by Qt or the window system
    bool german = true;     // false: a window whose texts are all the system's own English
    bool beside = false;    // opens beside its owner, not centred on it
};

// One screenshot of `window` as it stands and the checks of window_checks.h.
void Shoot(QWidget* window, const QString& name, ShotOptions options = {});

// Every page of a sheet, reached by Ctrl+Tab as a person would, each shot;
// Ctrl+PgDn and Ctrl+PgUp; `each(page)` after the shot of a page. Then Escape.
void ShootSheet(const Sheet& s, const QString& name, const std::function<void(const Sheet&, int)>& each = {});

// Runs a window's own modal loop with `call` and works it from the loop with
// `script`; a window the script left open is closed and counts as a failure.
int Open(const std::function<int()>& call, const std::function<void(const Sheet&)>& script);

// Runs `action`, which opens a modal window over the current one; `script`
// works that window (default: shot as `name`, then Escape). False when none came.
bool OpenFrom(const std::function<void()>& action, const QString& name,
              const std::function<void(const Sheet&)>& script = {});

// Message boxes on the way are windows too: each is shot, checked and
// confirmed with its default button (from the start of the program).
void ConfirmBoxes();

// The texts of the boxes met so far, in order.
const QStringList& BoxTexts();

// The file of a shot made outside Shoot (it joins the contact sheet).
void AddShot(const QString& file);

} // namespace gallery
