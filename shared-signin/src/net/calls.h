// The platform's sign-in calls. Each blocks its thread and never retries.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "net/client.h"

namespace signin {

// A one-time sign-in ticket for a page's access token.
std::variant<std::string, NetErrorKind> mint_ticket(const http::Client& client, std::string_view access);

struct ClientSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

// The user id and a fresh token pair for a ticket.
std::variant<ClientSession, NetErrorKind> exchange_ticket(const http::Client& client, std::string_view ticket);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

enum class RefreshError {
  NotSent,      // the request could not be sent, or no reply came
  Refused,      // 401 or 403
  Unavailable,  // another non-success status
  BadReply,     // no JSON body, or one without the two tokens
};

// A new token pair for a stored refresh token.
std::variant<TokenPair, RefreshError> refresh_session(const http::Client& client, std::string_view refresh_token);

// Ends the sign-in everywhere. The outcome is not reported: a sign-out succeeds locally whatever
// the platform says.
void send_logout(const http::Client& client, std::string_view refresh_token);

}  // namespace signin
