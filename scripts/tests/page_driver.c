// Loads one address in a WebKitGTK view with a start-up script made of the given pieces,
// injected at document start the way the shell injects its own, and stays open until ended.
//
//   page_driver [--all-frames] [--js TEXT | --file PATH]... ADDRESS
//
// The pieces are joined in order, each ending in a line feed. --all-frames injects into every
// frame instead of the main frame only. Exit status 2: the load failed; 3: the web process died.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static int exit_status = 0;

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri,
                               GError *error, gpointer data) {
    (void)view, (void)event, (void)data;
    // A navigation replaced before it finished is not a failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    fprintf(stderr, "load failed %s: %s\n", uri, error->message);
    exit_status = 2;
    gtk_main_quit();
    return TRUE;
}

static void on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
    (void)view, (void)data;
    fprintf(stderr, "web process terminated (%d)\n", (int)reason);
    exit_status = 3;
    gtk_main_quit();
}

static int usage(const char *self) {
    fprintf(stderr, "usage: %s [--all-frames] [--js TEXT | --file PATH]... ADDRESS\n", self);
    return 64;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    GString *script = g_string_new(NULL);
    const char *address = NULL;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--all-frames") == 0) {
            frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        } else if (strcmp(argv[i], "--js") == 0 && i + 1 < argc) {
            g_string_append(script, argv[++i]);
            g_string_append_c(script, '\n');
        } else if (strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            gchar *text = NULL;
            GError *error = NULL;
            if (!g_file_get_contents(argv[++i], &text, NULL, &error)) {
                fprintf(stderr, "%s\n", error->message);
                return 66;
            }
            g_string_append(script, text);
            g_string_append_c(script, '\n');
            g_free(text);
        } else if (argv[i][0] != '-' && address == NULL && i == argc - 1) {
            address = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (address == NULL) return usage(argv[0]);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    WebKitUserScript *user_script = webkit_user_script_new(
        script->str, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_string_free(script, TRUE);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "page-driver");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Page console lines end up in the driver's log, which a failed test points at.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
    gtk_widget_show_all(window);
    gtk_main();
    return exit_status;
}
