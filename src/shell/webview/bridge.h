#pragma once
// The page's side of the bridge, independent of the web view: the script that
// gives the page `window.backend`, and the handling of the messages it sends.
//
// Every frame of the web view can post to the message handler, including
// embedded players from other sites. A message counts only when it carries the
// window's secret key, which only the script injected into the top frame of
// the program's own page knows, and when the web view is showing a page of the
// program's own origin. Anything else is refused without running a method and
// without an answer.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/method_table.h"
#include "base/json.h"

namespace vantelo::shell {

class Bridge {
public:
    struct Hooks {
        // Runs a call on a thread of its own; the default starts a detached
        // std::thread.
        std::function<void(std::function<void()>)> spawn;
        // Hands a script for the page to the main thread, which runs it only
        // while the page is on the own origin. Safe from any thread.
        std::function<void(std::string script)> postScript;
        // Main thread: clipboard and window dragging.
        std::function<void(const std::string& text)> writeClipboard;
        std::function<void()> beginMoveDrag;
        // Refusals are logged, never answered.
        std::function<void(const std::string& line)> log;
        // Observes each accepted call by name (benchmarks).
        std::function<void(const std::string& method)> onCall;
    };

    // Calls still running when the bridge goes keep the table alive.
    Bridge(std::shared_ptr<const app::MethodTable> table, Hooks hooks);

    // The script to inject at document start into the top frame.
    std::string pageScript() const;

    // One message from the web view (main thread). `pageURI` is the address the
    // web view shows. Returns false when the message was refused.
    bool handleMessage(std::string_view body, std::string_view pageURI);

    // Script delivering an event to the page's listeners.
    static std::string eventScript(const std::string& name, const json::Value& args);

    const std::string& keyForTesting() const { return key_; }

private:
    using PostScript = std::function<void(std::string)>;
    static void answer(const PostScript& post, std::int64_t id, const app::CallResult& result);

    std::shared_ptr<const app::MethodTable> table_;
    std::shared_ptr<const PostScript> post_;
    Hooks hooks_;
    std::string key_;
};

}  // namespace vantelo::shell
