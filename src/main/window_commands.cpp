#include "window_commands.h"

#include "slots/os_text.h"
#include "slots/process.h"
#include "start.h"

#include <kovra/build_settings.h>
#include <url/url.h>

#include <algorithm>
#include <filesystem>

namespace kovra {

namespace {

constexpr Bounds ctl_width{320, 7680, 1280}, ctl_height{240, 4320, 800};
constexpr Bounds new_width{480, 7680, 1280}, new_height{360, 4320, 800};
constexpr std::string_view default_label = "kovra-game";

bool on_panel_host(const url::Url& address, const url::Url& panel) {
  return address.scheme() == "https" && address.has_host() && address.hostname() == panel.hostname();
}

// Answers the outcome of one window operation: null or its error text.
void answer(wshell::Call& call, const wshell::Result<void>& outcome) {
  if (outcome) call.resolve(nullptr);
  else call.reject(outcome.error());
}

}  // namespace

std::string clean_window_label(const std::optional<std::string>& asked) {
  std::string label;
  if (asked)
    for (char c : *asked) {
      if (label.size() == 48) break;
      bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (ascii_alnum || c == '_' || c == '-') label += c;
    }
  return label.empty() ? std::string(default_label) : label;
}

double clamp_size(std::optional<double> value, Bounds b) {
  return std::min(std::max(value.value_or(b.fallback), b.low), b.high);
}

asio::awaitable<void> kovra_window_ctl(wshell::Call call) {
  auto window = call.window();
  if (!window) co_return call.reject(window.error());
  auto op = call.text("op");
  if (!op) co_return call.reject(op.error());
  auto width = call.optional_number("width");
  if (!width) co_return call.reject(width.error());
  auto height = call.optional_number("height");
  if (!height) co_return call.reject(height.error());

  const wshell::Window& w = window.value();
  const std::string& o = op.value();
  if (o == "size") {
    (void)w.set_fullscreen(false);
    (void)w.unmaximize();
    auto sized = w.set_inner_size({clamp_size(width.value(), ctl_width), clamp_size(height.value(), ctl_height)});
    if (sized) (void)w.center();
    answer(call, sized);
  } else if (o == "close") {
    answer(call, w.close());
  } else if (o == "front") {
    (void)w.show();
    answer(call, w.focus());
  } else if (o == "framed") {
    answer(call, w.set_decorations(true));
  } else if (o == "frameless") {
    answer(call, w.set_decorations(false));
  } else if (o == "maximize") {
    answer(call, w.maximize());
  } else if (o == "fullscreen") {
    answer(call, w.set_fullscreen(true));
  } else {
    call.reject("kovra_window_ctl: unknown op");
  }
}

asio::awaitable<void> kovra_open_window(wshell::Call call) {
  auto app = call.app();
  auto address = call.text("url");
  if (!address) co_return call.reject(address.error());
  auto width = call.optional_number("width");
  if (!width) co_return call.reject(width.error());
  auto height = call.optional_number("height");
  if (!height) co_return call.reject(height.error());
  auto label = call.optional_text("label");
  if (!label) co_return call.reject(label.error());
  auto title = call.optional_text("title");
  if (!title) co_return call.reject(title.error());

  auto panel = url::parse(panel_address());
  if (!panel) co_return call.reject("kovra_open_window: no panel address");
  auto target = url::parse(address.value());
  if (!target) co_return call.reject("kovra_open_window: bad address");
  if (!on_panel_host(*target, *panel)) co_return call.reject("kovra_open_window: foreign host refused");

  // Found or built in one step: a second call racing for the same label brings the first forward.
  wshell::WindowSpec spec{
      .label = clean_window_label(label.value()),
      .address = wshell::Address::external(target->href()),
      .title = title.value() ? *title.value() : std::string(settings::product_name_fa),
      .inner_size = {clamp_size(width.value(), new_width), clamp_size(height.value(), new_height)},
      .focused = true,
      .init_scripts = {init_script_window(panel->href())},
  };
  auto opened = app.find_or_create_window(std::move(spec));
  if (!opened) co_return call.reject(opened.error());
  auto& [window, created] = opened.value();
  if (!created) (void)window.show();
  (void)window.focus();
  call.resolve(nullptr);
}

void kovra_open_app_window(wshell::Call& call) {
  auto address = call.text("url");
  if (!address) return call.reject(address.error());
  auto panel = url::parse(panel_address());
  if (!panel) return call.reject("kovra_open_app_window: no panel address");
  auto target = url::parse(address.value());
  if (!target) return call.reject("bad address");
  if (!on_panel_host(*target, *panel)) return call.reject("foreign host refused");

  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return call.reject(os_error_text(error.value()));
  auto started = start_detached({self.string(), target->href()}, Output::inherit);
  if (!started) return call.reject(started.error());
  call.resolve(nullptr);
}

}  // namespace kovra
