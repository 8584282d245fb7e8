#pragma once
// How values read as conditions and how they print.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tmpl {

// False for false, 0, 0.0, "", null and an empty list or object; true for everything else.
bool Truth(const nlohmann::json& value);

// The kind of a value as error messages name it: "null", "a boolean", "an integer", "a double",
// "a text", "a list", "an object".
std::string_view TypeName(const nlohmann::json& value);

// Appends the printed form of `value`: texts as they are, true/false, integers in decimal,
// doubles by AppendDouble, null as nothing, a list as its printed elements joined by one blank
// between "[" and "]", an object as compact JSON. Returns false with `error` set for what cannot
// print (an object holding a NaN or an infinity, a binary value).
bool AppendValue(std::string& out, const nlohmann::json& value, std::string& error);

// The shortest decimal that reads back as the same double; exponent form ("1e+21", "1.5e-07":
// sign always, at least two digits) when the decimal exponent is below -4 or at least 21;
// "+Inf", "-Inf" and "NaN".
void AppendDouble(std::string& out, double value);

}  // namespace tmpl
