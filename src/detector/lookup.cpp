#include "detector/lookup.h"

#include <array>
#include <optional>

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

// Inno Setup names entries "<name> version <version>" by default.
bool displayNameMatches(const std::string& lowered, const std::string& wanted) {
    if (lowered.size() < wanted.size() || lowered.compare(0, wanted.size(), wanted) != 0) return false;
    if (lowered.size() == wanted.size()) return true;
    static constexpr std::string_view kVersion = " version ";
    return lowered.compare(wanted.size(), kVersion.size(), kVersion) == 0;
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

std::optional<RegistryKey> openByDisplayName(const std::string& name) {
    const std::string wanted = lowerText(name);
    for (const auto& root : uninstallRoots) {
        auto list = platform::openRegistryKey(root.hive, root.path, RegistryAccess::EnumerateSubKeys);
        if (!list) continue;
        auto names = platform::registrySubKeyNames(*list);
        if (!names) continue;
        // Entries are opened below the listing key, which keeps the whole
        // search on the one version of the registry it started with.
        for (const auto& sub : *names) {
            auto entry = platform::openRegistryKey(*list, sub, RegistryAccess::QueryValues);
            if (!entry) continue;
            if (displayNameMatches(lowerText(readString(*entry, "DisplayName")), wanted)) return std::move(*entry);
        }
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
