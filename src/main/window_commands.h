// The page's window commands: control its own window, open further windows on the panel's
// host, and start a second instance of the program.
#pragma once

#include <wshell/shell.h>

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

asio::awaitable<void> kovra_window_ctl(wshell::Call call);   // calling window; "op"; "width"?; "height"?
asio::awaitable<void> kovra_open_window(wshell::Call call);  // app; "url"; "width"?; "height"?; "label"?; "title"?
void kovra_open_app_window(wshell::Call& call);              // "url"

// The label of a further window: ASCII letters, digits, "_" and "-" of the asked label, at most
// 48 of them; "kovra-game" when none is left.
std::string clean_window_label(const std::optional<std::string>& asked);

struct Bounds {
  double low, high, fallback;
};
// Absent -> fallback; then raised to `low` and lowered to `high`.
double clamp_size(std::optional<double> value, Bounds bounds);

}  // namespace kovra
