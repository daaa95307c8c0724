#include "router.h"

#include "page_commands.h"
#include "window_commands.h"

#include <runtime/runtime.h>

#include <string_view>
#include <unordered_map>

namespace kovra {

namespace {

using InPlace = void (*)(wshell::Call&);
using Task = asio::awaitable<void> (*)(wshell::Call);

struct Route {
  InPlace in_place = nullptr;
  Task task = nullptr;
};

// One line per command; a command that is not listed is not found.
const std::unordered_map<std::string_view, Route>& routes() {
  static const std::unordered_map<std::string_view, Route> table = {
      {"kovra_gate_open", {.in_place = kovra_gate_open}},
      {"kovra_gate_show", {.in_place = kovra_gate_show}},
      {"kovra_app_ready", {.in_place = kovra_app_ready}},
      {"kovra_window_ctl", {.task = kovra_window_ctl}},
      {"kovra_open_window", {.task = kovra_open_window}},
      {"kovra_open_app_window", {.in_place = kovra_open_app_window}},
  };
  return table;
}

}  // namespace

bool invoke_router(wshell::Call& call) {
  auto it = routes().find(call.command());
  if (it == routes().end()) return false;
  const Route& route = it->second;
  if (route.in_place) {
    route.in_place(call);
  } else {
    runtime::spawn([task = route.task, call = std::move(call)]() mutable { return task(std::move(call)); });
  }
  return true;
}

}  // namespace kovra
