#pragma once
// Real pointer input on the X server of $DISPLAY, through the XTEST extension
// (kept apart: the X headers' macros clash with other code).

namespace vantelo::testing {

class XPointer {
public:
    XPointer();
    ~XPointer();
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    void moveTo(int x, int y);
    void button(bool down);
    void click(int x, int y);
    // Presses at (x, y), moves by (dx, dy) in steps and releases.
    void drag(int x, int y, int dx, int dy);

private:
    void* display_;
};

}  // namespace vantelo::testing
