#pragma once
// A value met while executing: either borrowed from storage that outlives it (the data, a literal
// of the tree, the dot a caller passed in) or owned, for what a function computes. Borrowing is
// what keeps execution from copying the data; null and the booleans borrow shared constants, so
// that most held values never construct a JSON value of their own.

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace tmpl {

namespace constants {
inline const nlohmann::json kNull;
inline const nlohmann::json kTrue = true;
inline const nlohmann::json kFalse = false;
}  // namespace constants

class Held {
 public:
  Held() = default;  // null
  explicit Held(nlohmann::json value) : ref_(nullptr), own_(std::move(value)) {}

  // `stable`: the storage outlives every variable of the running template, so the borrow may be
  // kept in any of them. An unstable borrow (the dot of a `with` over a computed value) may only
  // be kept in a variable declared inside that `with`.
  static Held Borrow(const nlohmann::json& value, bool stable) {
    Held held;
    held.ref_ = &value;
    held.stable_ = stable;
    return held;
  }
  static Held Bool(bool value) {
    return Borrow(value ? constants::kTrue : constants::kFalse, true);
  }

  const nlohmann::json& get() const { return ref_ ? *ref_ : *own_; }
  bool stable() const { return ref_ != nullptr && stable_; }

  // `part` lies inside get(): borrowed like this one, or copied out when this one owns it.
  Held Part(const nlohmann::json& part) const { return ref_ ? Borrow(part, stable_) : Held(part); }

  // A held value that may be kept in any variable: unstable borrows become copies.
  Held Keepable() && {
    if (ref_ && !stable_) return Held(*ref_);
    return std::move(*this);
  }

 private:
  const nlohmann::json* ref_ = &constants::kNull;
  bool stable_ = true;
  std::optional<nlohmann::json> own_;
};

}  // namespace tmpl
