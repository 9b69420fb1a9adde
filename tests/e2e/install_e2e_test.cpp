// The launcher end to end, as the page drives it: the headless runner talks to
// the local web service, installs a signed demo product into a fresh Wine
// prefix, finds it installed in the catalogue and starts it; installers of
// another publisher, unsigned or tampered never run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "base/json.h"
#include "support/scratch_env.h"

// posix_spawnp below passes this, so each child gets the test process's current environment.
extern char** environ;

namespace vantelo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// argv is taken by value so the pointers from data() stay valid until spawning is done. The
// program is looked up on PATH, and -1 means it could not be started.
pid_t spawnWith(std::vector<std::string> argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> ptrs;
    for (auto& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, ptrs[0], actions, nullptr, ptrs.data(), environ) != 0) return -1;
    return pid;
}

// Returns the exit code, or -1 when the program did not start or did not exit normally (for
// instance, killed by a signal).
int runAndWait(std::vector<std::string> argv) {
    const pid_t pid = spawnWith(std::move(argv), nullptr);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sin_port is left zero, so bind lets the kernel choose a free loopback port, which getsockname
// reads back before the socket is closed for the service to use.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// vantelo-headless with a line-oriented conversation over pipes.
class Launcher {
public:
    // Both pipes are close-on-exec; dup2 clears that flag on descriptors 0 and 1 in the child, so
    // only those ends reach the runner.
    explicit Launcher(const std::string& serviceURL) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_ = spawnWith({HEADLESS_EXE, "--service-url", serviceURL}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends, so the reader sees end of file once the runner
        // exits.
        close(in[0]);
        close(out[1]);
        toChild_ = fdopen(in[1], "w");
        fromChild_ = fdopen(out[0], "r");
        // Started last, after fromChild_ is open, because readLoop reads from it.
        reader_ = std::thread([this] { readLoop(); });
    }
    ~Launcher() {
        if (toChild_ != nullptr) fclose(toChild_);  // end of input: the runner finishes and exits
        int status = 0;
        // Waits up to 100 × 100 ms = 10 s for a clean exit, then kills and reaps. Exit closes the
        // runner's output, so getline fails and the reader thread can be joined.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reader_.join();
        fclose(fromChild_);
    }

    // Calls a method and waits for its answer: {"result": ...} or {"error": "..."}.
    json::Value call(const std::string& method, json::Value args = json::Value::array(), std::chrono::seconds limit = 300s) {
        // Ids count up from 1 and pair each answer with its call, since events can arrive in
        // between.
        const int id = ++nextId_;
        json::Value msg = json::Value::object();
        msg["id"] = id;
        msg["method"] = method;
        msg["args"] = args;
        const std::string line = json::write(msg) + "\n";
        fputs(line.c_str(), toChild_);
        fflush(toChild_);
        std::unique_lock<std::mutex> lock(mu_);
        // Waits for the reader to store this id's answer; after the limit it returns an error
        // object of the same shape as the runner's errors.
        cv_.wait_for(lock, limit, [&] { return answers_.count(id) > 0; });
        if (!answers_.count(id)) return json::Value{{"error", "no answer to " + method}};
        return answers_[id];
    }
    // Returns the first argument of each event with this name, but clears every stored event, so
    // events of other names are dropped too.
    std::vector<json::Value> takeEvents(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<json::Value> out;
        for (const auto& e : events_) {
            if (e["event"] == name) out.push_back(e["args"][0]);
        }
        events_.clear();
        return out;
    }

private:
    void readLoop() {
        char* buf = nullptr;
        size_t cap = 0;
        while (getline(&buf, &cap, fromChild_) > 0) {
            auto v = json::parseFirst(buf);
            // Lines that are not JSON objects are skipped. Objects with "event" are kept as
            // events, and objects with a numeric "id" are answers.
            if (!v || !v->is_object()) continue;
            std::lock_guard<std::mutex> lock(mu_);
            if (v->contains("event")) {
                events_.push_back(*v);
            } else if (v->contains("id") && (*v)["id"].is_number()) {
                answers_[(*v)["id"].get<int>()] = *v;
            }
            cv_.notify_all();
        }
        free(buf);
    }

    pid_t pid_ = -1;
    FILE* toChild_ = nullptr;
    FILE* fromChild_ = nullptr;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, json::Value> answers_;
    std::vector<json::Value> events_;
    int nextId_ = 0;
};

// A JSON null stands for a product missing from the catalogue, which the callers test with
// is_null.
json::Value findView(const json::Value& catalog, const std::string& id) {
    for (const auto& v : catalog) {
        if (v["id"] == id) return v;
    }
    return nullptr;
}

TEST(EndToEnd, InstallFindAndLaunchADemoProduct) {
    testing::ScratchEnv env;
    // WINEDEBUG=-all silences Wine's debug output, and an empty override disables the mscoree and
    // mshtml DLLs.
    env.set("WINEDEBUG", "-all");
    env.set("WINEDLLOVERRIDES", "mscoree,mshtml=");
    // The product's install folder and its launch note are looked for under this prefix.
    const fs::path prefix = env.root() / "wineprefix";
    ASSERT_EQ(runAndWait({"wineboot", "-i"}), 0);
    // The destructor stops the Wine server even when an ASSERT leaves the test early.
    struct WineDown {
        ~WineDown() { runAndWait({"wineserver", "-k"}); }
    } wineDown;

    const int port = freePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const pid_t service = spawnWith({DEVSERVICE_EXE, "--port", std::to_string(port), "--data", DEVSERVICE_DATA,
                                     "--files", DEMO_FILES, "--state", (env.root() / "service-state.json").string()},
                                    nullptr);
    ASSERT_GT(service, 0);
    // The service is sent SIGTERM and reaped on any exit from the test.
    struct ServiceDown {
        pid_t pid;
        ~ServiceDown() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } serviceDown{service};
    HttpClient http({.timeout = 2s});
    bool up = false;
    // Polls the manifest for up to 100 × 100 ms, each request bounded by the client's 2 s timeout,
    // until the service answers.
    for (int i = 0; i < 100 && !up; ++i) {
        up = http.send(Context::background(), {.url = base + "/api/manifest"}).ok();
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "the local web service did not start";

    Launcher launcher(base);
    auto catalog = launcher.call("GetCatalog");
    ASSERT_TRUE(catalog.contains("result")) << catalog.dump();
    auto sketch = findView(catalog["result"], "sketch");
    ASSERT_FALSE(sketch.is_null());
    EXPECT_EQ(sketch["status"], "not_installed");

    // Install as the page does.
    json::Value args = json::Value::array({sketch["id"], sketch["name"], sketch["latest_version"], sketch["download_url"],
                                           sketch.value("installer_args", json::Value::array())});
    auto installed = launcher.call("Install", args);
    ASSERT_FALSE(installed.contains("error")) << installed.dump();
    std::vector<std::string> phases;
    for (const auto& e : launcher.takeEvents("install:progress")) {
        EXPECT_EQ(e["product_id"], "sketch");
        phases.push_back(e["phase"]);
    }
    // At least four phases: downloading first, installing just before done.
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases.front(), "downloading");
    EXPECT_EQ(phases[phases.size() - 2], "installing");
    EXPECT_EQ(phases.back(), "done");

    catalog = launcher.call("GetCatalog");
    sketch = findView(catalog["result"], "sketch");
    ASSERT_FALSE(sketch.is_null()) << catalog.dump();
    EXPECT_EQ(sketch["status"], "up_to_date");
    EXPECT_EQ(sketch["installed_version"], "1.2.0");
    // rfind from position 0 returning 0 is a starts-with test.
    EXPECT_EQ(sketch.value("icon_data_url", "").rfind("data:image/png;base64,", 0), 0u) << sketch.dump();
    const std::string exe = sketch.value("launch_exe_path", "");
    ASSERT_FALSE(exe.empty()) << sketch.dump();

    // Start it: the product notes its start beside itself.
    const fs::path productDir = prefix / "drive_c" / "Program Files" / "Korvan" / "Sketch";
    auto launched = launcher.call("Launch", json::Value::array({exe}));
    ASSERT_FALSE(launched.contains("error")) << launched.dump();
    // Polls up to 300 × 100 ms = 30 s for the product to write its note.
    for (int i = 0; i < 300 && !fs::exists(productDir / "last-launch.txt"); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(productDir / "last-launch.txt"));

    // Installers that must never run: remove the product, then try each.
    fs::remove_all(productDir);
    // An installer from another publisher is refused by the installer signature check; an unsigned
    // or tampered one already fails during download.
    const std::pair<const char*, const char*> refused[] = {
        {"korvan-sketch-setup-1.2.0-otherpublisher.exe", "installer signature check failed: unexpected signer"},
        {"korvan-sketch-setup-1.2.0-unsigned.exe", "download failed: signature verification failed: "},
        {"korvan-sketch-setup-1.2.0-tampered.exe", "download failed: signature verification failed: "},
    };
    for (const auto& [file, prefixText] : refused) {
        json::Value a = json::Value::array({"sketch", "Korvan Sketch", "1.2.0", base + "/files/" + file, json::Value::array()});
        auto r = launcher.call("Install", a);
        ASSERT_TRUE(r.contains("error")) << file;
        const std::string text = r["error"];
        EXPECT_EQ(text.rfind(prefixText, 0), 0u) << text;
        const auto events = launcher.takeEvents("install:progress");
        // Refusals must still report progress, end in the error phase and never reach done.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["phase"], "error");
        for (const auto& e : events) EXPECT_NE(e["phase"], "done");
        EXPECT_FALSE(fs::exists(productDir)) << file << " ran";
    }
    // Nothing of the launcher's left in the temporary folder.
    for (const auto& e : fs::directory_iterator(env.tempDir())) {
        // Every temp file the launcher made starts with "vantelo-", so any such name means a
        // downloaded installer was left behind.
        EXPECT_NE(e.path().filename().string().rfind("vantelo-", 0), 0u) << e.path();
    }
}

}  // namespace
}  // namespace vantelo
