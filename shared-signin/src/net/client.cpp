#include "net/client.h"

#include <cstdio>
#include <cstdlib>

namespace signin {

using namespace std::chrono_literals;

http::Client signin_http_client() {
  if (auto c = http::Client::build({.user_agent = "KovraDesktop-Signin/0.1.0", .connect_timeout = 4s, .timeout = 8s}))
    return std::move(*c);
  if (auto c = http::Client::build({.user_agent = {}, .connect_timeout = {}, .timeout = 30s})) return std::move(*c);
  std::fputs("cannot build the sign-in HTTP client\n", stderr);
  std::abort();
}

std::variant<nlohmann::json, NetErrorKind> check_response(http::Reply&& reply) {
  int status = reply.status();
  if (status == 401 || status == 403) return NetErrorKind::Refused;
  if (status < 200 || status > 299) return NetErrorKind::Unavailable;
  auto body = std::move(reply).read_body();
  if (!body) return NetErrorKind::BadReply;
  auto value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) return NetErrorKind::BadReply;
  return value;
}

}  // namespace signin
