/*
 * Builds one Json value from the events of nlohmann's SAX parser, keeping the open containers on a
 * stack of its own, so depth costs heap and not call stack. An opening event stores the empty
 * container in its parent and pushes a frame for it, key() chooses the member that the next value
 * fills, and a closing event pops the frame. A handler that returns false ends the parse; the
 * reason is kept in error_, which result() returns in place of the tree.
 */
#include "platform/json_parse.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace moravel {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing: a SAX handler that builds the value and refuses repeated keys and deep nesting.

class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(JsonParseOptions options) : options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Chooses where the coming value goes, through slot_. Under LastWins a known key points slot_
  // back at its first member, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. Under Keep no lookup
  // is made and repeated keys are simply appended.
  bool key(string_t& k) {
    Frame& frame = stack_.back();
    auto& object = frame.value->get_ref<Json::object_t&>();
    if (options_.duplicates != DuplicateKeys::Keep) {
      if (auto at = frame.find(k)) {
        if (options_.duplicates == DuplicateKeys::Refuse) return fail(fmt::format("duplicate field `{}`", k));
        slot_ = &(object.begin() + static_cast<std::ptrdiff_t>(*at))->second;
        return true;
      }
      // Must run before the append: object.size() is then the position the new member will get,
      // and k still holds its text, which the move below takes away.
      frame.add(k, object.size());
    }
    // The vector's own emplace_back, which does not look for an equal key as ordered_map's emplace
    // does. The null is a placeholder until the value arrives.
    object.emplace_back(std::move(k), nullptr);
    slot_ = &object.back().second;
    return true;
  }

  // Also gets errors other than syntax, such as a number too large for a double, so the prefix is
  // matched without its kind: "[json.exception.out_of_range.406] number overflow ..." becomes
  // "number overflow ...".
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!error_) {
      std::string what = e.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "parse error ..."
      if (auto end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
        what.erase(0, end + 2);
      }
      error_ = std::move(what);
    }
    return false;
  }

  // Moves the tree out, so it can be called once per builder.
  std::expected<Json, std::string> result(bool ok) {
    if (!ok || error_) return std::unexpected(error_.value_or("parse error"));
    return std::move(root_);
  }

 private:
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  // Stores a value in the innermost open container, or as the root when none is open, and returns
  // its address so that open() can make a frame of it. In an object slot_ is current, since a key
  // event comes before each member's value.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = stack_.back().value;
    if (parent->is_array()) {
      auto& array = parent->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Checked before the container is stored. With a limit of 512 the 512th open container is
    // accepted and the 513th refused; scalars do not count.
    if (stack_.size() >= options_.max_depth) {
      return fail(fmt::format("JSON nested deeper than {} levels", options_.max_depth));
    }
    stack_.push_back(Frame{place(std::move(container))});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonParseOptions options_;
  Json root_;
  // An open array or object. An object's keys are looked up in its members while it has few;
  // past that an index keeps a wide object (a page may send one) from costing n² comparisons.
  struct Frame {
    static constexpr std::size_t kIndexFrom = 16;
    // Points into the parent's storage. It stays valid because the parent gains no element while
    // this container is open.
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index{};

    // Returns a position and not a pointer, since appending members can move the object's storage.
    std::optional<std::size_t> find(const std::string& key) const {
      if (index) {
        auto it = index->find(key);
        return it == index->end() ? std::nullopt : std::optional<std::size_t>(it->second);
      }
      const auto& object = value->get_ref<const Json::object_t&>();
      for (std::size_t i = 0; i < object.size(); ++i) {
        if ((object.begin() + static_cast<std::ptrdiff_t>(i))->first == key) return i;
      }
      return std::nullopt;
    }
    void add(const std::string& key, std::size_t place) {
      // Adding the 16th distinct key (place 15) builds the index from the 15 members already
      // there; later keys are added one at a time.
      if (!index && place + 1 >= kIndexFrom) {
        index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        const auto& object = value->get_ref<const Json::object_t&>();
        for (std::size_t i = 0; i < object.size(); ++i) index->emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
      }
      if (index) index->emplace(key, place);
    }
  };
  std::vector<Frame> stack_;
  Json* slot_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, JsonParseOptions options) {
  // Tested on the raw text, because the library would skip the mark silently.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::unexpected(std::string("parse error at line 1, column 1: byte-order mark is not allowed"));
  }
  StrictBuilder builder(options);
  bool ok = false;
  try {
    // The two flags make trailing text an error and leave comments refused.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return builder.result(ok);
}

}  // namespace moravel
