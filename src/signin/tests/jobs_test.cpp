/*
 * Tests the on/off switch, the wrapper that runs jobs, and the job paths that end before the
 * device lock. Coroutines start on the runtime while the test thread waits on a promise for their
 * result. The switch is an environment variable shared by the whole process, so the tests that set
 * it unset it at their end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "jobs.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Null removes the variable, which is a different case from setting it to an empty string.
void set_switch(const char* value) { value ? ::setenv("KOVRA_SHARED_SIGNIN", value, 1) : ::unsetenv("KOVRA_SHARED_SIGNIN"); }

// The literal "\xff" "0" is split because a hex escape would otherwise take in the following 0 as
// another digit.
TEST(SharedSigninEnabled, OffOnlyForALoneZero) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {nullptr, true}, {"0", false}, {" 0 ", false}, {"\t0\n", false}, {"\u00a00\u3000", false},
      {"", true},      {"00", true}, {"0 0", true},  {"1", true},      {"off", true},
      {"false", true}, {"\xff" "0", true}, {"+0", true},
  };
  for (const auto& c : cases) {
    set_switch(c.value);
    EXPECT_EQ(kovra::shared_signin_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  // Read anew every time.
  set_switch("0");
  EXPECT_FALSE(kovra::shared_signin_enabled());
  set_switch("");
  EXPECT_TRUE(kovra::shared_signin_enabled());
  set_switch(nullptr);
}

// Takes the function uncalled, so its coroutine is created inside the spawned one.
kovra::JobResult await(asio::awaitable<kovra::JobResult> (*make)()) {
  std::promise<kovra::JobResult> done;
  runtime::spawn([&]() -> asio::awaitable<void> { done.set_value(co_await make()); });
  return done.get_future().get();
}

TEST(ForgetSharedSignin, SwitchedOffDoesNothing) {
  auto dir = std::filesystem::temp_directory_path() / "kovra-jobs-test-off";
  std::filesystem::remove_all(dir);
  ::setenv("KOVRA_SIGNIN_DIR", dir.c_str(), 1);
  set_switch(" 0 ");
  CaptureStderr();
  auto r = await(kovra::forget_shared_signin);
  // Empty output shows that the job was not run, since signin_forget_job logs a line on either
  // outcome.
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(r, kovra::JobResult(false));
  EXPECT_FALSE(std::filesystem::exists(dir));
  set_switch(nullptr);
}

TEST(RunSigninJob, AJobThatThrowsGivesWorker) {
  std::promise<kovra::JobResult> done;
  runtime::spawn([&]() -> asio::awaitable<void> {
    // This lambda captures nothing, so it can go in as a temporary; the capturing one below is a
    // named value.
    done.set_value(co_await kovra::run_signin_job([]() -> kovra::JobResult { throw std::runtime_error("boom"); }));
  });
  EXPECT_EQ(done.get_future().get(), kovra::JobResult(std::string("worker")));

  // A job that owns its inputs, as every sign-in job does, hands its result on unchanged.
  std::promise<kovra::JobResult> passed;
  runtime::spawn([&]() -> asio::awaitable<void> {
    // With 64 characters the string outgrows the usual small-string buffer and owns heap memory,
    // so a copy or destruction gone wrong is likelier to show.
    auto job = [word = std::string(64, 'w')] { return kovra::JobResult(word); };
    passed.set_value(co_await kovra::run_signin_job(std::move(job)));
  });
  EXPECT_EQ(passed.get_future().get(), kovra::JobResult(std::string(64, 'w')));
}

TEST(SigninJobs, BlankCredentialsStopBeforeTheLock) {
  auto dir = std::filesystem::temp_directory_path() / "kovra-jobs-test-blank";
  std::filesystem::remove_all(dir);
  CaptureStderr();
  // The ideographic space U+3000 must count as blank, just like the ASCII ones.
  auto minted = kovra::signin_mint_job(dir, " \t\u3000\n");
  EXPECT_EQ(GetCapturedStderr(), "[kovra-signin] mint: bad-token\n");
  EXPECT_EQ(minted, kovra::JobResult(std::string("bad-token")));
  CaptureStderr();
  auto adopted = kovra::signin_adopt_job(dir, "");
  EXPECT_EQ(GetCapturedStderr(), "[kovra-signin] adopt: bad-ticket\n");
  EXPECT_EQ(adopted, kovra::JobResult(std::string("bad-ticket")));
  EXPECT_FALSE(std::filesystem::exists(dir));  // no lock file, not even its directory
}

}  // namespace
