/*
 * Spawns Wine tools and builds one prefix under the build folder. An exclusive flock on a sibling
 * ".lock" file makes concurrent test processes wait for each other. A ".vantelo-ready" marker,
 * written only after a successful wineboot, lets later callers skip setup and return the prefix at
 * once.
 */
#include "support/wine_prefix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantelo/build_config.h"

extern char** environ;

namespace vantelo::testing {
namespace {

int runAndWait(std::vector<std::string> argv) {
    std::vector<char*> ptrs;
    for (auto& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    pid_t pid = 0;
    // The children inherit environ, which is how the temporary WINEPREFIX below reaches them.
    if (posix_spawnp(&pid, ptrs[0], nullptr, nullptr, ptrs.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A failed spawn and a child ended by a signal both give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void quietWine() {
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
}

std::filesystem::path sharedWinePrefix() {
    const std::filesystem::path prefix = std::filesystem::path(std::string(build::kBinaryDir)) / "test-wineprefix";
    const std::string lockPath = prefix.string() + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lockPath);
    const std::filesystem::path ready = prefix / ".vantelo-ready";
    if (!std::filesystem::exists(ready)) {
        quietWine();
        const char* old = std::getenv("WINEPREFIX");
        const std::string saved = old ? old : "";
        // WINEPREFIX is changed for this process only around the two runs, then restored or unset
        // as before.
        setenv("WINEPREFIX", prefix.c_str(), 1);
        const int rc = runAndWait({"wineboot", "-i"});
        // Waiting for wineserver to exit ensures the prefix is fully written before system.reg is
        // checked.
        runAndWait({"wineserver", "-w"});
        if (old) setenv("WINEPREFIX", saved.c_str(), 1);
        else unsetenv("WINEPREFIX");
        if (rc != 0 || !std::filesystem::exists(prefix / "system.reg")) {
            close(fd);
            throw std::runtime_error("wineboot failed for " + prefix.string());
        }
        // The marker is an empty file; only its existence is tested.
        close(open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    close(fd);
    return prefix;
}

}  // namespace vantelo::testing
