/*
 * Converts a loosely typed JSON value to a double by switching on the type it holds.
 */
#include "lib/interfaces.hpp"

#include "lib/number.hpp"

namespace lib {

double InterfaceToFloat64(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::number_float:
      return value.get<double>();
    case Type::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Type::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Type::boolean:
      return value.get<bool>() ? 1 : 0;
    case Type::string: {
      const ParsedNumber number = ParseFloat(value.get_ref<const std::string&>());
      // "inf" and "nan" parse as valid and in range, so they come through as infinity or NaN.
      return number.valid && !number.outOfRange ? number.value : 0;
    }
    default:
      return 0;
  }
}

}  // namespace lib
