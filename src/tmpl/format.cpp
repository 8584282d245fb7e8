#include "tmpl/format.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "json/json.hpp"

namespace tmpl {

bool Truth(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return false;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0;
    case nlohmann::json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

std::string_view TypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a double";
    case nlohmann::json::value_t::string:
      return "a text";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a binary value";
  }
}

void AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The scientific form gives the shortest digits and the exponent; fixed notation is used
  // between 1e-4 and 1e21, and both forms hold the same shortest digits.
  char buffer[64];
  auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, sci.ptr - buffer);
  int exponent = 0;
  const char* sign = text.data() + text.find('e') + 1;
  std::from_chars(sign + (*sign == '+' ? 1 : 0), text.data() + text.size(), exponent);
  if (exponent < -4 || exponent >= 21) {
    out += text;  // to_chars writes the exponent with its sign and at least two digits
    return;
  }
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, fixed.ptr - buffer);
}

namespace {

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

}  // namespace

bool AppendValue(std::string& out, const nlohmann::json& value, std::string& error) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return true;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
      appendInteger(out, value.get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      appendInteger(out, value.get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      AppendDouble(out, value.get<double>());
      return true;
    case nlohmann::json::value_t::string:
      out += value.get_ref<const std::string&>();
      return true;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out += ' ';
        first = false;
        if (!AppendValue(out, element, error)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object:
      if (json::Write(value, out)) return true;
      error = "can't print an object holding a NaN or an infinity";
      return false;
    default:
      error = "can't print a binary value";
      return false;
  }
}

}  // namespace tmpl
