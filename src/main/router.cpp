#include "router.h"

#include "dravik/commands.h"
#include "page_commands.h"
#include "remote/commands.h"
#include "signin/commands.h"
#include "slots/commands.h"
#include "speech/commands.h"
#include "update/commands.h"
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
      {"kovra_signin_state", {.in_place = kovra_signin_state}},
      {"kovra_signin_mint", {.task = kovra_signin_mint}},
      {"kovra_signin_share", {.task = kovra_signin_share}},
      {"kovra_signin_forget", {.task = kovra_signin_forget}},
      {"kovra_signin_forget_here", {.task = kovra_signin_forget_here}},
      {"kovra_update_begin", {.in_place = kovra_update_begin}},
      {"kovra_update_chunk", {.in_place = kovra_update_chunk}},
      {"kovra_update_install", {.in_place = kovra_update_install}},
      {"kovra_dravik_begin", {.in_place = kovra_dravik_begin}},
      {"kovra_dravik_chunk", {.in_place = kovra_dravik_chunk}},
      {"kovra_dravik_cancel", {.in_place = kovra_dravik_cancel}},
      {"kovra_dravik_install", {.task = kovra_dravik_install}},
      {"kovra_dravik_installed", {.task = kovra_dravik_installed}},
      {"kovra_dravik_launch", {.in_place = kovra_dravik_launch}},
      {"kovra_rd_info", {.task = kovra_rd_info}},
      {"kovra_rd_start", {.task = kovra_rd_start}},
      {"kovra_rd_new_password", {.task = kovra_rd_new_password}},
      {"kovra_rd_set_password", {.task = kovra_rd_set_password}},
      {"tts_available", {.in_place = tts_available}},
      {"tts_speak", {.in_place = tts_speak}},
      {"tts_stop", {.in_place = tts_stop}},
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
