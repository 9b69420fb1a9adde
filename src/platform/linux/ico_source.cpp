/*
 * Reads byte ranges from a memory span or an open file descriptor; ByteSource::bytes is built on
 * each source's read. Every range is checked against the source size before it is allocated or
 * read.
 */
#include "platform/linux/ico_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantelo::platform::iconio {

std::optional<std::vector<std::uint8_t>> ByteSource::bytes(std::uint64_t offset, std::uint64_t count) const {
    const std::uint64_t total = size();
    // Comparing count with total − offset keeps offset + count from wrapping. For total 100,
    // offset 90 and count 20, the read fails.
    if (offset > total || count > total - offset) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    if (!read(offset, out)) return std::nullopt;
    return out;
}

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > data_.size() || out.size() > data_.size() - offset) return false;
    // memcpy is skipped for empty output.
    if (!out.empty()) std::memcpy(out.data(), data_.data() + offset, out.size());
    return true;
}

bool FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped and
        // retries after EINTR.
        const ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // error, or the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vantelo::platform::iconio
