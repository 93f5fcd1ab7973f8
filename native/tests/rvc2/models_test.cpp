// Pretrained models fetched by rvc_prepare_runtime and voice models fetched by
// rvc_download_voice_model, from a store on the stand-in: kept only when their checks pass.
#include <gtest/gtest.h>

#include "rvc/assets.hpp"
#include "rvc2_support.hpp"

using namespace moravel;
using namespace moravel::rvc2test;

namespace {

class Models : public ::testing::Test {
 protected:
  void SetUp() override { point_at_store(env, store); }
  void TearDown() override { (void)shutdown_app(state); }

  rvctest::RvcEnv env;
  TestStore store;
  AppState state;
};

// Spoils the second of three manifest items in turn, so that the first shows what a failed
// preparation keeps and the third that it stops there. The unspoiled manifest then completes the
// same runtime folder.
TEST_F(Models, PretrainedModelsAreFetchedAndChecked) {
  store.put("hubert_base.pt", "hubert model");
  store.put("rmvpe.pt", "rmvpe model");
  store.put("AAA-nabric-effect.pth", "effect model");
  // The order matters: with_rmvpe changes the item at index 1, and the folder check in the loop
  // expects hubert before it.
  const Json items = Json::array({store.item("hubert_base.pt"), store.item("rmvpe.pt"), store.item("AAA-nabric-effect.pth")});
  // Works on a fresh copy each time, so one case's change does not carry over into the next.
  auto with_rmvpe = [&](const std::function<void(Json&)>& change) {
    Json changed = items;
    change(changed[1]);
    store.write_manifest(changed);
  };
  struct Case {
    std::function<void(Json&)> change;
    std::string error;
  };
  // An empty sha256 fails the check and does not switch it off. The size case claims 3 bytes where
  // "rmvpe model" has 11. Renaming the item leaves a required file without an entry, which is an
  // error of its own.
  const Case cases[] = {
      {[](Json& i) { i["sha256"] = std::string(64, 'a'); }, "转换运行模型 SHA256 校验失败：rmvpe.pt"},
      {[](Json& i) { i["sha256"] = ""; }, "转换运行模型 SHA256 校验失败：rmvpe.pt"},
      {[](Json& i) { i["sizeBytes"] = 3; }, "转换运行模型大小校验失败：rmvpe.pt"},
      {[](Json& i) { i["fileName"] = "other.pt"; }, "转换运行模型清单缺少 rmvpe.pt"},
  };
  for (const Case& c : cases) {
    with_rmvpe(c.change);
    auto reply = rvctest::call(state, "rvc_prepare_runtime");
    EXPECT_EQ(reply, std::unexpected(c.error));
    // hubert came first and stays; nothing half-checked is left.
    EXPECT_EQ(files_under(env.runtime()), (std::vector<std::string>{"logs/client.log", "pretrained_models/hubert_base.pt"}))
        << c.error;
  }
  // An item without sha256 makes the manifest unreadable.
  with_rmvpe([](Json& i) { i.erase("sha256"); });
  auto unreadable = rvctest::call(state, "rvc_prepare_runtime");
  ASSERT_FALSE(unreadable);
  // Only the prefix is compared, since the rest is the detail of the parse failure.
  EXPECT_TRUE(unreadable.error().starts_with("解析转换运行模型清单失败: ")) << unreadable.error();

  store.write_manifest(items);
  auto prepared = rvctest::call(state, "rvc_prepare_runtime");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(parse_json(*prepared).value_or(Json())["runtimeDir"], env.runtime().string());
  // The two files the failed runs never kept. Their targets lie in different folders: the effect
  // model goes to weights, beside the voice models.
  for (const auto& [file, target] : {std::pair{"rmvpe.pt", "pretrained_models/rmvpe.pt"},
                                     std::pair{"AAA-nabric-effect.pth", "weights/AAA-nabric-effect.pth"}})
    EXPECT_EQ(testenv::read_all(env.runtime() / target), store.bytes_of(file));
  EXPECT_NE(env.client_log_text().find("[RVC] 公共运行资产已就绪"), std::string::npos);
  // Present now: a second preparation asks for nothing.
  const size_t requests = store.requests().size();
  EXPECT_TRUE(rvctest::call(state, "rvc_prepare_runtime"));
  // An equal count means that nothing was asked of the store, which is stricter than finding the
  // files unchanged.
  EXPECT_EQ(store.requests().size(), requests);
}

// The temporary file of a model download is a new file of the player's own: a link standing at
// its name (an archive unpacked into the runtime folder may carry one) is replaced, never written
// through.
TEST_F(Models, ATemporaryFileThatIsALinkIsNotWrittenThrough) {
  store.put("hubert_base.pt", "hubert model");
  store.put("rmvpe.pt", "rmvpe model");
  store.put("AAA-nabric-effect.pth", "effect model");
  store.write_manifest(Json::array({store.item("hubert_base.pt"), store.item("rmvpe.pt"), store.item("AAA-nabric-effect.pth")}));
  // Lies outside the runtime folder, so its content changes only if a download follows the link.
  const fs::path victim = env.root() / "outside/important.txt";
  write_file(victim, "keep me");
  fs::create_directories(env.runtime() / "pretrained_models");
  // The link must stand exactly where the download of rmvpe.pt puts its temporary file: the
  // target's name with .download in place of its extension. If that naming changes, this line has
  // to follow, or the test no longer meets the case.
  fs::create_symlink(victim, env.runtime() / "pretrained_models/rmvpe.download");
  auto prepared = rvctest::call(state, "rvc_prepare_runtime");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(testenv::read_all(victim), "keep me");
  EXPECT_EQ(testenv::read_all(env.runtime() / "pretrained_models/rmvpe.pt"), "rmvpe model");
  // symlink_status looks at the link itself and does not follow it, so even a dangling link left
  // here would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env.runtime() / "pretrained_models/rmvpe.download")));
}

// A signed address is logged and answered without its query: the signature stays out of
// client.log, standard error and the interface.
TEST_F(Models, SignedAddressesAreReportedWithoutTheirSignature) {
  store.put("hubert_base.pt", "hubert model");
  store.put("AAA-nabric-effect.pth", "effect model");
  // Signed for another 600 seconds but naming an object that was never put there, so the answer is
  // 404 and not the 403 of an expired address. The download fails before size or hash can matter.
  Json rmvpe = {{"fileName", "rmvpe.pt"}, {"targetPath", "pretrained_models/rmvpe.pt"}, {"sizeBytes", 3},
                {"sha256", std::string(64, 'a')}, {"url", test_support::signed_url("GET", "no-such-model.pt", 600)}};
  // Makes sure the address really carries the text searched for below; otherwise its absence from
  // the log would prove nothing.
  ASSERT_NE(rmvpe["url"].get<std::string>().find("signature="), std::string::npos);
  store.write_manifest(Json::array({store.item("hubert_base.pt"), rmvpe, store.item("AAA-nabric-effect.pth")}));
  auto reply = rvctest::call(state, "rvc_prepare_runtime");
  ASSERT_FALSE(reply);
  const std::string address = rmvpe["url"].get<std::string>().substr(0, rmvpe["url"].get<std::string>().find('?'));
  EXPECT_EQ(reply.error(), fmt::format("下载转换运行模型失败：rmvpe.pt，HTTP status client error (404 Not Found) for url ({})",
                                       address));
  const std::string log = env.client_log_text();
  // The closing bracket directly after the path shows that the whole query was cut off, not just
  // the signature's value.
  EXPECT_NE(log.find(address + ")"), std::string::npos) << log;
  EXPECT_EQ(log.find("signature="), std::string::npos) << log;
  // Whatever the interface logs goes through the same filter.
  ASSERT_TRUE(rvctest::call(state, "rvc_append_client_log",
                            to_compact_json(Json{{"message", "上传失败 " + rmvpe["url"].get<std::string>() + "，重试"}})));
  // The text on both sides survives: the query ends at the full-width comma, so the filter must
  // not swallow the rest of the message.
  EXPECT_NE(env.client_log_text().find("上传失败 " + address + "，重试"), std::string::npos);
  EXPECT_EQ(env.client_log_text().find("signature="), std::string::npos);
}

// Follows one model through download, reuse and repair. The fingerprint identifies it throughout:
// it is the id in the answer, the name of the files on disk and the value their content is checked
// against.
TEST_F(Models, VoiceModelDownloadedCheckedAndReused) {
  const std::string model = "voice model weights";
  const std::string index = "voice model index";
  store.put("voice.pth", model);
  store.put("voice.index", index);
  const std::string fp = sha256_of(model);
  // Sent in upper case and with spaces around it; the answer and the file names must use the
  // trimmed lower-case form.
  std::string upper = fp;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto request = [&](const std::string& fingerprint, const std::string& url, std::uint64_t size,
                     const Json& index_file) {
    return to_compact_json(Json{{"request",
                                 {{"name", "小明"},
                                  {"fingerprint", fingerprint},
                                  {"model", {{"url", url}, {"fileName", "voice.pth"}, {"sizeBytes", size}}},
                                  {"index", index_file}}}});
  };
  // A sizeBytes of 0 means the size is not known and is not checked: the index has 17 bytes and is
  // still accepted. Its fileName is not used for the stored file, which is named after the
  // fingerprint.
  const Json index_file = {{"url", store.base_url() + "/voice.index"}, {"fileName", "v.index"}, {"sizeBytes", 0}};
  const fs::path weights = env.runtime() / "weights";

  auto downloaded = rvctest::call(state, "rvc_download_voice_model",
                                  request(" " + upper + " ", store.base_url() + "/voice.pth", model.size(), index_file));
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(parse_json(*downloaded).value_or(Json()),
            (Json{{"id", fp}, {"name", "小明"}, {"modelPath", (weights / (fp + ".pth")).string()},
                  {"indexPath", (weights / (fp + ".index")).string()}, {"fingerprint", fp}}));
  EXPECT_EQ(testenv::read_all(weights / (fp + ".pth")), model);
  EXPECT_EQ(testenv::read_all(weights / (fp + ".index")), index);

  // Cached: answered without a request, even for an address that no longer works.
  const size_t requests = store.requests().size();
  // On a cache hit the request's address, its size of 1 and its null index are all ignored. The
  // index path in the answer comes from the file already on disk.
  auto reused = rvctest::call(state, "rvc_download_voice_model",
                              request(fp, test_support::signed_url("GET", "gone.pth", -60), 1, nullptr));
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(parse_json(*reused).value_or(Json())["indexPath"], (weights / (fp + ".index")).string());
  EXPECT_EQ(store.requests().size(), requests);
  // The log line shows only the first 12 characters of the fingerprint.
  EXPECT_NE(env.client_log_text().find("复用本机音色缓存 fingerprint=" + fp.substr(0, 12)), std::string::npos);

  // A cached file that no longer matches its name is fetched again.
  rvctest::write_file(weights / (fp + ".pth"), "damaged");
  // The name still claims the right fingerprint, so the damage is found only because the content
  // is hashed again before reuse.
  ASSERT_TRUE(rvctest::call(state, "rvc_download_voice_model", request(fp, store.base_url() + "/voice.pth", 0, nullptr)));
  EXPECT_EQ(testenv::read_all(weights / (fp + ".pth")), model);

  auto listed = rvctest::call(state, "rvc_list_voice_models");
  ASSERT_TRUE(listed) << listed.error();
  // The repaired file took the place of the damaged one, so the model is listed once.
  EXPECT_EQ(parse_json(*listed).value_or(Json()).size(), 1u);
}

// Each row spoils one part of an otherwise good request and expects the exact message.
TEST_F(Models, VoiceModelDownloadRefusals) {
  const std::string model = "another voice";
  store.put("voice.pth", model);
  const std::string fp = sha256_of(model);
  const std::string url = store.base_url() + "/voice.pth";
  // requested tells whether the store must see a request: false for checks made on the request
  // alone, true where the refusal depends on what the store answered.
  struct Case {
    std::string fingerprint, url;
    std::uint64_t size;
    std::string error;
    bool requested;
  };
  // The first fingerprint has 63 characters; the second has 64 but starts with a letter that is
  // not hexadecimal. The size row claims 14 bytes for a model of 13. The expired address in the
  // last row does answer 403, but that exchange is not among the store's requests, hence false.
  const Case cases[] = {
      {fp.substr(1), url, 0, "音色模型指纹不合法", false},
      {"g" + fp.substr(1), url, 0, "音色模型指纹不合法", false},
      {fp, " ", 0, "音色模型下载地址为空，请刷新音色后重试", false},
      {fp, "http://nabric-assets.oss.test/voice.pth", 0, "仅允许 HTTPS 下载地址", false},
      {sha256_of("something else"), url, 0, "下载的音色模型指纹与授权记录不一致，请重新下载或联系管理员", true},
      {fp, url, model.size() + 1,
       fmt::format("音色文件大小校验失败，应为 {} 字节，实际 {} 字节（签名链接可能已过期，请重试）", model.size() + 1,
                   model.size()),
       true},
      {fp, store.base_url() + "/missing.pth", 0,
       "下载音色模型失败：模型文件不存在（HTTP 404），请联系管理员检查音色资源", true},
      {fp, test_support::signed_url("GET", "expired.pth", -60), 0,
       "下载音色模型失败：无权限或授权已失效（HTTP 403），请重新登录后重试", false},
  };
  for (const Case& c : cases) {
    // The store is shared by the rows, so each one is judged by the difference in the count, not
    // by the total.
    const size_t before = store.requests().size();
    auto reply = rvctest::call(
        state, "rvc_download_voice_model",
        to_compact_json(Json{{"request",
                              {{"name", "v"},
                               {"fingerprint", c.fingerprint},
                               {"model", {{"url", c.url}, {"fileName", "v.pth"}, {"sizeBytes", c.size}}}}}}));
    EXPECT_EQ(reply, std::unexpected(c.error));
    EXPECT_EQ(store.requests().size() - before, c.requested ? 1u : 0u) << c.error;
    // No row may leave a file, finished or temporary. Since none succeeds, the folder must be
    // empty each time and no row can be answered from a cached model.
    EXPECT_EQ(files_under(env.runtime() / "weights"), std::vector<std::string>{}) << c.error;
  }
}

}  // namespace
