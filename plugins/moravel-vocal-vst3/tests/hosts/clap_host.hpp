// A small CLAP host for the tests: loads a .clap library with dlopen, reads its descriptor,
// creates instances, chooses a port configuration, activates and processes blocks, and shows the
// editor in an X11 window it is given (driving the plug-in's timers).
#pragma once

#include "clap/entry.h"
#include "clap/ext/audio-ports-config.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace moravel::testing {

// A loaded CLAP library; its entry is initialised with the file's path and deinitialised (and
// the library closed) on drop.
class ClapLibrary {
 public:
  static std::expected<ClapLibrary, std::string> load(const std::filesystem::path& path);
  ClapLibrary(ClapLibrary&& other) noexcept;
  ClapLibrary& operator=(ClapLibrary&&) = delete;
  ~ClapLibrary();

  const clap_plugin_entry_t* entry() const { return entry_; }
  const clap_plugin_factory_t* factory() const { return factory_; }
  const clap_plugin_descriptor_t* descriptor() const { return factory_->get_plugin_descriptor(factory_, 0); }

 private:
  ClapLibrary() = default;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// One plug-in instance with its own host record. Deactivated and destroyed on drop.
class ClapInstance {
 public:
  ClapInstance(const ClapLibrary& library, const char* plugin_id);
  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;
  ~ClapInstance();

  bool ok() const { return plugin_ != nullptr; }
  const clap_plugin_t* plugin() const { return plugin_; }
  template <class T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }

  // Audio ports and their configurations.
  std::vector<clap_audio_ports_config_t> port_configs() const;
  bool select_port_config(clap_id id);
  std::vector<clap_audio_port_info_t> ports(bool input) const;

  bool activate(double sample_rate, std::uint32_t max_frames);
  void deactivate();
  void reset();

  // One block: inputs (none for the output-only configuration) and outputs of `frames` samples
  // each. In place when an output is the same buffer as its input.
  clap_process_status process(std::span<float*> inputs, std::span<float*> outputs, std::uint32_t frames);

  // Editor embedded in an X11 window; idle() runs due timers.
  bool open_editor(unsigned long x11_parent);
  void idle_editor();
  void close_editor();
  bool editor_size(std::uint32_t& width, std::uint32_t& height) const;

  struct Host;

 private:
  std::unique_ptr<Host> host_;
  const clap_plugin_t* plugin_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
  bool editor_ = false;
  std::int64_t steady_time_ = 0;
};

}  // namespace moravel::testing
