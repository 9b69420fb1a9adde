#include "app/install.h"

#include "app/app.h"

namespace vantelo::app {

json::Value toJson(const InstallProgressEvent&) { return json::Value::object(); }

Status App::Install(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::vector<std::string>&) {
    return Error("Install is not available yet");
}

void App::CancelInstall() {
    std::lock_guard<std::mutex> lock(installMu_);
    if (cancelInstall_) cancelInstall_();
}

}  // namespace vantelo::app
