#include "page_commands.h"

#include "start.h"

#include <url/url.h>

namespace kovra {

bool is_own_page(const wshell::Window& window) {
  auto panel = url::parse(panel_address());
  if (!panel) return false;
  auto current = window.url();
  if (!current) return false;
  auto page = url::parse(current.value());
  if (!page || page->scheme() != "https" || !page->has_host() || page->hostname() != panel->hostname()) return false;
  return window.label() == "main";
}

namespace {

void gate(wshell::Call& call) {
  auto window = call.window();
  if (!window) return call.reject(window.error());
  if (!is_own_page(window.value())) return call.reject("gate: not the application's own page");
  auto shown = window.value().show();
  if (!shown) return call.reject(shown.error());
  call.resolve(nullptr);
}

}  // namespace

void kovra_gate_open(wshell::Call& call) { gate(call); }
void kovra_gate_show(wshell::Call& call) { gate(call); }

void kovra_app_ready(wshell::Call& call) {
  auto window = call.window();
  if (!window) return call.reject(window.error());
  if (!is_own_page(window.value())) return call.reject("ready: not the application's own page");
  call.resolve(nullptr);
}

}  // namespace kovra
