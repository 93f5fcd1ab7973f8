// Reading JSON text: one strict parser for everything that comes from outside (files, service
// replies, command arguments, the pages' bridge messages).
//
// nlohmann's own parser keeps the last of a repeated key, skips a byte-order mark and builds
// values of any depth, which the library's writer and comparisons then walk recursively: a page
// that posts a message nested a few hundred thousand levels deep would end the process on a
// stack overflow. This parser refuses a byte-order mark and anything but white space after the
// value, never nests deeper than kMaxJsonDepth, and handles a key given twice in one object as
// the caller asks. It never recurses.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace moravel {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that the parser accepts.
inline constexpr std::size_t kMaxJsonDepth = 512;

// What a key given twice in one object does.
enum class DuplicateKeys {
  Refuse,    // the parse fails with "duplicate field `key`"
  LastWins,  // the last value is kept, in the place of the first (command arguments, proxied bodies)
  Keep,      // every member is kept, in order: the record readers apply their own rule (stored
             // files and service replies, whose records refuse a repeated declared key, skip an
             // undeclared one whatever it holds, and let the last entry of a map win)
};

struct JsonParseOptions {
  DuplicateKeys duplicates = DuplicateKeys::Refuse;
  std::size_t max_depth = kMaxJsonDepth;
};

// Parses exactly one JSON value; only space, tab, line feed and carriage return may follow it.
std::expected<Json, std::string> parse_json(std::string_view text, JsonParseOptions options = {});

}  // namespace moravel
