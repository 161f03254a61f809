#pragma once
// The far end of a call: a pseudo-terminal whose other side reads what the
// call carries.
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace rs232::testing {

struct FarEnd {
    FarEnd() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        keep = open(path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~FarEnd() {
        close(keep);
        close(master);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    // Everything read so far.
    std::string Read() {
        char b[256];
        ssize_t n = read(master, b, sizeof(b));
        if (n > 0) got.append(b, size_t(n));
        return got;
    }
    int master, keep;
    std::string path, got;
};

} // namespace rs232::testing
