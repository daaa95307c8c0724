/*
 * Carries one page command from its arguments to a single answer. The typed readers share lookup,
 * which has the body parsed on first use, and they return failures as errors naming the key and
 * the command. Resolving and rejecting compete for one answered flag: the first passes JSON text
 * to the sink, and later ones are dropped. A call can be moved but not copied, and its destructor
 * rejects it if nobody has answered.
 */
#include "core.h"

#include <cmath>

namespace wshell {

Call make_call(std::unique_ptr<CallCore> core) { return Call(std::move(core)); }

Call::Call(std::unique_ptr<CallCore> core) : core_(std::move(core)) {}
Call::Call(Call&&) noexcept = default;
Call& Call::operator=(Call&&) noexcept = default;

Call::~Call() {
  // A moved-from call has no core and stays silent, so only the last owner rejects.
  if (core_ && !answered()) reject("command " + core_->command + " ended without an answer");
}

const std::string& Call::command() const { return core_->command; }
const Json& Call::args() const { return core_->arguments(); }
const std::optional<std::string>& Call::raw_body() const { return core_->raw_bytes(); }
App Call::app() const { return App(core_->app); }

Result<Window> Call::window() const {
  // Every window of this shell holds exactly one web view, so the caller's window is always known.
  if (!core_->window) return Error{"command " + core_->command + ": no calling window"};
  return Window(core_->window);
}

Error Call::argument_error(std::string_view key, std::string_view reason) const {
  return Error{"invalid argument `" + std::string(key) + "` of command " + core_->command + ": " + std::string(reason)};
}

namespace {

// The value under `key`, or null when the key is missing; an error when there is no argument object.
Result<const Json*> lookup(const Call& call, std::string_view key) {
  if (call.raw_body()) return call.argument_error(key, "the call carries a raw body, not arguments");
  // This read must come before unreadable(): it triggers the parse that sets the flag.
  const Json& args = call.args();
  if (call.unreadable()) return call.argument_error(key, "the arguments cannot be read (nested too deeply)");
  if (!args.is_object()) return call.argument_error(key, "the arguments are not an object");
  auto it = args.find(key);
  // Success with a null pointer means a missing key, while a key holding null gives a pointer to a
  // null value. The pointer leads into the call's own arguments and must not outlive them.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> Call::text(std::string_view key) const {
  auto v = lookup(*this, key);
  if (!v) return Error{v.error()};
  if (!v.value()) return argument_error(key, "missing required key");
  if (!v.value()->is_string()) return argument_error(key, "expected a string, got " + std::string(v.value()->type_name()));
  return v.value()->get<std::string>();
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const {
  auto v = lookup(*this, key);
  if (!v) return Error{v.error()};
  // Null counts as absent here, whereas text() rejects it as a value of the wrong type.
  if (!v.value() || v.value()->is_null()) return std::optional<std::string>();
  if (!v.value()->is_string()) return argument_error(key, "expected a string, got " + std::string(v.value()->type_name()));
  return std::optional<std::string>(v.value()->get<std::string>());
}

Result<std::optional<double>> Call::optional_number(std::string_view key) const {
  auto v = lookup(*this, key);
  if (!v) return Error{v.error()};
  if (!v.value() || v.value()->is_null()) return std::optional<double>();
  if (!v.value()->is_number()) return argument_error(key, "expected a number, got " + std::string(v.value()->type_name()));
  return std::optional<double>(v.value()->get<double>());
}

Result<std::optional<std::uint64_t>> Call::optional_unsigned(std::string_view key) const {
  auto v = lookup(*this, key);
  if (!v) return Error{v.error()};
  const Json* j = v.value();
  if (!j || j->is_null()) return std::optional<std::uint64_t>();
  // is_number_integer also holds for unsigned values, so this test has to come first.
  if (j->is_number_unsigned()) return std::optional<std::uint64_t>(j->get<std::uint64_t>());
  if (j->is_number_integer()) return argument_error(key, "expected an unsigned integer, got a negative number");
  if (j->is_number_float()) {
    // JSON has one number type: 3.0 is the integer 3; 12.5 is no integer.
    double d = j->get<double>();
    // The bound is 2^64, checked before the cast because converting a larger double is undefined.
    // Large whole numbers do arrive as doubles: the page reader keeps integers exact only up to
    // 2^53, so 9007199254740994 takes this path.
    if (d >= 0 && std::floor(d) == d && d < 18446744073709551616.0)
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
    if (d < 0) return argument_error(key, "expected an unsigned integer, got a negative number");
    // Every double from 2^53 on is whole: past 64 bits it is too large, not a fraction.
    if (d >= 18446744073709551616.0)
      return argument_error(key, "expected an unsigned integer, got a number too large for 64 bits");
    return argument_error(key, "expected an unsigned integer, got a fraction");
  }
  return argument_error(key, "expected an unsigned integer, got " + std::string(j->type_name()));
}

bool Call::unreadable() const { return core_->args_unreadable; }

bool Call::answered() const { return !core_ || core_->answered.load(); }

void Call::resolve(Json value) {
  // The exchange is atomic, so of two threads answering at once just one reaches the sink. The
  // flag is then already taken, so a throwing dump would leave the page without an answer;
  // replacing bad UTF-8 avoids that.
  if (!core_ || core_->answered.exchange(true)) return;
  core_->sink(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The page receives a plain message as a JSON string; reject_json takes structured errors.
void Call::reject(std::string message) { reject_json(Json(std::move(message))); }

void Call::reject_json(Json value) {
  if (!core_ || core_->answered.exchange(true)) return;
  core_->sink(false, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace wshell
