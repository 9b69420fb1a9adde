// Settings, channel preferences and the installed list: each method is one
// whole-file cycle of the state file.
#include "app/app.h"

namespace vantelo::app {

state::Settings App::GetSettings() {
    auto s = state::Load();
    // A state that cannot be loaded yields the default settings rather than an error.
    if (!s) return state::Settings::defaults();
    return s->Settings;
}

Status App::SaveSettings(const state::Settings& settings) {
    // Held for the whole load, change and save cycle, since the file is rewritten whole from what
    // was loaded.
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return Error("loading state", std::move(s).error());
    s->Settings = settings;
    return state::Save(*s);
}

Status App::SetChannelPref(const std::string& productID, const std::string& channel) {
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return Error("loading state", std::move(s).error());
    auto& prefs = s->Settings.ChannelPrefs;
    if (!prefs) prefs.emplace();
    // Stable is stored as the absence of an entry, matching countPreferredUpdates' default of
    // "stable"; a map emptied this way is saved as empty, not null.
    if (channel == "stable") {
        prefs->erase(productID);
    } else {
        (*prefs)[productID] = channel;
    }
    return state::Save(*s);
}

std::map<std::string, std::string> App::GetChannelPrefs() {
    auto s = state::Load();
    // A load failure and a null map both give an empty map.
    if (!s || !s->Settings.ChannelPrefs) return {};
    return *s->Settings.ChannelPrefs;
}

Result<std::vector<state::InstalledProduct>> App::GetInstalledProducts() {
    auto s = state::Load();
    // Unlike GetSettings, a load failure is reported rather than replaced by an empty list.
    if (!s) return std::move(s).error();
    std::vector<state::InstalledProduct> out;
    if (s->Installed) {
        for (const auto& [id, product] : *s->Installed) out.push_back(product);
    }
    return out;
}

}  // namespace vantelo::app
