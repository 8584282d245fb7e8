/*
 * Checks that lib::Contain reports membership by exact byte equality: no case folding, trimming,
 * Unicode normalization or prefix matching. An empty string is found only when the list holds one,
 * and embedded NUL bytes count over the full length.
 */
#include "lib/slice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SliceCase {
  const char* item;
  bool found;
};

TEST(Contain, ExactBytesOnly) {
  const std::vector<std::string> words = {"Très satisfait", "Satisfait", ""};
  const std::vector<SliceCase> cases = {
      {"Très satisfait", true},
      {"Satisfait", true},
      {"", true},
      {"très satisfait", false},
      {"Très satisfait ", false},
      {" Très satisfait", false},
      {"Tre\u0300s satisfait", false},  // the accent as a combining mark
      {"Très", false},
      {"SATISFAIT", false},
  };
  for (const SliceCase& c : cases) EXPECT_EQ(lib::Contain(words, c.item), c.found) << c.item;
}

TEST(Contain, EmptyListHoldsNothing) {
  EXPECT_FALSE(lib::Contain({}, ""));
  EXPECT_FALSE(lib::Contain(std::vector<std::string>{}, "Satisfait"));
}

TEST(Contain, TextsWithNulBytes) {
  const std::vector<std::string> words = {std::string("a\0b", 3)};
  // The explicit length keeps the NUL, whereas a plain "a" matches only a prefix of the element
  // and is not found.
  EXPECT_TRUE(lib::Contain(words, std::string_view("a\0b", 3)));
  EXPECT_FALSE(lib::Contain(words, "a"));
}

}  // namespace
