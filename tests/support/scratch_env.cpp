/*
 * Makes a fresh, uniquely named root per test with config, data and tmp folders, then points the
 * environment at them through set(). set() records each variable's value from before its first
 * change, so the destructor can put them all back and then delete the whole tree. readFile and
 * writeFile move whole files as raw bytes.
 */
#include "support/scratch_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantelo::testing {

ScratchEnv::ScratchEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantelo-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl holds the created folder's path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(configDir());
    std::filesystem::create_directories(dataDir());
    std::filesystem::create_directories(tempDir());
    set("XDG_CONFIG_HOME", configDir().string());
    set("XDG_DATA_HOME", dataDir().string());
    set("TMPDIR", tempDir().string());
    set("WINEPREFIX", (root_ / "wineprefix").string());
}

ScratchEnv::~ScratchEnv() {
    // A variable that was unset before the test is unset again rather than set to an empty string.
    for (const auto& [name, value] : saved_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

void ScratchEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name records the old value, so restoring returns the value from
    // before the test, not an intermediate one.
    if (saved_.find(name) == saved_.end()) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vantelo::testing
