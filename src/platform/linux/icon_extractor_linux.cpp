#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/icon_extractor.h"
#include "platform/linux/ico_reader.h"
#include "platform/linux/ico_source.h"

namespace vantelo::platform {

std::optional<Icon> extractFileIcon(const std::filesystem::path& file, int index, int size) {
    // O_NONBLOCK: a FIFO or device put where the program should be must not
    // block the catalogue; only regular files are read.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<Icon> icon;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const iconio::FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
        icon = iconio::readIcon(src, index, size);
    }
    close(fd);
    return icon;
}

// Desktop environments on Linux offer no per-file shell icon that stands for
// the program's own; the caller then goes on without one.
std::optional<Icon> shellFileIcon(const std::filesystem::path&) { return std::nullopt; }

}  // namespace vantelo::platform
