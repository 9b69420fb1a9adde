/*
 * Sends synthetic pointer events through XTEST to the X server named by $DISPLAY, over one
 * connection opened at construction. Each event is flushed and followed by a short sleep, and
 * click and drag are built from moveTo and button. Without a connection every call does nothing.
 */
#include "shell/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace vantelo::testing {

namespace {
Display* dpy(void* p) { return static_cast<Display*>(p); }
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

XPointer::XPointer() : display_(XOpenDisplay(nullptr)) {}

XPointer::~XPointer() {
    if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

void XPointer::moveTo(int x, int y) {
    if (display_ == nullptr) return;
    XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
    XFlush(dpy(display_));
    pause(30);
}

void XPointer::button(bool down) {
    if (display_ == nullptr) return;
    XTestFakeButtonEvent(dpy(display_), 1, down ? True : False, CurrentTime);
    XFlush(dpy(display_));
    pause(80);
}

void XPointer::click(int x, int y) {
    moveTo(x, y);
    button(true);
    button(false);
}

void XPointer::drag(int x, int y, int dx, int dy) {
    moveTo(x, y);
    button(true);
    // Ten steps with integer division always end at (x+dx, y+dy): x=100 and dx=25 give 102, 105,
    // and so on up to 125.
    for (int i = 1; i <= 10; ++i) moveTo(x + dx * i / 10, y + dy * i / 10);
    button(false);
}

}  // namespace vantelo::testing
