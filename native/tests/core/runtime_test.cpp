// The runtime (tasks, blocking pool, named threads), the channel, AppState and its locks.
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <stdexcept>

#include "core/app_state.hpp"
#include "core/channel.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

TEST(Runtime, TasksRunConcurrently) {
  // Four tasks that can only finish when all four run at the same time.
  std::latch all(4);
  // The increment and the comparison are one atomic step, so exactly one task sees 4 and calls
  // set_value. A second call on the same promise would throw.
  std::atomic<int> finished{0};
  std::promise<void> done;
  for (int i = 0; i < 4; ++i) {
    spawn_task([&] {
      all.arrive_and_wait();
      if (++finished == 4) done.set_value();
    });
  }
  // The limited wait turns a runtime with too few threads into a failed check instead of an
  // endless wait on the future.
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Runtime, BlockingWorkAndItsFailures) {
  EXPECT_EQ(spawn_blocking([] { return 42; }).get(), 42);
  // The exception does not leave get(). It arrives as the error of the expected value, holding
  // only the text of what().
  auto thrown = spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); }).get();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "disk gone");

  auto crashed = run_blocking("曲库扫描任务中断", []() -> std::expected<int, std::string> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(crashed.has_value());
  // A thrown exception is joined to the caller's label with a colon, which tells it apart from an
  // error the work returned on purpose.
  EXPECT_EQ(crashed.error(), "曲库扫描任务中断: boom");
  // An error the work returns itself passes through unchanged.
  auto refused = run_blocking("曲库扫描任务中断", []() -> std::expected<int, std::string> {
    return std::unexpected(std::string("歌曲不存在"));
  });
  EXPECT_EQ(refused.error(), "歌曲不存在");
  // Work that returns nothing still gives a result that can be tested for success.
  auto unit = run_blocking("x", [] {});
  EXPECT_TRUE(unit.has_value());
  auto text = run_blocking("x", [] { return std::string("ok"); });
  EXPECT_EQ(*text, "ok");
}

TEST(Runtime, BlockingPoolGrowsPastBusyThreads) {
  // 32 jobs that wait for each other need 32 threads at once.
  constexpr int kJobs = 32;
  // Each job keeps its thread until all 32 have arrived, so a pool limited to 31 threads would
  // never let any of them go.
  std::latch all(kJobs);
  std::vector<std::future<std::expected<int, std::string>>> futures;
  for (int i = 0; i < kJobs; ++i) {
    // i is captured by value because the loop goes on before the job runs; a reference would read
    // a changed or ended variable.
    futures.push_back(spawn_blocking([&, i] {
      all.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(futures[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(*futures[i].get(), i);
  }
}

TEST(Runtime, NamedThreadsWithTheirStack) {
  auto t = spawn_thread("moravel-shell-thread", 8 * 1024 * 1024, [] {
    // Linux thread names hold 15 characters and the ending zero. The 20 characters of
    // moravel-shell-thread are therefore cut to moravel-shell-t, and a name passed on at full
    // length would be refused by the system.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    // pthread_getattr_np fills the attributes with the running thread's real values and may
    // allocate, hence the destroy call after the size is read.
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The checks throw, and the exception reaches the test through join(), which returns its text
    // as an error.
    if (std::string(name) != "moravel-shell-t") throw std::runtime_error(std::string("name ") + name);
    if (stack < 8u * 1024 * 1024) throw std::runtime_error("stack " + std::to_string(stack));
  });
  ASSERT_TRUE(t.has_value()) << t.error();
  auto joined = t->join();
  EXPECT_TRUE(joined.has_value()) << joined.error();
  // A thread can be joined once; the second call must answer with an error and not touch the
  // finished thread again.
  EXPECT_FALSE(t->join().has_value());

  auto failing = spawn_thread("failing", 0, [] { throw std::runtime_error("audio failed"); });
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ(failing->join().error(), "audio failed");
}

TEST(Channel, SendReceiveAndClose) {
  auto [tx, rx] = make_channel<std::string>();
  // The copy is a second sender, and the channel stays open until both are gone.
  auto tx2 = tx;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx2.send("b"));
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.try_recv(), "b");
  // An empty channel with living senders gives no value, just like a closed one. Only the status
  // of recv_timeout tells the two apart.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  RecvStatus status{};
  EXPECT_EQ(rx.recv_timeout(5ms, status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::Timeout);
  {
    // Moving the senders into this inner scope destroys them at its closing brace, while tx and
    // tx2 are left without a channel.
    auto gone = std::move(tx);
    auto gone2 = std::move(tx2);
  }
  EXPECT_EQ(rx.recv(), std::nullopt);  // every sender dropped
  EXPECT_EQ(rx.recv_timeout(1s, status), std::nullopt);
  // Closed is reported although a whole second was allowed, so a waiting receiver can tell that
  // nothing more will come.
  EXPECT_EQ(status, RecvStatus::Closed);

  auto [tx3, rx3] = make_channel<int>();
  { auto dropped = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));  // the receiver is gone
}

TEST(AppStateParts, StartValuesAndSeparateCopies) {
  Song s;
  s.id = "s1";
  AppState state(AppStateInit{.my_playlist = {s}});
  // The first star takes the guard out of the lock's result, the second reaches the value behind
  // the guard.
  EXPECT_EQ(**state.config.lock(), default_app_config());
  (*state.library_songs.lock())->push_back(s);
  // The library songs start with the one song of my playlist, and the push makes two. My playlist
  // stays at one, so the two lists share no storage.
  EXPECT_EQ((*state.library_songs.lock())->size(), 2u);
  EXPECT_EQ((*state.my_playlist.lock())->size(), 1u);
  EXPECT_TRUE((*state.cloud_songs.lock())->empty());
  EXPECT_TRUE((*state.queue.lock())->empty());
  EXPECT_TRUE((*state.rvc_jobs.lock())->empty());
  auto rvc = state.rvc_state;  // a copy of the pointer takes the same lock
  (*rvc->lock())->port = 7865;
  EXPECT_EQ((*state.rvc_state->lock())->port, 7865);
}

TEST(AppStateParts, AFailureInsideALockPoisonsOnlyThatPart) {
  AppState state;
  try {
    // The guard is still held when the exception is thrown, and its destruction during the
    // unwinding is what poisons the queue.
    auto queue = state.queue.lock();
    (*queue)->push_back(QueueItem{});
    throw std::runtime_error("handler failed");
  } catch (const std::exception&) {
  }
  auto poisoned = state.queue.lock();
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(state.config.lock().has_value());
}

TEST(AudioThreadHandle, ReleasingJoinsTheThread) {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  auto worker = spawn_thread("", 0, [&] {
    while (!stop) std::this_thread::sleep_for(1ms);
    // The pause opens a gap between the stop signal and the end, in which a release that did not
    // wait would find finished still false.
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  ASSERT_TRUE(worker.has_value());
  {
    AudioThreadHandle handle(std::nullopt, std::move(*worker));
    // stop must be set before the handle goes out of scope: the release joins the thread, which
    // loops until it sees the flag.
    stop = true;
  }
  EXPECT_TRUE(finished);  // the release waited for the thread
}

}  // namespace
