/*
 * Plays the host's side of the CLAP ABI so that tests can drive a plug-in library through its life
 * cycle. ClapLibrary::load opens the library and obtains its factory, and ClapInstance uses that
 * factory to create one plug-in, handing it a Host record whose callbacks mostly do nothing. The
 * library has to outlive its instances, because their code lives in it. Callers check ok() first,
 * then choose ports, activate and process blocks. The editor has no event loop here: the plug-in
 * registers timers in Host, and they fire only when idle_editor() is called.
 */
#include "clap_host.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace moravel::testing {

namespace {

// CLAP wants event lists present in each process call even when there are no events, so these
// stubs stand for an empty input list and an output list that discards.
uint32_t CLAP_ABI no_events_size(const clap_input_events_t*) { return 0; }
const clap_event_header_t* CLAP_ABI no_events_get(const clap_input_events_t*, uint32_t) { return nullptr; }
// Returning true reports the event as accepted, so the plug-in does not take the output queue for
// full.
bool CLAP_ABI drop_event(const clap_output_events_t*, const clap_event_header_t*) { return true; }

const clap_input_events_t no_input_events{nullptr, no_events_size, no_events_get};
const clap_output_events_t ignored_output_events{nullptr, drop_event};

}  // namespace

// The plug-in keeps a pointer to the clap_host_t in here, and host_data points back to this
// object. A Host must therefore stay at one address, which is why ClapInstance holds it through a
// unique_ptr.
struct ClapInstance::Host {
  clap_host_t host{};
  struct Timer {
    clap_id id;
    std::uint32_t period_ms;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Timer> timers;
  clap_id next_timer = 1;

  static Host& of(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

  static void CLAP_ABI resize_hints_changed(const clap_host_t*) {}
  static bool CLAP_ABI request_resize(const clap_host_t*, uint32_t, uint32_t) { return true; }
  static bool CLAP_ABI request_show(const clap_host_t*) { return true; }
  static bool CLAP_ABI request_hide(const clap_host_t*) { return true; }
  static void CLAP_ABI closed(const clap_host_t*, bool) {}

  static bool CLAP_ABI register_timer(const clap_host_t* h, uint32_t period_ms, clap_id* id) {
    Host& self = of(h);
    *id = self.next_timer++;
    // A new timer is due at once, so the next idle_editor() call runs it without waiting for a
    // first period.
    self.timers.push_back({*id, period_ms, std::chrono::steady_clock::now()});
    return true;
  }
  static bool CLAP_ABI unregister_timer(const clap_host_t* h, clap_id id) {
    auto& timers = of(h).timers;
    // An id that is not registered erases nothing, and the call still reports success.
    std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
    return true;
  }

  static const void* CLAP_ABI get_extension(const clap_host_t*, const char* id) {
    // These tables are static because the plug-in may keep the returned pointers long after this
    // call.
    static const clap_host_gui_t gui{resize_hints_changed, request_resize, request_show, request_hide, closed};
    static const clap_host_timer_support_t timer{register_timer, unregister_timer};
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer;
    return nullptr;
  }
  static void CLAP_ABI request_restart(const clap_host_t*) {}
  static void CLAP_ABI request_process(const clap_host_t*) {}
  static void CLAP_ABI request_callback(const clap_host_t*) {}

  Host() {
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "moravel-test-host";
    host.vendor = "Moravel";
    host.url = "";
    host.version = "1";
    host.get_extension = get_extension;
    host.request_restart = request_restart;
    host.request_process = request_process;
    host.request_callback = request_callback;
  }
};

std::expected<ClapLibrary, std::string> ClapLibrary::load(const std::filesystem::path& path) {
  ClapLibrary lib;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL keeps
  // the library's symbols from serving lookups by libraries loaded afterwards.
  lib.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle_ == nullptr) return std::unexpected(std::string(::dlerror()));
  lib.entry_ = static_cast<const clap_plugin_entry_t*>(::dlsym(lib.handle_, "clap_entry"));
  if (lib.entry_ == nullptr) return std::unexpected("no clap_entry in " + path.string());
  if (!lib.entry_->init(path.c_str())) {
    // The destructor calls deinit() whenever entry_ is set. Clearing it after a failed init leaves
    // only the dlclose to be done when lib goes out of scope.
    lib.entry_ = nullptr;
    return std::unexpected("clap_entry init failed");
  }
  lib.factory_ = static_cast<const clap_plugin_factory_t*>(lib.entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (lib.factory_ == nullptr) {
    // Here init had succeeded, so it is balanced by hand before entry_ is cleared, and the
    // destructor does not repeat it.
    lib.entry_->deinit();
    lib.entry_ = nullptr;
    return std::unexpected("no plug-in factory");
  }
  return lib;
}

// load() returns its local object by moving it. Emptying the source makes its destructor do
// nothing, so deinit and dlclose run once per loaded library.
ClapLibrary::ClapLibrary(ClapLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      factory_(std::exchange(other.factory_, nullptr)) {}

// deinit() is code inside the library, so it has to run before the library is unmapped.
ClapLibrary::~ClapLibrary() {
  if (entry_ != nullptr) entry_->deinit();
  if (handle_ != nullptr) ::dlclose(handle_);
}

ClapInstance::ClapInstance(const ClapLibrary& library, const char* plugin_id) : host_(std::make_unique<Host>()) {
  plugin_ = library.factory()->create_plugin(library.factory(), &host_->host, plugin_id);
  // A plug-in that refuses init is destroyed at once and plugin_ becomes null. ok() then reports
  // false, and the destructor has nothing to undo.
  if (plugin_ != nullptr && !plugin_->init(plugin_)) {
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
  }
}

// Teardown runs from the outside in: editor, processing, then the plug-in. host_ is a member and
// is freed after this body, so host callbacks still work during destroy().
ClapInstance::~ClapInstance() {
  if (plugin_ == nullptr) return;
  close_editor();
  deactivate();
  plugin_->destroy(plugin_);
}

std::vector<clap_audio_ports_config_t> ClapInstance::port_configs() const {
  std::vector<clap_audio_ports_config_t> configs;
  auto* ext = extension<clap_plugin_audio_ports_config_t>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  if (ext == nullptr) return configs;
  for (uint32_t i = 0, n = ext->count(plugin_); i < n; ++i) {
    clap_audio_ports_config_t config{};
    // Entries the plug-in declines to describe are skipped, so the result can be shorter than its
    // count and positions need not match plug-in indexes.
    if (ext->get(plugin_, i, &config)) configs.push_back(config);
  }
  return configs;
}

// CLAP permits select() only on a deactivated plug-in, so call this before activate() or after
// deactivate().
bool ClapInstance::select_port_config(clap_id id) {
  auto* ext = extension<clap_plugin_audio_ports_config_t>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  return ext != nullptr && ext->select(plugin_, id);
}

std::vector<clap_audio_port_info_t> ClapInstance::ports(bool input) const {
  std::vector<clap_audio_port_info_t> infos;
  auto* ext = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  if (ext == nullptr) return infos;
  for (uint32_t i = 0, n = ext->count(plugin_, input); i < n; ++i) {
    clap_audio_port_info_t info{};
    if (ext->get(plugin_, i, input, &info)) infos.push_back(info);
  }
  return infos;
}

bool ClapInstance::activate(double sample_rate, std::uint32_t max_frames) {
  // An active plug-in keeps its current rate and block size; new values need deactivate() first.
  if (active_) return true;
  active_ = plugin_->activate(plugin_, sample_rate, 1, max_frames);
  // processing_ is tracked apart from active_ so that deactivate() calls stop_processing() only
  // when start_processing() had succeeded.
  if (active_) processing_ = plugin_->start_processing(plugin_);
  return active_;
}

void ClapInstance::deactivate() {
  if (!active_) return;
  if (processing_) plugin_->stop_processing(plugin_);
  processing_ = false;
  plugin_->deactivate(plugin_);
  active_ = false;
}

void ClapInstance::reset() { plugin_->reset(plugin_); }

clap_process_status ClapInstance::process(std::span<float*> inputs, std::span<float*> outputs, std::uint32_t frames) {
  // The spans hold one pointer per channel, and each side becomes a single port. Only the 32-bit
  // pointers are set, so audio is always single precision.
  clap_audio_buffer_t in{inputs.data(), nullptr, static_cast<uint32_t>(inputs.size()), 0, 0};
  clap_audio_buffer_t out{outputs.data(), nullptr, static_cast<uint32_t>(outputs.size()), 0, 0};
  clap_process_t p{};
  p.steady_time = steady_time_;
  p.frames_count = frames;
  p.transport = nullptr;
  // An empty input span means no input port at all, not a port with zero channels.
  p.audio_inputs = inputs.empty() ? nullptr : &in;
  p.audio_inputs_count = inputs.empty() ? 0 : 1;
  p.audio_outputs = &out;
  p.audio_outputs_count = 1;
  p.in_events = &no_input_events;
  p.out_events = &ignored_output_events;
  // The clock advances after its value went into p: blocks of 512 frames are stamped 0, 512, 1024.
  // reset() does not rewind it.
  steady_time_ += frames;
  return plugin_->process(plugin_, &p);
}

bool ClapInstance::open_editor(unsigned long x11_parent) {
  auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr || !gui->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false)) return false;
  if (!gui->create(plugin_, CLAP_WINDOW_API_X11, false)) return false;
  // Set as soon as create() succeeds, so that close_editor() still destroys the editor if
  // embedding or showing it fails below.
  editor_ = true;
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = x11_parent;
  return gui->set_parent(plugin_, &window) && gui->show(plugin_);
}

bool ClapInstance::editor_size(std::uint32_t& width, std::uint32_t& height) const {
  auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  return gui != nullptr && gui->get_size(plugin_, &width, &height);
}

void ClapInstance::idle_editor() {
  auto* timer = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  if (timer == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  auto due = host_->timers;  // the plug-in may (un)register timers from on_timer
  for (auto& t : due) {
    // Compared with the time taken before any callback ran, so a timer registered during this pass
    // normally waits for the next one.
    if (t.due <= now) timer->on_timer(plugin_, t.id);
  }
  for (auto& t : host_->timers) {
    // The next run counts from now, so missed periods are not made up. With a 30 ms period, a
    // timer due at 1000 but reached at 1100 fires once and is next due at 1130.
    if (t.due <= now) t.due = now + std::chrono::milliseconds(t.period_ms);
  }
}

void ClapInstance::close_editor() {
  if (!editor_) return;
  auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  gui->hide(plugin_);
  gui->destroy(plugin_);
  editor_ = false;
}

}  // namespace moravel::testing
