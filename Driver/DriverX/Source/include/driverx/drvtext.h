#pragma once
// The driver's user texts: fetched by id from the localisation library with
// the German default in hand, from a catalogue section of the driver's own
// (the host process keeps its own module in the platform's service).

// Binds the localisation library for `module` in the language of the byte
// "Language" under Software\tandrix\Tellmar. Called at the driver's first
// use, never at load time; later calls change nothing.
void Drv_InitLocalisation(const char* module);

// The text of `id`, else `defaultText`. Valid for the calling thread's next
// 9 calls (a ring of copies, as the platform's service keeps it).
const char* Drv_LocalString(int id, const char* defaultText);

// As Drv_LocalString for a printf format: the catalogue's text only when it
// has the same conversions, in the same order, as the default.
const char* Drv_LocalFormat(int id, const char* defaultFormat);

// A text of the frame's shared code by the frame's id, fetched by the
// driver's own id for it (DriverDescription::textId).
int Drv_FrameTextId(int frameId);
const char* Drv_FrameString(int frameId, const char* defaultText);
const char* Drv_FrameFormat(int frameId, const char* defaultFormat);
