#include "json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes that are copied as they are.
constexpr std::array<bool, 256> makePlainTable() {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = true;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) plain[b] = false;
  return plain;
}
constexpr std::array<bool, 256> kPlain = makePlainTable();

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at p[0], or 0
// when there is none (a lone or truncated lead byte, a stray continuation byte, an overlong form,
// a surrogate, a code point past U+10FFFF, or one of the bytes never used in UTF-8).
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  auto continues = [&](std::size_t k, unsigned char low, unsigned char high) {
    return k < left && p[k] >= low && p[k] <= high;
  };
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 would be overlong below A0; ED would encode a surrogate from A0 on.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF from 90 on.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  out += "\\u00";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Writes a finite double from the shortest digits that read back as the same value: plain decimal
// notation, exponent form only for very small or very large magnitudes.
void appendDouble(std::string& out, double value) {
  char buffer[40];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t mark = text.find('e');
  std::string digits(1, text[0]);
  if (mark > 1) digits.append(text.substr(2, mark - 2));
  const int exponent = std::atoi(std::string(text.substr(mark + 1)).c_str());

  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    appendInteger(out, exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
}

bool writeValue(const nlohmann::json& value, std::string& out) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return true;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      appendInteger(out, value.get<std::int64_t>());
      return true;
    case Type::number_unsigned:
      appendInteger(out, value.get<std::uint64_t>());
      return true;
    case Type::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return false;
      appendDouble(out, number);
      return true;
    }
    case Type::string:
      AppendString(out, value.get_ref<const std::string&>());
      return true;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& item : value) {
        if (!first) out += ',';
        first = false;
        if (!writeValue(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out += ',';
        first = false;
        AppendString(out, member.key());
        out += ':';
        if (!writeValue(member.value(), out)) return false;
      }
      out += '}';
      return true;
    }
    case Type::binary: {
      // Raw bytes have no JSON form of their own: they go out as an array of numbers.
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        appendInteger(out, static_cast<unsigned>(byte));
      }
      out += ']';
      return true;
    }
    case Type::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  return bytes[0] < 0x80 ? 1 : sequenceLength(bytes, text.size());
}

void AppendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t runStart = 0;  // start of the bytes not yet copied, all of them plain
  std::size_t i = 0;
  while (i < size) {
    const unsigned char b = bytes[i];
    if (kPlain[b]) {
      ++i;
      continue;
    }
    std::size_t consumed = 1;
    std::string_view replacement;
    if (b >= 0x80) {
      const std::size_t length = sequenceLength(bytes + i, size - i);
      const bool separator =
          length == 3 && b == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8;
      if (length != 0 && !separator) {
        i += length;
        continue;
      }
      if (separator) {
        consumed = 3;
        replacement = bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        replacement = "\\ufffd";
      }
    }
    out.append(text, runStart, i - runStart);
    if (replacement.empty()) {
      appendAsciiEscape(out, b);
    } else {
      out += replacement;
    }
    i += consumed;
    runStart = i;
  }
  out.append(text, runStart, size - runStart);
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

bool Write(const nlohmann::json& value, std::string& out) {
  const std::size_t before = out.size();
  if (writeValue(value, out)) return true;
  out.resize(before);
  return false;
}

}  // namespace json
