// One GET streamed into a file, for the runtime's pretrained models and the voice models. The file
// is made anew (what stood at the name removed, a link never followed) only once a 2xx head has
// arrived, so a refused reply never touches the disk; the bytes are counted and, when asked,
// digested on the way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/http/http.hpp"

namespace moravel {

struct FileDownload {
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal; empty unless asked for
};

struct FileDownloadError {
  enum class Kind {
    Request,  // no complete reply head: `failure` holds the HTTP client's error
    Status,   // a reply outside 2xx: `status`
    Create,   // the file could not be created: `text` holds the system's message
    Read,     // the body broke off: `failure`
    Write,    // a block could not be written: `text`
  };
  Kind kind = Kind::Request;
  http::Failure failure{};
  std::uint16_t status = 0;
  std::string text;
};

std::expected<FileDownload, FileDownloadError> download_into_file(const http::Client& client, const std::string& url,
                                                                  const std::filesystem::path& file, bool digest);

}  // namespace moravel
