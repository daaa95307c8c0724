#include "net/calls.h"

#include <kovra/build_settings.h>

#include <optional>
#include <vector>

#include "utf8.h"

namespace signin {
namespace {

using Json = nlohmann::json;

// Compact JSON; nlohmann::json keeps members in ascending byte order of their keys.
std::string body_text(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::variant<http::Reply, http::SendError> post(const http::Client& client, std::string_view path, const Json& body,
                                                std::optional<std::string_view> bearer = std::nullopt) {
  std::vector<http::Header> headers{{"Content-Type", "application/json"}};
  if (bearer) headers.push_back({"Authorization", "Bearer " + std::string(*bearer), true});
  std::string url = std::string(kovra::settings::platform_origin) + std::string(path);
  return client.post(url, headers, body_text(body));
}

// A sent request's reply, classified; a request that could not be sent is unavailable.
std::variant<Json, NetErrorKind> call(std::variant<http::Reply, http::SendError> sent) {
  if (auto* reply = std::get_if<http::Reply>(&sent)) return check_response(std::move(*reply));
  return NetErrorKind::Unavailable;
}

const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::variant<std::string, NetErrorKind> mint_ticket(const http::Client& client, std::string_view access) {
  auto reply = call(post(client, "/api/sso/ticket", {{"panel", "zimo-desktop"}}, access));
  if (auto* kind = std::get_if<NetErrorKind>(&reply)) return *kind;
  const std::string* ticket = text_member(std::get<Json>(reply), "ticket");
  if (!ticket || ticket->size() < 16) return NetErrorKind::BadReply;
  return *ticket;
}

std::variant<ClientSession, NetErrorKind> exchange_ticket(const http::Client& client, std::string_view ticket) {
  if (!is_utf8(ticket)) return NetErrorKind::Unavailable;  // no JSON body can carry it
  auto reply = call(post(client, "/api/sso/client-session", {{"ticket", ticket}}));
  if (auto* kind = std::get_if<NetErrorKind>(&reply)) return *kind;
  const Json& body = std::get<Json>(reply);
  const std::string* id = body.is_object() && body.contains("user") ? text_member(body["user"], "id") : nullptr;
  if (!id || id->empty()) return NetErrorKind::BadReply;
  const std::string* token = text_member(body, "token");
  if (!token) return NetErrorKind::BadReply;
  const std::string* refresh = text_member(body, "refreshToken");
  if (!refresh) return NetErrorKind::BadReply;
  return ClientSession{*id, *token, *refresh};
}

std::variant<TokenPair, RefreshError> refresh_session(const http::Client& client, std::string_view refresh_token) {
  if (!is_utf8(refresh_token)) return RefreshError::NotSent;
  auto sent = post(client, "/api/auth/refresh", {{"refreshToken", refresh_token}});
  auto* reply = std::get_if<http::Reply>(&sent);
  if (!reply) return RefreshError::NotSent;
  auto checked = check_response(std::move(*reply));
  if (auto* kind = std::get_if<NetErrorKind>(&checked)) {
    switch (*kind) {
      case NetErrorKind::Refused: return RefreshError::Refused;
      case NetErrorKind::Unavailable: return RefreshError::Unavailable;
      case NetErrorKind::BadReply: return RefreshError::BadReply;
    }
  }
  const Json& body = std::get<Json>(checked);
  const std::string* token = text_member(body, "token");
  const std::string* refresh = text_member(body, "refreshToken");
  if (!token || !refresh) return RefreshError::BadReply;
  return TokenPair{*token, *refresh};
}

void send_logout(const http::Client& client, std::string_view refresh_token) {
  if (!is_utf8(refresh_token)) return;
  // The reply, whatever it is, is dropped unread.
  (void)post(client, "/api/auth/logout", {{"everywhere", true}, {"refreshToken", refresh_token}});
}

}  // namespace signin
