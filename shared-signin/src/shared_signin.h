// The context of one sign-in operation, the failure words that pages, logs and the command line
// see, and signing out everywhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <http/http.h>

#include "net/client.h"
#include "vault.h"

namespace signin {

struct SharedSignin {
  KeyringEntryParams vault;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_timeout;
  http::Client client;

  // The standard context for the sign-in directory `dir`: the shared item, a 3 s lock wait and
  // a new sign-in HTTP client.
  static SharedSignin standard(std::filesystem::path dir);
};

class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninError busy() { return SigninError(Kind::Busy, {}); }
  static SigninError refused() { return SigninError(Kind::Refused, {}); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, {}); }
  static SigninError other(std::string word) { return SigninError(Kind::Other, std::move(word)); }
  // Refused stays Refused; Unavailable and BadReply become "unavailable" and "bad-reply".
  static SigninError from(NetErrorKind kind);

  Kind kind() const { return kind_; }
  // "busy", "refused", "no-vault", or the word of Other.
  std::string_view text() const;

  bool operator==(const SigninError&) const = default;

 private:
  SigninError(Kind kind, std::string word) : kind_(kind), word_(std::move(word)) {}
  Kind kind_;
  std::string word_;
};

// Under the device lock: logs out at the platform with every distinct refresh token among the
// usable records of the matching items, deletes every matching item (also those whose secret is
// unusable) and moves the sign-out marker on. Answers whether a usable record was stored; fails
// only with Busy or NoVault.
std::variant<bool, SigninError> sign_out_everywhere(const SharedSignin& context);

}  // namespace signin
