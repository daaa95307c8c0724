// Runs one sign-in job as the shell would and prints its result as one JSON line; the job's own
// log line goes to standard error as usual.
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jobs.h"

namespace {

nlohmann::json result(const kovra::JobResult& r) {
  if (auto* ok = std::get_if<bool>(&r)) return {{"ok", *ok}};
  return {{"error", std::get<std::string>(r)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  auto start = std::chrono::steady_clock::now();
  nlohmann::json out;
  if (command == "mint") {
    out = result(kovra::signin_mint_job(arg(2), arg(3)));
  } else if (command == "adopt") {
    out = result(kovra::signin_adopt_job(arg(2), arg(3)));
  } else if (command == "forget") {
    out = result(kovra::signin_forget_job(arg(2)));
  } else if (command == "forget-shared") {
    std::promise<kovra::JobResult> done;
    runtime::spawn([&]() -> asio::awaitable<void> { done.set_value(co_await kovra::forget_shared_signin()); });
    out = result(done.get_future().get());
  } else {
    std::fputs("usage: mint DIR ACCESS | adopt DIR TICKET | forget DIR | forget-shared\n", stderr);
    return 2;
  }
  out["elapsed_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::puts(out.dump().c_str());
  return 0;
}
