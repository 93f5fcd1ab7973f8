// Installed voice models as conversion jobs find them.
#include "rvc/voice_models.hpp"

#include <gtest/gtest.h>

#include "rvc_test_support.hpp"

using namespace moravel;
using namespace moravel::rvctest;

namespace {

// Fills one weights folder and compares the whole listing, so that order, extension matching,
// index pairing and fingerprints are pinned together; lookup and fingerprinting are then checked
// on the same files.
TEST(VoiceModels, ListingFindingAndFingerprints) {
  RvcEnv env;
  const fs::path weights = env.runtime() / "weights";
  EXPECT_EQ(list_voice_models(env.runtime()), std::vector<VoiceModelEntry>{});  // no folder yet

  write_file(weights / "b.pth", "abc");
  write_file(weights / "b.index", "index");
  // The ending counts despite its case, and a model of zero bytes is listed like any other.
  write_file(weights / "a.PTH", "");
  write_file(weights / "c.txt", "not a model");
  // The name ends in .part, so it is not paired with model a, whose index path stays nullopt.
  write_file(weights / "a.index.part", "partial");
  fs::create_directories(weights / "d.pth");  // a folder is no model
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  auto models = list_voice_models(env.runtime());
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<VoiceModelEntry>{
                         {"a", "a", (weights / "a.PTH").string(), std::nullopt, empty},
                         {"b", "b", (weights / "b.pth").string(), (weights / "b.index").string(), abc},
                     }));
  EXPECT_EQ(find_voice_model(env.runtime(), "b")->fingerprint, abc);
  // Unlike the extension, the id is matched with its case.
  EXPECT_EQ(find_voice_model(env.runtime(), "B"), std::unexpected(std::string("音色模型不存在")));
  EXPECT_EQ(voice_model_fingerprint(weights / "missing.pth"),
            std::unexpected(std::string("读取音色模型失败: No such file or directory")));
}

}  // namespace
