// The window shell's own page commands ("area:command"), admitted by the grants like any other.
#include "core.h"

namespace wshell {

namespace {

using Builtin = void (*)(AppCore&, Call&);

void event_listen(AppCore&, Call& call) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  auto id = call.optional_unsigned("handler");
  if (!id) return call.reject(id.error());
  if (!id.value()) return call.reject(call.argument_error("handler", "missing required key").message);
  if (!valid_event_name(event.value())) return call.reject("invalid event name: " + event.value());
  core_of(call.window().value()).page_listeners[event.value()].insert(*id.value());
  call.resolve(*id.value());
}

void event_unlisten(AppCore&, Call& call) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  auto id = call.optional_unsigned("handler");
  if (!id) return call.reject(id.error());
  auto& listeners = core_of(call.window().value()).page_listeners;
  if (auto it = listeners.find(event.value()); it != listeners.end() && id.value()) it->second.erase(*id.value());
  call.resolve(nullptr);
}

void emit(AppCore& app, Call& call, std::string_view target) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  Json payload = call.args().is_object() && call.args().contains("payload") ? call.args()["payload"] : Json();
  auto sent = app.emit_to(target, event.value(), payload);
  if (!sent) return call.reject(sent.error());
  call.resolve(nullptr);
}

void event_emit(AppCore& app, Call& call) { emit(app, call, {}); }

void event_emit_to(AppCore& app, Call& call) {
  auto target = call.text("target");
  if (!target) return call.reject(target.error());
  if (target.value().empty()) return call.reject(call.argument_error("target", "empty label").message);
  emit(app, call, target.value());
}

void app_name(AppCore& app, Call& call) { call.resolve(app.context.app.name); }
void app_version(AppCore& app, Call& call) { call.resolve(app.context.app.version); }
void app_identifier(AppCore& app, Call& call) { call.resolve(app.context.app.identifier); }
void app_shell_version(AppCore&, Call& call) { call.resolve(shell_version); }
// Not installed from a platform bundle format that the shell knows of.
void app_bundle_type(AppCore&, Call& call) { call.resolve(nullptr); }
void app_supports_multiple_windows(AppCore&, Call& call) { call.resolve(true); }

}  // namespace

bool AppCore::builtin(const std::string& command, Call& call) {
  static const std::map<std::string_view, Builtin> table = {
      {"app:bundle_type", app_bundle_type},
      {"app:identifier", app_identifier},
      {"app:name", app_name},
      {"app:shell_version", app_shell_version},
      {"app:supports_multiple_windows", app_supports_multiple_windows},
      {"app:version", app_version},
      {"event:emit", event_emit},
      {"event:emit_to", event_emit_to},
      {"event:listen", event_listen},
      {"event:unlisten", event_unlisten},
  };
  auto it = table.find(command);
  if (it == table.end()) return false;
  it->second(*this, call);
  return true;
}

}  // namespace wshell
