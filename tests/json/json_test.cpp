/*
 * Checks that json::Quote and json::AppendString escape text and repair broken UTF-8, and that
 * json::Write emits compact JSON with sorted object members, exact integers, shortest round-trip
 * doubles, and no output at all for non-finite numbers. Byte-level results are compared with
 * hand-built expectations. Random inputs are read back through nlohmann::json and compared with
 * replaceInvalid, a separate reference decoder.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// What one byte alone becomes, between the quotation marks.
std::string expectedForByte(unsigned b) {
  static const char hex[] = "0123456789abcdef";
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      break;
  }
  if (b < 0x20) return std::string("\\u00") + hex[b >> 4] + hex[b & 0xF];
  // Printable ASCII and DEL (0x7f) are written unchanged.
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  return "\\ufffd";  // no byte from 0x80 on is a whole sequence by itself
}

TEST(JsonString, EveryByteAlone) {
  for (unsigned b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    EXPECT_EQ(json::Quote(text), "\"" + expectedForByte(b) + "\"") << "byte " << b;
  }
}

TEST(JsonString, NamedEscapes) {
  EXPECT_EQ(json::Quote(""), "\"\"");
  EXPECT_EQ(json::Quote("\b\f\x7f"), "\"\\u0008\\u000c\x7f\"");
  EXPECT_EQ(json::Quote("<b>Tom & \"Jerry\"</b>"),
            "\"\\u003cb\\u003eTom \\u0026 \\\"Jerry\\\"\\u003c/b\\u003e\"");
  EXPECT_EQ(json::Quote("a\\b\r\n\tc"), "\"a\\\\b\\r\\n\\tc\"");
}

TEST(JsonString, AppendKeepsWhatIsThere) {
  std::string out = "x=";
  json::AppendString(out, "y");
  EXPECT_EQ(out, "x=\"y\"");
}

struct Utf8Case {
  const char* name;
  std::string input;
  std::string written;  // between the quotation marks
};

TEST(JsonString, Utf8Boundaries) {
  const std::string ffd = "\\ufffd";
  const std::vector<Utf8Case> cases = {
      {"U+007F", "\x7f", "\x7f"},
      {"U+0080", "\xc2\x80", "\xc2\x80"},
      {"U+07FF", "\xdf\xbf", "\xdf\xbf"},
      {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+2027", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+2028", "\xe2\x80\xa8", "\\u2028"},
      {"U+2029", "\xe2\x80\xa9", "\\u2029"},
      {"U+202A", "\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"emoji", "\xf0\x9f\x98\x87", "\xf0\x9f\x98\x87"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", ffd + ffd + ffd + ffd},
      {"F5 lead", "\xf5\x80\x80\x80", ffd + ffd + ffd + ffd},
      {"overlong 2-byte /", "\xc0\xaf", ffd + ffd},
      {"overlong 2-byte U+007F", "\xc1\xbf", ffd + ffd},
      {"overlong 3-byte", "\xe0\x80\xaf", ffd + ffd + ffd},
      {"overlong 3-byte U+07FF", "\xe0\x9f\xbf", ffd + ffd + ffd},
      {"overlong 4-byte", "\xf0\x80\x80\xaf", ffd + ffd + ffd + ffd},
      {"overlong 4-byte U+FFFF", "\xf0\x8f\xbf\xbf", ffd + ffd + ffd + ffd},
      {"surrogate D800", "\xed\xa0\x80", ffd + ffd + ffd},
      {"surrogate DFFF", "\xed\xbf\xbf", ffd + ffd + ffd},
      {"truncated 2-byte", "\xc3", ffd},
      {"truncated 3-byte", "\xe2\x82", ffd + ffd},
      {"truncated 4-byte", "\xf0\x9f\x98", ffd + ffd + ffd},
      {"truncated then ASCII", "\xe2\x82x", ffd + ffd + "x"},
      {"lead before a lead", "\xc3\xc3\xa9", ffd + "\xc3\xa9"},
      {"lone continuation", "a\x80z", "a" + ffd + "z"},
      {"sequence after a stray byte", "\xbf\xc3\xa9", ffd + "\xc3\xa9"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(json::Quote(c.input), "\"" + c.written + "\"") << c.name;
  }
}

// Reference reading of UTF-8, by code point: well-formed sequences stay, and each byte that does
// not start one becomes U+FFFD.
std::string replaceInvalid(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Sequence length comes from the lead byte. Continuation bytes 0x80–0xBF and bytes 0xF8 and
    // above give 0, so they can never start a sequence.
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF8 ? 0
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    // A sequence running past the end of the text fails, as in "truncated 2-byte".
    bool ok = length != 0 && i + length <= text.size();
    // Takes the payload bits of the lead; continuation bits are shifted in below.
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
    // Each following byte must have the form 10xxxxxx; the loop stops at the first one that does
    // not.
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code point each length may encode, indexed by length, rejects overlong forms:
    // C0 AF decodes to 0x2F, which is below 0x80.
    static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Code points above U+10FFFF and the surrogates D800–DFFF are refused as well.
    ok = ok && code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xef\xbf\xbd";
      // Only one byte is consumed, so the next byte gets its own chance to start a sequence.
      ++i;
    }
  }
  return out;
}

TEST(JsonString, RandomBytesReadBack) {
  // A fixed seed makes every run draw the same inputs.
  std::mt19937 random(20240611);
  // Bytes drawn mostly from the interesting ranges, so that valid and broken sequences both occur.
  const std::vector<unsigned char> pool = {
      0x00, 0x01, 0x08, 0x09, 0x0a, 0x0d, 0x1f, 0x20, '"',  '\\', '<',  '>',  '&',
      'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xa8, 0xa9, 0xbf, 0xc0, 0xc1, 0xc2,
      0xc3, 0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xff};
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text(length(random), '\0');
    // Even rounds take any byte; odd rounds draw from the pool so that near-valid sequences are
    // common.
    for (char& c : text) c = static_cast<char>(round % 2 ? pool[pick(random)] : anyByte(random));
    const std::string written = json::Quote(text);
    for (char c : written) {
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&')
          << written;
    }
    // With exceptions turned off, bad JSON parses to a discarded value, and is_string then fails
    // instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(written, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << written;
    ASSERT_EQ(parsed.get<std::string>(), replaceInvalid(text)) << written;
  }
}

// Members are ordered by bytes: "Beta" (0x42) before "alpha" (0x61), and "été", whose first byte
// is 0xC3, comes last. The uint64 maximum is written in full.
TEST(JsonWrite, NestedValueIsCompactWithSortedMembers) {
  const nlohmann::json value = {
      {"zeta", {1, 2.5, nullptr, true, false}},
      {"alpha", {{"b", "x<y"}, {"a", nlohmann::json::object()}, {"c", nlohmann::json::array()}}},
      {"Beta", -3},
      {"\xc3\xa9t\xc3\xa9", std::numeric_limits<std::uint64_t>::max()},
  };
  std::string out;
  ASSERT_TRUE(json::Write(value, out));
  EXPECT_EQ(out,
            "{\"Beta\":-3,\"alpha\":{\"a\":{},\"b\":\"x\\u003cy\",\"c\":[]},"
            "\"zeta\":[1,2.5,null,true,false],\"\xc3\xa9t\xc3\xa9\":18446744073709551615}");
}

struct NumberCase {
  double value;
  const char* written;
};

// Plain notation holds from 1e-6 up to 1e20, with exponents outside that range; digits are the
// shortest that parse back to the same double, padded with zeros as in 123456789012345680000.
// Negative zero keeps its sign.
TEST(JsonWrite, Doubles) {
  const std::vector<NumberCase> cases = {
      {7.0, "7"},
      {7.5, "7.5"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0, "100"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const NumberCase& c : cases) {
    std::string out;
    ASSERT_TRUE(json::Write(nlohmann::json(c.value), out)) << c.written;
    EXPECT_EQ(out, c.written);
    EXPECT_EQ(nlohmann::json::parse(out).get<double>(), c.value) << c.written;
  }
}

TEST(JsonWrite, Integers) {
  std::string out;
  // The int64 minimum and unsigned values are written exactly, with no detour through double.
  ASSERT_TRUE(json::Write({0, -1, std::numeric_limits<std::int64_t>::min(), 42u}, out));
  EXPECT_EQ(out, "[0,-1,-9223372036854775808,42]");
}

// A non-finite number anywhere, even nested deep, makes Write return false and leave earlier
// content of out as it was.
TEST(JsonWrite, NonFiniteLeavesOutputUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<nlohmann::json> values = {
      nan, inf, -inf, {1, {{"deep", {2, inf}}}}, {{"a", 1}, {"b", nan}}};
  for (const nlohmann::json& value : values) {
    std::string out = "kept";
    EXPECT_FALSE(json::Write(value, out));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
