// The attribute-file check of this driver: the family's one check over the
// UDP memory services of the slot's module, with this driver's texts and rules.
#include <driverx/att_check.h>

#include "download.h"

namespace eth {

namespace {

class UdpModuleMemory final : public drvx::ModuleMemory {
public:
    UdpModuleMemory(S_ETHERSLOT& ctx, const S_DATAPOINT* dp) : ctx_(ctx), dp_(dp) {}
    bool Identify() override {
        ctx_.UserwareBase = 0;
        return Ethernet_GetModulInformation(ctx_, ctx_.NodeNumber, dp_);
    }
    DWORD FirmwareVersion() override {
        return (ctx_.FirmwareVersion >> 16) * 100 + ((ctx_.FirmwareVersion >> 8) & 0xFF);
    }
    BYTE ProcessorType() override { return ctx_.ProcessorType; }
    DWORD UserwareBase() override { return ctx_.UserwareBase; }
    // The answers of the memory services are matched by their keys: one read is enough.
    bool Read(DWORD address, std::span<BYTE> out, int tries, bool) override {
        return L7_MemoryReadRetry(ctx_, address, out.data(), DWORD(out.size()), tries);
    }
    bool Write(DWORD address, std::span<const BYTE> data, int tries) override {
        return L7_MemoryWriteRetry(ctx_, address, data.data(), DWORD(data.size()), tries);
    }
    LONG ProgressChannel() const override { return ctx_.SlotIndex; }

private:
    S_ETHERSLOT& ctx_;
    const S_DATAPOINT* dp_;
};

drvx::AttCheckOptions MakeOptions() {
    drvx::AttCheckOptions o;
    o.title = kTitle;
    o.noUserware = {10117, "Das Gerät befindet sich im Sevice-Modus. Wechseln Sie bitte zuerst in den Run-Modus."};
    o.copying = {10079, "Kopiere gepeicherte ATT-Datei"};
    o.noRegistry = {10001, "Konnte keine korrekten Registry Einträge für Attributdatei lesen"};
    o.noModule = {10056, "ACHTUNG Scrivora Attributdatei : Konnte das Modul nicht finden"};
    o.noKernel = {10086, "ACHTUNG Scrivora Attributdatei : Konnte die Kernel Version nicht auslesen!"};
    o.oldKernel.id = 0; // the kernel version sets no condition here
    o.checking = {10094, "Überprüfe auf gültige Attributdatei, bitte warten ..."};
    o.noUserwareRebuild = {10072, "Dieses Gerät besitzt keine Userware >= 1.30 ==> Neu einschalten und Userware laden"};
    o.readingHeader = {10011, "%6.3fs Lese Attributedatei Kopfsatz...."};
    o.readingModules = {10020, "%6.3fs Lese Attributedatei Modul-Tabelle...."};
    o.readingModule = {10057, "%6.3fs Lese Attributedatei Modul : '%s'"};
    o.readingSignals = {10059, "%6.3fs Lese Attributedatei Signal-Tabelle...."};
    o.readingSignal = {10061, "%6.3fs Lese Attributedatei Signal : '%s'"};
    o.writeFailed = {10065, "Konnte Attributedatei nicht schreiben"};
    o.overflow = {0, "Beim Attributdatei lesen trat ein Speicherüberlauf auf"}; // no text of this driver's own
    o.readWrongly = {10071, "Die Attributdatei wurde falsch eingelesen ==> Userware neu laden und nochmals versuchen!"};
    o.minimumFirmware = 0;
    o.rebuildCounts = false;
    o.headerPosition = 10;
    o.modulesPosition = 20;
    // Stored values as they come for processor types 1, 2 and 5, swapped for every other type.
    o.reversedType = [](BYTE type) { return !(type == 1 || type == 2 || type == 5); };
    return o;
}

} // namespace

const drvx::AttCheckOptions& AttOptions() {
    static const drvx::AttCheckOptions options = MakeOptions();
    return options;
}

std::unique_ptr<drvx::ModuleMemory> UdpMemory(S_ETHERSLOT& ctx, const S_DATAPOINT* dp) {
    return std::make_unique<UdpModuleMemory>(ctx, dp);
}

BYTE Att_CheckFileMemory(S_ETHERSLOT& ctx, S_DATAPOINT* dp) {
    UdpModuleMemory module(ctx, dp);
    const drvx::AttCheckOptions& options = AttOptions();
    const auto destination = drvx::AttDestination(dp);
    // A module in service mode runs no userware: the comparison with the project's file says so.
    drvx::AttProjectFiles project;
    if (drvx::AttProjectOf(project) && module.Identify() && module.UserwareBase() == 0 &&
        drvx::AttCompareProject(module, options, project, options.reversedType(module.ProcessorType()), nullptr) == 0) {
        if (!destination.empty()) drvx::RemoveRegularFile(destination);
        return 0;
    }
    return BYTE(drvx::AttCheckFileMemory(module, options, destination, dp));
}

} // namespace eth
