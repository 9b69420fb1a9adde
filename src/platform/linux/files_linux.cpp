/*
 * Linux file helpers that report failures as errors naming the operation and the path. They read a
 * whole file and create a folder tree private to the user. They also replace a file by writing a
 * temporary file in the same folder, flushing it, renaming it over the target and flushing the
 * folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace vantelo::platform {
namespace {

namespace fs = std::filesystem;

// "open /path: permission denied": the operation, the path and the system's reason.
Error pathError(const char* op, const fs::path& path, int err) {
    std::string reason = std::strerror(err);
    // Lower-cases the first letter of strerror's text, so "Permission denied" reads "permission
    // denied"; only ENOENT maps to ErrorKind::NotFound.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error(std::string(op) + " " + path.string() + ": " + reason,
                 err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
}

Status syncFolder(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return pathError("open", dir, errno);
    const int rc = fsync(fd);
    const int err = errno;
    close(fd);
    if (rc != 0) return pathError("sync", dir, err);
    return {};
}

}  // namespace

Result<std::string> readWholeFile(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pathError("open", path, errno);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        // Reads in 64 KiB chunks until end of file; an interrupted read is retried, and any other
        // failure closes the descriptor and discards what was read.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return pathError("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

Status makePrivateFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error("mkdir " + dir.string() + ": " + ec.message());
    // Only the last folder is set to 0700, and a chmod failure is not reported; folders created
    // above it keep the default mode.
    chmod(dir.c_str(), 0700);
    return {};
}

Status replaceFileDurably(const fs::path& path, std::string_view bytes, const std::string& tempPrefix,
                          const std::string& tempSuffix) {
    const fs::path dir = path.parent_path();
    // With prefix ".x-" and suffix ".tmp" the template is ".x-XXXXXX.tmp". Told the suffix length,
    // mkostemps replaces the six X's and creates the file exclusively in the target's own folder,
    // so the rename stays within one file system.
    std::string tmpl = (dir / (tempPrefix + "XXXXXX" + tempSuffix)).string();
    const int fd = mkostemps(tmpl.data(), static_cast<int>(tempSuffix.size()), O_CLOEXEC);
    if (fd < 0) return pathError("create", dir / (tempPrefix + "*" + tempSuffix), errno);
    const fs::path tmp = tmpl;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // write may store fewer bytes than asked, so the loop continues from where it stopped.
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            unlink(tmp.c_str());
            return pathError("write", tmp, err);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushed before the rename: otherwise a power cut can leave an empty file.
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return pathError("sync", tmp, err);
    }
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return pathError("close", tmp, err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return Error("rename " + tmp.string() + " " + path.string() + ": " + std::strerror(err));
    }
    // The rename is durable only once the folder is flushed; the new content is
    // already in place, so a failure here is not reported.
    (void)syncFolder(dir);
    return {};
}

}  // namespace vantelo::platform
