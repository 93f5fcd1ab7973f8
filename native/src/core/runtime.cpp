/*
 * Runs jobs on four pools of detached threads and, apart from them, starts single threads that can
 * be joined. A posted job is queued under its pool's mutex; a worker takes it out and runs it with
 * the mutex released, and an exception ends the job, not the worker. A joinable thread shares a
 * small record with its handle: the thread writes its failure there, and join() reads it once the
 * thread has ended.
 */
#include "core/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace moravel {

namespace {

// A pool whose threads are made on demand: a job goes to an idle thread, else to a new thread
// (up to `max_threads`; beyond that jobs wait in order). Idle threads end after `keep_alive`.
struct WorkerPool {
  const char* name;
  std::size_t max_threads;
  std::chrono::seconds keep_alive;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  // Live threads, busy or waiting. Like `jobs` and `idle`, it is used only with `mutex` held.
  std::size_t threads = 0;
  std::size_t idle = 0;

  WorkerPool(const char* n, std::size_t max, std::chrono::seconds keep)
      : name(n), max_threads(max), keep_alive(keep) {}

  void submit(Job job) {
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    // A notified thread counts as idle until it has the lock again, so the queue length is
    // compared with `idle`. With one idle thread, a first job gives 1 > 1 and starts nothing; a
    // second, posted before that thread wakes, gives 2 > 1 and starts another.
    if (jobs.size() > idle && threads < max_threads) {
      try {
        std::thread([this] { work(); }).detach();
        // Skipped when the thread could not start. The new thread needs `mutex` before it can do
        // anything with the count, so it cannot lower it before this raises it.
        ++threads;
      } catch (const std::system_error& e) {
        // The job stays queued. A live thread will get to it, so the failure is reported only when
        // there is none.
        if (threads == 0) std::fprintf(stderr, "[Runtime] %s: cannot start a thread: %s\n", name, e.what());
      }
    }
    lock.unlock();
    wake.notify_one();
  }

  void work() {
    pthread_setname_np(pthread_self(), name);
    std::unique_lock lock(mutex);
    for (;;) {
      if (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // With the mutex free, a job may submit to its own pool while other workers go on taking
        // jobs.
        lock.unlock();
        try {
          job();
        } catch (...) {
          std::fprintf(stderr, "[Runtime] %s: a job failed: %s\n", name, current_exception_text().c_str());
        }
        job = nullptr;  // release what the job captured before waiting again
        lock.lock();
        continue;
      }
      ++idle;
      // The result is the predicate's, so a job that arrives just as the time runs out is still
      // run. The lock is held from here to the exit, so submit() never counts a thread that is
      // about to leave.
      const bool woken = wake.wait_for(lock, keep_alive, [this] { return !jobs.empty(); });
      --idle;
      if (!woken) {
        --threads;
        return;
      }
    }
  }
};

// Never destroyed: their threads may still run while the process exits.
WorkerPool& task_pool() {
  static auto* pool = new WorkerPool("moravel-task", 256, std::chrono::seconds(10));
  return *pool;
}

WorkerPool& blocking_pool() {
  static auto* pool = new WorkerPool("moravel-block", 512, std::chrono::seconds(10));
  return *pool;
}

WorkerPool& serial_pool() {
  static auto* pool = new WorkerPool("moravel-command", 1, std::chrono::seconds(3600));
  return *pool;
}

WorkerPool& player_pool() {
  static auto* pool = new WorkerPool("moravel-player", 1, std::chrono::seconds(3600));
  return *pool;
}

}  // namespace

void spawn_task(Job job) { task_pool().submit(std::move(job)); }
void spawn_blocking_job(Job job) { blocking_pool().submit(std::move(job)); }
void post_serial(Job job) { serial_pool().submit(std::move(job)); }
void post_player(Job job) { player_pool().submit(std::move(job)); }

std::string current_exception_text() {
  try {
    // Rethrows to learn the type, so this must be called while an exception is being handled;
    // elsewhere `throw;` calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// ---------------------------------------------------------------------------------------------

struct JoinHandle::Shared {
  Job body;
  std::string name;
  std::string failure;  // set by the thread when its body threw
  // Needs no lock: pthread_join orders the thread's writes before the read in join().
  bool failed = false;
};

JoinHandle::JoinHandle(pthread_t thread, std::shared_ptr<Shared> shared)
    : thread_(thread), shared_(std::move(shared)), joinable_(true) {}

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : thread_(other.thread_), shared_(std::move(other.shared_)), joinable_(std::exchange(other.joinable_, false)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    // The replaced thread runs on, and its own reference keeps its Shared alive.
    if (joinable_) pthread_detach(thread_);
    thread_ = other.thread_;
    shared_ = std::move(other.shared_);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (joinable_) pthread_detach(thread_);
}

// `joinable_` comes first because the system may reuse a thread id after a join.
bool JoinHandle::is_current() const { return joinable_ && pthread_equal(thread_, pthread_self()); }

std::expected<void, std::string> JoinHandle::join() {
  if (!joinable_) return std::unexpected(std::string("thread already joined"));
  if (is_current()) return std::unexpected(std::string("a thread cannot join itself"));
  // Cleared before the wait, so that the destructor never detaches an id already passed to
  // pthread_join.
  joinable_ = false;
  if (int rc = pthread_join(thread_, nullptr); rc != 0) {
    return std::unexpected(fmt::format("pthread_join failed: {}", std::strerror(rc)));
  }
  if (shared_->failed) return std::unexpected(shared_->failure);
  return {};
}

namespace {

void* thread_main(void* arg) {
  auto* shared = static_cast<std::shared_ptr<JoinHandle::Shared>*>(arg);
  std::shared_ptr<JoinHandle::Shared> s = std::move(*shared);
  delete shared;
  if (!s->name.empty()) pthread_setname_np(pthread_self(), s->name.c_str());
  try {
    s->body();
  } catch (...) {
    s->failure = current_exception_text();
    s->failed = true;
  }
  // Destroys the body's captures on this thread before join() can return, even if the handle keeps
  // Shared longer.
  s->body = nullptr;
  return nullptr;
}

}  // namespace

std::expected<JoinHandle, std::string> spawn_thread(std::string name, std::size_t stack_size, Job body) {
  auto shared = std::make_shared<JoinHandle::Shared>();
  shared->body = std::move(body);
  // Linux allows 16 bytes with the final null, and pthread_setname_np rejects longer names.
  shared->name = name.substr(0, 15);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(fmt::format("invalid stack size {}: {}", stack_size, std::strerror(rc)));
    }
  }
  // The heap copy carries the thread's own reference through the void pointer. thread_main deletes
  // it, or the failure branch below when no thread started.
  auto* arg = new std::shared_ptr<JoinHandle::Shared>(shared);
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, &thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(fmt::format("cannot start thread {}: {}", name, std::strerror(rc)));
  }
  return JoinHandle(thread, std::move(shared));
}

}  // namespace moravel
