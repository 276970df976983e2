#include "framework/bridge/decode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "framework/bridge/keyed_hash.hpp"
#include "framework/text/ascii.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::bridge {

namespace {

// The code unit of the escape "\uXXXX" at text[i], or -1.
int32_t escape_at(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = text::hex_value(t[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The JSON text with lone surrogate escapes inside strings written as
// "\ufffd" and ill-formed UTF-8 as U+FFFD; everything else as it was. Bytes
// above 0x7F never look like a quote or a backslash, so the escapes are
// mended byte by byte and the UTF-8 after.
std::string repair_json_text(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  bool in_string = false;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= t.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    int32_t u = escape_at(t, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      int32_t next = escape_at(t, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(t.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
    } else {
      // Any other escape, kept whole so that "\\" never starts a new one.
      out.append(t.substr(i, 2));
      i += 2;
    }
  }
  return text::lossy_utf8(out);
}

// Members of the objects being read, innermost last. In blocks that stay
// where they are, so that growing moves nothing and takes no fresh stretch of
// memory at once.
using Pending = std::deque<std::pair<std::string, Json>>;

// Up to this many members, a repeated key is found by comparing each key with
// the ones before it; past it, through a hash table.
constexpr std::size_t HASHED_MEMBERS = 16;

// Marks which of the n members from members on repeat a key: the first one
// of a key keeps its place and takes the value of the last.
std::vector<bool> fold_repeated_keys(Pending::iterator members, size_t n) {
  std::vector<bool> dropped(n, false);
  auto fold = [&](size_t first, size_t again) {
    members[first].second = std::move(members[again].second);
    dropped[again] = true;
  };
  if (n <= HASHED_MEMBERS) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          fold(j, i);
          break;
        }
      }
    }
    return dropped;
  }
  // Open addressing, at most half full: a slot holds a key's position + 1
  // (no object in memory has 2^32 members) and the upper half of its hash,
  // so that most misses compare no text. The keys are the page's, so the hash
  // is keyed per process: with a fixed one, keys that share slots are found
  // offline and make probing quadratic.
  size_t size = std::bit_ceil(n * 2);
  std::vector<std::uint64_t> slots(size, 0);
  const HashKey& key = process_hash_key();
  for (size_t i = 0; i < n; ++i) {
    std::uint64_t h = siphash13(key, members[i].first);
    std::uint64_t tag = h & 0xFFFFFFFF00000000u;
    for (size_t at = h & (size - 1);; at = (at + 1) & (size - 1)) {
      std::uint64_t slot = slots[at];
      if (slot == 0) {
        slots[at] = tag | (i + 1);
        break;
      }
      size_t j = (slot & 0xFFFFFFFFu) - 1;
      if ((slot & ~0xFFFFFFFFull) == tag && members[j].first == members[i].first) {
        fold(j, i);
        break;
      }
    }
  }
  return dropped;
}

// Reads the text through the library's parser (read without exceptions: the
// main thread runs this) and builds the value, refusing to open a level
// deeper than MAX_JSON_DEPTH. An object is made at its end, in one go, where
// inserting key by key would search all the keys before each one; an array
// takes its elements as they come, as the library's own reader does, so that
// a long one costs no more than there.
class Builder {
 public:
  Json value;
  bool too_deep = false;
  std::string reason = "not JSON";  // why the text is not JSON

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t n, const Json::string_t&) { return put(n); }
  bool string(Json::string_t& s) { return put(std::move(s)); }
  bool binary(Json::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(Json::string_t& k) {
    members_.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_object() {
    size_t start = frames_.back().start;
    auto members = members_.begin() + start;
    size_t n = members_.size() - start;
    std::vector<bool> dropped = fold_repeated_keys(members, n);
    Json object(Json::value_t::object);
    auto& out = object.get_ref<Json::object_t&>();
    out.reserve(n - std::count(dropped.begin(), dropped.end(), true));
    for (size_t i = 0; i < n; ++i) {
      if (!dropped[i]) out.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    members_.erase(members, members_.end());
    return close(std::move(object));
  }
  bool end_array() { return close(std::move(frames_.back().array)); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Without the library's prefix ("[json.exception.parse_error.101] ").
    std::string_view what = e.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    reason = text::lossy_utf8(what);
    return false;
  }

 private:
  struct Frame {
    size_t start = 0;                   // an object's first member in members_
    Json array;                         // an array, as far as it is read
    Json::array_t* elements = nullptr;  // its elements; none for an object
  };

  bool open(bool object) {
    if (frames_.size() == MAX_JSON_DEPTH) {
      too_deep = true;
      return false;
    }
    Frame& f = frames_.emplace_back();
    if (object) {
      f.start = members_.size();
    } else {
      // The elements live on the heap: moving the frame keeps them in place.
      f.array = Json(Json::value_t::array);
      f.elements = &f.array.get_ref<Json::array_t&>();
    }
    return true;
  }
  bool close(Json made) {
    frames_.pop_back();
    return put(std::move(made));
  }
  // A value where the innermost open level takes it: after its key, as the
  // next element, or as the whole.
  bool put(Json v) {
    if (frames_.empty()) {
      value = std::move(v);
    } else if (Json::array_t* elements = frames_.back().elements) {
      elements->push_back(std::move(v));
    } else {
      members_.back().second = std::move(v);
    }
    return true;
  }

  std::vector<Frame> frames_;
  Pending members_;
};

Result<Json> outcome(Builder& b) {
  if (b.too_deep) {
    return fail("the arguments nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  return fail("the call's body is not JSON (" + b.reason + ")");
}

}  // namespace

Result<Json> decode_json(std::string_view text) {
  Builder b;
  if (Json::sax_parse(text, &b)) return std::move(b.value);
  return outcome(b);
}

Result<Json> parse_arguments(std::string_view text) {
  if (text.empty()) return Json::object();
  Builder b;
  if (Json::sax_parse(text, &b)) return std::move(b.value);
  if (b.too_deep) return outcome(b);
  return decode_json(repair_json_text(text));
}

std::string invalid_arguments_message(std::string_view name, std::string_view reason) {
  std::string m = "invalid arguments for command `";
  m.append(name).append("`: ").append(reason);
  return m;
}

}  // namespace tavu::bridge
