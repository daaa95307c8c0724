#include "commands.h"

#include "jobs.h"
#include "log.h"
#include "watcher.h"

#include "main/page_commands.h"
#include "main/start.h"

#include <marker.h>
#include <signin_dir.h>
#include <url/url.h>
#include <vault.h>

namespace kovra {

namespace {

void answer(wshell::Call& call, const JobResult& result) {
  if (auto* ok = std::get_if<bool>(&result)) call.resolve(*ok);
  else call.reject(std::get<std::string>(result));
}

// The calling window, when the call comes from the program's own page; else the call is
// answered (an argument error, or "no") and there is none.
std::optional<wshell::Window> own_page(wshell::Call& call) {
  auto window = call.window();
  if (!window) {
    call.reject(window.error());
    return std::nullopt;
  }
  if (!is_own_page(window.value())) {
    call.reject("no");
    return std::nullopt;
  }
  return std::move(window.value());
}

using CredentialJob = JobResult (*)(std::filesystem::path dir, std::string credential);

// Mint and share: the calling window and the credential are read first, then the page is judged.
asio::awaitable<void> share_signin(wshell::Call call, const char* key, CredentialJob job_for) {
  auto window = call.window();
  if (!window) co_return call.reject(window.error());
  auto credential = call.text(key);
  if (!credential) co_return call.reject(credential.error());
  if (!is_own_page(window.value())) co_return call.reject("no");
  if (!shared_signin_enabled()) co_return call.resolve(false);
  auto job = [dir = signin::signin_dir(), credential = std::move(credential.value()), job_for]() mutable {
    return job_for(std::move(dir), std::move(credential));
  };
  answer(call, co_await run_signin_job(std::move(job)));
}

}  // namespace

void kovra_signin_state(wshell::Call& call) {
  if (!own_page(call)) return;
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // Read without the device lock: a writer holding it must not keep the page waiting.
    auto read = signin::read_shared_record(signin::keyring_entry_params());
    auto* record = std::get_if<std::optional<signin::SharedRecord>>(&read);
    signed_in = record && *record;
  }
  call.resolve({{"signed_in", signed_in}});
}

asio::awaitable<void> kovra_signin_mint(wshell::Call call) {
  return share_signin(std::move(call), "access", signin_mint_job);
}

asio::awaitable<void> kovra_signin_share(wshell::Call call) {
  return share_signin(std::move(call), "ticket", signin_adopt_job);
}

asio::awaitable<void> kovra_signin_forget(wshell::Call call) {
  // The marker it writes is news to this program's watcher too, which then clears the page.
  answer(call, co_await forget_shared_signin());
}

asio::awaitable<void> kovra_signin_forget_here(wshell::Call call) {
  auto window = own_page(call);
  if (!window) co_return;
  JobResult forgotten = co_await forget_shared_signin();
  auto* removed = std::get_if<bool>(&forgotten);
  if (!removed) co_return call.reject(std::get<std::string>(forgotten));

  // This page clears itself now; the watcher must not do it again for the same sign-out.
  last_signed_out_at.exchange(signin::read_signed_out_at(signin::signin_dir()));
  signin_log("forget: this app clears its cookies now");
  (void)window->clear_browsing_data();
  if (auto panel = url::parse(panel_address())) (void)window->navigate(panel->href());
  call.resolve(*removed);
}

}  // namespace kovra
