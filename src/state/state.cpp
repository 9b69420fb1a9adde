/*
 * Reads and writes the launcher's single JSON state file. Load reads the current path, falls back
 * to the legacy path when the current file is not found, and maps the decoded FileState into a
 * State, unsealing the token through per-user data protection. Save encodes the whole State,
 * sealing the token and base64-encoding it, and replaces the file in one step. UpdateLock pairs a
 * process-wide mutex with a file lock beside the state file, so that callers can serialise their
 * load-change-save cycles.
 */
#include "state/state.h"

#include <mutex>

#include "base/base64.h"
#include "platform/data_protection.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vantelo::state {
namespace {

namespace fs = std::filesystem;

// Mirrors the file's auth record, in which a token may be stored either plain in "token" or sealed
// in "token_protected".
struct FileAuth {
    std::string Email;
    std::string Token;
    std::string TokenProtected;
};

Status fromJson(const json::Value& v, FileAuth& a) {
    return json::readObject(v, {json::field("email", a.Email), json::field("token", a.Token),
                                json::field("token_protected", a.TokenProtected)});
}

// Kept apart from State so that the auth record can be read in its file form before the token is
// unsealed.
struct FileState {
    std::optional<std::map<std::string, InstalledProduct>> Installed;
    state::Settings Settings;
    std::optional<std::vector<std::int64_t>> SeenNewsIDs;
    FileAuth Auth;
};

Status fromJson(const json::Value& v, FileState& s) {
    return json::readObject(v, {json::field("installed", s.Installed), json::field("settings", s.Settings),
                                json::field("seen_news_ids", s.SeenNewsIDs), json::field("auth", s.Auth)});
}

State decodeOrDefault(std::string_view bytes) {
    auto decoded = json::decodeText<FileState>(bytes);
    // Any decoding failure yields the first-start state rather than an error.
    if (!decoded) return State::defaults();
    FileState& f = *decoded;
    State s;
    s.Installed = std::move(f.Installed);
    s.Settings = std::move(f.Settings);
    s.SeenNewsIDs = std::move(f.SeenNewsIDs);
    s.Auth.Email = std::move(f.Auth.Email);
    // A non-empty sealed token takes precedence over the plain field. If base64 decoding or
    // unsealing fails, Token stays empty.
    if (!f.Auth.TokenProtected.empty()) {
        // A token sealed for another user or machine reads as signed out.
        auto sealed = base64Decode(f.Auth.TokenProtected);
        if (sealed) {
            auto plain = platform::unprotectForUser(*sealed);
            if (plain) s.Auth.Token = std::move(*plain);
        }
    } else {
        s.Auth.Token = std::move(f.Auth.Token);
    }
    // Missing maps or lists become empty ones, so callers can dereference them.
    if (!s.Installed) s.Installed.emplace();
    if (!s.SeenNewsIDs) s.SeenNewsIDs.emplace();
    // Settings read with version 0, whether the settings object was absent or lacked a version,
    // are replaced wholesale by the defaults.
    if (s.Settings.SettingsVersion == 0) s.Settings = Settings::defaults();
    return s;
}

}  // namespace

Settings Settings::defaults() {
    Settings s;
    s.NewsPanelAlways = true;
    s.TrayEnabled = true;
    s.NotifyUpdates = true;
    s.HighlightUpdates = false;
    // Version 1 keeps decodeOrDefault from resetting these settings again on the next load.
    s.SettingsVersion = 1;
    return s;
}

State State::defaults() {
    State s;
    s.Installed.emplace();
    s.Settings = Settings::defaults();
    s.SeenNewsIDs.emplace();
    return s;
}

Result<fs::path> statePath() {
    auto dir = platform::userConfigDir();
    if (!dir) return std::move(dir).error();
    // The current and legacy files sit in different subfolders of the same user configuration
    // folder.
    return *dir / "Korvan" / "vantelo" / "state.json";
}

Result<fs::path> legacyStatePath() {
    auto dir = platform::userConfigDir();
    if (!dir) return std::move(dir).error();
    return *dir / "Korvan" / "castaro" / "state.json";
}

json::Value toJson(const InstalledProduct& p) {
    json::Value v = json::Value::object();
    v["product_id"] = p.ProductID;
    v["version"] = p.Version;
    v["installed_at"] = p.InstalledAt.format();
    return v;
}

json::Value toJson(const Settings& s) {
    json::Value v = json::Value::object();
    v["news_always_panel"] = s.NewsPanelAlways;
    v["tray_enabled"] = s.TrayEnabled;
    v["notify_updates"] = s.NotifyUpdates;
    v["highlight_updates"] = s.HighlightUpdates;
    v["settings_version"] = s.SettingsVersion;
    // Because only a present, non-empty map is written, an empty map reads back as no map.
    if (s.ChannelPrefs && !s.ChannelPrefs->empty()) v["channel_prefs"] = json::toJson(*s.ChannelPrefs);
    return v;
}

Status fromJson(const json::Value& v, InstalledProduct& p) {
    return json::readObject(v, {json::field("product_id", p.ProductID), json::field("version", p.Version),
                                json::field("installed_at", p.InstalledAt)});
}

Status fromJson(const json::Value& v, Settings& s) {
    return json::readObject(v, {json::field("news_always_panel", s.NewsPanelAlways),
                                json::field("tray_enabled", s.TrayEnabled),
                                json::field("notify_updates", s.NotifyUpdates),
                                json::field("highlight_updates", s.HighlightUpdates),
                                json::field("settings_version", s.SettingsVersion),
                                json::field("channel_prefs", s.ChannelPrefs)});
}

Result<std::string> encodeState(const State& s) {
    json::Value auth = json::Value::object();
    auth["email"] = s.Auth.Email;
    // The plain "token" field is always written empty. With an empty Token, no "token_protected"
    // field is written, and decoding then takes the empty plain field.
    auth["token"] = "";
    if (!s.Auth.Token.empty()) {
        auto sealed = platform::protectForUser(s.Auth.Token);
        // If sealing fails, the whole encoding fails, so Save writes nothing.
        if (!sealed) return std::move(sealed).error();
        auth["token_protected"] = base64Encode(*sealed);
    }
    json::Value v = json::Value::object();
    v["installed"] = s.Installed ? json::toJson(*s.Installed) : json::Value::object();
    v["settings"] = toJson(s.Settings);
    v["seen_news_ids"] = s.SeenNewsIDs ? json::toJson(*s.SeenNewsIDs) : json::Value::array();
    v["auth"] = std::move(auth);
    return json::write(v, 2);
}

Result<State> Load() {
    auto path = statePath();
    // Without a configuration folder, Load returns the defaults rather than failing.
    if (!path) return State::defaults();
    auto bytes = platform::readWholeFile(*path);
    if (!bytes) {
        // Only a not-found current file leads to the legacy file. Any other read error is
        // returned, and any failure to read the legacy file gives the defaults.
        if (!bytes.error().is(ErrorKind::NotFound)) return std::move(bytes).error();
        auto legacy = legacyStatePath();
        if (!legacy) return State::defaults();
        bytes = platform::readWholeFile(*legacy);
        if (!bytes) return State::defaults();
    }
    // Legacy content is decoded the same way; Save writes only to the current path.
    return decodeOrDefault(*bytes);
}

Status Save(const State& s) {
    auto path = statePath();
    if (!path) return std::move(path).error();
    // The folder is made private before the state is written into it.
    if (auto st = platform::makePrivateFolder(path->parent_path()); !st) return st;
    auto text = encodeState(s);
    if (!text) return std::move(text).error();
    return platform::replaceFileDurably(*path, *text, "state-", ".json");
}

// Members are destroyed in reverse order, so the file lock is released before the thread mutex.
struct UpdateLock::Impl {
    std::unique_lock<std::mutex> threads;
    std::unique_ptr<platform::FileLock> processes;
};

UpdateLock::UpdateLock() : impl_(std::make_unique<Impl>()) {
    static std::mutex processWide;
    // The process-wide mutex is taken first, so threads of this process queue here before touching
    // the file lock.
    impl_->threads = std::unique_lock<std::mutex>(processWide);
    // Best effort across processes: without a folder for the lock, Save fails anyway.
    if (auto path = statePath(); path && platform::makePrivateFolder(path->parent_path())) {
        // A failure to acquire the file lock is ignored and leaves `processes` empty.
        if (auto lock = platform::FileLock::acquire(path->parent_path() / "state.lock")) {
            impl_->processes = std::move(*lock);
        }
    }
}

UpdateLock::~UpdateLock() = default;

}  // namespace vantelo::state
