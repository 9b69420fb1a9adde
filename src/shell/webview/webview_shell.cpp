/*
 * Runs the application inside a native web-view window. run() builds a Bridge around the method
 * table, creates the window with the start address, the bridge's page script and the page source,
 * and publishes the window in the shared WindowSlot. It then calls startup, blocks in the window's
 * loop, clears the slot, cancels the lifetime context, calls shutdown and destroys the window.
 * Calls from other threads, such as events, quit, test tasks and the bridge's script posts, all go
 * through WindowSlot::post, which forwards a task only while the slot holds a window. Every
 * browser request is checked by checkBrowserURL before it reaches the launcher.
 */
#include "shell/webview/webview_shell.h"

#include <iostream>

#include "app/bindings.h"
#include "base/format.h"
#include "shell/webview/bridge.h"
#include "shell/webview/url_policy.h"

namespace vantelo::shell {

WebviewShell::WebviewShell(ShellOptions options) : options_(std::move(options)) {
    // The free function launchBrowser is filled in when the caller gave none, so openURL can call
    // options_.launchBrowser without testing it for emptiness.
    if (!options_.launchBrowser) options_.launchBrowser = &launchBrowser;
}

WebviewShell::~WebviewShell() = default;

void WebviewShell::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::cerr << "vantelo: " << line << std::endl;
    }
}

// The table is built once and shared so the bridge keeps it alive. The lambdas capture `app` by
// reference, which holds because run() returns only after shutdown.
Status WebviewShell::run(app::App& app) {
    auto table = std::make_shared<const app::MethodTable>(app::bindMethods(app));
    return run(
        table, [&app](app::ShellContext ctx) { app.startup(std::move(ctx)); },
        [&app](app::ShellContext ctx) { app.shutdown(std::move(ctx)); });
}

Status WebviewShell::run(std::shared_ptr<const app::MethodTable> table,
                         const std::function<void(app::ShellContext)>& startup,
                         const std::function<void(app::ShellContext)>& shutdown) {
    // The bridge needs the window for its answers and the window needs the
    // bridge's script; the window pointer is filled in before any message.
    NativeWindow* window = nullptr;
    Bridge::Hooks hooks;
    // Captures a copy of the slot's shared pointer, not `this`, so the hook stays usable from
    // threads that outlive the run. Scripts posted after the slot is cleared are dropped.
    hooks.postScript = [slot = slot_](std::string script) {
        slot->post([script = std::move(script)](NativeWindow& w) { w.evaluate(script); });
    };
    // These capture the local pointer by reference and read it only when called, after the window
    // has been created and `window` assigned.
    hooks.writeClipboard = [&window](const std::string& text) { window->writeClipboard(text); };
    hooks.beginMoveDrag = [&window] { window->beginMoveDrag(); };
    // Copies the sink rather than capturing `this`, with the same standard-error fallback as
    // log().
    hooks.log = [log = options_.log](const std::string& line) {
        if (log) log(line); else std::cerr << "vantelo: " << line << std::endl;
    };
    hooks.onCall = options_.onCall;
    Bridge bridge(std::move(table), std::move(hooks));

    NativeWindow::Events events;
    // Each message body goes to the bridge together with the address the window shows at that
    // moment.
    events.onMessage = [&bridge, &window](const std::string& body) {
        bridge.handleMessage(body, window->currentURI());
    };
    // Link requests from the page take the same checked path as openURL calls from the
    // application.
    events.onOpenExternal = [this](const std::string& url) { openURL(url); };
    events.onPageLoaded = options_.onPageLoaded;
    events.log = [this](const std::string& line) { log(line); };

    auto created = createNativeWindow(
        NativeWindow::Config{options_.window, std::string(kStartURL), bridge.pageScript(), options_.pageSource}, std::move(events));
    // If window creation fails, run() returns before startup, so the application is never started.
    if (!created) return std::move(created).error();
    std::unique_ptr<NativeWindow> owned = std::move(*created);
    window = owned.get();
    {
        // The window is published under the mutex; from here on, posts from any thread reach it.
        std::lock_guard<std::mutex> lock(slot_->mu);
        slot_->window = window;
    }

    auto lifetime = withCancel(Context::background());
    startup(app::ShellContext{lifetime.ctx, this});
    window->run();
    {
        // The slot is cleared before shutdown, so anything posted during or after shutdown is
        // dropped instead of reaching a window that is about to go.
        std::lock_guard<std::mutex> lock(slot_->mu);
        slot_->window = nullptr;
    }
    // Work tied to the lifetime context sees the cancellation before shutdown runs.
    lifetime.cancel();
    shutdown(app::ShellContext{lifetime.ctx, this});
    // The window is destroyed explicitly, after shutdown and before the bridge local that its
    // events refer to goes out of scope.
    owned.reset();
    return {};
}

// The mutex is held while the task is handed to the window. This means run() cannot clear the slot
// in between, so a post either sees no window or reaches a live one.
void WebviewShell::WindowSlot::post(std::function<void(NativeWindow&)> fn) {
    std::lock_guard<std::mutex> lock(mu);
    if (window == nullptr) return;
    NativeWindow* w = window;
    // The window drops the task if it is gone by the time the task runs.
    w->post([w, fn = std::move(fn)] { fn(*w); });
}

void WebviewShell::emitEvent(const std::string& name, const json::Value& args) {
    slot_->post([script = Bridge::eventScript(name, args)](NativeWindow& w) { w.evaluate(script); });
}

void WebviewShell::openURL(const std::string& url) {
    // A refused address is only logged; nothing is launched.
    if (auto st = checkBrowserURL(url); !st) {
        log("refused to open " + quote(url) + ": " + st.error().text());
        return;
    }
    if (auto st = options_.launchBrowser(url); !st) log("opening " + quote(url) + ": " + st.error().text());
}

// The close is posted to the window's thread; it is a no-op when no window is running.
void WebviewShell::quit() {
    slot_->post([](NativeWindow& w) { w.close(); });
}

void WebviewShell::onWindowThread(std::function<void(NativeWindow&)> fn) { slot_->post(std::move(fn)); }

}  // namespace vantelo::shell
