#pragma once
// The side of the monitor that shows the fills: the dialog on the host's GUI
// thread in the library, a recording stand-in in the tests of the fill side.
#include <cstdint>
#include <memory>

#include <tellmar/wintypes.h>

#include "staged_tree.h"

namespace tellview {

class Front {
public:
    virtual ~Front() = default;
    virtual LONG Start() = 0; // Moni_StartDialogThread
    virtual LONG End() = 0;   // Moni_EndDialogThread
    // A fill has ended (feeding thread): show its texts.
    virtual void HandOver(std::shared_ptr<StagedTree> tree, uint64_t number) = 0;
};

Front& TheFront();

} // namespace tellview
