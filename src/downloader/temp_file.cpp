/*
 * Creates a uniquely named file in the temporary folder by trying random names with
 * exclusive-create opens until one succeeds.
 */
#include "downloader/temp_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/paths.h"

namespace vantelo::downloader {
namespace {

std::string randomPart() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // sizeof counts the terminating NUL, so the -2 leaves indices 0 to 35, the 36 letters and
    // digits.
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    std::string out(12, ' ');
    for (char& c : out) c = kAlphabet[pick(rng)];
    return out;
}

}  // namespace

Result<TempFile> createTempFile(const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(platform::tempDir(), ec);
    if (ec) dir = platform::tempDir();
    int err = 0;
    // Only a name collision (EEXIST) is retried, up to 100 times. Any other error ends the search
    // and is reported with "*" in place of the random part.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = (dir / (prefix + randomPart() + suffix)).string();
        // "x": create new, fail when the name exists.
        if (std::FILE* f = std::fopen(path.c_str(), "wbx")) {
            std::setvbuf(f, nullptr, _IONBF, 0);  // each chunk goes out whole, and write errors show at once
            return TempFile{f, path};
        }
        err = errno;
        if (err != EEXIST) break;
    }
    return Error("open " + (dir / (prefix + "*" + suffix)).string() + ": " + std::strerror(err));
}

}  // namespace vantelo::downloader
