#include "tmpl/compare.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "tmpl/format.hpp"

namespace tmpl {
namespace {

using Kind = nlohmann::json::value_t;

template <typename T>
Order orderOf(T a, T b) {
  return a < b ? Order::Less : (b < a ? Order::Greater : Order::Equal);
}

Order reverse(Order order) {
  if (order == Order::Less) return Order::Greater;
  if (order == Order::Greater) return Order::Less;
  return order;
}

// An integer against a double, exactly: no conversion of the integer to a double, which would
// round beyond 2^53.
template <typename Integer>
Order compareWithDouble(Integer i, double d) {
  if (std::isnan(d)) return Order::Unordered;
  constexpr double kLimit = std::is_signed_v<Integer> ? 9223372036854775808.0    // 2^63
                                                      : 18446744073709551616.0;  // 2^64
  if (d >= kLimit) return Order::Less;
  if (std::is_signed_v<Integer> ? d < -kLimit : d < 0) return Order::Greater;
  // Here d truncates to a value of the integer's type exactly.
  const double whole = std::trunc(d);
  const Order wholeOrder = orderOf(i, static_cast<Integer>(whole));
  if (wholeOrder != Order::Equal) return wholeOrder;
  return orderOf(0.0, d - whole);
}

Order compareSignedUnsigned(std::int64_t s, std::uint64_t u) {
  if (s < 0) return Order::Less;
  return orderOf(static_cast<std::uint64_t>(s), u);
}

bool isNumber(const nlohmann::json& v) {
  return v.type() == Kind::number_integer || v.type() == Kind::number_unsigned ||
         v.type() == Kind::number_float;
}

Order compareNumbers(const nlohmann::json& a, const nlohmann::json& b) {
  const Kind ka = a.type(), kb = b.type();
  if (ka == Kind::number_float) {
    if (kb == Kind::number_float) {
      const double x = a.get<double>(), y = b.get<double>();
      if (std::isnan(x) || std::isnan(y)) return Order::Unordered;
      return orderOf(x, y);
    }
    return reverse(compareNumbers(b, a));
  }
  if (ka == Kind::number_integer) {
    const std::int64_t x = a.get<std::int64_t>();
    if (kb == Kind::number_integer) return orderOf(x, b.get<std::int64_t>());
    if (kb == Kind::number_unsigned) return compareSignedUnsigned(x, b.get<std::uint64_t>());
    return compareWithDouble(x, b.get<double>());
  }
  const std::uint64_t x = a.get<std::uint64_t>();
  if (kb == Kind::number_unsigned) return orderOf(x, b.get<std::uint64_t>());
  if (kb == Kind::number_integer) return reverse(compareSignedUnsigned(b.get<std::int64_t>(), x));
  return compareWithDouble(x, b.get<double>());
}

bool comparable(const nlohmann::json& v) {
  return isNumber(v) || v.type() == Kind::string || v.type() == Kind::boolean ||
         v.type() == Kind::null;
}

std::string mismatch(const nlohmann::json& a, const nlohmann::json& b) {
  return "incompatible types for comparison: " + std::string(TypeName(a)) + " and " +
         std::string(TypeName(b));
}

}  // namespace

std::optional<Order> Compare(const nlohmann::json& a, const nlohmann::json& b, std::string& error) {
  if (isNumber(a) && isNumber(b)) return compareNumbers(a, b);
  if (a.type() == Kind::string && b.type() == Kind::string) {
    return orderOf(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
  }
  for (const nlohmann::json* v : {&a, &b}) {
    if (!isNumber(*v) && v->type() != Kind::string) {
      error = "invalid type for ordering: " + std::string(TypeName(*v));
      return std::nullopt;
    }
  }
  error = mismatch(a, b);
  return std::nullopt;
}

std::optional<bool> Equal(const nlohmann::json& a, const nlohmann::json& b, std::string& error) {
  for (const nlohmann::json* v : {&a, &b}) {
    if (!comparable(*v)) {
      error = "invalid type for comparison: " + std::string(TypeName(*v));
      return std::nullopt;
    }
  }
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.is_boolean() && b.is_boolean()) return a.get<bool>() == b.get<bool>();
  if (a.is_boolean() || b.is_boolean()) {
    error = mismatch(a, b);
    return std::nullopt;
  }
  std::optional<Order> order = Compare(a, b, error);
  if (!order) return std::nullopt;
  return *order == Order::Equal;
}

}  // namespace tmpl
