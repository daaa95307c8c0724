/*
 * Does the blocking work behind the sign-in commands and reports each outcome as a JobResult. mint
 * trades an access token for a ticket and hands it to adopt, while adopt_given starts from a
 * ticket it was given; both refuse blanks, then hold the device lock until the record is stored.
 * written turns their optional error into the result and the log line. forget_shared_signin is the
 * coroutine that sends signin_forget_job to the blocking pool.
 */
#include "jobs.h"

#include <cstdlib>
#include <optional>

#include "device_lock.h"
#include "log.h"
#include "net/calls.h"
#include "shared_signin.h"
#include "signin_dir.h"
#include "utf8.h"
#include "white_space.h"

namespace kovra {
namespace {

using signin::SigninError;

// Exchanges the ticket and stores the record it yields. Called with the device lock held.
std::optional<SigninError> adopt(const signin::SharedSignin& ctx, std::string_view ticket) {
  auto session = signin::exchange_ticket(ctx.client, ticket);
  if (auto* kind = std::get_if<signin::NetErrorKind>(&session)) return SigninError::from(*kind);
  auto& s = std::get<signin::ClientSession>(session);
  // Only the user id and the refresh token are kept; the access token goes with `session`.
  auto record = signin::SharedRecord::create(s.user_id, s.refresh_token);
  // Values that cannot form a record give the same word as a failed write, "no-vault".
  if (!record) return SigninError::no_vault();
  if (signin::store_shared_record(ctx.vault, record->to_json())) return SigninError::no_vault();
  return std::nullopt;
}

std::optional<SigninError> mint(std::filesystem::path dir, std::string_view access) {
  auto ctx = signin::SharedSignin::standard(std::move(dir));
  // Checked ahead of the lock, so a blank token is answered at once, even while another program
  // holds the lock.
  if (signin::trim_white_space(access).empty()) return SigninError::other("bad-token");
  auto lock = signin::DeviceLock::acquire(ctx.dir, ctx.lock_timeout);
  if (std::holds_alternative<signin::LockError>(lock)) return SigninError::busy();
  // Sent as the page gave it, blanks and all.
  auto ticket = signin::mint_ticket(ctx.client, access);
  if (auto* kind = std::get_if<signin::NetErrorKind>(&ticket)) return SigninError::from(*kind);
  // The lock lives until this return is done, so minting, exchanging and storing happen under one
  // hold.
  return adopt(ctx, std::get<std::string>(ticket));
}

std::optional<SigninError> adopt_given(std::filesystem::path dir, std::string_view ticket) {
  auto ctx = signin::SharedSignin::standard(std::move(dir));
  if (signin::trim_white_space(ticket).empty()) return SigninError::other("bad-ticket");
  auto lock = signin::DeviceLock::acquire(ctx.dir, ctx.lock_timeout);
  if (std::holds_alternative<signin::LockError>(lock)) return SigninError::busy();
  return adopt(ctx, ticket);
}

// Logs the outcome of a job that writes the record; the lock and context are gone by now.
JobResult written(std::string_view job, const std::optional<SigninError>& failure) {
  if (!failure) {
    signin_log(std::string(job) + ": shared record written");
    return true;
  }
  std::string word(failure->text());
  signin_log(std::string(job) + ": " + word);
  return word;
}

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv("KOVRA_SHARED_SIGNIN");
  // A value that is not UTF-8 counts as unset. Otherwise " 0 " trims to "0" and switches sharing
  // off, while "00" leaves it on.
  if (!value || !signin::is_utf8(value)) return true;
  return signin::trim_white_space(value) != "0";
}

JobResult signin_mint_job(std::filesystem::path dir, std::string access) {
  return written("mint", mint(std::move(dir), access));
}

JobResult signin_adopt_job(std::filesystem::path dir, std::string ticket) {
  return written("adopt", adopt_given(std::move(dir), ticket));
}

JobResult signin_forget_job(std::filesystem::path dir) {
  auto outcome = signin::sign_out_everywhere(signin::SharedSignin::standard(std::move(dir)));
  // False is a success too: the sign-out went through but found no record to remove.
  if (auto* removed = std::get_if<bool>(&outcome)) {
    signin_log(*removed ? "forget: record removed" : "forget: no record");
    return *removed;
  }
  std::string word(std::get<SigninError>(outcome).text());
  signin_log("forget: " + word);
  return word;
}

asio::awaitable<JobResult> forget_shared_signin() {
  // Answered before a job is queued, so nothing is logged and the sign-out marker stays as it was.
  if (!shared_signin_enabled()) co_return false;
  auto job = [dir = signin::signin_dir()] { return signin_forget_job(dir); };
  co_return co_await run_signin_job(std::move(job));
}

}  // namespace kovra
