// The audio host on PulseAudio.
#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/host.hpp"

namespace moravel::audio {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kListTimeout = std::chrono::seconds(3);
constexpr auto kOpenTimeout = std::chrono::seconds(3);
// A desktop stream's latency: what is heard lags what was rendered by about this much in all
// (the stream's buffer and the device's own), and the render thread is woken to refill about
// every kMinRequest. Each wake-up is a round of system calls that costs more than rendering the
// block itself, so the refill is as large as the latency allows: half of it.
constexpr pa_usec_t kTargetLatency = 30'000;
constexpr pa_usec_t kMinRequest = 15'000;
// A stream whose sinks have pulled nothing for this long (of the device's time: every sink paused
// or with nothing queued) stops asking for audio until a sink plays or gets a source. A paused
// song then costs nothing: a running stream wakes its render thread every kMinRequest to render
// silence.
constexpr double kQuietSeconds = 2.0;
constexpr const char* kClientName = "Moravel";
constexpr int kRenderPriority = 5;  // SCHED_FIFO, below the sound server's own threads

std::string pa_error(pa_context* ctx) { return pa_strerror(ctx ? pa_context_errno(ctx) : PA_ERR_UNKNOWN); }

bool valid_utf8(const char* s) { return s != nullptr && pa_utf8_valid(s) != nullptr; }

std::optional<DeviceFormat> format_of(const pa_sample_spec& spec) {
  if (!pa_sample_spec_valid(&spec)) return std::nullopt;
  return DeviceFormat{spec.channels, spec.rate};
}

std::optional<std::string> name_of(const char* description) {
  if (description == nullptr || *description == '\0' || !valid_utf8(description)) return std::nullopt;
  return std::string(description);
}

// ---- Listing: one short-lived connection on a plain main loop ---------------------------------

struct Query {
  pa_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (ctx != nullptr) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (loop != nullptr) pa_mainloop_free(loop);
  }

  // Runs the loop until `done` holds; fails at the deadline or when the connection breaks.
  std::expected<void, std::string> run_until(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) return std::unexpected(pa_error(ctx));
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(std::string("音频服务无响应"));
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        return std::unexpected(std::string("音频服务主循环失败"));
    }
    return {};
  }

  std::expected<void, std::string> connect(Clock::time_point deadline) {
    loop = pa_mainloop_new();
    if (loop == nullptr) return std::unexpected(std::string("音频服务主循环创建失败"));
    ctx = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    if (ctx == nullptr) return std::unexpected(std::string("音频服务连接创建失败"));
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(pa_error(ctx));
    return run_until([this] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }, deadline);
  }

  std::expected<void, std::string> wait(pa_operation* op, Clock::time_point deadline) {
    if (op == nullptr) return std::unexpected(pa_error(ctx));
    auto r = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    pa_operation_cancel(op);
    pa_operation_unref(op);
    return r;
  }
};

struct Listing {
  DeviceList list;
  std::optional<std::string> default_sink;
  std::optional<std::string> default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* l = static_cast<Listing*>(userdata);
  if (info == nullptr) return;
  if (info->default_sink_name != nullptr) l->default_sink = info->default_sink_name;
  if (info->default_source_name != nullptr) l->default_source = info->default_source_name;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || info == nullptr) return;
  auto* l = static_cast<Listing*>(userdata);
  l->list.devices.push_back({info->name, name_of(info->description), format_of(info->sample_spec)});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
  auto* l = static_cast<Listing*>(userdata);
  l->list.devices.push_back({info->name, name_of(info->description), format_of(info->sample_spec)});
}

std::expected<DeviceList, std::string> list_devices(bool outputs) {
  auto deadline = Clock::now() + kListTimeout;
  Query q;
  if (auto r = q.connect(deadline); !r) return std::unexpected(r.error());
  Listing l;
  if (auto r = q.wait(pa_context_get_server_info(q.ctx, on_server_info, &l), deadline); !r)
    return std::unexpected(r.error());
  pa_operation* op = outputs ? pa_context_get_sink_info_list(q.ctx, on_sink, &l)
                             : pa_context_get_source_info_list(q.ctx, on_source, &l);
  if (auto r = q.wait(op, deadline); !r) return std::unexpected(r.error());
  l.list.default_id = outputs ? l.default_sink : l.default_source;
  return std::move(l.list);
}

}  // namespace

std::expected<DeviceList, std::string> list_output_devices() { return list_devices(true); }
std::expected<DeviceList, std::string> list_input_devices() { return list_devices(false); }

// ---- Output streams: a threaded main loop each -------------------------------------------------

struct StreamState {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* timer = nullptr;
  bool timed_out = false;
  bool started = false;
  bool scheduled = false;  // the loop thread's priority was asked for (on that thread)
  // With the loop locked: frames rendered since a sink last pulled, and whether the stream is
  // corked for it.
  std::uint64_t quiet_frames = 0;
  bool corked = false;
  std::atomic<std::uint64_t> underruns{0};
  std::string device_id;
  std::shared_ptr<MixerState> mixer = std::make_shared<MixerState>();

  StreamState() = default;
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  ~StreamState() {
    {
      std::lock_guard lock(mixer->control);
      mixer->wake = nullptr;
    }
    if (loop == nullptr) return;
    if (started) pa_threaded_mainloop_lock(loop);
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    if (stream != nullptr) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (ctx != nullptr) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (started) {
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);  // joins the render thread
    }
    pa_threaded_mainloop_free(loop);
  }

  // A sink plays or got a source: the stream asks for audio again if it went quiet. Not on the
  // loop thread's own callbacks (they hold the lock already).
  void wake() {
    const bool inside = pa_threaded_mainloop_in_thread(loop) != 0;
    if (!inside) pa_threaded_mainloop_lock(loop);
    quiet_frames = 0;
    if (corked && stream != nullptr) {
      corked = false;
      if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    if (!inside) pa_threaded_mainloop_unlock(loop);
  }

  // With the loop locked: waits until `done` holds, the deadline passed or `failed` holds.
  template <typename Done, typename Failed>
  std::expected<void, std::string> wait_locked(Done done, Failed failed, std::string_view what) {
    while (!done()) {
      if (failed()) return std::unexpected(pa_error(ctx));
      if (timed_out) return std::unexpected(fmt::format("打开输出设备 {} 超时（{}）", device_id, what));
      pa_threaded_mainloop_wait(loop);
    }
    return {};
  }
};

namespace {

void signal_loop(void* userdata) {
  pa_threaded_mainloop_signal(static_cast<StreamState*>(userdata)->loop, 0);
}

// The stream's loop thread renders audio against a deadline of about kMinRequest: like other
// audio programs it asks for a modest real-time priority, so that a busy machine does not make
// the device run dry. Where the system refuses (no real-time allowance), it stays as it is.
void raise_render_priority() {
  sched_param param{};
  param.sched_priority = std::min(kRenderPriority, sched_get_priority_max(SCHED_FIFO));
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* s = static_cast<StreamState*>(userdata);
  s->timed_out = true;
  pa_threaded_mainloop_signal(s->loop, 0);
}

// Runs on the render thread: fills what the server asks for from the sinks.
void on_write(pa_stream* stream, std::size_t nbytes, void* userdata) {
  auto* s = static_cast<StreamState*>(userdata);
  const std::size_t frame_bytes = sizeof(float) * s->mixer->format.channels;
  while (nbytes >= frame_bytes) {
    void* data = nullptr;
    std::size_t n = nbytes;
    if (pa_stream_begin_write(stream, &data, &n) < 0 || data == nullptr) return;
    n = std::min(n, nbytes) / frame_bytes * frame_bytes;
    if (n == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    const bool pulled = render_mix(*s->mixer, static_cast<float*>(data), n / frame_bytes);
    s->quiet_frames = pulled ? 0 : s->quiet_frames + n / frame_bytes;
    pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
    nbytes -= n;
  }
  if (!s->corked && static_cast<double>(s->quiet_frames) >= kQuietSeconds * s->mixer->format.sample_rate) {
    s->corked = true;
    if (pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr)) pa_operation_unref(op);
  }
}

struct SinkLookup {
  bool done = false;
  bool found = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
  StreamState* state = nullptr;
};

void on_sink_lookup(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* l = static_cast<SinkLookup*>(userdata);
  if (eol == 0 && info != nullptr) {
    l->found = true;
    l->spec = info->sample_spec;
    l->map = info->channel_map;
  } else {
    l->done = true;
  }
  pa_threaded_mainloop_signal(l->state->loop, 0);
}

}  // namespace

OutputStream::OutputStream(std::unique_ptr<StreamState> state) : state_(std::move(state)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;
const DeviceFormat& OutputStream::format() const { return state_->mixer->format; }
const std::string& OutputStream::device_id() const { return state_->device_id; }
const std::shared_ptr<MixerState>& OutputStream::mixer() const { return state_->mixer; }
std::uint64_t OutputStream::underruns() const { return state_->underruns.load(std::memory_order_relaxed); }

std::optional<Duration> OutputStream::latency() const {
  StreamState& s = *state_;
  pa_threaded_mainloop_lock(s.loop);
  pa_usec_t usec = 0;
  int negative = 0;
  const bool known = pa_stream_get_latency(s.stream, &usec, &negative) == 0;
  pa_threaded_mainloop_unlock(s.loop);
  if (!known) return std::nullopt;
  return negative != 0 ? Duration::zero() : std::chrono::microseconds(usec);
}

std::expected<OutputStream, std::string> open_output_device(std::string_view id, Underrun underrun) {
  auto s = std::make_unique<StreamState>();
  s->device_id = std::string(id);
  s->loop = pa_threaded_mainloop_new();
  if (s->loop == nullptr) return std::unexpected(std::string("音频服务主循环创建失败"));
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(s->loop);
  s->ctx = pa_context_new(api, kClientName);
  if (s->ctx == nullptr) return std::unexpected(std::string("音频服务连接创建失败"));
  pa_context_set_state_callback(
      s->ctx,
      [](pa_context*, void* u) {
        auto* state = static_cast<StreamState*>(u);
        if (!std::exchange(state->scheduled, true)) raise_render_priority();
        signal_loop(u);
      },
      s.get());
  if (pa_context_connect(s->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(pa_error(s->ctx));
  if (pa_threaded_mainloop_start(s->loop) < 0) return std::unexpected(std::string("音频服务线程启动失败"));
  s->started = true;
  {
    // Set before the stream has a sink, so never called while this thread holds the loop's lock.
    std::lock_guard lock(s->mixer->control);
    s->mixer->wake = [state = s.get()] { state->wake(); };
  }

  pa_threaded_mainloop_lock(s->loop);
  struct Unlock {
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{s->loop};

  s->timer = pa_context_rttime_new(s->ctx, pa_rtclock_now() + kOpenTimeout.count() * PA_USEC_PER_SEC, on_timeout, s.get());
  pa_context* ctx = s->ctx;
  auto ctx_failed = [ctx] {
    auto st = pa_context_get_state(ctx);
    return st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED;
  };
  if (auto r = s->wait_locked([ctx] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }, ctx_failed, "连接");
      !r)
    return std::unexpected(r.error());

  SinkLookup lookup;
  lookup.state = s.get();
  pa_operation* op = pa_context_get_sink_info_by_name(ctx, s->device_id.c_str(), on_sink_lookup, &lookup);
  if (op == nullptr) return std::unexpected(pa_error(ctx));
  auto looked = s->wait_locked([&] { return lookup.done; }, ctx_failed, "查询设备");
  pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!looked) return std::unexpected(looked.error());
  if (!lookup.found) return std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)));

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, lookup.spec.rate, lookup.spec.channels};
  if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string(pa_strerror(PA_ERR_NOTSUPPORTED)));
  pa_channel_map* map = pa_channel_map_valid(&lookup.map) && lookup.map.channels == spec.channels ? &lookup.map : nullptr;
  s->mixer->format = {spec.channels, spec.rate};
  s->stream = pa_stream_new(ctx, kClientName, &spec, map);
  if (s->stream == nullptr) return std::unexpected(pa_error(ctx));
  pa_stream_set_state_callback(s->stream, [](pa_stream*, void* u) { signal_loop(u); }, s.get());
  pa_stream_set_write_callback(s->stream, on_write, s.get());
  pa_stream_set_underflow_callback(
      s->stream, [](pa_stream*, void* u) { static_cast<StreamState*>(u)->underruns.fetch_add(1, std::memory_order_relaxed); },
      s.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
  // Without a pre-buffer the server never waits for the stream: while it is dry the read index
  // runs on in silence, and it asks for what it missed.
  attr.prebuf = underrun == Underrun::keep_time ? 0 : static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kMinRequest, &spec));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_playback(s->stream, s->device_id.c_str(), &attr, flags, nullptr, nullptr) < 0)
    return std::unexpected(pa_error(ctx));
  pa_stream* stream = s->stream;
  auto ready = s->wait_locked([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                              [stream, &ctx_failed] {
                                auto st = pa_stream_get_state(stream);
                                return ctx_failed() || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
                              },
                              "连接输出流");
  if (!ready) return std::unexpected(ready.error());
  api->time_free(s->timer);
  s->timer = nullptr;
  return OutputStream(std::move(s));
}

std::expected<std::optional<DeviceInfo>, std::string> default_output_device() {
  auto listing = list_output_devices();
  if (!listing) return std::unexpected(listing.error());
  for (auto& d : listing->devices)
    if (listing->default_id && d.id == *listing->default_id) return std::optional(std::move(d));
  return std::optional<DeviceInfo>();
}

std::expected<OutputStream, std::string> open_default_output() {
  auto listing = list_output_devices();
  if (!listing) return std::unexpected(listing.error());
  std::string first_error = pa_strerror(PA_ERR_NOENTITY);
  bool tried = false;
  if (listing->default_id) {
    auto s = open_output_device(*listing->default_id);
    if (s) return s;
    first_error = s.error();
    tried = true;
  }
  for (const auto& d : listing->devices) {
    if (listing->default_id && d.id == *listing->default_id) continue;
    auto s = open_output_device(d.id);
    if (s) return s;
    if (!tried) first_error = s.error();
    tried = true;
  }
  return std::unexpected(first_error);
}

std::expected<Sink, std::string> create_sink(OutputStream& stream) { return attach_sink(stream.mixer()); }

}  // namespace moravel::audio
