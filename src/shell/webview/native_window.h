#pragma once
// The platform's window hosting the web view: the few operations the shell
// needs, one implementation per OS in the folder named after it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/webview/page_assets.h"
#include "shell/webview/window_options.h"

namespace vantelo::shell {

// The message handler through which the page's injected script reaches the
// native side.
inline constexpr std::string_view kMessageHandlerName = "vantelo";

class NativeWindow {
public:
    struct Events {
        // A message posted by a script of the page (main thread).
        std::function<void(const std::string& body)> onMessage;
        // The user activated a link to another site (main thread).
        std::function<void(const std::string& url)> onOpenExternal;
        // A page of the own origin finished loading (main thread).
        std::function<void()> onPageLoaded;
        // Anything the shell refused, for the log.
        std::function<void(const std::string& line)> log;
    };

    struct Config {
        WindowOptions window;
        std::string startURL;
        // Injected at document start into the top frame of own pages.
        std::string pageScript;
        // The files of the own origin; the compiled-in page when empty.
        PageSource pageSource;
    };

    virtual ~NativeWindow() = default;

    // Runs the main loop until the window is closed.
    virtual void run() = 0;
    // Queues `fn` for the main thread; dropped when the window is gone by then.
    // Safe from any thread.
    virtual void post(std::function<void()> fn) = 0;

    // The rest is for the main thread only.
    // Runs a script in the page, but only while it shows the own origin.
    virtual void evaluate(const std::string& script) = 0;
    // The address the web view shows.
    virtual std::string currentURI() const = 0;
    virtual void close() = 0;
    virtual void writeClipboard(const std::string& text) = 0;
    // Starts moving the window with the pointer, while its button is held.
    virtual void beginMoveDrag() = 0;
    virtual bool visible() const = 0;
    // The toolkit's window object (GtkWindow* on Linux), for tests.
    virtual void* handle() const = 0;
};

// Creates the window with its web view and starts loading the start page;
// fails when no window can be made (no display, for example).
Result<std::unique_ptr<NativeWindow>> createNativeWindow(const NativeWindow::Config& config,
                                                         NativeWindow::Events events);

// Hands a checked address to the user's default browser.
Status launchBrowser(const std::string& url);

}  // namespace vantelo::shell
