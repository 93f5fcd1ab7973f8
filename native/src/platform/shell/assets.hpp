// The interface's files, compiled into the program (tools/embed-dist.mjs generates the table).
//
// Keys are URL paths with a leading "/" ("/index.html", "/assets/index-3f2a.js"); contents are
// Brotli-compressed. An HTML document also lists the SHA-256 hashes ("'sha256-…'") of its inline
// scripts, which the scheme handler adds to the page's content security policy: an inline script
// whose hash is not listed does not run. Inline <style nonce="__MORAVEL_STYLE_NONCE__"> blocks get a
// fresh nonce on every load.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace moravel::shell {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed bytes
  std::size_t raw_size;       // bytes after decompression
  std::span<const std::string_view> script_hashes;
};

// The placeholder that the scheme handler replaces with a per-load nonce in HTML documents.
inline constexpr std::string_view kStyleNoncePlaceholder = "__MORAVEL_STYLE_NONCE__";

// Defined by the generated table that the program links (the real interface, or a test fixture).
std::span<const EmbeddedAsset> embedded_assets();

// The entry for a request path: "" and "/" mean "/index.html"; a query or fragment is ignored.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The file's bytes, decompressed.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

}  // namespace moravel::shell
