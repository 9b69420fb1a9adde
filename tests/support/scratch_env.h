#pragma once
// A scratch folder for one test, with the user folders the launcher reads
// ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $TMPDIR, $WINEPREFIX) pointed inside it.
// The previous environment comes back when it goes out of scope.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantelo::testing {

class ScratchEnv {
public:
    ScratchEnv();
    ~ScratchEnv();
    ScratchEnv(const ScratchEnv&) = delete;
    ScratchEnv& operator=(const ScratchEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configDir() const { return root_ / "config"; }
    std::filesystem::path dataDir() const { return root_ / "data"; }
    std::filesystem::path tempDir() const { return root_ / "tmp"; }

    // Sets (or with nullopt unsets) a variable until the end of the test.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace vantelo::testing
