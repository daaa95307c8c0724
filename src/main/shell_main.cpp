#include "shell_main.h"

#include "app_context.h"
#include "router.h"
#include "setup.h"
#include "signin/options.h"
#include "start.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The generated context is large: it is built on a thread with a stack of its own.
AppContext build_context_on_own_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int e = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->context = context_thread_body(EmbeddedAssets::built_in());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (e != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(e));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void set_if_absent(const char* name) {
  if (!std::getenv(name)) setenv(name, "1", 0);
}

}  // namespace

void shell_main(int argc, char** argv) {
  AppContext context = build_context_on_own_thread();

  std::vector<std::string> args(argv, argv + argc);
  auto has = [&](std::string_view option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  if (has("--kovra-signin-state")) {
    wshell::exit_process(signin_state_option());
  } else if (has("--kovra-signout")) {
    wshell::exit_process(signout_option());
  }

  set_if_absent("WEBKIT_DISABLE_DMABUF_RENDERER");
  set_if_absent("WEBKIT_DISABLE_COMPOSITING_MODE");
  wshell::settle_process_before_threads();

  SetupCapture capture{window_title_for_locale(), start_address(args, panel_address())};
  // The keyring, the device lock and the platform's replies then overlap GTK's start.
  begin_start_up(capture.start_address);

  wshell::Builder builder(into_shell_context(std::move(context)));
  builder.invoke_handler(invoke_router).setup(setup_main_window, std::move(capture));
  auto code = std::move(builder).run();
  wait_for_start_up();
  if (!code) stop("error while running kovra desktop shell: " + code.error());
  wshell::exit_process(code.value());
}

}  // namespace kovra
