/*
 * Fetches a remote file so that the target path changes only after a complete download. The
 * address is checked, a lock on the target is taken, and a cached copy that fits ends the call
 * early. Otherwise the body is streamed into a neighbouring ".part" file, its length is compared
 * with the announced one, and the file is moved into place. The remote conversion import uses the
 * same path for its single output file.
 */
#include "playlist/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "cache/root.hpp"
#include "cloud/guards.hpp"
#include "library/unicode_text.hpp"
#include "core/file_io.hpp"
#include "platform/http/http.hpp"
#include "playlist/names.hpp"
#include "playlist/path_lock.hpp"
#include "records/text.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

std::string refused_status_message(std::uint16_t status) {
  // These two statuses alone get the SIGNED_URL_EXPIRED prefix; a 404, for example, gives the
  // plain message.
  if (status == 401 || status == 403)
    return fmt::format("SIGNED_URL_EXPIRED:下载失败 HTTP {}，签名链接可能已过期", status);
  return fmt::format("下载失败: {}", http::status_text(status));
}

}  // namespace

// The part file sits in the target's own folder, so the final rename stays within one directory.
// "vocal.wav" becomes "vocal.wav.part" and "vocal" becomes "vocal.part"; an extension that is not
// valid UTF-8 is replaced instead of kept.
fs::path download_part_path(const fs::path& target) {
  const std::string ext = target.extension().native();
  if (!ext.empty() && http::decode_utf8_lossy(ext) == ext)
    return target.parent_path() / (target.filename().native() + ".part");
  fs::path part = target;
  part.replace_extension(".part");
  return part;
}

std::expected<void, std::string> download_to_file(std::string_view url, const fs::path& target,
                                                  std::uint64_t expected_size) {
  // Checked before the cache is consulted, so a refused address fails even when the file is
  // already there.
  auto checked = cloud::check_download_url(url);
  if (!checked) return std::unexpected(checked.error());

  // Two imports of one track at once would write the same ".part" file: one at a time per target.
  PathLock serial(target);

  // Looked up under the lock, so an import that had to wait finds the file finished by the one
  // before it.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    // Only a regular file can be the complete copy (a folder's length says nothing).
    const auto size = static_cast<std::uint64_t>(existing.st_size);
    // An expected size of 0 means unknown, and then any non-empty file is accepted. With a known
    // size of 1000, a cached file of 990 bytes is downloaded again.
    if (S_ISREG(existing.st_mode) &&
        ((expected_size != 0 && size == expected_size) || (expected_size == 0 && size > 0)))
      return {};
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(os_error_text(errno));
  }

  const fs::path part = download_part_path(target);
  auto client = http::make_client({.connect_timeout = kDownloadConnectTimeout});
  if (!client) return std::unexpected(client.error());

  http::Request request;
  request.url = checked->text;
  http::StreamOptions options;
  options.head_timeout = kDownloadStallTimeout;
  options.idle_timeout = kDownloadStallTimeout;

  // The file is created only once a 2xx head has arrived: a refused reply's body (curl would
  // hand it to the write callback) never reaches the disk.
  UniqueFd file;
  // A callback can only answer false to stop, so it leaves the error text here for the checks
  // after the stream.
  std::optional<std::string> stop_reason;
  std::uint64_t written = 0;
  auto on_head = [&](const http::StreamHead& head) {
    if (head.status < 200 || head.status > 299) {
      stop_reason = refused_status_message(head.status);
      return false;
    }
    // O_TRUNC discards what an earlier attempt left: a download starts from the first byte and is
    // not resumed.
    file.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) {
      stop_reason = os_error_text(errno);
      return false;
    }
    return true;
  };
  auto on_data = [&](std::string_view block) {
    if (!write_all(file.get(), block)) {
      stop_reason = os_error_text(errno);
      return false;
    }
    written += block.size();
    return true;
  };
  auto result = http::stream(*client, request, options, on_head, on_data);
  if (!result) return std::unexpected(result.error().description);
  // Checked separately, because the stream's own result does not carry a callback's reason.
  if (stop_reason) return std::unexpected(*stop_reason);
  if (!file) return std::unexpected(std::string("no HTTP response head received"));
  // Closed by hand because a delayed write error can surface here; release keeps UniqueFd from
  // closing the descriptor a second time.
  if (::close(file.release()) != 0) return std::unexpected(os_error_text(errno));

  std::error_code ec;
  // Without an announced size there is nothing to compare. On a mismatch just the part file is
  // removed, and an existing target stays as it was.
  if (expected_size != 0 && written != expected_size) {
    fs::remove(part, ec);
    return std::unexpected(
        fmt::format("文件大小校验失败，应为 {} 字节，实际 {} 字节", expected_size, written));
  }
  // The good cached file is never deleted first: the rename replaces it atomically.
  if (auto moved = move_into_place(part, target); !moved)
    return std::unexpected(fmt::format("保存下载文件失败: {}", moved.error()));
  return {};
}

std::expected<std::string, std::string> import_remote_rvc_result(std::string_view generation_id,
                                                                 const CloudTrackFile& output) {
  // Tested before the folder is made, so a missing address leaves no empty folder behind.
  if (!output.url || trim_unicode_whitespace(*output.url).empty())
    return std::unexpected(std::string("远程转换结果下载地址为空"));
  const fs::path folder = ensure_cache_root() / "remote-rvc" / song_folder_name(generation_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("创建远程 RVC 缓存目录失败: {}", os_error_text(ec.value())));
  const fs::path target = folder / safe_file_name_or(output.file_name, "converted-vocal.wav");
  if (auto done = download_to_file(*output.url, target, output.size_bytes); !done) return std::unexpected(done.error());
  return path_text(target);
}

}  // namespace moravel
