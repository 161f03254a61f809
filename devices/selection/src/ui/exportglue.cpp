/*
 * Runs a library's dialog through the plugin modal runner, with that library's context current for
 * the duration and the previous one put back afterwards. A scoped object supplies Qt message boxes
 * meanwhile.
 */
#include "selection/ui/exportglue.h"

#include "classlib/ui/plugin_modal.h"
#include "platform/msgbox_qt.h"
#include "selection/context.h"

namespace sel {

std::optional<int> RunLibraryDialog(const char* who, const LibraryContext& (*enter)(),
                                    const std::function<int()>& dialog) {
    win::PluginModalPolicy policy;
    policy.offThread = win::PluginModalPolicy::OffThread::Refuse;
    policy.ownApplication = win::PluginModalPolicy::OwnApplication::PlatformSet;
    policy.who = who;
    return win::RunPluginModal(policy, [&] {
        const LibraryContext* before = &CurrentLibrary();
        SetCurrentLibrary(&enter());
        int result;
        {
            // The inner block ends the message box scope before the previous context returns.
            ScopedQtMessageBoxes boxes;
            result = dialog();
        }
        SetCurrentLibrary(before);
        return result;
    });
}

ScopedQtMessageBoxes::ScopedQtMessageBoxes() {
    // If a handler exists or a box is showing, qt_ stays null and the destructor changes nothing.
    if (!tdx::CurrentMessageBoxHandler() && tdx::MessageBoxesShowing() == 0)
        qt_ = std::make_unique<tdx::QtMessageBoxHandler>();
}

// The handler's destructor puts the headless service back.
ScopedQtMessageBoxes::~ScopedQtMessageBoxes() = default;

} // namespace sel
