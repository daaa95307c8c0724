// The HTTP client of the sign-in calls and the classification of the platform's replies.
#pragma once

#include <cstdint>
#include <variant>

#include <http/http.h>
#include <nlohmann/json.hpp>

namespace signin {

enum class NetErrorKind : std::uint8_t {
  Refused = 0,      // the platform refused the credential
  Unavailable = 1,  // no answer, or an answer that is not a success
  BadReply = 2,     // a success whose body is not what was expected
};

// 4 s to connect, 8 s for a request and again for its body; the library's defaults (30 s, no
// user agent) if that client cannot be built. Ends the process when neither can.
http::Client signin_http_client();

// 401 and 403 are refusals and other non-2xx statuses unavailable, neither body read; a 2xx
// body must be JSON.
std::variant<nlohmann::json, NetErrorKind> check_response(http::Reply&& reply);

}  // namespace signin
