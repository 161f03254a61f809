// A system tray for tests on an X display of their own: owns the tray
// selection of the default screen and embeds every icon that asks to dock
// (XEmbed), side by side in a window of its own at the top-left corner.
// Writes "ready" once it owns the selection and "docked <window> <x> <y>"
// (root position) for each icon, one line each, to standard output; ends
// when the display goes or on SIGTERM.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kIcon = 22;
constexpr int kIcons = 8;
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kEmbeddedNotify = 0;
constexpr uint32_t kXEmbedVersion = 0;

// Blocks for a round trip to the X server. The 0 for only-if-exists makes the server create an
// unknown name, so XCB_ATOM_NONE comes back only when the request itself fails. The reply is
// malloc'ed by xcb and must be freed here.
xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// `to` receives the event, while `about` is the window named inside it. `data` may hold at most
// five values, the size of data32; slots not given stay zero. The request is only queued, so the
// caller has to flush.
void SendMessage(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, uint32_t mask,
                 std::initializer_list<uint32_t> data, xcb_window_t about) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = about;
    e.type = type;
    int i = 0;
    for (uint32_t d : data) e.data.data32[i++] = d;
    xcb_send_event(c, 0, to, mask, reinterpret_cast<const char*>(&e));
}

} // namespace

int main() {
    // _Exit may be called from a signal handler but skips flushing stdio, which is why each status
    // line is flushed as it is printed.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "tray_host: no display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    const xcb_atom_t selection = Atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t opcode = Atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = Atom(c, "MANAGER");
    const xcb_atom_t xembed = Atom(c, "_XEMBED");
    const xcb_atom_t orientation = Atom(c, "_NET_SYSTEM_TRAY_ORIENTATION");

    // The tray: mapped, outside any window manager's hands.
    const xcb_window_t tray = xcb_generate_id(c);
    // xcb reads these by ascending mask bit: background pixel, override-redirect, event mask.
    // Reordering them would assign values to the wrong attributes.
    const uint32_t values[] = {screen->black_pixel, 1,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, screen->root, 0, 0, kIcon * kIcons, kIcon, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const uint32_t horizontal = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, tray, orientation, XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_map_window(c, tray);

    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    // Setting the owner yields no reply, so ownership is confirmed by asking back; a failed query
    // counts as not owned.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner == tray;
    std::free(owner);
    if (!owned) {
        std::fprintf(stderr, "tray_host: another tray owns the selection\n");
        return 1;
    }
    // Announces the new tray to clients that watch the root window for one, and only after
    // ownership is confirmed.
    SendMessage(c, screen->root, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY, {XCB_CURRENT_TIME, selection, tray, 0, 0},
                screen->root);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    // A lost connection makes this return null, which ends the loop with exit code 0.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The mask strips the top bit, which the server sets on events sent by other clients, as
        // dock requests are.
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            // Word 1 is the request and word 2 the icon's window. After eight icons, further
            // requests are ignored.
            if (m->type == opcode && m->format == 32 && m->data.data32[1] == kRequestDock && docked < kIcons) {
                const xcb_window_t icon = m->data.data32[2];
                // Slots are handed out in order of arrival: the first icon gets x = 0, the third
                // 44, the eighth 154.
                const int16_t x = int16_t(kIcon * docked++);
                const uint32_t size[] = {kIcon, kIcon};
                xcb_reparent_window(c, icon, tray, x, 0);
                xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                SendMessage(c, icon, xembed, XCB_EVENT_MASK_NO_EVENT,
                            {XCB_CURRENT_TIME, kEmbeddedNotify, 0, tray, kXEmbedVersion}, icon);
                xcb_map_window(c, icon);
                xcb_flush(c);
                // The tray sits borderless at the root's origin, so the position inside it is also
                // the root position.
                std::printf("docked 0x%x %d %d\n", icon, x, 0);
                std::fflush(stdout);
            }
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return 0;
}
