// A client process for the parking tests: logs in, registers a point of the
// test driver, prints its handle and reads it every 10 ms until it is killed
// or the server goes. A read that waits for its reply waits as long as it takes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include <tellmar/device_api.h>

#include "test_support.h"

using namespace tellmar;
using tellmar::testing::RawClient;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET SLOT ADDRESS\n", argv[0]);
        return 2;
    }
    RawClient c(argv[1]);
    if (!c.Login()) return 1;
    ClientBlock b = c.Block();
    tellmar::testing::PutRegister(b, {"TestDrv", argv[2], "TestDev", "M1", "map.map;proj", argv[3]});
    b.Put(blk::Register::Access, ACCESS_RD);
    b.Put(blk::Register::DataType, 0);
    b.Put(blk::Register::Count, 1);
    const auto handle = static_cast<uint32_t>(c.Op(REQUEST_REGISTER_DATAPOINT).value_or(0));
    if (!handle) return 1;
    b.Put(blk::SetPollTime::Handle, handle);
    b.Put(blk::SetPollTime::PollTime, -1000);
    c.Op(REQUEST_SET_POLLTIME);
    b.Put(blk::Activate::On, 1);
    c.Op(REQUEST_ACTIVATE_DATAPOINT);
    std::printf("%u\n", handle);
    std::fflush(stdout);
    const auto read = *EncodeRequest({RequestMessage(REQUEST_READ_DATAPOINT), 0, c.Index(), {}});
    for (;;) {
        b.Put(blk::Point::Handle, handle);
        if (!c.SendRaw(read)) return 0;
        while (!c.Receive()) {
            pollfd p{c.Fd(), POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) return 0;
        }
        usleep(10000);
    }
}
