// vantelo: the launcher's window. "--tray" starts it hidden.
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "shell/webview/webview_shell.h"

int main(int argc, char** argv) {
    using namespace vantelo;
    app::App application;

    shell::ShellOptions options;
    options.window.title = "Vantelo " + app::version();
    options.window.width = 1150;
    options.window.height = 650;
    options.window.minWidth = 900;
    options.window.minHeight = 600;
    // Drops the program name. With argc 0 the range is empty rather than starting past argv.
    options.window.startHidden = app::startHidden(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    options.window.background = shell::Rgba{33, 37, 41, 255};
    options.window.darkTheme = true;
    options.window.pinchZoom = false;

    shell::WebviewShell window(std::move(options));
    // A failed run is reported on standard error, yet the process still exits with 0.
    if (auto st = window.run(application); !st) {
        std::cerr << "Error: " << st.error().text() << std::endl;
    }
    return 0;
}
