#include "detector/lookup.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text_case.h"
#include "detector/info.h"
#include "platform/registry.h"

namespace vantelo::detector {

namespace {

using platform::RegistryAccess;
using platform::RegistryHive;
using platform::RegistryKey;

struct UninstallRoot {
    RegistryHive hive;
    const char* path;
};

// Preferred in this order: 64-bit machine-wide, 32-bit machine-wide, per user.
constexpr std::array<UninstallRoot, 3> uninstallRoots{{
    {RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

std::string readString(const RegistryKey& key, std::string_view name) {
    auto v = platform::registryStringValue(key, name);
    return v ? std::move(*v) : std::string{};
}

std::optional<RegistryKey> openByProductCode(const std::string& code) {
    for (const auto& root : uninstallRoots) {
        const std::string base = std::string(root.path) + "\\" + code;
        for (const std::string& path : {base, base + "_is1"}) {
            auto key = platform::openRegistryKey(root.hive, path, RegistryAccess::QueryValues);
            if (key) return std::move(*key);
        }
    }
    return std::nullopt;
}

// What the search by display name finds in one uninstall list, for every
// wanted name at once: for each text, the first subkey (in listing order)
// whose lowered "DisplayName" equals it or begins with it followed by
// " version " (the form Inno Setup gives display names by default). Built
// by reading every entry once; kept for as long as the
// registry's content stays the same, so a catalogue of many products reads
// each list once instead of once per product.
struct DisplayNameIndex {
    std::uint64_t version = 0;
    std::vector<std::string> subkeys;
    std::unordered_map<std::string, std::size_t> firstMatch;
};

std::shared_ptr<const DisplayNameIndex> buildIndex(const RegistryKey& list) {
    auto names = platform::registrySubKeyNames(list);
    if (!names) return nullptr;  // a list that cannot be read completely is skipped
    auto index = std::make_shared<DisplayNameIndex>();
    index->version = platform::registryContentVersion(list);
    index->subkeys = std::move(*names);
    static constexpr std::string_view kVersion = " version ";
    std::string lowered;
    for (std::size_t i = 0; i < index->subkeys.size(); ++i) {
        auto entry = platform::openRegistryKey(list, index->subkeys[i], RegistryAccess::QueryValues);
        if (!entry) continue;  // skipped, as the search skips it
        auto displayName = platform::registryStringValue(*entry, "DisplayName");
        if (displayName) lowerTextInto(*displayName, lowered);
        else lowered.clear();
        for (auto at = lowered.find(kVersion); at != std::string::npos; at = lowered.find(kVersion, at + 1)) {
            index->firstMatch.emplace(lowered.substr(0, at), i);  // emplace keeps the earliest subkey
        }
        index->firstMatch.emplace(std::move(lowered), i);
        lowered = std::string{};
    }
    return index;
}

std::shared_ptr<const DisplayNameIndex> indexFor(std::size_t place, const RegistryKey& list) {
    static std::mutex mu;
    static std::array<std::shared_ptr<const DisplayNameIndex>, uninstallRoots.size()> cache;
    const auto version = platform::registryContentVersion(list);
    if (version != 0) {
        std::lock_guard lock(mu);
        if (cache[place] && cache[place]->version == version) return cache[place];
    }
    auto index = buildIndex(list);
    if (index && version != 0) {
        std::lock_guard lock(mu);
        cache[place] = index;
    }
    return index;
}

std::optional<RegistryKey> openByDisplayName(const std::string& name) {
    const std::string wanted = lowerText(name);
    for (std::size_t place = 0; place < uninstallRoots.size(); ++place) {
        const auto& root = uninstallRoots[place];
        auto list = platform::openRegistryKey(root.hive, root.path, RegistryAccess::EnumerateSubKeys);
        if (!list) continue;
        const auto index = indexFor(place, *list);
        if (!index) continue;
        const auto found = index->firstMatch.find(wanted);
        if (found == index->firstMatch.end()) continue;
        // Opened below the listing key: the same version of the registry the index describes.
        auto entry = platform::openRegistryKey(*list, index->subkeys[found->second], RegistryAccess::QueryValues);
        if (entry) return std::move(*entry);
    }
    return std::nullopt;
}

// The product's uninstall entry, opened for reading values, or none.
std::optional<RegistryKey> openUninstallKey(const std::string& name) {
    return isProductCode(name) ? openByProductCode(name) : openByDisplayName(name);
}

}  // namespace

bool isProductCode(std::string_view name) {
    static constexpr std::array<std::size_t, 5> groups{8, 4, 4, 4, 12};
    if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
    std::size_t i = 1;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g]; ++k, ++i) {
            const char c = name[i];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return false;
        }
        if (g + 1 < groups.size() && name[i++] != '-') return false;
    }
    return i == 37;
}

InstallInfo Lookup(const std::string& name) {
    // An empty name would match every entry that has no display name.
    if (name.empty()) return {};
    auto key = openUninstallKey(name);
    if (!key) return {};
    InstallInfo info;
    info.Version = readString(*key, "DisplayVersion");
    const auto icon = parseDisplayIcon(readString(*key, "DisplayIcon"));
    const std::string installLocation = readString(*key, "InstallLocation");
    platform::closeRegistryKey(*key);

    if (!icon.path.empty() && pathExists(icon.path)) {
        info.IconPath = icon.path;
        // The icon APIs take a 32-bit number; larger ones wrap as they would there.
        info.IconIndex = static_cast<int>(static_cast<std::uint32_t>(icon.index));
    }
    info.ExePath = resolveExePath(icon.path, installLocation);
    return info;
}

}  // namespace vantelo::detector
