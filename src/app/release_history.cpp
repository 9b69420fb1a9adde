#include "app/release_history.h"

#include "app/app.h"

namespace vantelo::app {

json::Value toJson(const ReleaseHistoryItem&) { return json::Value::object(); }

Result<std::optional<std::vector<ReleaseHistoryItem>>> App::GetReleaseHistory(const std::string&,
                                                                               const std::string&) {
    return Error("GetReleaseHistory is not available yet");
}

}  // namespace vantelo::app
