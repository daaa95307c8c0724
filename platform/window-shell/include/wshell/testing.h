// Calls and an application without a display, for unit tests of command handlers. Such an
// application has no event loop and no windows: state, context and the application's own event
// listeners work; window operations fail. And a runner for tests in a real window.
#pragma once

#include <wshell/shell.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wshell::testing {

// What a call was answered with, and how often the page would have been answered.
struct Answers {
  int count = 0;
  bool ok = false;
  Json value;
};

App make_app(Context context = {});
Call make_call(const App& app, std::string command, Json args, std::shared_ptr<Answers> answers);
Call make_raw_call(const App& app, std::string command, std::string body, std::shared_ptr<Answers> answers);

// Runs the application with one window "main" on the content "index.html" until its page calls
// "done"; answers that call's arguments, or the error that kept the application from running.
// `handler` takes every other command; `before_window` runs in the setup hook before the window
// opens. The context grants the commands, "done" among them, and holds the page.
Result<Json> run_in_window(Context context, CommandHandler handler,
                           std::function<Result<void>(App&)> before_window = {});

}  // namespace wshell::testing
