/*
 * Backs the Authenticode checks with three owning handles. InputFile keeps one descriptor open and
 * serves bounded positioned reads against the size recorded at open. ScratchFile and ScratchDir
 * reserve unique names under tempDir() and delete them in their destructors. Each type is built
 * only through its static factory, which returns an error rather than a half-made object. Moving
 * one empties the source, so only the new owner closes or removes anything.
 */
#include "platform/linux/authenticode_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace vantelo::platform::authenticode {

Result<InputFile> InputFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // errno is copied before strerror or close can overwrite it; a NotFound kind is what lets
        // the trust check report a missing file apart from other failures.
        return Error(std::strerror(err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error(std::strerror(err));
    }
    // Directories, pipes and devices are refused so that st_size is a real byte count for the
    // bounds that read enforces.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error("not a regular file");
    }
    return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source gets -1 so its destructor skips close and the descriptor is closed once.
InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::read(std::uint64_t offset, void* buffer, std::size_t length) const {
    // Written as a subtraction so offset + length cannot overflow: with size 100, offset 90 and
    // length 20, the check 20 > 10 fails the read.
    if (offset > size_ || length > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        // An interrupted call is retried; a short read just loops for the rest, while 0 means the
        // file ended early (it shrank since open) and fails the read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<unsigned char> InputFile::readBytes(std::uint64_t offset, std::size_t length) const {
    std::vector<unsigned char> bytes(length);
    // Clearing means a failed read returns empty rather than zero-filled bytes.
    if (!read(offset, bytes.data(), length)) bytes.clear();
    return bytes;
}

Result<ScratchFile> ScratchFile::create(const std::string& suffix) {
    std::string pattern = (tempDir() / "vantelo-XXXXXX").string() + suffix;
    // mkstemps keeps the last suffix.size() characters fixed and replaces the six X before them;
    // the descriptor is closed at once because write reopens by path.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return Error(std::string("creating temp file: ") + std::strerror(errno));
    ::close(fd);
    return ScratchFile(pattern);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchFile::~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status ScratchFile::write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close flushes first, so checking the stream afterwards covers both write and flush failures.
    if (!out) return Error("writing " + path_ + ": " + std::strerror(errno));
    return okStatus();
}

Result<ScratchDir> ScratchDir::create() {
    std::string pattern = (tempDir() / "vantelo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error(std::string("creating temp folder: ") + std::strerror(errno));
    return ScratchDir(pattern);
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchDir::~ScratchDir() {
    // A moved-from object has an empty path and removes nothing; the error_code overload keeps
    // remove_all from throwing in a destructor, and a failure is ignored.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vantelo::platform::authenticode
