// The JSON text writer on arbitrary bytes. A written string always parses, reads back as the
// input with each byte outside a well-formed UTF-8 sequence replaced by U+FFFD (the replacement
// is computed here on its own), and holds nothing raw that an HTML page or a script would take
// for markup or a line end. When the input itself is JSON, writing its value succeeds and the
// text reads back as the same value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

bool within(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

// The length of the well-formed sequence starting at text[i] (Unicode's table of well-formed
// byte sequences), or 0.
std::size_t wellFormedAt(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) -> int {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
  };
  auto in = [&](std::size_t k, unsigned char low, unsigned char high) {
    return at(k) >= 0 && within(static_cast<unsigned char>(at(k)), low, high);
  };
  const auto b = static_cast<unsigned char>(text[i]);
  if (b <= 0x7F) return 1;
  if (within(b, 0xC2, 0xDF)) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (within(b, 0xE1, 0xEC) || within(b, 0xEE, 0xEF))
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (within(b, 0xF1, 0xF3))
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

std::string replaceIllFormed(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = wellFormedAt(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// Nothing that could close a script or open a tag, no control byte, no raw line or paragraph
// separator.
bool safeForPages(std::string_view written) {
  for (char c : written)
    if (c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20) return false;
  return written.find("\xE2\x80\xA8") == std::string_view::npos &&
         written.find("\xE2\x80\xA9") == std::string_view::npos;
}

void checkString(std::string_view input) {
  const std::string prefix = "[1,";
  std::string out = prefix;
  json::AppendString(out, input);
  check(out.compare(0, prefix.size(), prefix) == 0, "the text before was changed");
  const std::string_view written = std::string_view(out).substr(prefix.size());
  check(json::Quote(input) == written, "Quote and AppendString differ");
  check(safeForPages(written), "a raw byte that HTML or a script could misread");

  const nlohmann::json parsed = nlohmann::json::parse(written, nullptr, false);
  check(!parsed.is_discarded(), "the written string does not parse");
  check(parsed.is_string(), "the written text is not a string");
  check(parsed.get_ref<const std::string&>() == replaceIllFormed(input),
        "the string does not read back as the input with U+FFFD for bad bytes");
}

void checkValue(std::string_view input) {
  const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded()) return;
  std::string out;
  check(json::Write(value, out), "a value read from JSON could not be written");
  check(safeForPages(out), "a written value holds a raw byte that HTML could misread");
  const nlohmann::json again = nlohmann::json::parse(out, nullptr, false);
  check(!again.is_discarded(), "a written value does not parse");
  check(again == value, "a written value does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkString(input);
  checkValue(input);
  return 0;
}
