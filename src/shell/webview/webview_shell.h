#pragma once
// The desktop window as the application's shell: runs the page in the web
// view, binds the application's methods to it through the bridge and delivers
// events, browser requests and quit.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/method_table.h"
#include "app/shell_host.h"
#include "base/result.h"
#include "shell/webview/native_window.h"
#include "shell/webview/window_options.h"

namespace vantelo::shell {

class Bridge;

struct ShellOptions {
    WindowOptions window;
    // Where refusals go; standard error when empty.
    std::function<void(const std::string& line)> log;
    // Opens a checked address; the default browser when empty.
    std::function<Status(const std::string& url)> launchBrowser;
    // The page's files; the compiled-in page when empty.
    PageSource pageSource;
    // Observers for tests and benchmarks.
    std::function<void(const std::string& method)> onCall;
    std::function<void()> onPageLoaded;  // main thread
};

class WebviewShell final : public app::ShellHost {
public:
    explicit WebviewShell(ShellOptions options);
    ~WebviewShell() override;

    // Runs `app` in the window until the window is closed or quit is
    // requested. Fails when the window cannot be made.
    Status run(app::App& app);
    // The same with any method table and hooks.
    Status run(std::shared_ptr<const app::MethodTable> table, const std::function<void(app::ShellContext)>& startup,
               const std::function<void(app::ShellContext)>& shutdown);

    // ShellHost; safe from any thread.
    void emitEvent(const std::string& name, const json::Value& args) override;
    void openURL(const std::string& url) override;
    void quit() override;

    // Runs `fn` on the window's thread while the window is open (tests).
    void onWindowThread(std::function<void(NativeWindow&)> fn);

private:
    // The window while run() is in progress; shared with calls still running
    // on their threads, which may outlive the run.
    struct WindowSlot {
        std::mutex mu;
        NativeWindow* window = nullptr;
        void post(std::function<void(NativeWindow&)> fn);
    };

    void log(const std::string& line) const;

    ShellOptions options_;
    std::shared_ptr<WindowSlot> slot_ = std::make_shared<WindowSlot>();
};

}  // namespace vantelo::shell
