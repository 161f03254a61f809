#pragma once
// Keys and mouse clicks through the X server's test extension (XTEST), as a
// person's keyboard and mouse give them, for tests on an X display of their
// own (display_support.h). Link xcb and xcb-xtest.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tellmar::testing {

inline constexpr xcb_keysym_t kKeyControl = 0xffe3, kKeyShift = 0xffe1, kKeyTab = 0xff09, kKeyPageDown = 0xff56,
                              kKeyPageUp = 0xff55, kKeyEscape = 0xff1b, kKeyReturn = 0xff0d;

class XInput {
public:
    explicit XInput(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        first_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first_, uint8_t(count)), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        perCode_ = map->keysyms_per_keycode;
        syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
        std::free(map);
    }
    ~XInput() { xcb_disconnect(c_); }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool Usable() const {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_test_id);
        return !xcb_connection_has_error(c_) && !syms_.empty() && ext && ext->present;
    }
    // A window manager has announced itself on the root window (EWMH).
    bool HasWindowManager() const {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
        if (!atom) return false;
        xcb_get_property_reply_t* prop =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool set = prop && xcb_get_property_value_length(prop) > 0;
        std::free(prop);
        std::free(atom);
        return set;
    }
    // The keys held in order, then released in reverse order.
    void Press(std::initializer_list<xcb_keysym_t> keys) {
        for (xcb_keysym_t k : keys) Fake(XCB_KEY_PRESS, Code(k));
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) Fake(XCB_KEY_RELEASE, Code(*it));
        xcb_flush(c_);
    }
    // The pointer moved to (x, y) of X window `window` (a widget's winId(),
    // placed as the X server has it, frame and all), the left button clicked there.
    // False when the window is not on the screen.
    bool Click(uint32_t window, int x, int y) {
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, window, root_, int16_t(x), int16_t(y)), nullptr);
        if (!at) return false;
        const int16_t rootX = at->dst_x, rootY = at->dst_y;
        std::free(at);
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, rootX, rootY, 0);
        Fake(XCB_BUTTON_PRESS, 1);
        Fake(XCB_BUTTON_RELEASE, 1);
        xcb_flush(c_);
        return true;
    }

    // Asks the window manager to close X window `window` (a top-level widget's
    // winId()), as a pager or `wmctrl -c` asks it (EWMH _NET_CLOSE_WINDOW).
    bool Close(uint32_t window) {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 17, "_NET_CLOSE_WINDOW"), nullptr);
        if (!atom) return false;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = atom->atom;
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = 2; // from a pager
        std::free(atom);
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
        return true;
    }

private:
    void Fake(uint8_t type, uint8_t detail) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    uint8_t Code(xcb_keysym_t sym) const {
        for (size_t i = 0; i < syms_.size(); ++i)
            if (syms_[i] == sym) return uint8_t(first_ + i / perCode_);
        ADD_FAILURE() << "no key for keysym " << sym;
        return 0;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_keycode_t first_ = 0;
    size_t perCode_ = 1;
    std::vector<xcb_keysym_t> syms_;
};

} // namespace tellmar::testing
