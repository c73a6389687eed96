// The launcher's entry point on Linux: builds the context on its own thread, then hands the main
// thread to GTK, which shows the window "main" and delivers the page's command calls.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/opener.h"
#include "shell/app_context.h"
#include "shell/dispatcher.h"
#include "shell/gtk/gtk_webview.h"
#include "shell/setup_app.h"

namespace corvane {
namespace {

// The exit status for every startup failure in this file, distinct from the 0 that run returns
// once gtk_main ends.
constexpr int kStartupFailure = 101;
// The 8 MiB stack requested for the context-building thread; the failure message in
// build_context_on_thread repeats this size.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Prints the message on its own line to standard error and never returns, so callers need no error
// path after it.
[[noreturn]] void startup_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(kStartupFailure);
}

// Shared with the builder thread without a lock: pthread_join orders its writes before the main
// thread reads them. Exactly one member is filled: context on success, panic if build_context
// threw.
struct ContextJob {
    std::optional<AppContext> context;
    std::string panic;
};

// Catches everything, because an exception escaping a thread's start routine would terminate the
// process; the text is handed back to the main thread instead.
void* build_context_job(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = build_context();
    } catch (const std::exception& e) {
        job->panic = e.what();
    } catch (...) {
        job->panic = "unknown failure";
    }
    return nullptr;
}

// The context is assembled on a thread of its own with a generous stack; the main thread only
// waits for it.
AppContext build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_t thread;
    // Short-circuits, so a failed init or stack size never reaches pthread_create; each failure
    // exits at once.
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextStack) != 0 ||
        pthread_create(&thread, &attributes, build_context_job, &job) != 0) {
        startup_failure("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    // An empty context means build_context threw, and the message shows its text first, then a
    // fixed second line.
    if (!job.context) {
        startup_failure(job.panic + "\nthe generated application context panicked during creation");
    }
    return std::move(*job.context);
}

// True only for an exact match: CORVANE_LOAD_REPORT=print turns reporting on, while "PRINT", "1"
// or an unset variable leave it off.
bool environment_flag(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set && std::string_view(set) == value;
}

int run(int argc, char** argv) {
    AppContext context = build_context_on_thread();

    // gtk_init_check strips GTK's own options from argc/argv, so the flag scan below only sees the
    // remaining arguments.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = gdk_get_display_arg_name();
        if (!display) display = std::getenv("DISPLAY");
        // Names the display GTK tried, or DISPLAY as a fallback. If neither is set, or the name is
        // empty, it says "no display to open".
        std::string reason = display && *display ? std::string("cannot open display: ") + display : "no display to open";
        startup_failure("error while running Corvane: " + reason);
    }

    GtkWebview::Options options;
    // Starts at 1 to skip the program name. The flag may appear anywhere, and repeating it is
    // harmless.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    options.report_load = environment_flag("CORVANE_LOAD_REPORT", "print");

    // The shell lives on run's stack until gtk_main returns, which keeps the raw pointer passed to
    // the idle callback valid.
    GtkWebview webview(std::move(context), system_opener(), Dispatcher{}, options);
    // The window is created from a high-priority idle callback once the main loop is running.
    // G_SOURCE_REMOVE makes it run only once, and setup_app runs only after create_window has
    // succeeded.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<GtkWebview*>(data);
            if (Status created = shell->create_window(); !created) {
                startup_failure("Failed to setup app: " + error_text(created.error()));
            }
            setup_app(*shell);
            return G_SOURCE_REMOVE;
        },
        &webview, nullptr);
    gtk_main();
    return 0;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) { return corvane::run(argc, argv); }
