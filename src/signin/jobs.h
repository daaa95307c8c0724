// The sign-in background jobs. Each builds its own context, does one blocking operation (the
// keyring, the platform, the device lock), writes exactly one sign-in line, and answers a
// boolean or a failure word. They run on the blocking pool, never on a worker or the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <runtime/runtime.h>

namespace kovra {

// Success with a boolean, or a failure word: "busy", "refused", "no-vault", "bad-token",
// "bad-ticket", "unavailable", "bad-reply", or "worker" for a job that ended without a result.
using JobResult = std::variant<bool, std::string>;

// Off only while KOVRA_SHARED_SIGNIN, trimmed, is exactly "0". Read anew at every call.
bool shared_signin_enabled();

// Turns a page's access token into the shared record (through a ticket); true on success.
JobResult signin_mint_job(std::filesystem::path dir, std::string access);

// Turns a sign-in ticket into the shared record; true on success.
JobResult signin_adopt_job(std::filesystem::path dir, std::string ticket);

// Signs out everywhere; true when a record was removed.
JobResult signin_forget_job(std::filesystem::path dir);

// Runs `job` on the blocking pool and resumes with its result; "worker" if it threw.
//
// g++ 12 destroys a temporary twice when it is an argument in a co_await expression, so a
// capturing lambda goes in as a named value: auto job = [...]{...}; co_await run_signin_job(std::move(job)).
template <class Job>
asio::awaitable<JobResult> run_signin_job(Job job) {
  auto guarded = [job = std::move(job)]() mutable -> JobResult {
    try {
      return job();
    } catch (...) {
      return std::string("worker");
    }
  };
  co_return co_await runtime::blocking(std::move(guarded));
}

// The common body of the two forget commands: false at once while switched off.
asio::awaitable<JobResult> forget_shared_signin();

}  // namespace kovra
