/*
 * Opens an address in the desktop's default handler through GIO, and turns a launch failure into
 * an Error carrying GIO's message, or "unknown error" when GIO gives none.
 */
#include <gio/gio.h>

#include "shell/webview/native_window.h"

namespace vantelo::shell {

Status launchBrowser(const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string text = err != nullptr ? err->message : "unknown error";
        if (err != nullptr) g_error_free(err);
        return Error("starting the browser: " + text);
    }
    return {};
}

}  // namespace vantelo::shell
