// Benchmark child: a plain WebKitGTK window loading a static page from disk.
// Prints the monotonic time at which the page's DOMContentLoaded fires
// ("first-call NS") and exits.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    // argv[1] must be the page's path. Without it, or without a display, the child exits with 1.
    if (argc < 2 || !gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1150, 650);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // needs.
    g_signal_connect(content, "script-message-received::ready",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
                         std::printf("first-call %lld\n", static_cast<long long>(ns));
                         std::fflush(stdout);
                         // stdout is flushed first because _exit skips stdio flushing and GTK
                         // teardown, so the process ends right after the line is written.
                         _exit(0);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    // Injected at document start in the top frame, so the listener exists before DOMContentLoaded
    // fires.
    WebKitUserScript* script = webkit_user_script_new(
        "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.ready.postMessage(''));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_main();
    // Reached only if gtk_main returns without the ready message, so the parent sees a failure.
    return 1;
}
