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

namespace detail {
template <class R>
struct BlockingSignature {
  using type = void(R);
};
template <>
struct BlockingSignature<void> {
  using type = void();
};

template <class R>
struct BlockingInitiation {
  template <class Handler, class F>
  void operator()(Handler handler, F f) const {
    auto resume_on = asio::get_associated_executor(handler);
    asio::post(blocking_pool(), [f = std::move(f), handler = std::move(handler), resume_on]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        asio::post(resume_on, [handler = std::move(handler)]() mutable { std::move(handler)(); });
      } else {
        // Held in an optional so that results without a default constructor pass too.
        std::optional<R> result(f());
        asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(*result));
        });
      }
    });
  }
};
}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting task on its own executor with f's result.
//
// g++ 12 destroys a temporary inside a co_await expression twice. Name a callable that owns
// anything before awaiting it:
//     auto job = [path] { return install(path); };
//     auto outcome = co_await runtime::blocking(std::move(job));
// whereas co_await runtime::blocking([path] {...}) frees `path` twice. A lambda that captures
// nothing, or only references and plain values, may be passed directly.
template <class F>
auto blocking(F&& f) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  return asio::async_initiate<decltype(asio::use_awaitable), typename detail::BlockingSignature<R>::type>(
      detail::BlockingInitiation<R>{}, asio::use_awaitable, Fn(std::forward<F>(f)));
}

}  // namespace runtime
