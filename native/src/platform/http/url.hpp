// The part of the WHATWG URL Standard that decides where a URL points: scheme, credentials,
// host and port, parsed the way browsers (and Node's URL) do, including the forms that differ
// from RFC 3986 parsers: tabs and newlines dropped anywhere, backslashes as slashes in special
// schemes, any number of slashes after "https:", the last "@" ending the credentials,
// percent-decoded and IDNA-mapped host names, IPv4 numbers written in hex, octal or as one
// number, and bracketed IPv6 addresses. Path, query and fragment are only skipped over: their
// parsing cannot fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::url {

struct ParsedUrl {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // serialised ("127.0.0.1", "[::1]", "xn--…"); none for "foo:bar"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool has_credentials = false;
};

// Parses an absolute URL (there is no base). The error names the standard's failure.
std::expected<ParsedUrl, std::string> parse(std::string_view input);

// The standard's host parser on its own (special schemes; isOpaque false).
std::expected<std::string, std::string> parse_host(std::string_view input);

}  // namespace moravel::url
