#pragma once
// How the program describes its window to the shell.
#include <cstdint>
#include <string>

namespace vantelo::shell {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
    std::string title;
    int width = 1150;
    int height = 650;
    int minWidth = 900;
    int minHeight = 600;
    bool startHidden = false;
    // Shown until the page paints.
    Rgba background{33, 37, 41, 255};
    bool darkTheme = true;
    bool pinchZoom = false;
};

}  // namespace vantelo::shell
