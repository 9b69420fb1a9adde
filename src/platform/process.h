#pragma once
// Child programs: always started directly with an argument list, never through
// a command interpreter, so no character of a path or argument has a special
// meaning.
//
// Windows programs (setup programs, "msiexec.exe", the self-updater, installed
// products) run in "the Windows system": on Linux that is the Wine prefix
// ($WINEPREFIX, else ~/.wine), and they are started through `wine`. Paths among
// their arguments must be given in Windows form (see windowsArgumentPath).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vantelo::platform {

// Environment entries, "NAME=value", in order.
using Environment = std::vector<std::string>;

// The launcher's own environment, in order.
Environment currentEnvironment();

struct ProcessSpec {
    // A path, or a bare name looked up on the program search path (PATH; for a
    // Windows program, the Windows system's own search path).
    std::string program;
    // The arguments after the program's own name, passed one by one.
    std::vector<std::string> args;
    // nullopt: the launcher's own environment.
    std::optional<Environment> environment;
    // Collect standard output and standard error together (see Process::output);
    // otherwise the child shares the launcher's.
    bool captureOutput = false;
    // Start it as a Windows program (see above).
    bool windows = false;
    // Not tied to the launcher: a session of its own, so it outlives the
    // launcher's terminal and process group. Nobody needs its exit code; for a
    // Windows program this skips the exit-code relay.
    bool detached = false;
};

class Process {
public:
    virtual ~Process() = default;  // neither waits nor kills

    // Waits until the program has ended and gives its exit code: the whole
    // 32-bit code, also for Windows programs. Fails when the program could not
    // be started after all (a Windows program that the Windows system refused),
    // when it was ended by a signal ("signal: %s"), or when `ctx` ended first
    // (the context's error; the program keeps running). Call it once.
    virtual Result<std::uint32_t> wait(const Context& ctx) = 0;

    // What the program wrote, when captureOutput was set; complete once wait
    // has returned.
    virtual const std::string& output() const = 0;

    // Ends the program at once (SIGKILL on Linux).
    virtual void kill() = 0;

    // The operating system's process id of the started program (on Linux, of
    // `wine` for a Windows program).
    virtual int pid() const = 0;
};

// Starts the program. Fails when it cannot be started (a missing file, not a
// program, no permission), with the system's reason.
Result<std::unique_ptr<Process>> startProcess(const ProcessSpec& proc);

struct ProcessOutcome {
    std::uint32_t exitCode = 0;
    std::string output;  // when captureOutput was set
};

// startProcess and wait. When `ctx` ends first, the program is killed and the
// context's error returned.
Result<ProcessOutcome> runProcess(const Context& ctx, const ProcessSpec& proc);

// Waits, at most `limit`, until the Windows system has stored what its programs
// changed (the registry above all), so that readers of its files see an
// install that has just ended. On Linux the Wine server writes the registry
// files when it ends, a few seconds after its last program; while other
// Windows programs run it does so only periodically, and `limit` caps the wait.
void settleWindowsSystem(std::chrono::milliseconds limit);

// True when the file at `path` is a Windows program for this system: a
// drive-letter path ("C:\..."), or a file of this system that begins like a
// Windows executable. (On Windows every program is one.)
bool isWindowsProgram(const std::string& path);

// The form in which a Windows program understands the path `path` of this
// system (a drive-letter path through the Wine prefix's drives on Linux).
// A drive-letter path is returned as it is.
std::string windowsArgumentPath(const std::string& path);

}  // namespace vantelo::platform
