/*
 * Stands in for the client library so that tests run without a driver. A registration puts a point
 * into a map under a new handle, and the calls that take a handle, except the write state query,
 * look it up there and return 0 once it is cleared. A read goes from the handle to the address and
 * from there to the value table, so a test can change an answer at any time without registering
 * again. The write state comes from one queue shared by the handles. Counters and copies of
 * cleared points let a test check afterwards what was called.
 */
#pragma once
// The client library as a module answers it, on the shared fake: data points
// by address string, values from a table, a scripted write state, and a
// record of every handle.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "download/client.h"
#include <fake_client_calls.h>

namespace dltest {

struct Point {
    std::string address;
    uint32_t type;
    int32_t count;
    uint8_t mode = 0;
    uint32_t flags = 0;
    std::string written;
};

class FakeClient : public tdxtest::FakeClient {
public:
    std::map<std::string, std::vector<uint8_t>> values; // address → value bytes
    bool answering = true;
    bool networkOk = true;
    std::set<std::string> refused;    // addresses that do not register
    // A count goes down only when the address also has a value, because the read looks for the
    // value first. With 3, three reads fail and the fourth answers.
    std::map<std::string, int> late;  // address → reads that fail before it answers
    std::deque<uint16_t> writeStates; // next write states; the last one stays
    // The point is dropped even then; only the return value reports the failure.
    bool clearFails = false;
    std::map<uint32_t, Point> live;
    std::vector<Point> handlePoints; // every "3|" point at its clear
    int registered = 0;
    std::function<void(const Point&)> onWrite;
    std::function<void(const Point&)> onRead; // before a read of a registered point answers

    FakeClient() { lastError = 7; }
    int32_t SetDriverParameter(const char*, const char*, const char*) override { return networkOk; }
    uint32_t RegisterDataPoint(const char*, const char*, const char*, const char*, const char*, const char* address,
                               uint16_t, DATABUFFER4, DATABUFFER4, DATABUFFER4, DATABUFFER4, uint32_t type,
                               int32_t count) override {
        // A refused address uses up no handle and does not count in registered.
        if (refused.count(address)) return 0;
        // Counting starts at 1 because 0 means failure. Numbers are not used again, so a cleared
        // handle finds nothing in the map.
        const uint32_t h = ++next_;
        live[h] = Point{address, type, count, 0, 0, {}};
        ++registered;
        return h;
    }
    int32_t ActivateDataPoint(uint32_t h, int32_t) override { return live.count(h) ? 1 : 0; }
    int32_t ReadDataPoint(uint32_t h, void* v) override {
        auto it = live.find(h);
        if (it == live.end() || !answering) return 0;
        // Runs before the value is looked up, so a callback that changes the table affects this
        // same read. It must not clear the point, as the iterator is used again below.
        if (onRead) onRead(it->second);
        auto val = values.find(it->second.address);
        if (val == values.end()) return 0;
        if (auto l = late.find(it->second.address); l != late.end() && l->second > 0) {
            --l->second;
            return 0;
        }
        // Copies no more than the value holds: a one-byte value leaves the rest of the caller's
        // buffer as it was.
        std::memcpy(v, val->second.data(), std::min(val->second.size(), dl::kReadBufferSize));
        ++reads;
        return 1;
    }
    int32_t WriteDataPoint(uint32_t h, const void* v) override {
        auto it = live.find(h);
        if (it == live.end()) return 0;
        // The value is taken as a C string, so it must end in a zero byte. It is stored before
        // onWrite runs, which can then use it as a path.
        it->second.written = static_cast<const char*>(v);
        if (onWrite) onWrite(it->second);
        return 1;
    }
    uint16_t ModeWriteDataPoint(uint32_t) override {
        if (writeStates.empty()) return 2;
        const uint16_t w = writeStates.front();
        // The last state is kept: {1, 2} answers 1, 2, 2 and so on, and {1} never ends, which is
        // how a timeout is played.
        if (writeStates.size() > 1) writeStates.pop_front();
        return w;
    }
    int32_t ClearDataPoint(uint32_t h) override {
        auto it = live.find(h);
        if (it == live.end()) return 0;
        // The copy must be taken before the erase; it is the one place where mode, flags and
        // written text outlive the point.
        if (it->second.address == "3|") handlePoints.push_back(it->second);
        live.erase(it);
        return clearFails ? 0 : 1;
    }
    int32_t SetPollTime(uint32_t h, uint32_t) override { return live.count(h) ? 1 : 0; }
    int32_t SetDataPointAddress(uint32_t h, uint8_t mode, uint32_t flags, int32_t) override {
        auto it = live.find(h);
        if (it == live.end()) return 0;
        it->second.mode = mode;
        it->second.flags = flags;
        return 1;
    }
    int32_t StartScan(const char*, const char*, const char* file, const char*) override {
        scanFile = file;
        return scanStarts;
    }
    char* ProgressScan(char* text, int32_t size) override {
        std::string t = "End of Scan";
        if (!progress.empty()) {
            t = progress.front();
            progress.pop_front();
        }
        std::snprintf(text, size_t(size), "%s", t.c_str());
        return text;
    }
    int32_t EscapeScan() override {
        ++escapes;
        return 1;
    }
    bool scanStarts = true;
    std::string scanFile;
    std::deque<std::string> progress;
    int escapes = 0;

    void SetU32(const std::string& a, uint32_t v) {
        // Lowest byte first: 0x8000 is stored as 00 80 00 00.
        values[a] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    void SetText(const std::string& a, const std::string& t) {
        values[a] = std::vector<uint8_t>(t.begin(), t.end());
        values[a].push_back(0);
    }
    void SetFloat(const std::string& a, float f) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        values[a] = b;
    }
    int reads = 0;

    // A history area at 0x1FE00 of eight empty entries (the reader gets every value).
    void EmptyHistory() {
        // Eight entries of four values make 32 reads. The tables follow one another: dates from
        // 0x1FE10 and times from 0x1FE30 in steps of 4, then two text tables in steps of 20, the
        // second at 0x1FE50 + 160 = 0x1FEF0.
        for (uint32_t i = 0; i < 8; ++i) {
            char a[64];
            std::snprintf(a, sizeof a, "1|Adr=%08x       |Datum", 0x1FE10 + 4 * i);
            SetU32(a, 0);
            std::snprintf(a, sizeof a, "1|Adr=%08x       |Zeit", 0x1FE30 + 4 * i);
            SetU32(a, 0);
            std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", 0x1FE50 + 20 * i);
            SetText(a, "");
            std::snprintf(a, sizeof a, "1|Adr=%08x       |Text", 0x1FEF0 + 20 * i);
            SetText(a, "");
        }
    }

    // A CPU module with userware, extended information and history support.
    void CpuModuleAnswers() {
        values["0|Userware Running   |07"] = {1};
        SetText("0|Modul-Derivat      |00", "C167CR");
        SetU32("0|Seriennummer       |112", 12345);
        // The double word below is keyed by this same number, as Adr=00008000, so the two have to
        // change together.
        SetU32("0|Userware Struktur  |15", 0x8000);
        SetFloat("0|FIRMWARE Epromstand|00", 1.3f);
        values["0|Prozessortyp Nummer|00"] = {2};
        SetText("1|Adr=0001fe04            |Text ", "HistoryV1.0");
        SetU32("1|Adr=00008000            |Doppelw.p.", 0x8000);
        SetText("6|szDate             |00", "07.03.2005");
        SetText("6|szTime             |00", "14:05:09");
        SetText("6|szUserwareLabel    |00", "Demo");
    }

private:
    uint32_t next_ = 0;
};

} // namespace dltest
