// Images for the page itself. The web view neither resolves the development cloud's host names
// nor trusts its CA, and its policy names only the endpoint settings' storage domains, so a remote
// image (an avatar, a stored picture) is fetched here, behind the download guard, and handed to
// the page as a data URL. The avatar upload also asks here for the real size of the file the user picked.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace moravel::cloud {

inline constexpr std::uint64_t kMaxPageImageBytes = 10 * 1024 * 1024;

// The blocking part of fetch_remote_image: GET the checked address, at most kMaxPageImageBytes
// of a PNG, JPEG, WebP or GIF image (told by its bytes), answered as "data:{type};base64,{bytes}".
std::expected<std::string, std::string> fetch_image_data_url(std::string_view checked_url);

// Command fetch_remote_image {url}: the download guard, then the fetch on the blocking pool.
std::expected<std::string, std::string> fetch_remote_image(std::string_view url);

// Command read_local_image_size {path}: the size in bytes of an allowed PNG, JPEG or WebP file.
std::expected<std::uint64_t, std::string> read_local_image_size(std::string_view path);

}  // namespace moravel::cloud
