/*
 * Connects the web page to the app's method table. The constructor makes a random key for each
 * instance, and pageScript injects a script that keeps this key and sends every page message as
 * {"key", "message"}. handleMessage acts on a message only when the key matches and the view shows
 * the program's own origin. Calls run through the spawn hook and are answered with script text
 * through the postScript hook, which calls settle in the page; eventScript builds the text that
 * fires the page's listeners.
 */
#include "shell/webview/bridge.h"

#include <openssl/rand.h>

#include <cstdint>
#include <random>
#include <thread>

#include "shell/webview/native_window.h"
#include "shell/webview/url_policy.h"

namespace vantelo::shell {
namespace {

// 32 random bytes as hex, from the system's cryptographic generator.
std::string newKey() {
    unsigned char bytes[32];
    // When OpenSSL's generator fails, random_device fills the bytes instead; each byte becomes two
    // lower-case hex digits, giving a key of 64 characters.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;  // getrandom() on Linux
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool sameKey(std::string_view a, std::string_view b) {
    // Only a length difference returns early; otherwise every byte is compared and the differences
    // are ORed, so the time taken does not depend on where the first mismatch is.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The injected script. It keeps the key in its closure, where no page script
// and no other frame can read it, and takes its references to the message
// handler and JSON before any page script runs.
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  if (window.top !== window || window.backend) return;
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const postMessage = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // The key goes into the text by concatenation only, so that no setter or
  // toJSON a page script might define ever sees it.
  function send(message) {
    postMessage('{"key":"' + key + '","message":' + stringify(message) + "}");
  }
  function request(message) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      message.id = id;
      try {
        send(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message || e));
      }
    });
  }

  const backend = Object.freeze({
    call: function (method) {
      const args = Array.prototype.slice.call(arguments, 1);
      return request({ kind: "call", method: String(method), args: args });
    },
    on: function (event, fn) {
      const name = String(event);
      if (typeof fn !== "function") throw new TypeError("backend.on needs a function");
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return function () {
        const list = listeners.get(name) || [];
        const i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
    writeClipboard: function (text) {
      return request({ kind: "clipboard", text: String(text) });
    },
  });

  const shell = Object.freeze({
    settle: function (id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    emit: function (name, args) {
      const list = (listeners.get(name) || []).slice();
      for (const fn of list) {
        try { fn.apply(null, args); } catch (e) { setTimeout(function () { throw e; }); }
      }
    },
  });

  Object.defineProperty(window, "backend", { value: backend, enumerable: true });
  Object.defineProperty(window, "__vanteloShell", { value: shell });

  // The element marked data-drag-region (the navigation bar) moves the window,
  // except where a press is meant for a control inside it.
  const noDrag = "a, button, input, select, textarea, label, [data-no-drag]";
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-drag-region]");
    if (!region) return;
    const control = e.target.closest(noDrag);
    if (control && region.contains(control)) return;
    e.preventDefault();
    send({ kind: "drag" });
  }, true);
})();
)JS";

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // replaced again.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
    return text;
}

}  // namespace

Bridge::Bridge(std::shared_ptr<const app::MethodTable> table, Hooks hooks)
    : table_(std::move(table)), hooks_(std::move(hooks)), key_(newKey()) {
    // The hook is copied into a shared PostScript so that spawned calls hold it through their own
    // reference.
    post_ = std::make_shared<const PostScript>(hooks_.postScript);
    // Without a spawn hook each call gets a detached thread; without a log hook refusals are
    // dropped.
    if (!hooks_.spawn) {
        hooks_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    }
    if (!hooks_.log) hooks_.log = [](const std::string&) {};
}

std::string Bridge::pageScript() const {
    return replaceAll(replaceAll(std::string(kPageScript), "@KEY@", key_), "@HANDLER@", kMessageHandlerName);
}

std::string Bridge::eventScript(const std::string& name, const json::Value& args) {
    // The guard makes an event do nothing on a page where the injected script has not run; args
    // that are not an array are sent as [].
    return "window.__vanteloShell && window.__vanteloShell.emit(" + json::write(json::Value(name)) + "," +
           json::write(args.is_array() ? args : json::Value::array()) + ");";
}

void Bridge::answer(const PostScript& post, std::int64_t id, const app::CallResult& result) {
    // Three shapes reach settle: settle(7,false,"text") rejects, settle(7,true,value) resolves
    // with the value, and settle(7,true) resolves with undefined for a call that returned nothing.
    std::string script = "window.__vanteloShell && window.__vanteloShell.settle(" + std::to_string(id);
    if (!result.ok()) {
        script += ",false," + json::write(json::Value(result.error().text()));
    } else if (result.value()) {
        script += ",true," + json::write(*result.value());
    } else {
        script += ",true";
    }
    script += ");";
    post(std::move(script));
}

bool Bridge::handleMessage(std::string_view body, std::string_view pageURI) {
    auto refuse = [&](const std::string& why) {
        hooks_.log("bridge: refused a message: " + why);
        return false;
    };
    // The checks run in order: a JSON object, the key, the page's origin, then an inner object
    // with a string kind; each failure is logged and returns false.
    auto parsed = json::parseFirst(body);
    if (!parsed || !parsed->is_object()) return refuse("not a JSON object");
    const auto key = parsed->find("key");
    if (key == parsed->end() || !key->is_string() || !sameKey(key->get<std::string>(), key_)) {
        return refuse("it does not come from the program's own page");
    }
    if (!isOwnOrigin(pageURI)) return refuse("the web view shows another origin");
    const auto inner = parsed->find("message");
    if (inner == parsed->end() || !inner->is_object()) return refuse("no message");
    const json::Value& msg = *inner;
    const auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string()) return refuse("no kind");
    const std::string k = kind->get<std::string>();

    // A drag needs no id and gets no answer, since the page script sends it with send rather than
    // request.
    if (k == "drag") {
        if (hooks_.beginMoveDrag) hooks_.beginMoveDrag();
        return true;
    }
    const auto idIt = msg.find("id");
    if (idIt == msg.end() || !idIt->is_number_integer()) return refuse("no call id");
    const std::int64_t id = idIt->get<std::int64_t>();

    if (k == "clipboard") {
        const auto text = msg.find("text");
        if (text == msg.end() || !text->is_string()) return refuse("no clipboard text");
        if (hooks_.writeClipboard) hooks_.writeClipboard(text->get<std::string>());
        // A clipboard request is answered at once on this thread and resolves with no value.
        answer(*post_, id, std::optional<json::Value>{});
        return true;
    }
    if (k == "call") {
        const auto method = msg.find("method");
        if (method == msg.end() || !method->is_string()) return refuse("no method name");
        json::Value args = json::Value::array();
        // Unlike a missing method name, args that are missing or not an array are taken as no
        // arguments.
        if (auto a = msg.find("args"); a != msg.end() && a->is_array()) args = *a;
        std::string name = method->get<std::string>();
        // onCall learns of the call on the calling thread, before the call is spawned.
        if (hooks_.onCall) hooks_.onCall(name);
        // The task captures table_ and post_ by shared pointer, so it keeps both alive on its own
        // thread.
        hooks_.spawn([table = table_, post = post_, id, name = std::move(name), args = std::move(args)] {
            answer(*post, id, table->call(name, args));
        });
        return true;
    }
    return refuse("unknown kind \"" + k + "\"");
}

}  // namespace vantelo::shell
