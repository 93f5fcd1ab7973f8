// A small VST3 host for the tests, on the C ABI headers that DPF ships (travesty): loads a
// bundle's module with dlopen, calls ModuleEntry, reads the factory and its classes, creates a
// component, arranges its buses, and processes blocks through its audio processor.
#pragma once

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace moravel::testing {

// UTF-16 code units of a VST3 string field, up to its terminator.
std::u16string vst3_string(const int16_t* text, std::size_t capacity);

class Vst3Module {
 public:
  // The module inside a bundle: <bundle>/Contents/x86_64-linux/<name>.so
  static std::expected<Vst3Module, std::string> load(const std::filesystem::path& so_path);
  Vst3Module(Vst3Module&& other) noexcept;
  Vst3Module& operator=(Vst3Module&&) = delete;
  ~Vst3Module();  // releases the factory, calls ModuleExit, closes the library

  v3_plugin_factory_cpp** factory() const { return factory_; }
  v3_factory_info factory_info() const;
  int32_t class_count() const;
  v3_class_info_2 class_info_2(int32_t index) const;
  v3_class_info_3 class_info_3(int32_t index) const;

 private:
  Vst3Module() = default;
  void* handle_ = nullptr;
  bool (*exit_)() = nullptr;
  v3_plugin_factory_cpp** factory_ = nullptr;
};

class Vst3Instance {
 public:
  Vst3Instance(const Vst3Module& module, const v3_tuid class_id);
  Vst3Instance(const Vst3Instance&) = delete;
  Vst3Instance& operator=(const Vst3Instance&) = delete;
  ~Vst3Instance();  // stops processing, deactivates, terminates and releases

  bool ok() const { return component_ != nullptr && processor_ != nullptr; }
  int32_t bus_count(int32_t direction) const;
  v3_bus_info bus_info(int32_t direction, int32_t index) const;
  // Arrangement of the main buses; an empty input list means no input bus.
  v3_result arrange(std::span<v3_speaker_arrangement> inputs, std::span<v3_speaker_arrangement> outputs);
  uint32_t tail_samples() const;

  bool start(double sample_rate, int32_t max_block);  // setup, activate, start processing
  void stop();
  // What a VST3 host does to reset a plug-in: processing stopped and started again.
  void reset();
  // One block; no input bus when inputs is empty.
  v3_result process(std::span<float*> inputs, std::span<float*> outputs, int32_t frames);

 private:
  v3_component_cpp** component_ = nullptr;
  v3_audio_processor_cpp** processor_ = nullptr;
  bool initialized_ = false;
  bool active_ = false;
};

}  // namespace moravel::testing
