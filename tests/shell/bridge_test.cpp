// The bridge's native side without a web view: only messages that carry the
// window's key while the web view shows the own origin run anything, and
// answers take the page's shape.
#include "shell/webview/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantelo::shell {
namespace {

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        auto t = std::make_shared<app::MethodTable>();
        t->bind("Echo", std::function([this](const json::Value& v) {
                    ++runs;
                    return v;
                }));
        t->bind("Fail", std::function([this]() -> Status {
                    ++runs;
                    return Error("fetching catalog", Error("manifest server returned 503"));
                }));
        t->bind("Nothing", std::function([this] { ++runs; }));
        Bridge::Hooks hooks;
        hooks.spawn = [](std::function<void()> fn) { fn(); };  // inline, so that the test sees the answer
        hooks.postScript = [this](std::string s) { scripts.push_back(std::move(s)); };
        hooks.writeClipboard = [this](const std::string& text) { clipboard.push_back(text); };
        hooks.beginMoveDrag = [this] { ++drags; };
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        bridge = std::make_unique<Bridge>(t, hooks);
    }

    // A message as the page's script sends it, with the window's key or another.
    std::string message(json::Value m, std::optional<json::Value> key = std::nullopt, bool withKey = true) {
        json::Value out = json::Value::object();
        if (withKey) out["key"] = key ? *key : json::Value(bridge->keyForTesting());
        out["message"] = std::move(m);
        return json::write(out);
    }

    static constexpr const char* kOwnPage = "vantelo://app/index.html";
    std::unique_ptr<Bridge> bridge;
    int runs = 0;
    int drags = 0;
    std::vector<std::string> scripts, clipboard, logged;
};

TEST_F(BridgeTest, AnswersResultsNoValueAndErrorTexts) {
    EXPECT_TRUE(bridge->handleMessage(
        message({{"kind", "call"}, {"id", 7}, {"method", "Echo"}, {"args", {{{"a", "<b>"}}}}}), kOwnPage));
    EXPECT_TRUE(bridge->handleMessage(message({{"kind", "call"}, {"id", 8}, {"method", "Nothing"}}), kOwnPage));
    EXPECT_TRUE(bridge->handleMessage(message({{"kind", "call"}, {"id", 9}, {"method", "Fail"}}), kOwnPage));
    EXPECT_TRUE(bridge->handleMessage(
        message({{"kind", "call"}, {"id", 10}, {"method", "Echo"}, {"args", json::Value::array()}}), kOwnPage));
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[0], R"(window.__vanteloShell && window.__vanteloShell.settle(7,true,{"a":"\u003cb\u003e"});)");
    EXPECT_EQ(scripts[1], "window.__vanteloShell && window.__vanteloShell.settle(8,true);");
    EXPECT_EQ(scripts[2],
              R"(window.__vanteloShell && window.__vanteloShell.settle(9,false,"fetching catalog: manifest server returned 503");)");
    // A wrong argument count: the bridge's own text, and the method does not run.
    EXPECT_NE(scripts[3].find("settle(10,false,\""), std::string::npos);
    EXPECT_EQ(runs, 3);
}

TEST_F(BridgeTest, RefusesMessagesWithoutTheKeyOrFromAnotherOrigin) {
    const json::Value call = {{"kind", "call"}, {"id", 1}, {"method", "Echo"}, {"args", {1}}};
    json::Value keyInside = call;
    keyInside["key"] = bridge->keyForTesting();
    const std::string refused[][2] = {
        {message(call, std::nullopt, false), kOwnPage},  // a frame that does not know the key
        {message(call, std::string(64, '0')), kOwnPage},
        {message(call, bridge->keyForTesting().substr(0, 10)), kOwnPage},
        {message(call, 42), kOwnPage},
        {json::write(keyInside), kOwnPage},  // not where the page's script puts it
        {message(call), "https://www.youtube.com/embed/x"},  // the right key, but another page
        {message(call), "vantelo://app.evil.example/"},
        {message(call), ""},
        {message({{"kind", "clipboard"}, {"id", 2}, {"text", "x"}}, std::nullopt, false), kOwnPage},
        {message({{"kind", "drag"}}, std::nullopt, false), kOwnPage},
        {message("call"), kOwnPage},
        {message({{"kind", "call"}, {"method", "Echo"}}), kOwnPage},  // no id
        {message({{"kind", "other"}, {"id", 3}}), kOwnPage},
        {"not json", kOwnPage},
        {"[1,2]", kOwnPage},
    };
    for (const auto& [body, uri] : refused) EXPECT_FALSE(bridge->handleMessage(body, uri)) << body << " @ " << uri;
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(scripts.empty());  // no answer at all: the sender could be anyone
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(drags, 0);
    EXPECT_EQ(logged.size(), std::size(refused));
}

TEST_F(BridgeTest, ClipboardAndDragFromThePage) {
    EXPECT_TRUE(bridge->handleMessage(message({{"kind", "clipboard"}, {"id", 4}, {"text", "v2.1.0"}}), kOwnPage));
    EXPECT_TRUE(bridge->handleMessage(message({{"kind", "drag"}}), kOwnPage));
    EXPECT_EQ(clipboard, std::vector<std::string>{"v2.1.0"});
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(scripts, std::vector<std::string>{"window.__vanteloShell && window.__vanteloShell.settle(4,true);"});
}

TEST_F(BridgeTest, EachWindowHasItsOwnKeyInItsScriptOnly) {
    Bridge other(std::make_shared<app::MethodTable>(), Bridge::Hooks{});
    EXPECT_EQ(bridge->keyForTesting().size(), 64u);
    EXPECT_NE(bridge->keyForTesting(), other.keyForTesting());
    EXPECT_NE(bridge->pageScript().find(bridge->keyForTesting()), std::string::npos);
    EXPECT_EQ(Bridge::eventScript("install:progress", json::Value::array({{{"phase", "done"}}})),
              R"(window.__vanteloShell && window.__vanteloShell.emit("install:progress",[{"phase":"done"}]);)");
}

}  // namespace
}  // namespace vantelo::shell
