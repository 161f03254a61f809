// The fill side of the monitor without Qt, for the threading tests: a start
// begins a fill at once and asks the host for it; each ended fill adds a
// line "fill <items> <data points>" to the file named by TELLVIEW_SINK_LOG.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <tellmar/host_api.h>
#include <tellmar/monitor_api.h>

#include "fill.h"
#include "front.h"

namespace tellview {

namespace {

class SinkFront : public Front {
public:
    LONG Start() override {
        if (Fill().Filling()) return 1;
        Fill().Begin();
        if (!tellmar::host::PostMessage(MONI_REFILL_MESSAGE, MONI_REFILL_WPARAM, 0)) Fill().Stop();
        return 1;
    }
    LONG End() override {
        Fill().Stop();
        return 1;
    }
    void HandOver(std::shared_ptr<StagedTree> tree, uint64_t) override {
        int points = 0;
        for (const StagedItem& i : tree->items) points += i.image == IMG_POINT;
        std::lock_guard lock(m_);
        const char* file = std::getenv("TELLVIEW_SINK_LOG");
        if (FILE* f = file ? std::fopen(file, "a") : nullptr) {
            std::fprintf(f, "fill %zu %d\n", tree->items.size(), points);
            std::fclose(f);
        }
    }

private:
    std::mutex m_;
};

} // namespace

Front& TheFront() {
    static Front* front = new SinkFront;
    return *front;
}

} // namespace tellview
