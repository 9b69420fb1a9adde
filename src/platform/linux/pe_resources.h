#pragma once
// The icon resources of a program or library in the PE format (32- and 64-bit):
// RT_GROUP_ICON directories and the RT_ICON images they list.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/ico_source.h"

namespace vantelo::platform::iconio {

// Resource data larger than this is not read; icon images and icon-group
// directories are far smaller.
inline constexpr std::uint32_t kMaxResourceBytes = 8u << 20;

class PeResources {
public:
    // The resource tree of `src`, or none when it is not a PE file or has no
    // resources. `src` must outlive the result.
    static std::optional<PeResources> open(const ByteSource& src);

    // The data of an icon group: for an index of 0 or more the group at that
    // position among the RT_GROUP_ICON entries (in the order the file lists
    // them: named ones first, then numbered ones), for a negative index the
    // group numbered -index.
    std::optional<std::vector<std::uint8_t>> iconGroup(int index) const;

    // The data of the RT_ICON resource numbered `id`.
    std::optional<std::vector<std::uint8_t>> icon(std::uint16_t id) const;

private:
    struct Section {
        std::uint32_t rva = 0, size = 0, fileOffset = 0;
    };
    struct DirEntry {
        std::uint32_t name = 0;    // id, or the offset of a name with the high bit set
        std::uint32_t target = 0;  // offset of a subdirectory (high bit set) or a data entry
    };

    PeResources(const ByteSource& src, std::vector<Section> sections, std::uint32_t rootRva)
        : src_(&src), sections_(std::move(sections)), rootRva_(rootRva) {}

    std::optional<std::uint64_t> fileOffset(std::uint32_t rva, std::uint32_t length) const;
    std::optional<std::vector<DirEntry>> directory(std::uint32_t offset) const;
    std::optional<std::uint32_t> typeDirectory(std::uint16_t type) const;
    std::optional<std::vector<std::uint8_t>> firstLanguageData(std::uint32_t target) const;

    const ByteSource* src_;
    std::vector<Section> sections_;
    std::uint32_t rootRva_;
};

}  // namespace vantelo::platform::iconio
