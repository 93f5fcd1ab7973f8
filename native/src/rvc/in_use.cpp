/*
 * Decides whether a removal has to wait, and answers with a refusal text or nothing. The cache
 * check asks about running jobs first and then about the loaded song; the runtime check asks about
 * jobs alone. A failed lock, lookup or query counts as nothing in the way, so a refusal always
 * rests on a positive answer.
 */
#include "rvc/in_use.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/client_log.hpp"
#include "player/bridge.hpp"
#include "cache/root.hpp"
#include "rvc/jobs.hpp"

namespace moravel {

namespace fs = std::filesystem;

std::optional<std::string> running_conversion_job(AppState& app) {
  // The jobs' lock and the service's lock are never held together (rvc_get_job takes them the
  // other way round).
  std::vector<std::string> open_jobs;
  {
    // Only the ids are copied out; the block ends the jobs' lock before the service is locked and
    // asked.
    auto jobs = app.rvc_jobs.lock();
    if (!jobs) return std::nullopt;
    for (const auto& [id, job] : **jobs) {
      if (!job.result_song) open_jobs.push_back(id);
    }
  }
  if (open_jobs.empty()) return std::nullopt;
  auto service = app.rvc_state->lock();
  if (!service || !(*service)->port) return std::nullopt;
  for (const auto& id : open_jobs) {
    // A job whose query fails counts as not running, and the search goes on with the next id.
    auto status = query_conversion_job(**service, id);
    if (status && (status->status == "queued" || status->status == "running")) return id;
  }
  return std::nullopt;
}

std::optional<std::string> song_loaded_from(AppState& app, const fs::path& root) {
  auto status = player_status(app);
  if (!status || !status->current_song) return std::nullopt;
  // The root and the song's files both pass through absolute_path, so that path_within compares
  // paths of the same form.
  auto real_root = absolute_path(root);
  if (!real_root) return std::nullopt;
  const Song& song = *status->current_song;
  std::vector<std::string> files = {song.accompaniment_path, song.vocal_path};
  for (const auto& extra : {song.original_path, song.harmony_path, song.lyric_path}) {
    if (extra) files.push_back(*extra);
  }
  for (const auto& file : files) {
    if (file.empty()) continue;
    auto real = absolute_path(fs::path(file));
    if (real && path_within(*real, *real_root)) return song.name;
  }
  return std::nullopt;
}

std::optional<std::string> cache_clear_refusal(AppState& app, const fs::path& cache_root) {
  if (auto job = running_conversion_job(app)) {
    append_client_log(fmt::format("[Cache] 转换任务 {} 正在进行，拒绝清理缓存", *job));
    return std::string("有音色转换任务正在进行，请等待完成或取消后再清理缓存");
  }
  // Reached only when no job runs: with both in the way, the user is told about the job.
  if (auto song = song_loaded_from(app, cache_root)) {
    append_client_log(fmt::format("[Cache] 已加载的歌曲「{}」使用缓存文件，拒绝清理缓存", *song));
    return fmt::format("歌曲「{}」正在使用缓存中的文件，请先关闭演唱或试听后再清理缓存", *song);
  }
  return std::nullopt;
}

std::optional<std::string> runtime_uninstall_refusal(AppState& app) {
  if (auto job = running_conversion_job(app)) {
    append_client_log(fmt::format("[RuntimeDownload] 转换任务 {} 正在进行，拒绝卸载本地转换环境", *job));
    return std::string("有音色转换任务正在进行，请等待完成或取消后再卸载本地转换环境");
  }
  return std::nullopt;
}

}  // namespace moravel
