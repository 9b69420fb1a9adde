#pragma once
// The launcher's one state file: products installed through it, the user's
// settings, the news already seen and the signed-in account. Nothing is cached:
// every operation loads the whole file and every change saves it whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timestamp.h"

namespace vantelo::state {

struct InstalledProduct {
    std::string ProductID;
    std::string Version;
    Timestamp InstalledAt;
};

struct Settings {
    bool NewsPanelAlways = false;
    bool TrayEnabled = false;
    bool NotifyUpdates = false;
    bool HighlightUpdates = false;
    std::int64_t SettingsVersion = 0;
    // No map and an empty map differ: only a present, non-empty map is written.
    std::optional<std::map<std::string, std::string>> ChannelPrefs;

    // The defaults of a first start.
    static Settings defaults();
};

struct Auth {
    std::string Email;
    std::string Token;  // always the plain token in memory; protected in the file
};

struct State {
    std::optional<std::map<std::string, InstalledProduct>> Installed;
    state::Settings Settings;
    std::optional<std::vector<std::int64_t>> SeenNewsIDs;
    state::Auth Auth;

    // The state of a first start.
    static State defaults();
};

// Paths of the current and the legacy file; fail only when the user
// configuration folder cannot be determined.
Result<std::filesystem::path> statePath();
Result<std::filesystem::path> legacyStatePath();

// Reads the state; falls back to the legacy file, then to the defaults. Fails
// only when the current file exists and cannot be read.
Result<State> Load();
// Writes the whole state, replacing the file in one step.
Status Save(const State& s);

// Held for each whole load-change-save cycle: orders the cycles of every
// thread of this process (a process-wide mutex) and of every other running
// launcher of the user (an OS lock on "state.lock" beside the state file), so
// that overlapping cycles never lose each other's change. Not re-entrant.
class UpdateLock {
public:
    UpdateLock();
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Records, as the file and the bridge write them.
json::Value toJson(const InstalledProduct& p);
json::Value toJson(const Settings& s);
Status fromJson(const json::Value& v, InstalledProduct& p);
Status fromJson(const json::Value& v, Settings& s);

// The file's text form.
Result<std::string> encodeState(const State& s);

}  // namespace vantelo::state
