#pragma once
// Conversions of loosely typed JSON values, as records read from Salesforce hold them.

#include <nlohmann/json.hpp>

namespace lib {

// The value as a double: null → 0; a number (floating, signed or unsigned) → its value; a text →
// the number the whole text spells (see ParseFloat), or 0 when it spells none or one beyond the
// range of a double; a boolean → 1 or 0; anything else (object, array, raw bytes) → 0.
double InterfaceToFloat64(const nlohmann::json& value);

}  // namespace lib
