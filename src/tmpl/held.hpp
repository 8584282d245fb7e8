#pragma once
// A value met while executing: either borrowed from storage that outlives it (the data, a literal
// of the tree, the dot a caller passed in) or owned, for what a function computes. Borrowing is
// what keeps execution from copying the data.

#include <utility>

#include <nlohmann/json.hpp>

namespace tmpl {

class Held {
 public:
  Held() = default;
  explicit Held(nlohmann::json value) : own_(std::move(value)) {}

  // `stable`: the storage outlives every variable of the running template, so the borrow may be
  // kept in any of them. An unstable borrow (the dot of a `with` over a computed value) may only
  // be kept in a variable declared inside that `with`.
  static Held Borrow(const nlohmann::json& value, bool stable) {
    Held held;
    held.ref_ = &value;
    held.stable_ = stable;
    return held;
  }

  const nlohmann::json& get() const { return ref_ ? *ref_ : own_; }
  bool borrowed() const { return ref_ != nullptr; }
  bool stable() const { return ref_ != nullptr && stable_; }

  // `part` lies inside get(): borrowed like this one, or copied out when this one owns it.
  Held Part(const nlohmann::json& part) const { return ref_ ? Borrow(part, stable_) : Held(part); }

  // A held value that may be kept in any variable: unstable borrows become copies.
  Held Keepable() && {
    if (ref_ && !stable_) return Held(*ref_);
    return std::move(*this);
  }

 private:
  const nlohmann::json* ref_ = nullptr;
  bool stable_ = false;
  nlohmann::json own_;
};

}  // namespace tmpl
