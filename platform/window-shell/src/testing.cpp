/*
 * Lets tests exercise commands with or without a real window: make_call and make_raw_call build a
 * call whose answers land in a shared Answers, while run_in_window runs a whole application and
 * returns what its page passes to "done".
 */
#include <wshell/testing.h>

#include "core.h"

namespace wshell::testing {

namespace {

Call call_with(const App& app, std::string command, Json args, std::optional<std::string> raw,
               std::shared_ptr<Answers> answers) {
  auto core = std::make_unique<CallCore>();
  core->command = std::move(command);
  core->args = std::move(args);
  core->raw = std::move(raw);
  core->app = app_core(app);
  // Shares ownership of the answers, so a late answer still has a place to go; the count tells no
  // answer from one.
  core->sink = [answers](bool ok, std::string json) {
    ++answers->count;
    answers->ok = ok;
    answers->value = Json::parse(json);
  };
  return wshell::make_call(std::move(core));
}

}  // namespace

App make_app(Context context) { return std::make_shared<AppCore>(std::move(context))->handle(); }

Call make_call(const App& app, std::string command, Json args, std::shared_ptr<Answers> answers) {
  return call_with(app, std::move(command), std::move(args), std::nullopt, std::move(answers));
}

Call make_raw_call(const App& app, std::string command, std::string body, std::shared_ptr<Answers> answers) {
  return call_with(app, std::move(command), nullptr, std::move(body), std::move(answers));
}

Result<Json> run_in_window(Context context, CommandHandler handler, std::function<Result<void>(App&)> before_window) {
  Json reported;
  Builder builder(std::move(context));
  builder.invoke_handler([&reported, handler = std::move(handler)](Call& call) {
    // Handled before the test's own handler, which therefore never sees "done". A run that ends
    // without it returns a default-constructed Json.
    if (call.command() == "done") {
      reported = call.args();
      call.resolve(nullptr);
      (void)call.app().request_exit(0);
      return true;
    }
    return handler && handler(call);
  });
  // The plus turns the captureless lambda into a plain function pointer; before_window travels
  // beside it as an argument.
  builder.setup(+[](App& app, std::function<Result<void>(App&)> before) -> Result<void> {
    if (before) {
      // An error here ends the setup before the window is created.
      if (auto r = before(app); !r) return r;
    }
    auto w = app.create_window({.label = "main", .address = Address::content("index.html")});
    if (!w) return Error{w.error()};
    return {};
  }, std::move(before_window));
  auto code = std::move(builder).run();
  if (!code) return Error{code.error()};
  return reported;
}

}  // namespace wshell::testing
