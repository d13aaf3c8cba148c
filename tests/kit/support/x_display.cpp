// tests/kit/support/x_display.cpp: Xvfb, and windows found, read, typed at,
// resized and closed through Xlib and XTest.
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The first viewable window under `parent` named `title`, or 0.
Window search(Display* d, Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (!found) found = search(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

x_server::~x_server() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int raw;
        waitpid(pid, &raw, 0);
    }
}

bool x_server::start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed outright leaves no server behind
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int none = open("/dev/null", O_WRONLY);
        if (none >= 0) dup2(none, 1), dup2(none, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    auto until = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < until && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
}

x_client::~x_client() {
    if (d) XCloseDisplay(d);
}

// A window can go away between the tree walk that found it and the next
// request about it (SDL makes and drops windows of its own while it starts):
// Xlib's default handler would end the test for that.
static int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

bool x_client::open(const std::string& display) {
    XSetErrorHandler(ignore_x_error);
    d = XOpenDisplay(display.c_str());
    return d != nullptr;
}

Window x_client::find_window(const std::string& title, int timeout_ms) {
    auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        Window w = search(d, DefaultRootWindow(d), title);
        if (w || clock_type::now() >= until) return w;
        pause_ms(50);
    }
}

bool x_client::size(Window w, int* width, int* height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    *width = a.width;
    *height = a.height;
    return true;
}

bool x_client::capture(Window w, int* width, int* height, std::vector<uint32_t>* pixels) {
    if (!size(w, width, height)) return false;
    XImage* image = XGetImage(d, w, 0, 0, (unsigned)*width, (unsigned)*height, AllPlanes, ZPixmap);
    if (!image) return false;
    pixels->resize((size_t)*width * *height);
    for (int y = 0; y < *height; y++)
        for (int x = 0; x < *width; x++)
            (*pixels)[(size_t)y * *width + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFFu;
    XDestroyImage(image);
    return true;
}

void x_client::focus(Window w) {
    int width = 0, height = 0;
    size(w, &width, &height);
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XWarpPointer(d, None, w, 0, 0, 0, 0, width / 2, height / 2);
    XSync(d, False);
}

bool x_client::tap_key(unsigned long keysym, int hold_ms) {
    KeyCode code = XKeysymToKeycode(d, (KeySym)keysym);
    if (!code) return false;
    XTestFakeKeyEvent(d, code, True, 0);
    XSync(d, False);
    pause_ms(hold_ms);  // by default long enough for a frame or more to see it down
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
    return true;
}

void x_client::resize(Window w, int width, int height) {
    XResizeWindow(d, w, (unsigned)width, (unsigned)height);
    XSync(d, False);
}

void x_client::close(Window w) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}
