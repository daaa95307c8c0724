#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace runtime {
namespace {

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Blocking work waits on peers (the keyring, the network, child processes) rather than the CPU,
// so that pool is wider than the worker pool.
unsigned blocking_count() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

// Leaked on purpose: tasks may still be running when static destructors run at exit.
asio::thread_pool& worker_pool() {
  static auto* pool = new asio::thread_pool(worker_count());
  return *pool;
}

asio::thread_pool& blocking_threads() {
  static auto* pool = new asio::thread_pool(blocking_count());
  return *pool;
}

}  // namespace

asio::any_io_executor workers() { return worker_pool().get_executor(); }

asio::any_io_executor blocking_pool() { return blocking_threads().get_executor(); }

void spawn(asio::awaitable<void> task) {
  asio::co_spawn(workers(), std::move(task), [](std::exception_ptr e) {
    if (e) std::terminate();
  });
}

}  // namespace runtime
