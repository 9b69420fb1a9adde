#include "app/news.h"

#include "app/app.h"

namespace vantelo::app {

json::Value toJson(const NewsItem&) { return json::Value::object(); }

Result<std::vector<NewsItem>> App::GetNews() { return Error("GetNews is not available yet"); }
Status App::MarkNewsSeen(const std::vector<std::int64_t>&) { return Error("MarkNewsSeen is not available yet"); }
void App::RecordNewsView(std::int64_t) {}
Result<json::Value> App::ReactToNews(std::int64_t, const std::string&) {
    return Error("ReactToNews is not available yet");
}

}  // namespace vantelo::app
