#pragma once
// File access for the Authenticode checks: positioned reads of a file that
// stays open, and scratch files in the temporary folder that are removed again.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantelo::platform::authenticode {

// A file opened for reading; closed when the object goes.
class InputFile {
public:
    // Fails with the system's reason (ErrorKind::NotFound for a missing file).
    static Result<InputFile> open(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    std::uint64_t size() const { return size_; }
    // Exactly `length` bytes from `offset`, or false.
    bool read(std::uint64_t offset, void* buffer, std::size_t length) const;
    // `length` bytes from `offset`, or an empty vector when they cannot be read.
    std::vector<unsigned char> readBytes(std::uint64_t offset, std::size_t length) const;

private:
    InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// An empty file "vantelo-<random><suffix>" in the temporary folder, deleted
// when the object goes.
class ScratchFile {
public:
    static Result<ScratchFile> create(const std::string& suffix);
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&&) = delete;
    ~ScratchFile();

    const std::string& path() const { return path_; }
    Status write(const std::string& bytes) const;

private:
    explicit ScratchFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A private folder "vantelo-<random>" (mode 0700) in the temporary folder, for
// programs that insist on creating their output file themselves; removed with
// its contents when the object goes.
class ScratchDir {
public:
    static Result<ScratchDir> create();
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();

    const std::string& path() const { return path_; }

private:
    explicit ScratchDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace vantelo::platform::authenticode
