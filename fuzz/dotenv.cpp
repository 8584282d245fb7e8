// The .env parser on arbitrary text. Besides never crashing: a success lists every key once,
// no line of an accepted text is longer than the limit, a failure says why, and values never
// take anything from the process environment.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "dotenv/dotenv.hpp"

namespace {

// Set in the environment for short names that inputs are likely to reference: expansion must
// never reach them.
constexpr std::string_view kMarker =
    "\x01"
    "from-the-environment"
    "\x01";

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

bool hasOverlongLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (end - start + 1 > dotenv::kMaxLineBytes) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string marker(kMarker);
  for (char c = 'A'; c <= 'Z'; ++c) {
    setenv(std::string(1, c).c_str(), marker.c_str(), 1);
    setenv(std::string(1, static_cast<char>(c - 'A' + 'a')).c_str(), marker.c_str(), 1);
  }
  for (const char* name : {"KEY", "VAR", "NAME", "USER", "HOME", "PATH", "APP_NAME"})
    setenv(name, marker.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<dotenv::Entries> entries = dotenv::Parse(text, &error);
  if (!entries) {
    check(!error.empty(), "a failure without an error text");
    return 0;
  }
  check(!hasOverlongLine(text), "a line beyond the limit was accepted");
  std::set<std::string_view> keys;
  const bool markerInInput =
      text.find(kMarker.substr(1, kMarker.size() - 2)) != std::string_view::npos;
  for (const auto& [key, value] : *entries) {
    check(keys.insert(key).second, "a key listed twice");
    if (!markerInInput)
      check(value.find(kMarker) == std::string::npos, "a value expanded from the environment");
  }
  // Without the error pointer the answer is the same.
  const std::optional<dotenv::Entries> again = dotenv::Parse(text);
  check(again && *again == *entries, "the same text parsed twice gave two answers");
  return 0;
}
