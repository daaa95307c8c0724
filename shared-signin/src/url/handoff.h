// The hand-off address: the platform turns its ticket into a web session and sends the window on
// to the given path of its own origin.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next path.
std::string session_url(std::string_view ticket, std::string_view next);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The path, query and fragment of an address, as one path starting with a single "/"; "/" when
// it has none. The text after the first "://" counts as host and path; nothing else is parsed.
std::string next_path(std::string_view address);

}  // namespace signin
