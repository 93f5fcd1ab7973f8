/*
 * Splits a URL into scheme, host and port under the host rules of the WHATWG URL Standard, so that
 * different spellings of one host come out as the same text. parse takes the scheme off first,
 * because it decides which characters end the authority and how the host is read. The authority
 * then loses its credentials, its port is split off, and host_parser sends the rest to the IPv6,
 * opaque or domain path; a domain ending in a number becomes an IPv4 address. Path, query and
 * fragment are neither checked nor kept. No state outlives a call, and failures come back as a
 * short reason.
 */
#include "platform/http/url.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace moravel::url {

namespace {

// ASCII only and written out, so the answer does not depend on the locale and bytes from 0x80 up
// are valid arguments.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful after is_hex has accepted c. Setting bit 0x20 folds upper case to lower: 'F'
// becomes 'f', giving 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Doubles as the list of special schemes, so a scheme added here also changes how its slashes and
// host are parsed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// "file" is special but has no default port, hence its separate test.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
// Stricter than the opaque host check: a '%' still present after decoding is refused in a domain,
// while an opaque host may keep it.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Decodes in one pass, so "%2541" yields "%41" and not "A". A '%' without two hex digits after it
// stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// IPv4 number parser: 0x/0X hex, a leading 0 octal, else decimal. nullopt is failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" never gets here empty, since both prefixes need at
  // least two characters.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (radix == 16 && is_hex(c)) d = static_cast<unsigned>(hex_value(c));
    else if (radix == 10 && is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7') d = static_cast<unsigned>(c - '0');
    else return std::nullopt;
    v = v * radix + d;
    // The cap also keeps v * radix + d well inside 64 bits, however many digits follow.
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: anything this large fails anyway
  }
  return v;
}

// Returns at least one part, even for empty input, so callers may use back() unchecked. The parts
// are views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    // One trailing dot is tolerated: "1.2.3.4." is judged by its "4".
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Catches digits that ipv4_number refuses, such as "09" with its bad octal digit. Such a host
  // must go on to parse_ipv4 and fail there, not pass as a domain name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string("IPv4 address with too many parts"));
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(std::string("IPv4 address part is not a number"));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(std::string("IPv4 address part out of range"));
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string("IPv4 address out of range"));
  std::uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 255, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
}

// Takes the text between the brackets and returns the address with brackets, in its shortest form.
// piece is the next slot to fill, and compress is the slot just after the "::", or -1 while none
// has been seen.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  auto failure = [] { return std::unexpected(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  // Reads past the end give NUL, so lookahead needs no bounds check of its own.
  auto at = [&](size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    // The "::" takes up one slot itself, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return failure();
    if (at(p) == ':') {
      if (compress != -1) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < in.size() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && p < in.size()) {
      if (length == 0) return failure();
      // The digits just read as hex belong to a dotted IPv4 tail: step back and read them again as
      // decimal. The tail fills two pieces, so it can start at piece 6 at the latest.
      p -= length;
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return failure();
        }
        if (!is_digit(at(p)) || p >= in.size()) return failure();
        while (p < in.size() && is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return failure();
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return failure();
          ++p;
        }
        // Two decimal parts share one piece: 1.2 becomes 0x0102. That is why piece advances only
        // after the second and fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    } else if (at(p) == ':' && p < in.size()) {
      ++p;
      // A single colon must be followed by something, so "1:" fails; in "1::" the second colon is
      // handled on the next round.
      if (p >= in.size()) return failure();
    } else if (p < in.size()) {
      return failure();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first, leaving zeros in the gap.
    // For "1::2", piece is 3 and compress 2, so one swap takes the 2 from slot 2 to slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be present; empty brackets fail here too.
    return failure();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins; starting from a length of 1 leaves a
    // lone zero written as "0".
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past the start, the piece before has already written one colon, so one more completes the
      // "::".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 ToASCII with the standard's settings: CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off; CheckBidi and CheckJoiners on; nontransitional.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII names need only lower case and skip ICU. A label starting with "xn--" still goes
  // through it, because its Punycode has to be validated.
  const bool plain_ascii = std::all_of(domain.begin(), domain.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  if (plain_ascii) {
    std::string lowered;
    lowered.reserve(domain.size());
    for (char c : domain) lowered.push_back(lower(c));
    bool punycode_label = false;
    for (std::string_view label : split_dots(lowered))
      if (label.starts_with("xn--")) punycode_label = true;
    if (!punycode_label) return lowered;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::unexpected(fmt::format("IDNA unavailable: {}", u_errorName(status)));
  // A first guess at the size. If it is too small, ICU reports the length it needs and the call is
  // repeated once.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Must be cleared, because ICU functions do nothing when handed a failed status.
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::unexpected(fmt::format("IDNA failure: {}", u_errorName(status)));
  // ICU reports these length and hyphen errors whatever the options, so they are masked out here
  // to get the settings named above.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A bad name shows up in info.errors and not in status, so both need checking.
  if ((info.errors & ~kIgnored) != 0) return std::unexpected(std::string("invalid international domain name"));
  out.resize(static_cast<size_t>(len));
  // Mapping can remove characters altogether: a host made only of soft hyphens ends up empty.
  if (out.empty()) return std::unexpected(std::string("empty host"));
  return out;
}

// Hosts of non-special schemes keep their case and are not decoded. Control and non-ASCII bytes
// are escaped one at a time, so "é" in UTF-8 becomes "%C3%A9".
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (forbidden_host_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(std::string("forbidden code point in host"));
  std::string out;
  for (char c : input) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u >= 0x7F) out += fmt::format("%{:02X}", u);
    else out.push_back(c);
  }
  return out;
}

std::expected<std::string, std::string> host_parser(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // Also catches a lone "[", so the length below cannot wrap around.
    if (input.back() != ']') return std::unexpected(std::string("unclosed IPv6 address"));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Decoding comes before the checks, so an escaped delimiter is seen for what it is: "a%2Fb"
  // becomes "a/b" and is refused.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(std::string("forbidden code point in host"));
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Parses "host[:port]" of an authority; the port follows the first ":" outside brackets.
std::expected<void, std::string> parse_host_and_port(std::string_view text, const std::string& scheme,
                                                     ParsedUrl& url) {
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the last one starts the
  // port.
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') in_brackets = true;
    else if (text[i] == ']') in_brackets = false;
    else if (text[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = text.substr(0, colon);
  const bool special = is_special(scheme);
  if (host_text.empty()) {
    if (special || colon != std::string_view::npos || url.has_credentials)
      return std::unexpected(std::string("missing host"));
    url.host = std::string();
    return {};
  }
  auto host = host_parser(host_text, special);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::unexpected(std::string("invalid port"));
    // "host:" with nothing after the colon is accepted and counts as no port.
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (char c : digits) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at every digit, so a long run of digits cannot overflow port.
        if (port > 65535) return std::unexpected(std::string("port out of range"));
      }
      if (default_port(scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  return {};
}

// A longer name such as "C:foo" does not count: the letter and its ':' or '|' must end the text or
// be followed by a delimiter.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

}  // namespace

// Applies the rules of special schemes and takes no port: "a:80" is refused for its colon, while
// "[::1]" is accepted.
std::expected<std::string, std::string> parse_host(std::string_view input) { return host_parser(input, true); }

std::expected<ParsedUrl, std::string> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // rest and authority below are views into this copy, so it must not change once they are taken.
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  ParsedUrl url;
  size_t p = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected(std::string("missing scheme"));
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' ||
                              input[p] == '.'))
    url.scheme.push_back(lower(input[p++]));
  if (p >= input.size() || input[p] != ':') return std::unexpected(std::string("missing scheme"));
  ++p;
  std::string_view rest = std::string_view(input).substr(p);
  const bool special = is_special(url.scheme);
  // A backslash counts as a slash for special schemes only.
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (url.scheme == "file") {
    // file: a host only after two slashes, and never a drive letter.
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = rest.find_first_of("/\\?#");
      std::string_view host_text = rest.substr(0, end);
      if (is_windows_drive_letter(rest) || host_text.empty()) {
        url.host = std::string();
      } else {
        // Goes straight to host_parser, so a port or credentials in a file URL fail on the
        // forbidden ':' or '@'.
        auto host = host_parser(host_text, true);
        if (!host) return std::unexpected(host.error());
        url.host = (*host == "localhost") ? std::string() : std::move(*host);
      }
    } else {
      url.host = std::string();
    }
    return url;
  }

  std::string_view authority;
  if (special) {
    // Any run of slashes and backslashes, even none, leads to the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    authority = rest.substr(0, rest.find_first_of("/\\?#"));
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find_first_of("/?#"));
  } else {
    return url;  // "mailto:x", "foo:/path": no host
  }
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.has_credentials = true;
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(std::string("credentials without host"));
  }
  if (auto r = parse_host_and_port(authority, url.scheme, url); !r) return std::unexpected(r.error());
  return url;
}

}  // namespace moravel::url
