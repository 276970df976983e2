// Result<T>: a value or a message. Command bodies answer with one of these;
// the message is the text the page receives, so it is never reformatted.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tavu {

// A distinct type, so that Result<std::string> tells a value from a message by which constructor
// is chosen.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // The slot is picked by index, not by type, so a value always lands in slot 0 and ok() holds.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only asserted: in a build without asserts, calling this on an error makes std::get throw
  // std::bad_variant_access.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // On an rvalue the value is moved out, as in std::move(r).value().
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).message;
  }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const {
    assert(!ok_);
    return err_;
  }
  // Unlike error(), this does not assert; on a success it returns an Error with an empty message.
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool ok_ = true;
};

}  // namespace tavu
