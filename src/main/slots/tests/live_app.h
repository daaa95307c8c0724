// The native commands in a real window: a page of the application's own content in the window
// "main" calls commands over the window shell's channel and reports with "done". Each case runs
// in a process of its own (one event loop per process), under an X server of its own.
#pragma once

#include "slots/download_slot.h"

#include <runtime/runtime.h>
#include <wshell/shell.h>
#include <wshell/testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kovra::testing {

using wshell::Json;

// How a test routes one command: in place, or as a task of the run time.
struct Route {
  std::function<void(wshell::Call&)> in_place;
  std::function<asio::awaitable<void>(wshell::Call)> task;
};

class MapAssets : public wshell::Assets {
 public:
  explicit MapAssets(std::string index) : index_(std::move(index)) {}
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/index.html") return index_;
    return std::nullopt;
  }

 private:
  std::string index_;
};

// Runs `script` in the main window until it calls "done"; answers what it reported. The page has
// `I` (the page interface) and `settle(promise)` ({ok: value} or {err: text}).
inline Json run_page(const std::string& script, std::map<std::string, Route> routes,
                     std::function<void(wshell::App&)> on_setup = {}) {
  wshell::Context c;
  c.app = {"Kovra-test", "1.0.0", "io.kovra.test"};
  c.page_interface_global = true;
  c.global_scripts = {std::string(wshell::page_interface_bundle())};
  c.assets = std::make_unique<MapAssets>(
      "<!doctype html><html><body><script>"
      "const I = window.__WSHELL__;"
      "const settle = (p) => p.then(v => ({ok: v}), e => ({err: e}));"
      "(async () => {" + script + "})().catch(e => I.invoke('done', {thrown: String(e)}));"
      "</script></body></html>");
  wshell::GrantEntry local{wshell::GrantEntry::Kind::local, "", "", {"main"}, {}};
  for (const auto& [name, route] : routes) c.grants.allowed[name] = {local};
  c.grants.allowed["done"] = {local};
  for (const char* builtin : {"event:listen", "event:unlisten"}) c.grants.allowed[builtin] = {local};

  auto reported = wshell::testing::run_in_window(
      std::move(c),
      [routes = std::move(routes)](wshell::Call& call) {
        auto route = routes.find(call.command());
        if (route == routes.end()) return false;
        if (route->second.in_place) {
          route->second.in_place(call);
        } else {
          runtime::spawn(route->second.task(std::move(call)));
        }
        return true;
      },
      [on_setup = std::move(on_setup)](wshell::App& app) -> wshell::Result<void> {
        app.manage<UpdateSlot>();
        app.manage<InstallerSlot>();
        if (on_setup) on_setup(app);
        return {};
      });
  EXPECT_TRUE(reported.ok()) << (reported.ok() ? "" : reported.error());
  return reported.ok() ? std::move(reported).value() : Json();
}

}  // namespace kovra::testing
