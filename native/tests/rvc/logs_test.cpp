// The runtime log view: log tails, the assembled text with the ring probe, opening the folder.
#include "rvc/runtime_logs.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include "moravel_vocal_ipc/shared_memory.hpp"
#include "rvc_test_support.hpp"
#include "../support/eventually.hpp"

using namespace moravel;
using namespace moravel::rvctest;

namespace {

const std::string kCutLine = "...(仅显示最近约 120 KB)\n";

// `prefix` ASCII bytes, then `chars` three-byte characters, then `suffix` ASCII bytes.
std::string text_of(size_t prefix, size_t chars, size_t suffix) {
  // The size is prefix + 3 * chars + suffix bytes, since the character is three bytes in UTF-8.
  // text_of(2, 41000, 1) is therefore 123003 bytes.
  std::string bytes(prefix, 'p');
  for (size_t i = 0; i < chars; ++i) bytes += "中";
  return bytes + std::string(suffix, 's');
}

// The limit is 122880 bytes. For 123002 bytes the cut falls at offset 122, which is 2 + 40 * 3 and
// so a boundary. With one suffix byte more it falls at 123, one byte inside a character, and two
// continuation bytes are skipped. With two more it falls at 124, and one is skipped. The notice is
// added on top of the limit, and a file of exactly 122880 bytes gets none.
TEST(LogTail, WholeOrCutOnACharacterBoundary) {
  RvcEnv env;
  const fs::path dir = env.root() / "tails";
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: nothing there
    std::string expected;
  } cases[] = {
      {"missing", std::nullopt, "(文件不存在)"},
      {"small", std::string("第一行\n\xFFtail"), "第一行\n\xEF\xBF\xBDtail"},
      {"exact", std::string(122880, 'a'), std::string(122880, 'a')},
      {"one-more", "b" + std::string(122880, 'a'), kCutLine + std::string(122880, 'a')},
      // The cut lands on a character boundary, one and two bytes inside a character: the tail
      // starts at the next whole character.
      {"boundary", text_of(2, 41000, 0), kCutLine + text_of(2, 41000, 0).substr(123002 - 122880)},
      {"inside-1", text_of(2, 41000, 1), kCutLine + text_of(2, 41000, 1).substr(123003 - 122880 + 2)},
      {"inside-2", text_of(2, 41000, 2), kCutLine + text_of(2, 41000, 2).substr(123004 - 122880 + 1)},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    // The "missing" case writes nothing, so the reader meets a path that does not exist.
    if (c.bytes) write_file(file, *c.bytes);
    EXPECT_EQ(read_log_tail(file), c.expected) << c.name;
  }
  // A folder where the log should be is no log.
  fs::create_directories(dir / "folder.log");
  EXPECT_EQ(read_log_tail(dir / "folder.log"), "(文件不存在)");
}

TEST(RuntimeLogs, SectionsProbeAndPluginFallbackFolder) {
  RvcEnv env;
  // The process id keeps the mapping names of test processes running side by side apart.
  env.vars.set("MORAVEL_SHM_PREFIX", "moravel-rvc-test-" + std::to_string(::getpid()) + "-");
  const fs::path temp = env.root() / "temp";
  env.vars.set("TEMP", temp.string());  // LOCALAPPDATA is unset: the plug-ins' folder is under TEMP
  const fs::path logs = env.runtime() / "logs";
  write_file(logs / "client.log", "client line\n");
  write_file(temp / "Moravel/logs/MoravelVocal-vst3.log", "vocal plug-in line\n");
  // Just the vocal ring is created. The accompaniment ring stays absent so that the probe has to
  // report one open ring and one that it cannot open.
  auto ring = AudioRing::create(RingKind::vocal);
  ASSERT_TRUE(ring) << ring.error();
  ring->set_format(48000);
  // The player never removes a mapping's name; the test does.
  struct Unlink {
    std::string path;
    // Locals are destroyed in reverse order, so the name goes while `ring` is still mapped. POSIX
    // allows that: an existing mapping outlives its name.
    ~Unlink() { ::shm_unlink(path.c_str()); }
  } unlink{*shared_mapping_path(vocal_ring_name)};

  // The reply has two layers: the outer one is empty when the name is no command, the inner one
  // holds the answer or an error. The temporary AppState lives until the end of this statement.
  auto reply = call_command(*std::make_unique<AppState>(), "rvc_read_runtime_logs", "{}");
  ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error() : "not a command");
  auto json = parse_json(**reply);
  ASSERT_TRUE(json);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison below fixes their sequence as well as
  // their names.
  for (auto it = json->begin(); it != json->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"logsDir", "clientLogPath", "sidecarLogPath", "vocalVstLogPath",
                                            "accompVstLogPath", "content"}));
  const fs::path plugins = temp / "Moravel/logs";
  EXPECT_EQ((*json)["logsDir"], logs.string());
  EXPECT_EQ((*json)["vocalVstLogPath"], (plugins / "MoravelVocal-vst3.log").string());
  EXPECT_EQ((*json)["accompVstLogPath"], (plugins / "MoravelAccomp-vst3.log").string());

  const std::string content = (*json)["content"].get<std::string>();
  const std::string ring_line = "[Moravel人声] connected=false producer_alive=true playing=false sr=48000 ch=2 "
                                "generation=0 underrun_mirrored=0\n";
  // The expected head stops right after the words that introduce the accompaniment ring's open
  // error, and the expected tail resumes after that error. The error text between them is left
  // unchecked.
  const std::string expected_head =
      "==== client.log (" + (logs / "client.log").string() + ") ====\nclient line\n\n\n" +
      "==== sidecar.log (" + (logs / "sidecar.log").string() + ") ====\n(文件不存在)\n\n" +
      "==== 机架 SHM 探针（客户端即时读取） ====\n" + ring_line + "[Moravel伴奏] 无法打开 SHM：";
  EXPECT_TRUE(content.starts_with(expected_head)) << content;
  // A missing plug-in log gets a longer hint here than the plain "(文件不存在)" used for sidecar.log
  // above.
  const std::string expected_tail =
      "（未起播或共享内存未创建）\n"
      "说明：underrun_mirrored 为插件镜像到 ring header 的累计欠载帧（低 24 位饱和）；持续升高通常对应听感一顿一顿。\n\n"
      "==== 机架 VST 诊断（" + plugins.string() + "） ====\n"
      "以下两段由 DAW 内插件写入；若为空请先加载双插件并播放 1～2 分钟再刷新。\n\n"
      "==== MoravelVocal-vst3.log (" + (plugins / "MoravelVocal-vst3.log").string() + ") ====\nvocal plug-in line\n\n\n"
      "==== MoravelAccomp-vst3.log (" + (plugins / "MoravelAccomp-vst3.log").string() +
      ") ====\n（未找到，请确认 DAW 已加载「Moravel人声 / Moravel伴奏」插件并播放过）";
  EXPECT_TRUE(content.ends_with(expected_tail)) << content;
  // The probe never claims the ring.
  EXPECT_FALSE(ring->status().connected);
}

TEST(RuntimeLogs, LogsFolderThatCannotBeMadeFailsBothCommands) {
  RvcEnv env;
  // A regular file already holds the folder's name, so creating the directory fails. Just the
  // message's prefix is compared, as the system's reason follows it.
  write_file(env.runtime() / "logs", "a file where the folder must be");
  AppState state;
  for (const char* command : {"rvc_read_runtime_logs", "rvc_open_runtime_logs_dir"}) {
    auto reply = call(state, command);
    ASSERT_FALSE(reply.has_value()) << command;
    EXPECT_TRUE(reply.error().starts_with("创建运行日志目录失败: ")) << reply.error();
  }
}

TEST(RuntimeLogs, OpenTheFolderInTheFileManager) {
  RvcEnv env;
  const fs::path bin = env.root() / "bin";
  const fs::path seen = env.root() / "opened.txt";
  write_script(bin / "xdg-open", "printf '%s' \"$*\" > '" + seen.string() + "'");
  env.vars.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  AppState state;
  const fs::path logs = env.runtime() / "logs";
  EXPECT_EQ(call(state, "rvc_open_runtime_logs_dir"), to_compact_json(Json(logs.string())));
  EXPECT_TRUE(fs::is_directory(logs));
  // The file exists as soon as the shell opened it, before printf wrote the path into it.
  testenv::eventually([&] { return fs::exists(seen) && testenv::read_all(seen) == logs.string(); });
  // Repeating the comparison after the wait makes a failure print what the script actually
  // received.
  EXPECT_EQ(testenv::read_all(seen), logs.string());

  // With a search path that leads nowhere the launch itself fails, and the command must pass that
  // error on.
  env.vars.set("PATH", (env.root() / "no-such-bin").string());
  auto reply = call(state, "rvc_open_runtime_logs_dir");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "打开日志目录失败: xdg-open: No such file or directory");
}

}  // namespace
