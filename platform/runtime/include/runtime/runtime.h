// The async run time. Tasks are C++20 coroutines on a pool of worker threads; work that blocks
// (files, processes, the keyring, HTTP) runs on a separate blocking pool, so a task that waits for
// it holds no worker. Both pools are created on first use and live until the process ends.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace runtime {

// The executor of the worker pool.
asio::any_io_executor workers();

// The executor of the blocking pool.
asio::any_io_executor blocking_pool();

// Starts a task on the worker pool. Nothing waits for it and nothing can cancel it; a task that
// ends with an exception stops the program, since tasks answer their errors as values.
void spawn(asio::awaitable<void> task);

// Starts `make_task()` as a task and keeps the callable alive until the task ends. Use this for a
// capturing lambda coroutine: spawn([x] () -> asio::awaitable<void> {...}) is safe, whereas
// spawn([x] () -> asio::awaitable<void> {...}()) leaves the task reading a destroyed lambda.
template <class F>
  requires std::is_invocable_r_v<asio::awaitable<void>, F&>
void spawn(F make_task) {
  spawn([](F f) -> asio::awaitable<void> { co_await f(); }(std::move(make_task)));
}

// Runs `f` on the blocking pool and resumes the awaiting task on its own executor with f's result.
template <class F>
auto blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await blocking([f = std::move(f)]() mutable {
      f();
      return true;
    });
  } else {
    auto initiate = [f = std::move(f)](auto handler) mutable {
      auto resume_on = asio::get_associated_executor(handler);
      asio::post(blocking_pool(), [f = std::move(f), handler = std::move(handler), resume_on]() mutable {
        // Held in an optional so that results without a default constructor pass too.
        std::optional<R> result(f());
        asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(*result));
        });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        std::move(initiate), asio::use_awaitable);
  }
}

}  // namespace runtime
