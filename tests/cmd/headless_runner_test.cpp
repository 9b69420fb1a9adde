/*
 * Runs the built headless binary as a child process, writes JSON call lines to its standard input
 * and reads one JSON answer per output line. Runner owns the pipes and the child: send writes a
 * line, next splits the buffered output on newlines before a deadline, closeInput signals end of
 * input, and wait polls for the exit status. The tests check answers and error texts, that answers
 * come in the order calls finish, and that an unknown option exits with status 2.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "support/loopback_server.h"
#include "support/scratch_env.h"

extern char** environ;

namespace vantelo {
namespace {

using namespace std::chrono_literals;

// vantelo-headless as a child process with pipes on both ends.
class Runner {
public:
    explicit Runner(std::vector<std::string> args) {
        int in[2], out[2];
        // Both pipes are close-on-exec, so the child keeps only the ends duplicated onto its stdin
        // and stdout. Otherwise the child would also hold the write end of its own input and would
        // never see end of input.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), VANTELO_HEADLESS_BIN);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        // The parent closes the child's ends, so closing toChild_ later delivers end of input to
        // the child, and the child closing its output makes read return 0.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Runner() {
        // Input is closed first; then a child that is still running is killed and reaped, so no
        // zombie outlives the test.
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fromChild_);
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(toChild_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    void closeInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }
    // The next output line as JSON, or null after `timeout`.
    json::Value next(std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines already in the buffer are returned before any further read, so one read that
            // holds several answers serves several calls.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return *json::parseFirst(line);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd p{fromChild_, POLLIN, 0};
            // A poll timeout or interruption loops back and recomputes the time left, which ends
            // the wait once the deadline has passed. A read of 0 or less means the child closed
            // its output.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Waits for the exit status; -1 when it is still running after `timeout`.
    int wait(std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A child ended by a signal is reported as 128. pid_ is cleared so the destructor
                // does not kill or reap it again.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buf_;
};

TEST(HeadlessRunner, AnswersCallsAndExitsWhenInputEnds) {
    testing::ScratchEnv env;
    Runner r({"--service-url", "http://127.0.0.1:1"});
    r.send(R"({"id": 1, "method": "GetServerURL", "args": []})");
    r.send(R"({"id": "two", "method": "NoSuchMethod", "args": []})");
    r.send(R"(not json)");
    r.send(R"({"id": 4, "method": "SetChannelPref", "args": ["sketch"]})");
    r.send(R"({"id": 5, "method": "GetChannelPrefs"})");
    // Answers may arrive in any order, so each is keyed by the JSON dump of its id. The malformed
    // line is answered with a null id, hence the key null.
    std::map<std::string, json::Value> answers;
    for (int i = 0; i < 5; ++i) {
        json::Value a = r.next();
        ASSERT_TRUE(a.is_object()) << "answer " << i;
        answers[a["id"].dump()] = a;
    }
    EXPECT_EQ(json::write(answers["1"]), R"({"id":1,"result":"http://127.0.0.1:1"})");
    EXPECT_EQ(json::write(answers["\"two\""]), R"({"id":"two","error":"unknown method \"NoSuchMethod\""})");
    EXPECT_EQ(answers["null"]["error"], "malformed call: expected a JSON object per line");
    EXPECT_EQ(answers["4"]["error"], "SetChannelPref: expected 2 arguments, got 1");
    EXPECT_EQ(json::write(answers["5"]), R"({"id":5,"result":{}})");
    r.closeInput();
    EXPECT_EQ(r.wait(), 0);
}

TEST(HeadlessRunner, CallsOverlapAndAnswerAsTheyFinish) {
    testing::ScratchEnv env;
    testing::LoopbackServer slow;
    slow.server().Get("/api/manifest", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content(R"({"products": []})", "application/json");
    });
    slow.start();
    Runner r({"--service-url=" + slow.url()});
    // The catalog call waits 1.5 s on the slow server while GetSettings answers at once, so id 2
    // arrives first although it was sent second.
    r.send(R"({"id": 1, "method": "GetCatalog", "args": []})");
    r.send(R"({"id": 2, "method": "GetSettings", "args": []})");
    r.closeInput();  // the runner still answers what is pending
    json::Value first = r.next();
    json::Value second = r.next();
    EXPECT_EQ(first["id"], 2);
    EXPECT_EQ(second["id"], 1);
    EXPECT_EQ(json::write(second), R"({"id":1,"result":[]})");
    EXPECT_EQ(r.wait(), 0);
}

TEST(HeadlessRunner, RejectsUnknownOptions) {
    Runner r({"--verbose"});
    EXPECT_EQ(r.wait(), 2);
}

}  // namespace
}  // namespace vantelo
