// tests/kit/support/x_display.h: a private X server (Xvfb) for the viewer's tests,
// and what a test does on it: find a window by its title, read its pixels back,
// type keys through the XTest extension, resize it and close it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Xvfb on a display number of its own choosing, ended at the end of scope.
struct x_server {
    pid_t pid = -1;
    std::string display;  // ":N"

    x_server() = default;
    x_server(const x_server&) = delete;
    ~x_server();
    // Starts it (1280 x 1024 x 24); false when Xvfb is missing or did not come up in time.
    bool start();
};

// A connection to that server, closed at the end of scope.
struct x_client {
    Display* d = nullptr;
    x_client() = default;
    x_client(const x_client&) = delete;
    ~x_client();
    bool open(const std::string& display);

    // The viewable top-level window titled `title`, waiting up to timeout_ms; 0 when none.
    Window find_window(const std::string& title, int timeout_ms);
    // The window's size.
    bool size(Window w, int* width, int* height);
    // Its pixels as 0xRRGGBB, row by row; false when they can't be read.
    bool capture(Window w, int* width, int* height, std::vector<uint32_t>* pixels);
    // Gives it the keyboard focus and puts the pointer over it.
    void focus(Window w);
    // Presses and releases a key (an X keysym such as XK_space), as a person
    // would, held for hold_ms.
    bool tap_key(unsigned long keysym, int hold_ms = 60);
    void resize(Window w, int width, int height);
    // Asks it to close, as a window manager's close button does.
    void close(Window w);
};
