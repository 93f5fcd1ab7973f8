/*
 * Streams one GET to disk through two callbacks: the head callback decides whether the reply is
 * wanted and opens the file, the data callback writes, hashes and counts the blocks. Either stops
 * the transfer by recording an error in `stopped` and returning false. Afterwards the outcome is
 * read in a fixed order: the callbacks' error, the client's error, a missing head, and last the
 * close of the file.
 */
#include "rvc/file_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/file_io.hpp"
#include "platform/process.hpp"
#include "rvc/sha256.hpp"

namespace moravel {

// A Read or Write error leaves the blocks received so far at `file`; nothing here removes them.
std::expected<FileDownload, FileDownloadError> download_into_file(const http::Client& client, const std::string& url,
                                                                  const std::filesystem::path& file, bool digest) {
  using Kind = FileDownloadError::Kind;
  auto error = [](Kind kind, std::string text = {}, std::uint16_t status = 0, http::Failure failure = {}) {
    FileDownloadError e;
    e.kind = kind;
    e.text = std::move(text);
    e.status = status;
    e.failure = std::move(failure);
    return e;
  };
  http::Request request;
  request.url = url;
  UniqueFd out;
  std::optional<Sha256> sha;
  if (digest) sha.emplace();
  FileDownload done;
  std::optional<FileDownloadError> stopped;
  auto on_head = [&](const http::StreamHead& head) {
    if (head.status < 200 || head.status > 299) {
      stopped = error(Kind::Status, {}, head.status);
      return false;
    }
    // A new file of our own: whatever stands at the name goes first, and a link put there (an
    // archive unpacked into the runtime folder may carry one) is never written through.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      stopped = error(Kind::Create, os_error_text(errno));
      return false;
    }
    // O_EXCL makes the open fail if something has reappeared at the name since the unlink.
    out.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
      stopped = error(Kind::Create, os_error_text(errno));
      return false;
    }
    return true;
  };
  auto on_data = [&](std::string_view block) {
    if (!write_all(out.get(), block)) {
      stopped = error(Kind::Write, os_error_text(errno));
      return false;
    }
    if (sha) sha->update(block);
    done.bytes += block.size();
    return true;
  };
  auto result = http::stream(client, request, {}, on_head, on_data);
  // Checked before `result`, so that the kind and text a callback recorded are what the caller
  // gets.
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!result) {
    const Kind kind = result.error().stage == http::Stage::Read ? Kind::Read : Kind::Request;
    return std::unexpected(error(kind, {}, 0, result.error()));
  }
  if (!out) {
    http::Failure none;
    none.description = "no HTTP response head received";
    return std::unexpected(error(Kind::Request, {}, 0, std::move(none)));
  }
  // release() gives up ownership first, so the descriptor is not closed twice. A close can still
  // report a delayed write error, hence Kind::Write.
  if (::close(out.release()) != 0) return std::unexpected(error(Kind::Write, os_error_text(errno)));
  if (sha) done.sha256 = sha->hex_digest();
  return done;
}

}  // namespace moravel
