/*
 * Asks an X server for its time over a private xcb connection. The constructor either ends with a
 * connection and a window or leaves the connection null, and the other methods go by that. A
 * reading sends a request on the window and waits, up to a bound, for its notification, discarding
 * other events it meets, so two readings must not run at once.
 */
#include "server_clock.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace comdireta {

// Both c and window are set only once setup has got through; a null c means there is no clock.
struct ServerClock::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t atom = XCB_ATOM_WM_NAME;
};

ServerClock::ServerClock(const std::string& display) : x_(std::make_unique<Connection>()) {
    // xcb would take an empty name as a request to use DISPLAY.
    if (display.empty()) {
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and that too must be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For display ":0.1" screenNumber is 1, so one step reaches the second screen; rem falls to 0
    // if there is no such screen.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        xcb_disconnect(c);
        return;
    }
    const xcb_window_t window = xcb_generate_id(c);
    // Without this mask the server would send no PropertyNotify and each reading would time out.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    x_->c = c;
    x_->window = window;
}

ServerClock::~ServerClock() {
    if (x_->c != nullptr) {
        xcb_disconnect(x_->c);
    }
}

// Also turns false when an established connection breaks, and stays so, since nothing reconnects.
bool ServerClock::available() const {
    return x_->c != nullptr && !xcb_connection_has_error(x_->c);
}

std::optional<std::uint32_t> ServerClock::now(std::chrono::milliseconds bound) {
    if (!available()) {
        return std::nullopt;
    }
    xcb_connection_t* c = x_->c;
    // Appending nothing changes nothing but still makes the server report
    // the change, stamped with its time.
    const xcb_void_cookie_t request = xcb_change_property(c, XCB_PROP_MODE_APPEND, x_->window,
                                                          x_->atom, XCB_ATOM_STRING, 8, 0, nullptr);
    // The request may still sit in xcb's buffer; unsent, it would never be answered.
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Empty xcb's own queue before sleeping: an event already read from the socket would not
        // wake poll.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // A reading that timed out is answered when the server catches
            // up, stamped with that earlier time: only the notification that
            // this request caused (it carries the request's number) is now.
            const bool ours =
                (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->window == x_->window &&
                event->full_sequence == request.sequence;
            const std::uint32_t time =
                ours ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (ours) {
                return time;
            }
        }
        if (xcb_connection_has_error(c)) {
            return std::nullopt;
        }
        // Rounds down, so less than 1 ms left counts as expired; poll never gets a negative
        // timeout, which would wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // The result is not needed: after data, a timeout or a signal, the loop checks events and
        // deadline again.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

}  // namespace comdireta
