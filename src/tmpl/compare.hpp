#pragma once
// The comparisons behind eq, ne, lt, le, gt and ge.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tmpl {

enum class Order { Less, Equal, Greater, Unordered };  // Unordered: a NaN is involved

// Numbers compare by their exact values, integers and doubles mixed; texts by their bytes.
// Anything else, or a mix of a number and a text, has no order: nothing, with `error` set.
std::optional<Order> Compare(const nlohmann::json& a, const nlohmann::json& b, std::string& error);

// Compare's equality, extended to booleans and to null (equal only to null, and no error against
// anything else). Lists and objects and mixed kinds are an error.
std::optional<bool> Equal(const nlohmann::json& a, const nlohmann::json& b, std::string& error);

}  // namespace tmpl
