/*
 * Supplies text helpers that lean on ICU for lower-casing and on the shared trimming and UTF-8
 * routines for the rest.
 */
#include "library/unicode_text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "records/json.hpp"
#include "records/text.hpp"

namespace moravel {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's case map; ICU allows concurrent use of one const map.
const UCaseMap* root_case_map() {
  // Opened once, on first use; if opening throws, the static stays unset and the next call tries
  // again.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case map: ") + u_errorName(status));
    return opened;
  }();
  return map.get();
}

}  // namespace

std::string_view trim_unicode_whitespace_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return text.substr(0, 0);
  // The trimmed view points into text, so its end minus the start of text is the length to keep,
  // leading space included: " a " keeps 2 characters.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

std::string to_lower_full(std::string_view text) {
  // Pure ASCII text is lowered here without opening the ICU map.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second attempt fits exactly; a
      // missing terminator is only a warning to ICU, not a failure.
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    // On an ICU error the text comes back with its case unchanged.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::string(text);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace moravel
