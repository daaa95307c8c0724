/*
 * Redeems the sign-in kept in the keyring for a one-time ticket and builds the main window's first
 * address from it. start_page_handoff goes through redeem_locked, which takes the device lock and
 * binds the real keyring and platform calls into a HandoffCalls. redeem_shared_record decides over
 * those calls alone, so the tests can run it on fakes. It yields a ticket or a Fallback, and a
 * Fallback leaves the start address unchanged.
 */
#include "handoff.h"

#include "jobs.h"
#include "log.h"
#include "watcher.h"

#include <device_lock.h>
#include <shared_signin.h>
#include <marker.h>
#include <signin_dir.h>
#include <url/handoff.h>

namespace kovra {

using signin::NetErrorKind;
using signin::RefreshError;

std::string_view fallback_word(Fallback why) {
  // Indexed by the enumerator's value, so the words must keep the order in which Fallback declares
  // them: busy is 3 and gives "busy".
  static constexpr std::string_view words[] = {"no-record", "refused", "offline", "busy", "no-vault"};
  return words[static_cast<int>(why)];
}

std::variant<std::string, Fallback> redeem_shared_record(const HandoffCalls& calls) {
  auto read = calls.read_record();
  if (std::holds_alternative<signin::VaultError>(read)) return Fallback::no_vault;
  auto& stored = std::get<std::optional<signin::SharedRecord>>(read);
  if (!stored) return Fallback::no_record;

  auto refreshed = calls.refresh(stored->refresh_token);
  if (auto* error = std::get_if<RefreshError>(&refreshed)) {
    // NotSent, Unavailable and BadReply say nothing final about the token, so the record stays for
    // a later start.
    if (*error != RefreshError::Refused) return Fallback::offline;
    calls.remove();
    return Fallback::refused;
  }
  auto& tokens = std::get<signin::TokenPair>(refreshed);

  // The stored user id goes on with the rotated refresh token; the access token only mints.
  auto record = signin::SharedRecord::create(stored->user_id, tokens.refresh_token);
  // The store call returns an error or nothing, so a true value means failure. Storing comes
  // before minting so that a mint that ends as offline still leaves the rotated token for the next
  // start.
  if (!record || calls.store(record->to_json())) return Fallback::no_vault;

  auto ticket = calls.mint(tokens.access_token);
  if (auto* kind = std::get_if<NetErrorKind>(&ticket)) {
    if (*kind != NetErrorKind::Refused) return Fallback::offline;
    calls.remove();
    return Fallback::refused;
  }
  return std::move(std::get<std::string>(ticket));
}

namespace {

// The lambdas refer to ctx, so the result must not outlive it.
HandoffCalls platform_calls(const signin::SharedSignin& ctx) {
  return {
      .read_record = [&] { return signin::read_shared_record(ctx.vault); },
      .refresh = [&](std::string_view token) { return signin::refresh_session(ctx.client, token); },
      .store = [&](std::string_view text) { return signin::store_shared_record(ctx.vault, text); },
      .remove = [&] { (void)signin::delete_shared_record(ctx.vault); },
      .mint = [&](std::string_view access) { return signin::mint_ticket(ctx.client, access); },
  };
}

// Under the device lock, which is free again when this returns.
std::variant<std::string, Fallback> redeem_locked(const signin::SharedSignin& ctx) {
  auto lock = signin::DeviceLock::acquire(ctx.dir, ctx.lock_timeout);
  if (std::holds_alternative<signin::LockError>(lock)) return Fallback::busy;
  return redeem_shared_record(platform_calls(ctx));
}

}  // namespace

std::string start_page_handoff(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return start_address;
  }
  auto ctx = signin::SharedSignin::standard(signin::signin_dir());
  // Sign-outs from before this start are not news to the watcher.
  last_signed_out_at.exchange(signin::read_signed_out_at(ctx.dir));

  // The marker was read before this wait for the lock, so a sign-out that lands meanwhile is still
  // news to the watcher.
  auto outcome = redeem_locked(ctx);
  if (auto* ticket = std::get_if<std::string>(&outcome)) {
    // The address carries the ticket: it is never logged.
    std::string address = signin::session_url(*ticket, signin::next_path(start_address));
    signin_log("start: shared session → ticket hand-off");
    return address;
  }
  signin_log("start: own sign-in (" + std::string(fallback_word(std::get<Fallback>(outcome))) + ")");
  return start_address;
}

}  // namespace kovra
