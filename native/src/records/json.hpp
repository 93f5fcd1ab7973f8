// The JSON layer every record, file and command reply goes through.
//
// Values are nlohmann `ordered_json` (objects keep their insertion order). On top of it:
//   - the strict parser of platform/json_parse.hpp: a byte-order mark, nesting deeper than
//     kMaxJsonDepth and anything but white space after the value are refused; text read as a
//     record keeps a repeated key's members, so that the record readers below refuse a declared
//     key given twice, skip an undeclared one whatever it holds and let the last map entry win;
//   - two writers, compact and pretty, that never recurse (any depth is safe), write every f32
//     as its shortest f32 decimal (json_f32), every f64 with ".0" or an exponent, NaN and the
//     infinities as null, and invalid UTF-8 in texts as U+FFFD;
//   - checked value readers (`read_value`) for every field type, and `RecordReader`, which reads
//     a record from its object form or its positional (array) form with exact keys, required
//     fields, defaults and the reading errors of the record rules.
//
// Writing a small record of your own:
//
//   Json to_json(const Thing& t) {
//     Json j = json_object(4);              // room for the 4 keys, written in this order
//     put(j, "name", t.name);               // texts, bools, integers as they are
//     put(j, "volume", json_f32(t.volume));
//     put(j, "length", json_f64(t.length));
//     put(j, "device", json_of(t.device));  // optional, list, map, enumeration, nested record
//     return j;
//   }
//
// Reading one (fields in declaration order; the positional form follows the same declarations):
//
//   std::expected<void, std::string> read_value(const Json& j, Thing& t) {
//     RecordReader r(j, "Thing", 3);
//     r.required("name", t.name);                 // absent: missing-field error
//     r.defaulted("volume", t.volume, 0.5f);      // absent (or cut from the array): the default
//     r.optional("device", t.device);             // absent or null: none; must be in the array
//     return r.finish();
//   }
//
//   auto thing = read_json<Thing>(json_value);       // from a parsed value (command arguments)
//   auto thing = read_json_text<Thing>(file_text);   // from text (files, service replies)
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json_parse.hpp"

namespace moravel {

// Compact form: no white space between tokens.
std::string to_compact_json(const Json& value);
// Pretty form: two spaces per level, ": " after keys, empty containers as {} and [], no final
// line break.
std::string to_pretty_json(const Json& value);
void append_compact_json(std::string& out, const Json& value);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid part).
std::string utf8_lossy(std::string_view text);

// The value a writer stores for an f32: it is written as the shortest decimal that reads back
// to the same f32 (0.72f gives 0.72). NaN and infinities give null.
Json json_f32(float value);
// An f64: shortest round-trip decimal, with ".0" added to integral values (180 gives 180.0).
Json json_f64(double value);

// ---------------------------------------------------------------------------------------------
// Enumerations. Specialise EnumTraits with the texts in declaration order; the enumeration's
// underlying values must be 0, 1, 2, ... in that order.

template <class E>
struct EnumTraits;  // static constexpr std::string_view name; static constexpr std::array names;

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { EnumTraits<E>::names; };

template <JsonEnum E>
constexpr std::string_view enum_text(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

template <JsonEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Errors. The wording follows the usual JSON-library phrasing: "invalid type: null, expected a
// string", "missing field `id`", "unknown variant `Cloud`, expected one of `local`, `cloud`,
// `rvc`", "invalid length 11, expected struct Song with 18 elements". An error inside a field is
// prefixed with its path: "field `tracks.vocal.sizeBytes`: invalid value: ...".

// How a JSON value is named in errors: "null", "boolean `true`", "integer `5`", "string \"x\"", ...
std::string describe_json(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
// Wraps an error that happened inside `segment` (a key, or "[3]" for an array element).
std::string nest_error(std::string_view segment, std::string inner);

using ReadStatus = std::expected<void, std::string>;

// ---------------------------------------------------------------------------------------------
// Value readers, one overload per field type. Records add their own `read_value` overload in
// their header (found by argument-dependent lookup).

ReadStatus read_value(const Json& j, std::string& out);
ReadStatus read_value(const Json& j, bool& out);
ReadStatus read_value(const Json& j, float& out);
ReadStatus read_value(const Json& j, double& out);
// Any JSON value, as it is; of a key given twice in one of its objects the last value stays, in
// the place of the first.
ReadStatus read_value(const Json& j, Json& out);

// Forward declarations, so that nested field types (an optional list, a list of optionals, ...)
// find each other whatever the order of the definitions below.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
ReadStatus read_value(const Json& j, I& out);
template <JsonEnum E>
ReadStatus read_value(const Json& j, E& out);
template <class T>
ReadStatus read_value(const Json& j, std::optional<T>& out);
template <class T>
ReadStatus read_value(const Json& j, std::vector<T>& out);
template <class T>
ReadStatus read_value(const Json& j, std::map<std::string, T>& out);

namespace detail {
template <class I>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

// Integers: a JSON integer that fits the width and sign; a fraction, 1.0, a negative number for
// an unsigned type or a number out of range fails.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
ReadStatus read_value(const Json& j, I& out) {
  constexpr auto name = detail::int_type_name<I>();
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    }
    out = static_cast<I>(v);
    return {};
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
      }
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
      }
    }
    out = static_cast<I>(v);
    return {};
  }
  return std::unexpected(invalid_type(j, name));
}

// Enumerations: the exact text, or a one-key object {"text": null}.
template <JsonEnum E>
ReadStatus read_value(const Json& j, E& out) {
  const auto& names = EnumTraits<E>::names;
  auto unknown = [&](std::string_view text) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", text, list);
  };
  const std::string* text = nullptr;
  if (j.is_string()) {
    text = j.get_ptr<const std::string*>();
  } else if (j.is_object()) {
    if (j.size() != 1) {
      return std::unexpected(
          fmt::format("invalid value: map with {} entries, expected map with a single key", j.size()));
    }
    const auto entry = j.begin();
    if (!entry.value().is_null()) {
      return std::unexpected(invalid_type(entry.value(), "unit variant"));
    }
    text = &entry.key();
  } else {
    return std::unexpected(invalid_type(j, "string or map"));
  }
  if (auto v = enum_from_text<E>(*text)) {
    out = *v;
    return {};
  }
  return std::unexpected(unknown(*text));
}

// optional X: null gives none; anything else is read as X.
template <class T>
ReadStatus read_value(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_value(j, value); !r) return r;
  out = std::move(value);
  return {};
}

// list of X: a JSON array; the first bad element fails the list.
template <class T>
ReadStatus read_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<T> values;
  values.reserve(j.size());
  std::size_t i = 0;
  for (const auto& element : j) {
    T value{};
    if (auto r = read_value(element, value); !r) {
      return std::unexpected(nest_error(fmt::format("[{}]", i), std::move(r.error())));
    }
    values.push_back(std::move(value));
    ++i;
  }
  out = std::move(values);
  return {};
}

// map text -> X: a JSON object.
template <class T>
ReadStatus read_value(const Json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  std::map<std::string, T> values;
  for (const auto& [key, element] : j.items()) {
    T value{};
    if (auto r = read_value(element, value); !r) {
      return std::unexpected(nest_error(key, std::move(r.error())));
    }
    values.insert_or_assign(key, std::move(value));
  }
  out = std::move(values);
  return {};
}

// Reads a whole value of type T (a record, a list, ...) from a parsed value.
template <class T>
std::expected<T, std::string> read_json(const Json& j) {
  T value{};
  if (auto r = read_value(j, value); !r) return std::unexpected(std::move(r.error()));
  return value;
}

// Reads T from JSON text with the strict parser (files and service replies). A repeated key
// fails the read only where T's records declare it.
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto parsed = parse_json(text, {.duplicates = DuplicateKeys::Keep});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_json<T>(*parsed);
}

// ---------------------------------------------------------------------------------------------
// Value writers. json_of(x) writes any field type; records provide `Json to_json(const R&)`.

// An empty object with room for `fields` members.
Json json_object(std::size_t fields);
// Appends a member to an object without looking for an existing key: for writers whose keys are
// distinct by construction (a record's declared keys). Keeps the order of the calls.
void put(Json& object, std::string_view key, Json value);

inline Json json_of(const std::string& v) { return Json(v); }
inline Json json_of(std::string_view v) { return Json(std::string(v)); }
inline Json json_of(const char* v) { return Json(std::string(v)); }
inline Json json_of(bool v) { return Json(v); }
inline Json json_of(float v) { return json_f32(v); }
inline Json json_of(double v) { return json_f64(v); }
inline Json json_of(const Json& v) { return v; }

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Json json_of(I v);
template <JsonEnum E>
Json json_of(E v);
template <class T>
Json json_of(const std::optional<T>& v);
template <class T>
Json json_of(const std::vector<T>& list);
template <class T>
Json json_of(const std::map<std::string, T>& map);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Json json_of(I v) {
  if constexpr (std::is_unsigned_v<I>) {
    return Json(static_cast<std::uint64_t>(v));
  } else {
    return Json(static_cast<std::int64_t>(v));
  }
}

template <JsonEnum E>
Json json_of(E v) {
  return Json(std::string(enum_text(v)));
}

template <class R>
  requires requires(const R& r) {
    { to_json(r) } -> std::same_as<Json>;
  }
Json json_of(const R& r) {
  return to_json(r);
}

template <class T>
Json json_of(const std::optional<T>& v) {
  return v ? json_of(*v) : Json(nullptr);
}

template <class T>
Json json_of(const std::vector<T>& list) {
  Json j = Json::array();
  j.get_ref<Json::array_t&>().reserve(list.size());
  for (const auto& element : list) j.push_back(json_of(element));
  return j;
}

template <class T>
Json json_of(const std::map<std::string, T>& map) {
  Json j = json_object(map.size());
  for (const auto& [key, value] : map) put(j, key, json_of(value));
  return j;
}

// ---------------------------------------------------------------------------------------------
// RecordReader: reads one record from its object form or its positional form.
//
// Declare the fields in declaration order, then call finish(). Object form: keys are matched
// exactly, undeclared keys are skipped, an error in a present key is reported before a missing
// required key (the one in the earliest place of the object wins), and missing required keys are
// reported in declaration order. Positional form: the values come in declaration order; when the
// array ends, fields with a default take it and the first field without one fails with "invalid
// length {position}, expected struct {Name} with {N} elements"; a longer array fails.
// Any other JSON value fails with "expected struct {Name}".
class RecordReader {
 public:
  RecordReader(const Json& j, std::string_view record_name, std::size_t field_count);

  // Absent: missing-field error. null: read as T (fails unless T is optional).
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    field<T>(key, out, nullptr, false);
    return *this;
  }

  // An optional field without a declared default: absent or null give none. In the positional
  // form the value must be there (null for none).
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    const std::optional<T> none;
    field<std::optional<T>>(key, out, &none, false);
    return *this;
  }

  // A field with a declared default: an absent key (or the end of the array) gives `def`.
  // null is read as T, so it fails unless T is optional.
  template <class T>
  RecordReader& defaulted(std::string_view key, T& out, std::type_identity_t<T> def) {
    field<T>(key, out, &def, true);
    return *this;
  }

  ReadStatus finish();

 private:
  // Finds a key of the object form: its value and its place in the object.
  // A key given twice fails the read (recorded at its second place) and gives none.
  const Json* find(std::string_view key, std::size_t& place);
  void fail_at(std::size_t place, std::string message);
  void fail_short_array(std::size_t index);

  template <class T>
  void field(std::string_view key, T& out, const T* absent, bool positional_default) {
    const std::size_t index = next_field_++;
    if (state_ == State::Failed) return;
    if (state_ == State::Array) {
      if (index >= json_->size()) {
        if (positional_default) {
          out = *absent;
        } else {
          fail_short_array(index);
        }
        return;
      }
      if (auto r = read_value((*json_)[index], out); !r) {
        error_ = nest_error(key, std::move(r.error()));
        state_ = State::Failed;
      }
      return;
    }
    std::size_t place = 0;
    const Json* value = find(key, place);
    if (value == nullptr) {
      if (absent != nullptr) {
        out = *absent;
      } else if (!missing_) {
        missing_ = fmt::format("missing field `{}`", key);
      }
      return;
    }
    if (auto r = read_value(*value, out); !r) fail_at(place, nest_error(key, std::move(r.error())));
  }

  enum class State { Object, Array, Failed };
  const Json* json_;
  std::string_view name_;
  std::size_t field_count_;
  std::size_t next_field_ = 0;
  State state_;
  std::optional<std::string> error_;
  std::size_t error_place_ = 0;
  std::optional<std::string> missing_;
};

}  // namespace moravel
