/*
 * Drives a VST3 module through its C-style interface tables, where an object is a pointer to a
 * pointer to its function table and is passed back as the first argument of each call.
 * Vst3Module::load runs the module's entry function and takes its factory; Vst3Instance creates a
 * component from that factory and queries it for its audio processor. The component carries
 * activation and bus information, the processor carries setup and audio. Bus arrangements come
 * before start(), then blocks go through process() until stop(). The module must outlive its
 * instances.
 */
#include "vst3_host.hpp"

#include <dlfcn.h>

#include <cstring>
#include <utility>

namespace moravel::testing {

namespace {

// Output parameter changes that take nothing (the plug-in has no parameters).
struct NoParamChanges {
  // Has to stay the first field: the plug-in receives this object's address and reads the table
  // pointer from its start.
  const v3_param_changes_cpp* vtable;

  static v3_result V3_API query(void*, const v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  // The count is constant because the object lives on the stack of process() and is not freed
  // through unref.
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static int32_t V3_API count(void*) { return 0; }
  static v3_param_value_queue** V3_API get(void*, int32_t) { return nullptr; }
  // Null tells the plug-in that no queue is available, so it has nowhere to write a change.
  static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t*) { return nullptr; }
};

const v3_param_changes_cpp no_param_changes_vtable = [] {
  v3_param_changes_cpp v{};
  v.query_interface = NoParamChanges::query;
  v.ref = NoParamChanges::ref;
  v.unref = NoParamChanges::unref;
  v.changes.get_param_count = NoParamChanges::count;
  v.changes.get_param_data = NoParamChanges::get;
  v.changes.add_param_data = NoParamChanges::add;
  return v;
}();

}  // namespace

// Stops at the terminator or at capacity, whichever comes first. With capacity 4, the units a, b,
// 0, x give "ab", while four non-zero units give all four without reading further.
std::u16string vst3_string(const int16_t* text, std::size_t capacity) {
  std::u16string s;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) s.push_back(static_cast<char16_t>(text[i]));
  return s;
}

std::expected<Vst3Module, std::string> Vst3Module::load(const std::filesystem::path& so_path) {
  Vst3Module m;
  m.handle_ = ::dlopen(so_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle_ == nullptr) return std::unexpected(std::string(::dlerror()));
  auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(m.handle_, "ModuleEntry"));
  m.exit_ = reinterpret_cast<bool (*)()>(::dlsym(m.handle_, "ModuleExit"));
  auto get_factory = reinterpret_cast<void* (*)()>(::dlsym(m.handle_, "GetPluginFactory"));
  if (entry == nullptr || m.exit_ == nullptr || get_factory == nullptr) {
    // The destructor calls exit_ whenever it is set. It is cleared on this path and the next
    // because ModuleExit should only follow a successful ModuleEntry.
    m.exit_ = nullptr;
    return std::unexpected("missing VST3 entry points in " + so_path.string());
  }
  if (!entry(m.handle_)) {
    m.exit_ = nullptr;
    return std::unexpected("ModuleEntry failed");
  }
  m.factory_ = static_cast<v3_plugin_factory_cpp**>(get_factory());
  // ModuleEntry has succeeded by now, so exit_ stays set and the destructor runs ModuleExit before
  // closing the library.
  if (m.factory_ == nullptr) return std::unexpected("GetPluginFactory returned nothing");
  return m;
}

Vst3Module::Vst3Module(Vst3Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      exit_(std::exchange(other.exit_, nullptr)),
      factory_(std::exchange(other.factory_, nullptr)) {}

// The factory reference is released first and ModuleExit runs next, since both need the library's
// code to be still mapped.
Vst3Module::~Vst3Module() {
  if (factory_ != nullptr) (*factory_)->unref(factory_);
  if (exit_ != nullptr) exit_();
  if (handle_ != nullptr) ::dlclose(handle_);
}

v3_factory_info Vst3Module::factory_info() const {
  // The call's result is not passed on. The record starts zeroed, so fields the module does not
  // fill in read as zero or empty text.
  v3_factory_info info{};
  (*factory_)->v1.get_factory_info(factory_, &info);
  return info;
}

int32_t Vst3Module::class_count() const { return (*factory_)->v1.num_classes(factory_); }

v3_class_info_2 Vst3Module::class_info_2(int32_t index) const {
  v3_class_info_2 info{};
  (*factory_)->v2.get_class_info_2(factory_, index, &info);
  return info;
}

v3_class_info_3 Vst3Module::class_info_3(int32_t index) const {
  v3_class_info_3 info{};
  (*factory_)->v3.get_class_info_utf16(factory_, index, &info);
  return info;
}

// Construction can stop at any stage, and the members record how far it got, which tells the
// destructor what to undo.
Vst3Instance::Vst3Instance(const Vst3Module& module, const v3_tuid class_id) {
  auto** factory = module.factory();
  void* obj = nullptr;
  if ((*factory)->v1.create_instance(factory, class_id, v3_component_iid, &obj) != V3_OK || obj == nullptr) return;
  component_ = static_cast<v3_component_cpp**>(obj);
  // The component gets no host context. If it refuses, it is kept but initialized_ is not set, so
  // the destructor releases it without calling terminate().
  if ((*component_)->base.initialize(component_, nullptr) != V3_OK) return;
  initialized_ = true;
  void* proc = nullptr;
  // A successful query yields a reference of its own, released separately from the component's.
  if ((*component_)->query_interface(component_, v3_audio_processor_iid, &proc) == V3_OK) {
    processor_ = static_cast<v3_audio_processor_cpp**>(proc);
  }
}

// Processing stops first, then the processor reference goes, and the component is terminated
// before its last reference held here is dropped.
Vst3Instance::~Vst3Instance() {
  stop();
  if (processor_ != nullptr) (*processor_)->unref(processor_);
  if (component_ != nullptr) {
    if (initialized_) (*component_)->base.terminate(component_);
    (*component_)->unref(component_);
  }
}

// Counts audio buses only; event buses are left out.
int32_t Vst3Instance::bus_count(int32_t direction) const {
  return (*component_)->comp.get_bus_count(component_, V3_AUDIO, direction);
}

v3_bus_info Vst3Instance::bus_info(int32_t direction, int32_t index) const {
  v3_bus_info info{};
  (*component_)->comp.get_bus_info(component_, V3_AUDIO, direction, index, &info);
  return info;
}

// Each element describes one whole bus, so a single stereo bus is a span of size 1, not 2.
v3_result Vst3Instance::arrange(std::span<v3_speaker_arrangement> inputs, std::span<v3_speaker_arrangement> outputs) {
  return (*processor_)->proc.set_bus_arrangements(processor_, inputs.data(), static_cast<int32_t>(inputs.size()),
                                                  outputs.data(), static_cast<int32_t>(outputs.size()));
}

uint32_t Vst3Instance::tail_samples() const { return (*processor_)->proc.get_tail_samples(processor_); }

bool Vst3Instance::start(double sample_rate, int32_t max_block) {
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, max_block, sample_rate};
  // VST3 expects the setup while the component is inactive, so it comes before set_active().
  if ((*processor_)->proc.setup_processing(processor_, &setup) != V3_OK) return false;
  if ((*component_)->comp.set_active(component_, 1) != V3_OK) return false;
  // Set before processing is switched on, so that stop() still deactivates the component when the
  // last call fails and start() returns false.
  active_ = true;
  return (*processor_)->proc.set_processing(processor_, 1) == V3_OK;
}

// Undoes start() in reverse order. Without a prior activation it does nothing, which lets the
// destructor call it unconditionally.
void Vst3Instance::stop() {
  if (!active_) return;
  (*processor_)->proc.set_processing(processor_, 0);
  (*component_)->comp.set_active(component_, 0);
  active_ = false;
}

// VST3 has no separate reset call, so processing is switched off and on again while the component
// stays active. Meant for use between start() and stop().
void Vst3Instance::reset() {
  (*processor_)->proc.set_processing(processor_, 0);
  (*processor_)->proc.set_processing(processor_, 1);
}

v3_result Vst3Instance::process(std::span<float*> inputs, std::span<float*> outputs, int32_t frames) {
  // Channels are counted per bus: one input pointer and two output pointers make a mono input bus
  // and a stereo output bus. With no inputs, the bus count is 0 and the bus pointer null.
  v3_audio_bus_buffers in{};
  in.num_channels = static_cast<int32_t>(inputs.size());
  in.channel_buffers_32 = inputs.data();
  v3_audio_bus_buffers out{};
  out.num_channels = static_cast<int32_t>(outputs.size());
  out.channel_buffers_32 = outputs.data();
  NoParamChanges out_params{&no_param_changes_vtable};
  // Zeroed first, so fields not assigned below, such as the input parameter changes, reach the
  // plug-in as null or zero.
  v3_process_data data{};
  data.process_mode = V3_REALTIME;
  data.symbolic_sample_size = V3_SAMPLE_32;
  data.nframes = frames;
  data.num_input_buses = inputs.empty() ? 0 : 1;
  data.num_output_buses = 1;
  data.inputs = inputs.empty() ? nullptr : &in;
  data.outputs = &out;
  // The object's address doubles as a pointer to its table pointer, which is the form the
  // interface expects. It is valid only until this call returns.
  data.output_params = reinterpret_cast<v3_param_changes**>(&out_params);
  return (*processor_)->proc.process(processor_, &data);
}

}  // namespace moravel::testing
