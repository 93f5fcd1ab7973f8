/*
 * Builds one text report for the log view out of four log files and the headers of two audio
 * rings, and opens the log folder on request. The report has a fixed order: client log, sidecar
 * log, live ring probe, then the two plug-in logs. A log that cannot be read or a ring that cannot
 * be opened becomes a short note inside its own section, so the remaining sections still appear.
 * Failing to create the log folder is what makes either command return an error before doing its
 * work.
 */
#include "rvc/runtime_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "moravel_vocal_ipc/shared_memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"
#include "records/json.hpp"
#include "core/runtime_dir.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginLogMissing = "（未找到，请确认 DAW 已加载「Moravel人声 / Moravel伴奏」插件并播放过）";

std::string plugin_section(std::string_view name, const fs::path& file) {
  std::error_code ec;
  // The plug-in hint takes the place of the general missing-file note. read_log_tail checks the
  // file again, so one that vanishes in between still yields a note.
  return log_section(name, file, fs::is_regular_file(file, ec) ? read_log_tail(file) : kPluginLogMissing);
}

}  // namespace

std::string read_log_tail(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return "(文件不存在)";
  const auto size = fs::file_size(file, ec);
  if (ec) return "(无法读取文件信息)";
  auto opened = open_regular_file(file);
  if (!opened) return "(无法打开文件)";
  const UniqueFd fd = std::move(*opened);
  // A file of 130000 bytes exceeds the limit of 122880, so reading starts at offset 7120; one of
  // exactly 122880 bytes is read whole and gets no notice. The size is a snapshot, so a log that
  // grows meanwhile can return more than the limit.
  const bool cut = size > kLogTailBytes;
  if (cut && ::lseek(fd.get(), static_cast<off_t>(size - kLogTailBytes), SEEK_SET) < 0) return "(无法定位日志尾部)";
  // Read to the end: a writer may have added lines meanwhile.
  auto bytes = read_all(fd.get());
  if (!bytes) return "(读取日志失败)";
  std::string_view text(*bytes);
  if (!cut) return utf8_lossy(text);
  // The cut may fall inside a character: start at the next one.
  while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
  return fmt::format("...(仅显示最近约 {} KB)\n{}", kLogTailBytes / 1024, utf8_lossy(text));
}

std::string log_section(std::string_view name, const fs::path& file, std::string_view text) {
  return fmt::format("==== {} ({}) ====\n{}", name, file.string(), text);
}

std::string ring_probe_block() {
  std::string block = "==== 机架 SHM 探针（客户端即时读取） ====";
  const std::pair<RingKind, const char*> rings[] = {{RingKind::vocal, "Moravel人声"},
                                                    {RingKind::accompaniment, "Moravel伴奏"}};
  for (const auto& [kind, label] : rings) {
    auto ring = AudioRing::open(kind);
    if (!ring) {
      block += fmt::format("\n[{}] 无法打开 SHM：{}（未起播或共享内存未创建）", label, ring.error());
      continue;
    }
    // This copy supplies the flags and format. Generation and underruns come from separate calls,
    // so on a live ring they may belong to a slightly later moment.
    const RingStatus s = ring->status();
    block += fmt::format(
        "\n[{}] connected={} producer_alive={} playing={} sr={} ch={} generation={} underrun_mirrored={}", label,
        s.connected, s.producer_alive, s.playing, s.sample_rate, s.channels, ring->generation(),
        ring->underrun_frames());
  }  // each handle is closed as it goes out of scope; an opened ring is never claimed
  block += "\n说明：underrun_mirrored 为插件镜像到 ring header 的累计欠载帧（低 24 位饱和）；持续升高通常对应听感一顿一顿。";
  return block;
}

std::expected<RuntimeLogs, std::string> rvc_read_runtime_logs() {
  const fs::path logs = runtime_logs_dir(rvc_runtime_dir());
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::unexpected(fmt::format("创建运行日志目录失败: {}", ec.message()));
  const fs::path client = logs / "client.log";
  const fs::path sidecar = logs / "sidecar.log";
  // Unlike the runtime log folder, this one is not created here; if it is absent, both plug-in
  // sections show the hint.
  const fs::path plugins = paths::plugin_logs_dir();
  const fs::path vocal = plugins / "MoravelVocal-vst3.log";
  const fs::path accomp = plugins / "MoravelAccomp-vst3.log";

  std::string content = log_section("client.log", client, read_log_tail(client));
  content += "\n\n" + log_section("sidecar.log", sidecar, read_log_tail(sidecar));
  content += "\n\n" + ring_probe_block();
  content += fmt::format("\n\n==== 机架 VST 诊断（{}） ====\n以下两段由 DAW 内插件写入；若为空请先加载双插件并播放 1～2 分钟再刷新。",
                         plugins.string());
  content += "\n\n" + plugin_section("MoravelVocal-vst3.log", vocal);
  content += "\n\n" + plugin_section("MoravelAccomp-vst3.log", accomp);
  // The values are positional and all six are strings, so swapping two would still compile.
  return RuntimeLogs{logs.string(), client.string(), sidecar.string(), vocal.string(), accomp.string(),
                     std::move(content)};
}

std::expected<std::string, std::string> rvc_open_runtime_logs_dir() {
  const fs::path logs = runtime_logs_dir(rvc_runtime_dir());
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::unexpected(fmt::format("创建运行日志目录失败: {}", ec.message()));
  if (auto opened = open_in_file_manager(logs); !opened)
    return std::unexpected(fmt::format("打开日志目录失败: {}", opened.error()));
  return logs.string();
}

}  // namespace moravel
