#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, TaskGetsBlockingResultOnAWorker) {
  std::promise<std::pair<std::string, bool>> done;
  runtime::spawn([&]() -> asio::awaitable<void> {
    auto worker = std::this_thread::get_id();
    std::thread::id blocker;
    auto text = co_await runtime::blocking([&] {
      blocker = std::this_thread::get_id();
      return std::string("answer");
    });
    done.set_value({text, blocker != worker});
  });
  auto [text, elsewhere] = done.get_future().get();
  EXPECT_EQ(text, "answer");
  EXPECT_TRUE(elsewhere);
}

TEST(Runtime, MoveOnlyAndVoidResults) {
  std::promise<int> done;
  runtime::spawn([&]() -> asio::awaitable<void> {
    auto p = co_await runtime::blocking([] { return std::make_unique<int>(7); });
    int side = 0;
    co_await runtime::blocking([&] { side = 5; });
    done.set_value(*p + side);
  });
  EXPECT_EQ(done.get_future().get(), 12);
}

// Jobs that own heap memory, as real jobs do (paths, tokens); the sanitizer build checks that
// each is freed exactly once, for both result kinds.
TEST(Runtime, JobsOwningMemoryAreFreedOnce) {
  std::promise<std::string> done;
  runtime::spawn([&]() -> asio::awaitable<void> {
    std::string owned(100, 'x');
    auto with_result = [owned] { return owned + "y"; };
    auto text = co_await runtime::blocking(std::move(with_result));
    std::string seen;
    auto without_result = [owned, &seen] { seen = owned; };
    co_await runtime::blocking(without_result);
    done.set_value(text + seen);
  });
  EXPECT_EQ(done.get_future().get().size(), 201u);
}

// Far more tasks than workers each wait on a blocking job that holds until all have started:
// this only finishes if waiting tasks give their worker back.
TEST(Runtime, WaitingTasksHoldNoWorker) {
  const int n = 3 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::atomic<int> started = 0, finished = 0;
  std::promise<void> all;
  for (int i = 0; i < n; ++i) {
    runtime::spawn([&]() -> asio::awaitable<void> {
      co_await runtime::blocking([&] {
        ++started;
        auto until = std::chrono::steady_clock::now() + 5s;
        // Enough blocking threads for every job; bounded so a fault fails instead of hanging.
        while (started < std::min(n, 8) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      });
      if (++finished == n) all.set_value();
    });
  }
  EXPECT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
}

// Answers come in the order in which the work completes, not the order of the calls.
TEST(Runtime, AnswersInOrderOfCompletion) {
  std::mutex m;
  std::vector<int> order;
  std::promise<void> both;
  std::atomic<int> left = 2;
  for (int id : {1, 2}) {
    runtime::spawn([&, id]() -> asio::awaitable<void> {
      co_await runtime::blocking([id] { std::this_thread::sleep_for(id == 1 ? 150ms : 10ms); });
      {
        std::lock_guard lock(m);
        order.push_back(id);
      }
      if (--left == 0) both.set_value();
    });
  }
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
