// What hosts see of the two builds: exported symbols, the CLAP descriptors, the VST3 factory and
// classes, the audio layouts, the tail, and the bundles' moduleinfo.json. Both builds, both formats,
// loaded into this one process by the project's own hosts.
#include "clap_host.hpp"
#include "plugin_test_support.hpp"
#include "vst3_host.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace moravel::testing {
namespace {

// One row of expected values per build, checked against the loaded binaries and the JSON files.
// The label is also the file stem of both bundles. The name is held twice, in UTF-8 and UTF-16,
// because class_info_3 reports UTF-16. The class_id must be exactly 16 characters, as it is
// compared with a 16-byte field that has no terminator.
struct BuildExpectation {
  const char* label;
  const char* clap_id;
  const char* name;
  const char16_t* name_utf16;
  const char* class_id;
  fs::path clap;
  fs::path vst3;
};

// The order matters within a test: libraries and modules are loaded in this order and paired with
// their row by index.
std::vector<BuildExpectation> builds() {
  PluginFiles files;
  return {
      {"MoravelAccomp", "com.nabric.moravel.accomp", "Moravel伴奏", u"Moravel伴奏", "MoravelAccompFx3",
       files.accomp_clap, files.accomp_vst3},
      {"MoravelVocal", "com.nabric.moravel.vocal", "Moravel人声", u"Moravel人声", "MoravelVocalFx03",
       files.vocal_clap, files.vocal_vst3},
  };
}

// Reads the dynamic symbol table through nm. If the command cannot be started the set stays empty,
// which fails the comparison with the expected names instead of passing unnoticed.
std::set<std::string> exported_symbols(const fs::path& path) {
  std::set<std::string> names;
  std::string cmd = "nm -D --defined-only '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // The name is what follows the last space: "0000000000001139 T ModuleEntry" gives
    // "ModuleEntry". The line break has to be gone by now or it would become part of the name.
    if (auto sp = l.rfind(' '); sp != std::string::npos) names.insert(l.substr(sp + 1));
  }
  ::pclose(p);
  return names;
}

class PluginIdentity : public PluginTest {};

// Comparing whole sets fails in both directions, on a missing entry point and on an additional
// symbol that leaks out of the library.
TEST_F(PluginIdentity, OnlyTheEntryPointsAreExported) {
  const std::set<std::string> vst3{"GetPluginFactory", "ModuleEntry", "ModuleExit"};
  const std::set<std::string> clap{"clap_entry"};
  for (const auto& b : builds()) {
    EXPECT_EQ(exported_symbols(b.vst3), vst3) << b.vst3;
    EXPECT_EQ(exported_symbols(b.clap), clap) << b.clap;
  }
}

TEST_F(PluginIdentity, ClapDescriptorsOfBothBuildsInOneProcess) {
  const auto all = builds();
  // Holding every library here keeps both builds loaded while the second loop inspects them, so
  // state or symbols shared by mistake could show up as wrong values.
  std::vector<ClapLibrary> libraries;
  for (const auto& b : all) {
    auto lib = ClapLibrary::load(b.clap);
    ASSERT_TRUE(lib) << lib.error();
    libraries.push_back(std::move(*lib));
  }
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const auto& b = all[i];
    SCOPED_TRACE(b.label);
    ASSERT_EQ(libraries[i].factory()->get_plugin_count(libraries[i].factory()), 1u);
    const clap_plugin_descriptor_t* d = libraries[i].descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, b.clap_id);
    EXPECT_STREQ(d->name, b.name);
    EXPECT_STREQ(d->vendor, "Moravel");
    EXPECT_STREQ(d->url, "https://nabric.com");
    EXPECT_STREQ(d->manual_url, "https://nabric.com");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "0.1.19");
    EXPECT_STREQ(d->description, "Moravel机架：人声 / 伴奏（含原唱混音）共享内存输出到 DAW");
    std::vector<std::string> features;
    // The list ends with a null pointer. A null list is accepted too and yields an empty vector,
    // so the comparison below fails rather than the test crashing.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "stereo", "utility"}));
  }
}

TEST_F(PluginIdentity, Vst3ClassesOfBothBuildsInOneProcess) {
  const auto all = builds();
  // As with the CLAP libraries, both modules stay loaded until the checks are done.
  std::vector<Vst3Module> modules;
  for (const auto& b : all) {
    auto m = Vst3Module::load(b.vst3);
    ASSERT_TRUE(m) << m.error();
    modules.push_back(std::move(*m));
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const auto& b = all[i];
    SCOPED_TRACE(b.label);
    const v3_factory_info f = modules[i].factory_info();
    EXPECT_STREQ(f.vendor, "Moravel");
    EXPECT_STREQ(f.url, "https://nabric.com");
    EXPECT_STREQ(f.email, "");
    ASSERT_EQ(modules[i].class_count(), 1);

    const v3_class_info_2 c2 = modules[i].class_info_2(0);
    // Raw 16 bytes as the build gives them: no GUID byte order on Linux.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c2.class_id), 16), b.class_id);
    EXPECT_STREQ(c2.category, "Audio Module Class");
    EXPECT_STREQ(c2.name, b.name);
    EXPECT_STREQ(c2.sub_categories, "Fx|Generator|Tools|OnlyRT");
    EXPECT_STREQ(c2.vendor, "Moravel");
    EXPECT_STREQ(c2.version, "0.1.19");

    const v3_class_info_3 c3 = modules[i].class_info_3(0);
    // The ids are raw bytes without a terminator, so they need memcmp; a string comparison could
    // read past the 16 bytes.
    EXPECT_EQ(std::memcmp(c3.class_id, c2.class_id, 16), 0);
    EXPECT_EQ(vst3_string(c3.name, 64), std::u16string(b.name_utf16));
    EXPECT_EQ(vst3_string(c3.vendor, 64), u"Moravel");
    EXPECT_EQ(vst3_string(c3.version, 64), u"0.1.19");
    EXPECT_STREQ(c3.sub_categories, "Fx|Generator|Tools|OnlyRT");
  }
}

TEST_F(PluginIdentity, ClapOffersInputAndOutputOrOutputOnly) {
  for (const auto& b : builds()) {
    SCOPED_TRACE(b.label);
    auto lib = ClapLibrary::load(b.clap);
    ASSERT_TRUE(lib) << lib.error();
    // Declared after the library so that it is destroyed first, while the plug-in's code is still
    // loaded.
    ClapInstance plugin(*lib, b.clap_id);
    ASSERT_TRUE(plugin.ok());

    const auto configs = plugin.port_configs();
    // Fatal on purpose, since the following lines index both entries.
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].input_port_count, 1u);
    EXPECT_TRUE(configs[0].has_main_input);
    EXPECT_EQ(configs[0].main_input_channel_count, 2u);
    EXPECT_STREQ(configs[0].main_input_port_type, CLAP_PORT_STEREO);
    EXPECT_EQ(configs[1].input_port_count, 0u);
    EXPECT_FALSE(configs[1].has_main_input);
    for (const auto& c : configs) {
      EXPECT_EQ(c.output_port_count, 1u);
      EXPECT_TRUE(c.has_main_output);
      EXPECT_EQ(c.main_output_channel_count, 2u);
      EXPECT_STREQ(c.main_output_port_type, CLAP_PORT_STEREO);
    }

    // The default: a stereo effect slot, processed in place.
    auto in = plugin.ports(true), out = plugin.ports(false);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(in[0].channel_count, 2u);
    EXPECT_STREQ(in[0].port_type, CLAP_PORT_STEREO);
    EXPECT_TRUE(in[0].flags & CLAP_AUDIO_PORT_IS_MAIN);
    // Naming the output's id as the pair tells the host that it may pass the same buffers for
    // input and output.
    EXPECT_EQ(in[0].in_place_pair, out[0].id);
    EXPECT_STREQ(out[0].port_type, CLAP_PORT_STEREO);

    // A host with only a stereo output: no input port, and the plug-in runs as a source.
    ASSERT_TRUE(plugin.select_port_config(configs[1].id));
    EXPECT_TRUE(plugin.ports(true).empty());
    out = plugin.ports(false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].channel_count, 2u);
    // With no input port there is nothing to pair with, so the id must be the invalid one.
    EXPECT_EQ(out[0].in_place_pair, CLAP_INVALID_ID);
    // An unknown id must be refused. The block below still runs without input, so the refusal has
    // to leave the output-only layout selected.
    EXPECT_FALSE(plugin.select_port_config(7));

    ASSERT_TRUE(plugin.activate(48000, 512));
    std::vector<float> l(512, 0.5f), r(512, 0.5f);  // stale contents: a source overwrites them
    float* outs[] = {l.data(), r.data()};
    EXPECT_EQ(plugin.process({}, outs, 512), CLAP_PROCESS_CONTINUE);
    // The buffers started at 0.5. Adding to them instead of overwriting would leave a peak near
    // 0.5, far above this limit.
    EXPECT_LE(peak(l), 1e-6f);
    EXPECT_LE(peak(r), 1e-6f);
    EXPECT_FALSE(plugin.select_port_config(0)) << "no layout change while active";
  }
}

TEST_F(PluginIdentity, Vst3AcceptsStereoEffectOrStereoSourceAndKeepsAnInfiniteTail) {
  for (const auto& b : builds()) {
    SCOPED_TRACE(b.label);
    auto module = Vst3Module::load(b.vst3);
    ASSERT_TRUE(module) << module.error();
    const v3_class_info_2 c = module->class_info_2(0);
    // The id comes from the factory's own answer, so creation is tested with what a host would
    // read. The module is declared earlier and therefore outlives the instance, whose destructor
    // still calls into it.
    Vst3Instance plugin(*module, c.class_id);
    ASSERT_TRUE(plugin.ok());

    ASSERT_EQ(plugin.bus_count(V3_INPUT), 1);
    ASSERT_EQ(plugin.bus_count(V3_OUTPUT), 1);
    for (int32_t dir : {V3_INPUT, V3_OUTPUT}) {
      const v3_bus_info info = plugin.bus_info(dir, 0);
      EXPECT_EQ(info.channel_count, 2);
      EXPECT_EQ(info.bus_type, V3_MAIN);
    }

    v3_speaker_arrangement stereo[] = {V3_SPEAKER_L | V3_SPEAKER_R};
    v3_speaker_arrangement mono[] = {V3_SPEAKER_M};
    // Any result other than V3_OK counts as a refusal; the exact code is not fixed here.
    EXPECT_NE(plugin.arrange(mono, mono), V3_OK);
    EXPECT_EQ(plugin.arrange(stereo, stereo), V3_OK);
    // This arrangement comes last because the block below is processed without an input bus.
    EXPECT_EQ(plugin.arrange({}, stereo), V3_OK);
    // 0xffffffff: infinite, so that hosts keep calling process while the input is silent.
    EXPECT_EQ(plugin.tail_samples(), 0xffffffffu);

    ASSERT_TRUE(plugin.start(48000, 512));
    std::vector<float> l(512, 0.5f), r(512, 0.5f);
    float* outs[] = {l.data(), r.data()};
    EXPECT_EQ(plugin.process({}, outs, 512), V3_OK);
    EXPECT_LE(peak(l), 1e-6f);
    // Together with the limit above, the peak must lie above 0 and at most at 1e-6: exact silence
    // fails, and so does anything louder than the tone.
    EXPECT_GT(peak(l), 0.0f) << "the keep-alive tone";
  }
}

TEST_F(PluginIdentity, BundlesCarryTheirVersion) {
  for (const auto& b : builds()) {
    const fs::path bundle = fs::path(MORAVEL_TEST_BUNDLES_DIR) / (std::string(b.label) + ".vst3");
    // Ties the paths given by the build to the label, so the binaries tested elsewhere are the
    // ones inside the bundles whose JSON is read here.
    EXPECT_EQ(b.vst3, bundle / "Contents" / "x86_64-linux" / (std::string(b.label) + ".so"));
    EXPECT_EQ(b.clap, fs::path(MORAVEL_TEST_BUNDLES_DIR) / (std::string(b.label) + ".clap"));
    // The file exists in two places in the bundle, and both copies must carry the same values.
    for (const fs::path& info : {bundle / "Contents" / "moduleinfo.json", bundle / "Contents" / "Resources" / "moduleinfo.json"}) {
      std::ifstream in(info);
      ASSERT_TRUE(in) << info;
      auto json = nlohmann::json::parse(in);
      EXPECT_EQ(json["Version"], "0.1.19");
      EXPECT_EQ(json["Name"], b.label);
      EXPECT_EQ(json["Classes"][0]["Name"], b.name);
      EXPECT_EQ(json["Classes"][0]["Version"], "0.1.19");
      std::string cid;
      // Each byte becomes two uppercase hex digits, so 16 characters give 32: "Mo" starts the id
      // as "4D6F". The unsigned type keeps bytes from 0x80 up from turning negative.
      for (unsigned char ch : std::string(b.class_id)) cid += fmt::format("{:02X}", ch);
      EXPECT_EQ(json["Classes"][0]["CID"], cid);
    }
  }
}

}  // namespace
}  // namespace moravel::testing
