// The wrapper's side of the rack plug-in: DPF's Plugin class forwarding to RackOutputPlugin.
// Compiled once per build (MORAVEL_PLUGIN_VOCAL); each build's library has its own shared state.
#include "DistrhoPlugin.hpp"

#include "lib/identity.hpp"
#include "lib/rack_output.hpp"

namespace {

using moravel::plugin::BuildVariant;
using moravel::plugin::PluginSharedState;

const BuildVariant& this_build() {
  return MORAVEL_PLUGIN_VOCAL ? moravel::plugin::vocal_build : moravel::plugin::accompaniment_build;
}

// One per library per host process, made when first asked for (never by the library's loading).
PluginSharedState& shared_state() {
  static PluginSharedState state(this_build());
  return state;
}

}  // namespace

START_NAMESPACE_DISTRHO

class RackOutputPluginDpf : public Plugin {
 public:
  // The wrapper also makes a dummy instance to read the description from: it claims nothing
  // (claiming happens on activation) and leaves no trace in the log.
  RackOutputPluginDpf() : Plugin(0, 0, 0), rack_(shared_state()) {}

  ~RackOutputPluginDpf() override {
    if (!isDummyInstance()) moravel::plugin::drop(rack_);
  }

 protected:
  const char* getLabel() const override { return this_build().label.data(); }
  const char* getDescription() const override { return moravel::plugin::plugin_description.data(); }
  const char* getMaker() const override { return moravel::plugin::plugin_vendor.data(); }
  const char* getHomePage() const override { return moravel::plugin::plugin_url.data(); }
  const char* getLicense() const override { return "Proprietary"; }
  uint32_t getVersion() const override {
    return d_version(MORAVEL_PLUGIN_VERSION_MAJOR, MORAVEL_PLUGIN_VERSION_MINOR, MORAVEL_PLUGIN_VERSION_PATCH);
  }
  int64_t getUniqueId() const override {
    return MORAVEL_PLUGIN_VOCAL ? d_cconst('M', 'v', 'V', 'o') : d_cconst('M', 'v', 'A', 'c');
  }

  void activate() override {
    moravel::plugin::initialize(rack_, {getActiveInputChannels(), getActiveOutputChannels()},
                                {getSampleRate(), getBufferSize()});
  }
  void deactivate() override { moravel::plugin::deactivate(rack_); }
  void reset() override { moravel::plugin::reset(rack_); }

  void run(const float** inputs, float** outputs, uint32_t frames) override {
    // Without the main input (output-only layout) the wrapper hands null input buffers.
    const float* const* in = inputs;
    moravel::plugin::process(rack_, {in, DISTRHO_PLUGIN_NUM_INPUTS}, {outputs, DISTRHO_PLUGIN_NUM_OUTPUTS},
                             frames);
  }

 private:
  moravel::plugin::RackOutputPlugin rack_;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RackOutputPluginDpf)
};

Plugin* createPlugin() { return new RackOutputPluginDpf(); }

END_NAMESPACE_DISTRHO
