// The asynchronous runtime: detached tasks, a growable pool for blocking work, the serial
// command thread, and threads with a name and a stack size of their choosing.
//
//   spawn_task([&] { ... });                         // detached; nothing waits for it
//   auto r = run_blocking("曲库扫描任务中断", [&] { return scan(path); });
//       // runs on the blocking pool and waits; an exception thrown by the work becomes
//       // "曲库扫描任务中断: {what}"; when the work returns std::expected<T, std::string>, its
//       // own error passes through unchanged.
//   auto fut = spawn_blocking([&] { return decode(file); });   // std::future<std::expected<R, std::string>>
//
// The pools live for the whole process; their threads are never joined.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace moravel {

using Job = std::move_only_function<void()>;

// Runs `job` as a detached task on the task pool. An exception escaping the job is printed to
// standard error and dropped.
void spawn_task(Job job);

// Runs `job` on the pool for blocking work (files, network, child processes).
void spawn_blocking_job(Job job);

// Runs `job` on the serial command thread: one job at a time, in the order of posting.
void post_serial(Job job);

// Runs `job` on the player's command thread: the same rule as post_serial, on a thread of its own.
void post_player(Job job);

// Text of the exception currently being handled ("unknown exception" when it is not a std::exception).
std::string current_exception_text();

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {};
}  // namespace detail

// The result of spawn_blocking for work returning R: R itself when it already is
// std::expected<T, std::string>, else std::expected<R, std::string>.
template <class R>
using BlockingResult = std::conditional_t<detail::is_expected<R>::value, R, std::expected<R, std::string>>;

// Runs `work` on the blocking pool. The future holds its result, or the text of the exception it
// threw as the error.
template <class F>
auto spawn_blocking(F&& work) -> std::future<BlockingResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Out = BlockingResult<R>;
  auto promise = std::make_shared<std::promise<Out>>();
  auto future = promise->get_future();
  spawn_blocking_job([promise, work = std::forward<F>(work)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        promise->set_value(Out{});
      } else {
        promise->set_value(Out(work()));
      }
    } catch (...) {
      promise->set_value(std::unexpected(current_exception_text()));
    }
  });
  return future;
}

// Runs `work` on the blocking pool and waits for it. An exception in the work gives
// "{label}: {cause}"; an error that the work returns passes through unchanged.
template <class F>
auto run_blocking(std::string_view label, F&& work) -> BlockingResult<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto crashed = std::make_shared<bool>(false);
  auto future = spawn_blocking([crashed, work = std::forward<F>(work)]() mutable -> BlockingResult<R> {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        return {};
      } else {
        return BlockingResult<R>(work());
      }
    } catch (...) {
      *crashed = true;
      throw;
    }
  });
  auto result = future.get();
  if (!result && *crashed) return std::unexpected(fmt::format("{}: {}", label, result.error()));
  return result;
}

// A thread started by spawn_thread. Dropping a handle that was not joined detaches the thread.
class JoinHandle {
 public:
  JoinHandle(JoinHandle&& other) noexcept;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();

  // Waits for the thread. The error is the text of an exception that ended its body.
  std::expected<void, std::string> join();
  // True when called on the thread itself (a thread cannot join itself).
  bool is_current() const;

 public:
  struct Shared;  // what the thread and its handle share (runtime.cpp)

 private:
  friend std::expected<JoinHandle, std::string> spawn_thread(std::string name, std::size_t stack_size, Job body);
  JoinHandle(pthread_t thread, std::shared_ptr<Shared> shared);
  pthread_t thread_{};
  std::shared_ptr<Shared> shared_;
  bool joinable_ = false;
};

// Starts `body` on a new thread named `name` (at most 15 bytes are kept) with `stack_size` bytes of
// stack (0: the platform's default).
std::expected<JoinHandle, std::string> spawn_thread(std::string name, std::size_t stack_size, Job body);

}  // namespace moravel
