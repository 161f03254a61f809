#pragma once
// The one way the serial driver reaches a modem path: whether it exists, its
// clients, its connection and its data channel. The modem server that
// implements it plugs in through a factory; without one the path has no
// telephony (the "TAPI" initialisation then fails as on a machine without it).
#include <cstdint>
#include <memory>
#include <string>

#include <driverx/types.h>

namespace rs232 {

class ModemPath {
public:
    virtual ~ModemPath() = default;
    virtual bool IsConnected() = 0;
    virtual void AddProcess(LONG pid) = 0;
    virtual bool IsOnlyProcess(LONG pid) = 0;
    // Ends the connection; the path goes away afterwards.
    virtual void Shutdown() = 0;
    // Asks the path to hang up (its own thread does it).
    virtual void RequestHangUp() = 0;
    virtual void SetPhoneNumber(const std::string& number) = 0;
    // "HLINEAPP" (0: telephony did not start), "HLINE" (-1: no line), "HCOMM"
    // (the data channel's descriptor, -1 while there is none).
    virtual intptr_t GetProperty(const char* name) = 0;
};

using ModemFactory = std::unique_ptr<ModemPath> (*)(const char* name, LONG pid);
// The factory the next "TAPI" initialisation uses (null: the path without telephony).
void SetModemFactory(ModemFactory factory);

// The driver's modem path, null when there is none. While one exists every
// byte operation of the COM layer goes through its data channel.
ModemPath* Modem();
// Makes the path (named "Modem Server") for a client; it becomes the driver's.
ModemPath* CreateModem(LONG pid);
// Deletes the driver's path, which ends the byte layer's redirection.
void DeleteModem();

} // namespace rs232
