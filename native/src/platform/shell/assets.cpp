/*
 * Looks up embedded files by request path and inflates them whole in memory, checking the result
 * against the size recorded in the table.
 */
#include "platform/shell/assets.hpp"

#include <brotli/decode.h>

#include <fmt/format.h>

namespace moravel::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t out_size = out.size();
  auto r = BrotliDecoderDecompress(asset.size, asset.data, &out_size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes without error but to fewer bytes than recorded is refused too, so
  // callers get the whole file or an error.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) {
    return std::unexpected(fmt::format("{}: damaged embedded file", asset.path));
  }
  return out;
}

}  // namespace moravel::shell
