/*
 * Turns JSON values into text and checks parsed values on their way into C++ types. Writing walks
 * the value with an explicit stack and sends texts and numbers through the append helpers, which
 * the error messages reuse to quote what was found. The readers return an error text instead of
 * throwing, and each enclosing level puts its own key in front of it. RecordReader gathers errors
 * while the fields are declared one after another, and finish() picks the one to report, so its
 * result counts only after the last field.
 */
#include "records/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <unordered_map>

namespace moravel {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing.

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; `bad` receives the length
// of the maximal invalid part to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so these fall
  // to the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The second byte carries the remaining limits: after E0 and F0 a low one would be an overlong
    // form, after ED a high one a surrogate, after F4 a high one a value beyond U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, so it is looked at again as a possible start. For E2 82
      // 41 the check fails at k = 2: the first two bytes become one U+FFFD and 41 stays the letter
      // A.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the run of bytes copied unchanged
  // Bytes that need no change are not copied singly: they collect between `run` and `i` and go out
  // in one append. Whoever writes a replacement must flush first and then move `run` past the
  // replaced bytes, or they would appear twice.
  auto flush = [&](std::size_t end) { out.append(s.data() + run, end - run); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (auto n = utf8_sequence(s, i, bad); n != 0) {
        // A valid sequence joins the current run, so `run` stays where it is.
        i += n;
        continue;
      }
      flush(i);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  flush(i);
  out.push_back('"');
}

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  // to_chars writes 180.0 as "180", which would read back as an integer; the suffix keeps it a
  // float. A text such as "1e+22" already shows that and stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out.append("null"); break;
    case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
    case Json::value_t::string: append_string(out, *v.get_ptr<const std::string*>()); break;
    case Json::value_t::number_integer: {
      // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot
      // run out of room.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      (void)ec;
      out.append(buf, end);
      break;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      (void)ec;
      out.append(buf, end);
      break;
    }
    case Json::value_t::number_float: append_double(out, v.get<double>()); break;
    default: out.append("null"); break;  // binary and discarded values have no JSON form
  }
}

// Empty containers count as leaves, so a frame on the stack has at least one child and {} or []
// never gets a line break inside.
bool is_open_container(const Json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

void append_json(std::string& out, const Json& root, bool pretty) {
  struct Frame {
    const Json* value;
    // Index of the child to write next; when it equals the container's size, the container is
    // closed.
    std::size_t next;
  };
  auto newline = [&](std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  auto emit_leaf = [&](const Json& v) {
    if (v.is_object()) {
      out.append("{}");
    } else if (v.is_array()) {
      out.append("[]");
    } else {
      append_scalar(out, v);
    }
  };
  if (!is_open_container(root)) {
    emit_leaf(root);
    return;
  }
  std::vector<Frame> stack;
  stack.push_back({&root, 0});
  out.push_back(root.is_object() ? '{' : '[');
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Json& container = *top.value;
    if (top.next == container.size()) {
      const bool object = container.is_object();
      // Popping comes before the line break so that the closing bracket is indented like the line
      // that opened it: for the root the stack is then empty and the indent 0, while its children
      // were written at depth 1, two spaces in.
      stack.pop_back();
      if (pretty) newline(stack.size());
      out.push_back(object ? '}' : ']');
      continue;
    }
    if (top.next > 0) out.push_back(',');
    if (pretty) newline(stack.size());
    const Json* child;
    if (container.is_object()) {
      // An ordered_json object is a vector of pairs underneath, so a member can be reached by its
      // index. This also writes a repeated key as often as it is stored.
      const auto& entry = *(container.get_ref<const Json::object_t&>().begin() +
                            static_cast<std::ptrdiff_t>(top.next));
      append_string(out, entry.first);
      out.append(pretty ? ": " : ":");
      child = &entry.second;
    } else {
      child = &container.get_ref<const Json::array_t&>()[top.next];
    }
    // The index has to advance before the push below, which may reallocate the stack and leave
    // `top` dangling.
    ++top.next;
    if (is_open_container(*child)) {
      out.push_back(child->is_object() ? '{' : '[');
      stack.push_back({child, 0});  // `top` is not used after this point
    } else {
      emit_leaf(*child);
    }
  }
}

}  // namespace

std::string to_compact_json(const Json& value) {
  std::string out;
  append_json(out, value, false);
  return out;
}

std::string to_pretty_json(const Json& value) {
  std::string out;
  append_json(out, value, true);
  return out;
}

void append_compact_json(std::string& out, const Json& value) { append_json(out, value, false); }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t bad = 0;
    if (auto n = utf8_sequence(text, i, bad); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

Json json_object(std::size_t fields) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(fields);
  return j;
}

void put(Json& object, std::string_view key, Json value) {
  // emplace_back goes to the underlying vector; the object's own emplace would compare the key
  // with those already there on each call. A value that is not an object makes get_ref throw.
  object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The shortest decimal of the f32, read back as an f64: its own shortest f64 decimal is the
  // same text, so the writer needs no type of its own for f32.
  char buf[32];
  // Widening 0.72f directly would give a double that prints as 0.72000002 and more digits; going
  // through the text "0.72" gives the double that prints as 0.72.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  double d = 0;
  std::from_chars(buf, end, d);
  return Json(d);
}

Json json_f64(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string text;
      append_double(text, v.get<double>());
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: {
      std::string text;
      append_string(text, *v.get_ptr<const std::string*>());
      return fmt::format("string {}", text);
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string nest_error(std::string_view segment, std::string inner) {
  constexpr std::string_view kField = "field `";
  if (inner.starts_with(kField)) {
    // The path grows from the inside out. Segment "vocal" around "field `sizeBytes`: ..." gives
    // "field `vocal.sizeBytes`: ...", while an inner path that starts with an index is joined
    // without a dot: "tracks" around "[3]" gives `tracks[3]`.
    const bool index = inner.size() > kField.size() && inner[kField.size()] == '[';
    return fmt::format("{}{}{}{}", kField, segment, index ? "" : ".", std::string_view(inner).substr(kField.size()));
  }
  return fmt::format("{}{}`: {}", kField, segment, inner);
}

ReadStatus read_value(const Json& j, std::string& out) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  out = *j.get_ptr<const std::string*>();
  return {};
}

ReadStatus read_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  out = j.get<bool>();
  return {};
}

ReadStatus read_value(const Json& j, double& out) {
  // Integers pass as well, so a file may hold 180 where the writer would put 180.0.
  if (!j.is_number()) return std::unexpected(invalid_type(j, "f64"));
  out = j.get<double>();
  return {};
}

ReadStatus read_value(const Json& j, float& out) {
  if (!j.is_number()) return std::unexpected(invalid_type(j, "f32"));
  out = static_cast<float>(j.get<double>());
  return {};
}

ReadStatus read_value(const Json& j, Json& out) {
  out = j;
  // Text read with every member kept may repeat a key: the value holds the last one, in the
  // place of the first. The walk keeps its own stack (the value may be kMaxJsonDepth deep).
  std::vector<Json*> pending{&out};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      for (Json& element : *v) pending.push_back(&element);
    } else if (v->is_object()) {
      auto& members = v->get_ref<Json::object_t&>();
      // The keys are views into `members`, which is not changed while this map is in use.
      std::unordered_map<std::string_view, std::size_t> first;
      first.reserve(members.size());
      bool repeated = false;
      for (std::size_t i = 0; i < members.size() && !repeated; ++i) {
        repeated = !first.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i).second;
      }
      if (repeated) {
        // Rebuilt only when a key repeats. {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}: the third
        // member finds place 0 and replaces the value there.
        Json::object_t kept;
        std::unordered_map<std::string, std::size_t> place;
        for (auto& member : members) {
          if (auto it = place.find(member.first); it != place.end()) {
            (kept.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(member.second);
          } else {
            place.emplace(member.first, kept.size());
            kept.emplace_back(member.first, std::move(member.second));
          }
        }
        members = std::move(kept);
      }
      // Children are queued only after the members may have been replaced; pointers taken earlier
      // would refer to the discarded storage.
      for (auto& member : members) pending.push_back(&member.second);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

RecordReader::RecordReader(const Json& j, std::string_view record_name, std::size_t field_count)
    : json_(&j), name_(record_name), field_count_(field_count) {
  // The reader keeps a pointer to `j` and a view of the name, so both must outlive it. After a
  // wrong type the field calls do nothing and finish() returns this error.
  if (j.is_object()) {
    state_ = State::Object;
  } else if (j.is_array()) {
    state_ = State::Array;
  } else {
    state_ = State::Failed;
    error_ = invalid_type(j, fmt::format("struct {}", record_name));
  }
}

const Json* RecordReader::find(std::string_view key, std::size_t& place) {
  const auto& object = json_->get_ref<const Json::object_t&>();
  const Json* found = nullptr;
  // The scan goes on after a match, since only that reveals a second member with the same key.
  for (std::size_t i = 0; i < object.size(); ++i) {
    const auto& entry = *(object.begin() + static_cast<std::ptrdiff_t>(i));
    if (entry.first != key) continue;
    if (found != nullptr) {
      // Only text read with every member kept repeats a key; a declared one may not be repeated.
      fail_at(i, fmt::format("duplicate field `{}`", key));
      // The caller takes null for an absent key and may set a default or note a missing field;
      // neither hides the duplicate, because finish() looks at `error_` first.
      return nullptr;
    }
    place = i;
    found = &entry.second;
  }
  return found;
}

void RecordReader::fail_at(std::size_t place, std::string message) {
  // Fields arrive in declaration order, but the error earliest in the object wins: after one at
  // place 5, one at place 2 replaces it and one at place 7 is dropped.
  if (!error_ || place < error_place_) {
    error_ = std::move(message);
    error_place_ = place;
  }
}

void RecordReader::fail_short_array(std::size_t index) {
  error_ = fmt::format("invalid length {}, expected struct {} with {} elements", index, name_, field_count_);
  // Stops the fields that follow, so the first one without a value names the position. No earlier
  // error can be overwritten, as a bad array element already ends the reading.
  state_ = State::Failed;
}

ReadStatus RecordReader::finish() {
  if (error_) return std::unexpected(*error_);
  // `next_field_` counts the fields declared so far, not the announced number, so calling finish()
  // early would make the remaining elements look like excess.
  if (state_ == State::Array && json_->size() > next_field_) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", json_->size()));
  }
  // Comes last so that a bad value in a present key is reported before an absent one. Only the
  // object form sets it.
  if (missing_) return std::unexpected(*missing_);
  return {};
}

}  // namespace moravel
