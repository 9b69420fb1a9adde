// Child programs on Linux: posix_spawn with an argument vector and an
// environment vector; Windows programs through `wine`, with their exit code
// relayed in full by a small Windows helper (see wine-exitcode/).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "platform/linux/process_wine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows_paths.h"

// Starts child programs with posix_spawn and follows each one through a LinuxProcess. startProcess
// either spawns the program directly or, for a Windows program, goes through startWindowsProgram,
// which runs it under wine behind a relay executable that writes the program's exit code into a
// temporary file. spawn builds C argument and environment arrays, optionally routes output into a
// pipe, closes every other inherited descriptor, resets the signal state, and hands the pid, the
// pipe's read end and the result file to LinuxProcess. LinuxProcess::wait polls the child and its
// output until the child ends, then turns the wait status, or the relay's file, into an exit code
// or an error. runProcess chains start and wait, and kills and reaps the child when waiting
// stopped because the context is done.
extern char** environ;

namespace vantelo::platform {
namespace {

// Serves both errno values and posix_spawn's return code, which is an error number rather than -1;
// ENOENT becomes NotFound so callers can tell a missing program from other failures.
Error startError(int err) {
    return Error(std::strerror(err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
}

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// A pidfd becomes readable when the process ends, so wait's poll can wake at exit; without the
// syscall this returns -1 with ENOSYS and wait falls back to a shorter poll timeout.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// reaped_ turns true once waitpid has collected the child; after that wait refuses to run again
// and kill does nothing, since the pid may already name another process.
class LinuxProcess final : public Process {
public:
    LinuxProcess(pid_t pid, int outputFd, std::optional<std::filesystem::path> resultFile)
        : pid_(pid), out_(outputFd), pidfd_(openPidFd(pid)), resultFile_(std::move(resultFile)) {
        // Nonblocking, so drainOutput can read until EAGAIN without stalling the wait loop.
        if (out_.fd >= 0) ::fcntl(out_.fd, F_SETFL, ::fcntl(out_.fd, F_GETFL) | O_NONBLOCK);
    }

    ~LinuxProcess() override {
        // Removes the relay's file when the child was never reaped; on the normal exit path
        // readRelayedExitCode has already removed it.
        if (resultFile_ && !reaped_) {
            std::error_code ec;
            std::filesystem::remove(*resultFile_, ec);
        }
    }

    // When the context ends, this drains output and returns the context's error without reaping,
    // so the caller can still kill the child and wait again, as runProcess does; EINTR from
    // waitpid simply retries.
    Result<std::uint32_t> wait(const Context& ctx) override {
        if (reaped_) return Error("process already waited for");
        int status = 0;
        for (;;) {
            if (auto e = ctx.err()) {
                drainOutput();
                return *e;
            }
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) return Error(std::string("waiting for process: ") + std::strerror(errno));
            // Sleep until the child ends, output arrives, or 50 ms pass (to look at ctx).
            std::array<pollfd, 2> fds{};
            nfds_t n = 0;
            if (pidfd_.fd >= 0) fds[n++] = pollfd{pidfd_.fd, POLLIN, 0};
            if (out_.fd >= 0) fds[n++] = pollfd{out_.fd, POLLIN, 0};
            // With a pidfd, poll wakes at exit and the 50 ms only bounds how late ctx is checked;
            // without one, exit is noticed only by waitpid, so the loop turns every 10 ms.
            const int timeout = pidfd_.fd >= 0 ? 50 : 10;
            // Draining while the child runs also keeps the pipe from filling, which would block a
            // child that writes more than the pipe holds.
            if (::poll(fds.data(), n, timeout) > 0) drainOutput();
        }
        reaped_ = true;
        // One last drain picks up output written just before exit; the read end is closed
        // afterwards.
        drainOutput();
        out_.reset();

        // The error carries strsignal's name for the signal, or its number when there is none.
        if (WIFSIGNALED(status)) {
            const char* name = ::strsignal(WTERMSIG(status));
            return Error(std::string("signal: ") + (name != nullptr ? name : std::to_string(WTERMSIG(status))));
        }
        // A status that is neither an exit nor a signal counts as 0; with a result file this Unix
        // code only appears in the error when the relay left no result.
        const int unixCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        if (!resultFile_) return static_cast<std::uint32_t>(unixCode);
        return readRelayedExitCode(unixCode);
    }

    const std::string& output() const override { return output_; }
    void kill() override {
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    int pid() const override { return pid_; }

private:
    // Reads 4 KiB at a time until the read would block; on end of file it closes the read end, so
    // later drains return at once and poll leaves the descriptor out.
    void drainOutput() {
        if (out_.fd < 0) return;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out_.fd, buf, sizeof buf);
            if (n > 0) {
                output_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) out_.reset();  // every writer has closed it
            return;                    // EAGAIN: nothing more for now
        }
    }

    // The relay wrote "exit <code>" or "start-error <code> <message>".
    Result<std::uint32_t> readRelayedExitCode(int unixCode) {
        std::string text;
        {
            std::ifstream in(*resultFile_, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
        std::error_code ec;
        std::filesystem::remove(*resultFile_, ec);
        std::istringstream line(text);
        std::string word;
        unsigned long code = 0;
        line >> word >> code;
        if (word == "exit" && line) return static_cast<std::uint32_t>(code);
        if (word == "start-error") {
            std::string message;
            std::getline(line, message);
            message = std::string(trimSpace(message));
            if (message.empty()) message = strprintf("Windows error %lu", code);
            return Error(message, code == 2 || code == 3 ? ErrorKind::NotFound : ErrorKind::Other);
        }
        return Error(strprintf("wine ended with exit status %d before the program's exit code was known", unixCode));
    }

    pid_t pid_;
    Fd out_;
    Fd pidfd_;
    std::optional<std::filesystem::path> resultFile_;
    std::string output_;
    bool reaped_ = false;
};

// The argument vector and environment as C arrays for posix_spawn.
struct CArgs {
    std::vector<std::string> storage;
    std::vector<char*> ptrs;
    explicit CArgs(std::vector<std::string> items) : storage(std::move(items)) {
        for (auto& s : storage) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

// The result file, if any, is removed when the spawn fails, since no LinuxProcess will exist to
// own it.
Result<std::unique_ptr<Process>> spawn(const std::string& program, std::vector<std::string> argv,
                                       const ProcessSpec& proc, std::optional<std::filesystem::path> resultFile) {
    CArgs args(std::move(argv));
    // proc.environment replaces the environment entirely when set; otherwise the child inherits a
    // copy of the launcher's.
    CArgs env(proc.environment ? *proc.environment : currentEnvironment());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Destroys the file actions and attributes on every return path, the pipe2 failure included.
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* t;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(t);
        }
    } cleanup{&actions, &attr};

    Fd readEnd, writeEnd;
    if (proc.captureOutput) {
        int p[2];
        // Both ends are close-on-exec so the child keeps only the dup2 copies on descriptors 1 and
        // 2, and other programs spawned at the same time do not inherit the pipe.
        if (::pipe2(p, O_CLOEXEC) != 0) return startError(errno);
        readEnd.reset(p[0]);
        writeEnd.reset(p[1]);
        // Standard output and error share one pipe, so output() holds both, interleaved in the
        // order they were written.
        posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
    }
    // The child gets standard input, output and error only: no socket, lock
    // file or pipe of the launcher leaks into a program that may outlive it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A clean signal state: nothing blocked, and the signals that the launcher
    // (or a library in it) may ignore back at their defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // POSIX_SPAWN_SETSID puts a detached child in a new session, outside the launcher's session
    // and process group.
    if (proc.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    // A name without a slash is searched on PATH, as the shell would; a name with one is used as
    // given.
    const bool searchPath = program.find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.ptrs.data(), env.ptrs.data())
                              : ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.ptrs.data(), env.ptrs.data());
    if (rc != 0) {
        if (resultFile) {
            std::error_code ec;
            std::filesystem::remove(*resultFile, ec);
        }
        return startError(rc);
    }
    // The parent's copy of the write end must close, or reading would never see end of file while
    // the parent itself still holds a writer.
    writeEnd.reset();
    const int outFd = readEnd.fd;
    // Setting fd to -1 hands the read end to LinuxProcess without the Fd destructor closing it;
    // outFd is -1 when output is not captured.
    readEnd.fd = -1;
    return std::unique_ptr<Process>(new LinuxProcess(pid, outFd, std::move(resultFile)));
}

// Detached programs run under wine directly and carry no result file; otherwise a unique empty
// file from mkstemp is created, closed, and handed to the relay in Windows form ahead of the
// program and its arguments.
Result<std::unique_ptr<Process>> startWindowsProgram(const ProcessSpec& proc) {
    // A bare name ("msiexec.exe") is for the Windows system to find.
    const bool isPath = proc.program.find_first_of("/\\:") != std::string::npos;
    if (isPath) {
        // A missing program fails at once, as the system would, rather than
        // later through wine's own message.
        std::string host = proc.program;
        // A drive path such as "C:\Tools\setup.exe" is checked at its host location from
        // hostPathFor, and a path with no mapping counts as not found; other paths are checked as
        // they stand.
        if (isDrivePath(proc.program)) {
            auto mapped = hostPathFor(proc.program);
            if (!mapped) return startError(ENOENT);
            host = mapped->string();
        }
        if (::access(host.c_str(), F_OK) != 0) return startError(errno);
    }
    // wine receives paths in Windows form; bare names are passed on unchanged.
    const std::string program = isPath ? windowsArgumentPath(proc.program) : proc.program;

    if (proc.detached) {
        std::vector<std::string> argv{"wine", program};
        argv.insert(argv.end(), proc.args.begin(), proc.args.end());
        return spawn("wine", std::move(argv), proc, std::nullopt);
    }

    auto relay = wineExitCodeRelay();
    if (!relay) return std::move(relay).error();
    std::string pattern = (tempDir() / "vantelo-exit-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place, so pattern afterwards names the file it created.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return Error(std::string("creating exit-code file: ") + std::strerror(errno));
    ::close(fd);
    const std::filesystem::path resultFile = pattern;

    std::vector<std::string> argv{"wine", *relay, windowsArgumentPath(resultFile.string()), program};
    argv.insert(argv.end(), proc.args.begin(), proc.args.end());
    return spawn("wine", std::move(argv), proc, resultFile);
}

}  // namespace

Environment currentEnvironment() {
    Environment env;
    // Copies each NAME=value string of environ; a null environ yields an empty list.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// argv[0] is the program string as given.
Result<std::unique_ptr<Process>> startProcess(const ProcessSpec& proc) {
    if (proc.program.empty()) return Error("no program given");
    if (proc.windows) return startWindowsProgram(proc);
    std::vector<std::string> argv{proc.program};
    argv.insert(argv.end(), proc.args.begin(), proc.args.end());
    return spawn(proc.program, std::move(argv), proc, std::nullopt);
}

Result<ProcessOutcome> runProcess(const Context& ctx, const ProcessSpec& what) {
    auto started = startProcess(what);
    if (!started) return std::move(started).error();
    auto& proc = **started;
    auto code = proc.wait(ctx);
    // Only when the context is done is the child killed and waited for again under a background
    // context, so it is reaped rather than left behind; the first wait's error is what the caller
    // receives.
    if (!code) {
        if (ctx.done()) {
            proc.kill();
            (void)proc.wait(Context::background());
        }
        return std::move(code).error();
    }
    return ProcessOutcome{*code, proc.output()};
}

// Errors are ignored; when limit passes, runProcess kills and reaps the wineserver command that
// was waiting.
void settleWindowsSystem(std::chrono::milliseconds limit) {
    // `wineserver -w` returns once the server has ended (and saved the registry).
    ProcessSpec proc;
    proc.program = "wineserver";
    proc.args = {"-w"};
    auto [ctx, cancel] = withTimeout(Context::background(), limit);
    (void)runProcess(ctx, proc);
    cancel();
}

// A drive path counts without looking at the file; otherwise the file must begin with the bytes
// "MZ", and a missing or one-byte file yields false.
bool isWindowsProgram(const std::string& path) {
    if (isDrivePath(path)) return true;
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace vantelo::platform
