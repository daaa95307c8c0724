// Drives one library operation from the command line and prints its outcome as one JSON line,
// for the tests that run against the real Secret Service and the HTTPS platform stub.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/calls.h"
#include "shared_signin.h"
#include "vault.h"

namespace {

using Json = nlohmann::json;
using namespace signin;

const char* kind_name(NetErrorKind k) {
  switch (k) {
    case NetErrorKind::Refused: return "Refused";
    case NetErrorKind::Unavailable: return "Unavailable";
    case NetErrorKind::BadReply: return "BadReply";
  }
  return "?";
}

const char* refresh_error_name(RefreshError e) {
  switch (e) {
    case RefreshError::NotSent: return "NotSent";
    case RefreshError::Refused: return "Refused";
    case RefreshError::Unavailable: return "Unavailable";
    case RefreshError::BadReply: return "BadReply";
  }
  return "?";
}

Json run(std::string_view command, int argc, char** argv) {
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  if (command == "read") {
    auto r = read_shared_record(keyring_entry_params());
    if (auto* e = std::get_if<VaultError>(&r)) return {{"vault_error", e->message}};
    auto& record = std::get<std::optional<SharedRecord>>(r);
    if (!record) return {{"none", true}};
    return {{"record", Json::parse(record->to_json())}, {"text", record->to_json()}};
  }
  if (command == "store" || command == "delete") {
    auto e = command == "store" ? store_shared_record(keyring_entry_params(), arg(2))
                                : delete_shared_record(keyring_entry_params());
    if (e) return {{"vault_error", e->message}};
    return {{"ok", true}};
  }
  if (command == "store-record") {
    auto record = SharedRecord::create(arg(2), arg(3));
    if (!record) return {{"invalid", true}};
    if (auto e = store_shared_record(keyring_entry_params(), record->to_json())) return {{"vault_error", e->message}};
    return {{"ok", true}, {"text", record->to_json()}};
  }
  auto client = signin_http_client();
  if (command == "mint") {
    auto r = mint_ticket(client, arg(2));
    if (auto* k = std::get_if<NetErrorKind>(&r)) return {{"error", kind_name(*k)}};
    return {{"ticket", std::get<std::string>(r)}};
  }
  if (command == "exchange") {
    auto r = exchange_ticket(client, arg(2));
    if (auto* k = std::get_if<NetErrorKind>(&r)) return {{"error", kind_name(*k)}};
    auto& s = std::get<ClientSession>(r);
    return {{"user_id", s.user_id}, {"access_token", s.access_token}, {"refresh_token", s.refresh_token}};
  }
  if (command == "refresh") {
    auto r = refresh_session(client, arg(2));
    if (auto* e = std::get_if<RefreshError>(&r)) return {{"error", refresh_error_name(*e)}};
    auto& p = std::get<TokenPair>(r);
    return {{"access_token", p.access_token}, {"refresh_token", p.refresh_token}};
  }
  if (command == "logout") {
    send_logout(client, arg(2));
    return {{"ok", true}};
  }
  if (command == "sign-out") {
    auto r = sign_out_everywhere(SharedSignin::standard(arg(2)));
    if (auto* e = std::get_if<SigninError>(&r)) return {{"error", std::string(e->text())}};
    return {{"removed", std::get<bool>(r)}};
  }
  return {{"usage", "read | store TEXT | store-record ID TOKEN | delete | mint ACCESS | exchange TICKET | "
                    "refresh TOKEN | logout TOKEN | sign-out DIR"}};
}

}  // namespace

int main(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  Json out = run(argc > 1 ? argv[1] : "", argc, argv);
  out["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::puts(out.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  return out.contains("usage") ? 2 : 0;
}
