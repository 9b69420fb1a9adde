// The real window on a private X server: the compiled-in page loads and talks
// to the back end through the bridge, events reach the page, other sites in
// frames cannot call, the page never leaves its origin, links go to the
// browser, the navigation bar drags the window, and "--tray" hides it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "shell/webview/webview_shell.h"
#include "shell/x_pointer.h"
#include "shell/xvfb_display.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

namespace vantelo::shell {
namespace {

using namespace std::chrono_literals;

// One Xvfb server is shared by all window tests in the process. It starts on the first call and
// lives until the process exits.
testing::XvfbDisplay& display() {
    static testing::XvfbDisplay d;
    return d;
}

// Returns what the command writes to standard output. Standard error is included only when the
// command redirects it, and a failed popen gives an empty string.
std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// One run of the window with test methods beside the application's.
class WindowRun {
public:
    // The test methods are bound onto the given table before it is shared, so the application's
    // methods and the test's sit side by side. Emit reaches the shell through the shell pointer,
    // which is set only while run is in progress.
    explicit WindowRun(app::MethodTable table = {}) {
        table.bind("Echo", std::function([](const json::Value& v) { return v; }));
        table.bind("Fail", std::function([]() -> Status {
                       return Error("fetching catalog", Error("manifest server returned 503"));
                   }));
        table.bind("Emit", std::function([this](const std::string& name) {
                       shell->emitEvent(name, json::Value::array({1, "two", {{"three", 3}}}));
                   }));
        // Stores the value under its key and wakes any report() waiting for it. A later report
        // under the same key overwrites the earlier one.
        table.bind("Report", std::function([this](const std::string& key, const json::Value& value) {
                       std::lock_guard<std::mutex> lock(mu_);
                       reports_[key] = value;
                       cv_.notify_all();
                   }));
        // Only counts its runs, so a test can show that calls from a foreign frame never reached
        // it.
        table.bind("Sensitive", std::function([this] { ++sensitiveRuns; }));
        table_ = std::make_shared<app::MethodTable>(std::move(table));
        options.window.title = "Vantelo " + app::version();
        // The mutex guards logs because the driver thread copies them with takeLogs while the
        // shell appends to them.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mu_);
            logs.push_back(line);
        };
        // Records the address and reports success instead of starting a browser.
        options.launchBrowser = [this](const std::string& url) -> Status {
            std::lock_guard<std::mutex> lock(mu_);
            opened.push_back(url);
            return {};
        };
        // Polled by the driver thread before it starts driving.
        options.onPageLoaded = [this] { loaded = true; };
    }

    // Runs the window on this thread and `driver` beside it; the driver's end
    // closes the window.
    Status run(const std::function<void()>& driver, std::function<void(app::ShellContext)> startup = {}) {
        // The shell lives in this stack frame, so shell points at it only for the run and is reset
        // to null before returning.
        WebviewShell s(options);
        shell = &s;
        std::thread t([&] {
            // Waits up to 600 × 50ms = 30s for the page to load, and skips the driver if it never
            // does.
            for (int i = 0; i < 600 && !loaded; ++i) std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(loaded.load()) << "the page did not load";
            if (loaded) driver();
            // Unless the driver closed the window itself, quit ends s.run, so run returns and the
            // thread can be joined.
            if (!closedByDriver) s.quit();
        });
        // The second argument runs the caller's startup hook if one was given, and the third is an
        // empty callback.
        Status st = s.run(
            table_, [&](app::ShellContext c) { if (startup) startup(c); }, [](app::ShellContext) {});
        t.join();
        shell = nullptr;
        return st;
    }

    // Posts the script to the window's thread and returns without waiting for it to run.
    void eval(const std::string& script) {
        shell->onWindowThread([script](NativeWindow& w) { w.evaluate(script); });
    }

    std::optional<json::Value> report(const std::string& key, std::chrono::seconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(mu_);
        // A key already reported returns at once. Otherwise this waits up to timeout and gives
        // nullopt if the key never arrives.
        if (!cv_.wait_for(lock, timeout, [&] { return reports_.count(key) != 0; })) return std::nullopt;
        return reports_[key];
    }

    // Runs `fn` on the window's thread and waits for its value.
    template <class F>
    auto onWindow(F fn) -> decltype(fn(std::declval<NativeWindow&>())) {
        using R = decltype(fn(std::declval<NativeWindow&>()));
        // The promise is shared so that the lambda queued on the window thread keeps it alive even
        // after a timeout has returned here.
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        shell->onWindowThread([promise, fn](NativeWindow& w) { promise->set_value(fn(w)); });
        // On timeout a failure is recorded and a default-constructed R is returned, so the caller
        // carries on.
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the window did not answer";
            return R{};
        }
        return future.get();
    }

    // Returns a copy of the lines so far and leaves the list as it is.
    std::vector<std::string> takeLogs() {
        std::lock_guard<std::mutex> lock(mu_);
        return logs;
    }
    std::vector<std::string> takeOpened() {
        std::lock_guard<std::mutex> lock(mu_);
        return opened;
    }

    ShellOptions options;
    WebviewShell* shell = nullptr;
    // Atomic because the shell's load callback writes it while the driver thread reads it.
    std::atomic<bool> loaded{false};
    std::atomic<int> sensitiveRuns{0};
    // Set by the driver before it closes the window, so the run thread does not also call quit. It
    // is read on the same thread after the driver returns.
    bool closedByDriver = false;

private:
    std::shared_ptr<app::MethodTable> table_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, json::Value> reports_;
    std::vector<std::string> logs, opened;
};

class WindowTest : public ::testing::Test {
protected:
    // Every window test stops here when the X server is not up.
    void SetUp() override { ASSERT_TRUE(display().ok()) << "Xvfb did not start"; }
};

// The window's top-left corner in screen coordinates, read on the window's thread.
std::pair<int, int> windowOrigin(WindowRun& run) {
    return run.onWindow([](NativeWindow& w) {
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w.handle())), &x, &y);
        return std::pair<int, int>{x, y};
    });
}

// End to end with the real application. A loopback service serves a one-product manifest, and the
// page's script exercises the backend object and reports through Report. The title, size hints,
// clipboard, drawn catalogue and minimum size are then checked from outside, and finally the
// driver closes the window.
TEST_F(WindowTest, TheCompiledInPageTalksToTheBackEnd) {
    testing::ScratchEnv env;
    testing::LoopbackServer service;
    service.server().Get("/api/manifest", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"schema_version":1,"products":[{"id":"korvan-studio","name":"Korvan Studio",
          "category":"Creative","releases":[{"version":"4.2.0","channel":"stable",
          "download_url":"http://127.0.0.1/studio.exe","size_bytes":73400320,
          "published_at":"2025-03-05T09:30:00Z","release_notes":"Faster start."}]}]})",
                        "application/json");
    });
    service.start();
    app::AppOptions appOptions;
    appOptions.serviceBaseURL = service.url();
    appOptions.startBackgroundTasks = false;
    app::App application(appOptions);

    // bindMethods supplies the application's methods, and WindowRun adds the test methods to them.
    WindowRun run(app::bindMethods(application));
    const Status st = run.run(
        [&] {
            // The script checks each kind of answer. A value round-trips with an angle bracket and
            // U+2028, a method without a value resolves to undefined, and errors reject with the
            // plain message string. A wrong argument count and an unknown method each reject with
            // a string, an emitted event reaches its listener with all its arguments, and
            // window.backend is frozen. Any throw is reported under the same key as an error.
            run.eval(R"JS((async () => {
              const r = { backend: typeof window.backend };
              r.echo = await backend.call("Echo", { n: 1, text: "é <b> \u2028" });
              r.noValue = (await backend.call("CancelInstall")) === undefined;
              try { await backend.call("Fail"); r.fail = "resolved"; } catch (e) { r.fail = e; r.failType = typeof e; }
              try { await backend.call("Echo"); } catch (e) { r.badArgs = e; }
              try { await backend.call("NoSuchMethod"); } catch (e) { r.unknown = e; }
              await new Promise((resolve) => {
                backend.on("test:event", (...args) => { r.event = args; resolve(); });
                backend.call("Emit", "test:event");
              });
              r.clipboard = (await backend.writeClipboard("copied from the page")) === undefined;
              r.server = await backend.call("GetServerURL");
              r.frozen = Object.isFrozen(window.backend);
              backend.call("Report", "smoke", r);
            })().catch((e) => backend.call("Report", "smoke", { error: String(e) }));)JS");
            const auto r = run.report("smoke");
            ASSERT_TRUE(r.has_value());
            EXPECT_FALSE(r->contains("error")) << json::write(*r);
            EXPECT_EQ((*r)["backend"], "object");
            EXPECT_EQ((*r)["echo"], (json::Value{{"n", 1}, {"text", "é <b> \u2028"}}));
            EXPECT_EQ((*r)["noValue"], true);
            // Nested errors are joined with a colon and a space into one string.
            EXPECT_EQ((*r)["fail"], "fetching catalog: manifest server returned 503");
            EXPECT_EQ((*r)["failType"], "string");
            EXPECT_TRUE((*r)["badArgs"].is_string() && !(*r)["badArgs"].get<std::string>().empty());
            EXPECT_TRUE((*r)["unknown"].is_string());
            EXPECT_EQ((*r)["event"], (json::Value::array({1, "two", {{"three", 3}}})));
            EXPECT_EQ((*r)["clipboard"], true);
            EXPECT_EQ((*r)["server"], service.url());
            EXPECT_EQ((*r)["frozen"], true);

            // The clipboard is read through GTK on the window's thread.
            EXPECT_EQ(run.onWindow([](NativeWindow&) {
                gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                std::string out = text != nullptr ? text : "";
                g_free(text);
                return out;
            }),
                      "copied from the page");

            // Title and sizes as a window manager sees them.
            const std::string title = "Vantelo " + app::version();
            // Pins the version string itself, not only its use in the title.
            EXPECT_EQ(title, "Vantelo 2.1.0");
            EXPECT_EQ(run.onWindow([](NativeWindow& w) {
                return std::string(gtk_window_get_title(GTK_WINDOW(w.handle())));
            }),
                      title);
            // xprop and xwininfo find the window by its title on the X server, as a window manager
            // would. The expected minimum size is 900 by 600 and the initial width 1150.
            const std::string hints = runCommand("xprop -name '" + title + "' WM_NORMAL_HINTS 2>&1");
            EXPECT_NE(hints.find("minimum size: 900 by 600"), std::string::npos) << hints;
            EXPECT_NE(runCommand("xwininfo -name '" + title + "'").find("Width: 1150"), std::string::npos);
            // The catalogue from the service, drawn: the picture for people.
            for (int i = 0; i < 100; ++i) {
                run.eval(R"JS(if (document.body.innerText.includes("Korvan Studio")) backend.call("Report", "drawn", true);)JS");
                if (run.report("drawn", 1s)) break;
            }
            std::this_thread::sleep_for(500ms);
            const std::string shot = std::string(VANTELO_SHELL_TEST_OUTPUT_DIR) + "/window.png";
            std::filesystem::remove(shot);
            // import grabs the root window's top-left 1150x650 area. The size check only guards
            // against a missing or near-empty image.
            runCommand("import -window root -crop 1150x650+0+0 " + shot + " 2>&1");
            EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u) << shot;

            run.onWindow([](NativeWindow& w) {
                // Asking for 500x400, below the minimum, leaves the window at 900x600.
                gtk_window_resize(GTK_WINDOW(w.handle()), 500, 400);
                return 0;
            });
            std::this_thread::sleep_for(700ms);
            const std::string info = runCommand("xwininfo -name '" + title + "'");
            EXPECT_NE(info.find("Width: 900"), std::string::npos) << info;
            EXPECT_NE(info.find("Height: 600"), std::string::npos) << info;
            EXPECT_TRUE(run.onWindow([](NativeWindow& w) { return w.visible(); }));


            // The user closing the window ends the run.
            run.closedByDriver = true;
            // Closing as a user would ends s.run, and the final status check covers that path.
            run.onWindow([](NativeWindow& w) {
                gtk_window_close(GTK_WINDOW(w.handle()));
                return 0;
            });
        },
        [&application](app::ShellContext c) { application.startup(std::move(c)); });
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().text());
}

// A page of the test's own, with a frame from another site, a link and a
// navigation bar.
std::string testPage(const std::string& framePage) {
    // The page reports the centres of its link and button in page coordinates. It also forwards
    // the frame's completion message to Report under the key frame.
    return R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#212529;color:#fff">
<nav data-drag-region style="height:60px;background:#444;display:flex;align-items:center">
  <span style="width:300px">Vantelo</span><button id="button" data-no-drag-test>Button</button>
</nav>
<a id="link" href="https://korvan.example/news?a=1&amp;b=2" style="display:block;font-size:40px;margin:20px">A link in the news</a>
<iframe id="foreign" src=")" +
           framePage + R"(" width="400" height="100"></iframe>
<script>
  window.addEventListener("message", (e) => {
    if (e.data && e.data.frameDone) backend.call("Report", "frame", e.data);
  });
  function rect(id) { const r = document.getElementById(id).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }
  backend.call("Report", "layout", { link: rect("link"), button: rect("button") });
</script></body></html>)";
}

// What another site in a frame tries: the message handler is there, but it
// knows no key and cannot reach the top page.
constexpr const char* kForeignFrame = R"(<!doctype html><html><body><script>
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantelo;
  if (h) {
    h.postMessage(JSON.stringify({ kind: "call", id: 1, method: "Sensitive", args: [] }));
    h.postMessage(JSON.stringify({ key: "0".repeat(64), message: { kind: "call", id: 1, method: "Sensitive", args: [] } }));
    h.postMessage(JSON.stringify({ kind: "clipboard", id: 2, text: "from the frame" }));
    h.postMessage(JSON.stringify({ kind: "drag" }));
  }
  let topBackend = "unreachable";
  try { topBackend = typeof window.top.backend; } catch (e) {}
  parent.postMessage({ frameDone: true, handler: !!h, top: topBackend, own: typeof window.backend }, "*");
</script></body></html>)";

// A foreign frame posts four messages without the window's key and cannot reach the top page.
// Script cannot move the main page away or open windows. A user's click on a link goes to the
// browser, refused addresses never do, and only the bar's empty area drags the window.
TEST_F(WindowTest, OtherSitesCannotCallAndThePageStaysHome) {
    testing::LoopbackServer site;
    std::atomic<int> awayRequests{0};
    site.server().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kForeignFrame, "text/html");
    });
    site.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        ++awayRequests;
        res.set_content("<script>window.webkit.messageHandlers.vantelo.postMessage('{}')</script>", "text/html");
    });
    site.start();
    const std::string page = testPage(site.url() + "/frame");

    WindowRun run;
    // Every path other than the root and /index.html is missing from this page source.
    run.options.pageSource = [&page](std::string_view path) -> std::optional<PageAsset> {
        if (path == "/" || path == "/index.html") return PageAsset{page, "text/html"};
        return std::nullopt;
    };
    const Status st = run.run([&] {
        const auto frame = run.report("frame");
        ASSERT_TRUE(frame.has_value()) << ::testing::PrintToString(run.takeLogs());
        // The frame's report shows it found the message handler, but window.top.backend threw
        // across origins and the frame has no backend of its own.
        EXPECT_EQ((*frame)["handler"], true);  // it could post...
        EXPECT_EQ((*frame)["top"], "unreachable");
        EXPECT_EQ((*frame)["own"], "undefined");
        // The frame's posts may still be on their way when its report arrives, so this pause gives
        // them time to be refused before the counters are read.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(run.sensitiveRuns.load(), 0);  // ...but nothing ran
        int refusals = 0;
        for (const auto& line : run.takeLogs()) refusals += line.find("bridge: refused") != std::string::npos;
        // At least one refusal for each of the frame's four posts.
        EXPECT_GE(refusals, 4);

        // The page cannot be taken elsewhere by script, nor open windows.
        run.eval("window.open('https://korvan.example/popup'); location.href = '" + site.url() + "/away';");
        std::this_thread::sleep_for(1500ms);
        // Neither the popup nor the location change moved the main frame.
        EXPECT_EQ(run.onWindow([](NativeWindow& w) { return w.currentURI(); }), "vantelo://app/index.html");
        run.eval(R"JS(backend.call("Echo", "still home").then((v) => backend.call("Report", "home", v));)JS");
        // value_or(nullptr) yields JSON null when no report arrived, so the comparison fails
        // instead of throwing.
        EXPECT_EQ(run.report("home").value_or(nullptr), "still home");

        // A link the user clicks opens in the browser, through the checks.
        const auto layout = run.report("layout");
        ASSERT_TRUE(layout.has_value());
        const auto [ox, oy] = windowOrigin(run);
        testing::XPointer pointer;
        // The page's coordinates plus the window's origin give the screen point the pointer
        // clicks.
        pointer.click(ox + (*layout)["link"][0].get<int>(), oy + (*layout)["link"][1].get<int>());
        std::this_thread::sleep_for(800ms);
        // The &amp; in the page's HTML reaches the browser as a plain ampersand.
        EXPECT_EQ(run.takeOpened(), std::vector<std::string>{"https://korvan.example/news?a=1&b=2"});
        EXPECT_EQ(run.onWindow([](NativeWindow& w) { return w.currentURI(); }), "vantelo://app/index.html");

        // Refused addresses never reach the browser.
        run.shell->openURL("javascript:alert(1)");
        run.shell->openURL("file:///etc/passwd");
        // Still only the clicked link, so neither refused address was handed to launchBrowser.
        EXPECT_EQ(run.takeOpened().size(), 1u);

        // The navigation bar moves the window; its controls do not.
        pointer.drag(ox + 100, oy + 30, 120, 70);
        std::this_thread::sleep_for(500ms);
        const auto [mx, my] = windowOrigin(run);
        EXPECT_EQ(mx - ox, 120);
        EXPECT_EQ(my - oy, 70);
        // A drag that starts on the button, though it lies in the bar, leaves the window where it
        // was.
        pointer.drag(mx + (*layout)["button"][0].get<int>(), my + (*layout)["button"][1].get<int>(), 100, 100);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(windowOrigin(run), (std::pair<int, int>{mx, my}));
    });
    EXPECT_TRUE(st.ok());
}

// With --tray, startup still runs and the bridge still answers while the window stays invisible.
// When the driver returns, run calls quit to end it.
TEST_F(WindowTest, TrayStartRunsHiddenUntilQuit) {
    WindowRun run;
    run.options.window.startHidden = app::startHidden({"--tray"});
    std::atomic<bool> started{false};
    const Status st = run.run(
        [&] {
            EXPECT_TRUE(started.load());
            EXPECT_FALSE(run.onWindow([](NativeWindow& w) { return w.visible(); }));
            run.eval(R"JS(backend.call("Echo", 42).then((v) => backend.call("Report", "hidden", v));)JS");
            EXPECT_EQ(run.report("hidden").value_or(nullptr), 42);
            // Nothing shows it later; quit still ends the run.
        },
        [&](app::ShellContext) { started = true; });
    EXPECT_TRUE(st.ok());
}

// Runs the real program with DISPLAY and WAYLAND_DISPLAY removed. It must print exactly one error
// line on standard error and still exit normally with status 0.
TEST(WindowProgram, WithoutADisplayItSaysSoAndExitsNormally) {
    testing::ScratchEnv env;
    const auto err = env.root() / "stderr.txt";
    const int status = std::system(("env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(VANTELO_PROGRAM) +
                                    "' --tray 2>'" + err.string() + "'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::readFile(err), "Error: cannot open display: none set\n");
}

}  // namespace
}  // namespace vantelo::shell
