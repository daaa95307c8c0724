// Calls and an application without a display, for unit tests of command handlers. Such an
// application has no event loop and no windows: state, context and the application's own event
// listeners work; window operations fail.
#pragma once

#include <wshell/shell.h>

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

}  // namespace wshell::testing
