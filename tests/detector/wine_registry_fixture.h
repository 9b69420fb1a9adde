#pragma once
// Builds the registry files and the C: drive of a scratch Wine prefix, in
// the text format Wine itself writes.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scratch_env.h"

namespace vantelo::testing {

// A text escaped as Wine writes it inside double quotes (or a key's brackets):
// backslash and quote escaped, control characters as \n, \t ..., and every
// character beyond ASCII as UTF-16 units in \x escapes.
inline std::string regEscape(std::string_view utf8) {
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int len = 1;
        if (c >= 0xF0) cp = c & 0x07, len = 4;
        else if (c >= 0xE0) cp = c & 0x0F, len = 3;
        else if (c >= 0xC0) cp = c & 0x1F, len = 2;
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool nextIsHex = i + 1 < units.size() && units[i + 1] < 128 && std::isxdigit(static_cast<int>(units[i + 1]));
        if (u == '\\' || u == '"' || u == ']') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            std::snprintf(buf, sizeof buf, nextIsHex ? "\\%03o" : "\\%o", static_cast<unsigned>(u));
            out += buf;
        } else if (u > 127) {
            std::snprintf(buf, sizeof buf, nextIsHex ? "\\x%04x" : "\\x%x", static_cast<unsigned>(u));
            out += buf;
        } else {
            out += static_cast<char>(u);
        }
    }
    return out;
}

// A REG_SZ value's data as written in the file.
inline std::string regSz(std::string_view text) { return "\"" + regEscape(text) + "\""; }

class WineRegistryFixture {
public:
    static constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    static constexpr const char* kUninstall32 = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

    enum Hive { Machine, User };
    // Value data is given as the file writes it: regSz("1.0"), "str(2):\"...\"", "dword:00000001".
    using Values = std::vector<std::pair<std::string, std::string>>;

    void key(Hive hive, const std::string& path, Values values = {}) {
        (hive == Machine ? machine_ : user_).push_back({path, std::move(values)});
    }
    // An uninstall entry in one of the three places (0: 64-bit machine, 1: 32-bit machine, 2: user).
    void entry(int place, const std::string& keyName, const std::map<std::string, std::string>& stringValues) {
        Values values;
        for (const auto& [name, text] : stringValues) values.emplace_back(name, regSz(text));
        key(place == 2 ? User : Machine, std::string(place == 1 ? kUninstall32 : kUninstall) + "\\" + keyName,
            std::move(values));
    }

    std::string systemText() const { return text(machine_, "REGISTRY\\\\Machine"); }
    std::string userText() const { return text(user_, "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000"); }

    // Writes system.reg and user.reg into the prefix.
    void write(const std::filesystem::path& prefix) const {
        writeFile(prefix / "system.reg", systemText());
        writeFile(prefix / "user.reg", userText());
    }

private:
    struct Key {
        std::string path;
        Values values;
    };
    static std::string text(const std::vector<Key>& keys, const std::string& relativeTo) {
        std::string out = "WINE REGISTRY Version 2\n;; All keys relative to " + relativeTo + "\n\n#arch=win64\n";
        for (const auto& k : keys) {
            out += "\n[" + regEscape(k.path) + "] 1797314098\n#time=1dd8c58d12ab184\n";
            for (const auto& [name, data] : k.values) out += (name.empty() ? "@" : "\"" + regEscape(name) + "\"") + "=" + data + "\n";
        }
        return out;
    }
    std::vector<Key> machine_, user_;
};

// The scratch prefix's C: drive: $WINEPREFIX/drive_c behind dosdevices/c:.
inline std::filesystem::path makeDriveC(const std::filesystem::path& prefix) {
    std::filesystem::create_directories(prefix / "drive_c");
    std::filesystem::create_directories(prefix / "dosdevices");
    std::error_code ec;
    std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:", ec);
    return prefix / "drive_c";
}

// Creates the file that a "C:\..." path names, with some content.
inline void touchOnC(const std::filesystem::path& prefix, std::string_view windowsPath, const std::string& content = "x") {
    std::string rel(windowsPath.substr(3));
    for (auto& c : rel) {
        if (c == '\\') c = '/';
    }
    writeFile(prefix / "drive_c" / rel, content);
}

}  // namespace vantelo::testing
