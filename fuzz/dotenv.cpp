// The .env parser on arbitrary text. Besides never crashing: a success lists every key once,
// no line of an accepted text is longer than the limit nor any value, a failure says why, and
// values never take anything from the process environment: the answer stays the same when the
// environment changes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dotenv/dotenv.hpp"

namespace {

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

// Names that inputs are likely to reference: every single letter, and a few common ones.
const std::vector<std::string>& likelyNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"KEY", "VAR", "NAME", "USER", "HOME", "PATH", "APP_NAME"};
    for (char c = 'A'; c <= 'Z'; ++c) {
      list.emplace_back(1, c);
      list.emplace_back(1, static_cast<char>(c - 'A' + 'a'));
    }
    return list;
  }();
  return names;
}

void setLikelyNames(const char* value) {
  for (const std::string& name : likelyNames()) setenv(name.c_str(), value, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLikelyNames("from-the-environment");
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
  for (const auto& [key, value] : *entries) {
    check(keys.insert(key).second, "a key listed twice");
    check(value.size() <= dotenv::kMaxValueBytes, "a value beyond the limit was accepted");
  }
  // Another environment (only expansion could reach it), and no error pointer: the same answer.
  const bool expands = text.find('$') != std::string_view::npos;
  if (expands) setLikelyNames("another-environment");
  const std::optional<dotenv::Entries> again = dotenv::Parse(text);
  if (expands) setLikelyNames("from-the-environment");
  check(again && *again == *entries, "the answer depends on the process environment");
  return 0;
}
