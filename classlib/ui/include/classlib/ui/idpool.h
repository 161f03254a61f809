// Pool of control ids shared by the whole library the house kit is built
// into: each object is a handle on the pool; the pool is emptied when the
// last handle goes.
#pragma once

#include "classlib/ui/wkit.h"

class CTCustomIdGenerator {
public:
    using WindowHandle = const void*;
    static constexpr UINT kFirstId = 40960;
    static constexpr UINT kLastId = 57343;

    CTCustomIdGenerator();
    ~CTCustomIdGenerator();
    CTCustomIdGenerator(const CTCustomIdGenerator&) = delete;
    CTCustomIdGenerator& operator=(const CTCustomIdGenerator&) = delete;

    // A free id of the range for the window; when every id is in use a
    // pseudo-random id of the range that is not recorded.
    UINT AttachID(WindowHandle window);
    UINT GetID(WindowHandle window) const;
    BOOL ReleaseID(WindowHandle window);
};
