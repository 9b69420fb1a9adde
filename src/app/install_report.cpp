// Tells the web service which product and version the signed-in user
// installed. A notice without an answer: whatever happens stays silent.
#include <chrono>
#include <map>

#include "app/app.h"
#include "app/service_request.h"

namespace vantelo::app {

namespace {
constexpr auto kReportLimit = std::chrono::seconds(10);
constexpr std::string_view kBetaSuffix = ":beta";
}  // namespace

void App::reportInstall(const std::string& productID, const std::string& version) {
    auto s = state::Load();
    if (!s || s->Auth.Token.empty()) return;

    std::string channel = "stable";
    std::string reportedID = productID;
    if (productID.size() >= kBetaSuffix.size() &&
        productID.compare(productID.size() - kBetaSuffix.size(), kBetaSuffix.size(), kBetaSuffix) == 0) {
        channel = "beta";
        reportedID.resize(productID.size() - kBetaSuffix.size());
    }
    // A map, so the keys come out in byte order.
    const std::map<std::string, std::string> fields{
        {"channel", channel}, {"product_id", reportedID}, {"version", version}};

    // Its own limit on a context of its own: neither the end of the install
    // nor a cancel stops a report already under way.
    auto limit = withTimeout(Context::background(), kReportLimit);
    HttpRequest req;
    req.method = "POST";
    req.url = options_.serviceBaseURL + "/api/v1/report-install";
    req.body = json::write(json::toJson(fields));
    req.headers.emplace_back("Content-Type", "application/json");
    addBearer(req, s->Auth.Token);
    (void)client_.send(limit.ctx, req);  // the answer, of any status, is not read
    limit.cancel();
}

}  // namespace vantelo::app
