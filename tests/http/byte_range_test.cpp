#include "http/byte_range.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = http::RangeRequest::Kind;

TEST(ByteRange, ParseTable) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  const Case cases[] = {
      {"bytes=0-4", 10, Kind::Partial, 0, 4},
      {"bytes=2-", 10, Kind::Partial, 2, 9},
      {"bytes=-3", 10, Kind::Partial, 7, 9},
      {"bytes=-30", 10, Kind::Partial, 0, 9},
      {"bytes=5-100", 10, Kind::Partial, 5, 9},
      {"bytes=9-9", 10, Kind::Partial, 9, 9},
      {" bytes= 1 - 2 ", 10, Kind::Partial, 1, 2},
      {"bytes=10-", 10, Kind::Unsatisfiable},
      {"bytes=10-20", 10, Kind::Unsatisfiable},
      {"bytes=-0", 10, Kind::Unsatisfiable},
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=-5", 0, Kind::Unsatisfiable},
      // Ignored: whole answer.
      {"bytes=0-1,3-4", 10, Kind::Whole},
      {"bytes=5-2", 10, Kind::Whole},
      {"bytes=a-b", 10, Kind::Whole},
      {"bytes=-", 10, Kind::Whole},
      {"bytes=1", 10, Kind::Whole},
      {"items=0-1", 10, Kind::Whole},
      {"bytes=99999999999999999999-", 10, Kind::Whole},
      {"", 10, Kind::Whole},
  };
  for (const Case& c : cases) {
    http::RangeRequest range = http::ParseRange(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(range.range.first, c.first) << c.header;
      EXPECT_EQ(range.range.last, c.last) << c.header;
    }
  }
}

TEST(ByteRange, ContentRangeRoundTrip) {
  EXPECT_EQ(http::FormatContentRange({7, 9}, 10), "bytes 7-9/10");
  std::optional<http::ByteRange> range = http::ParseContentRange("bytes 7-9/10");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 7u);
  EXPECT_EQ(range->Length(), 3u);
  for (const char* bad : {"bytes */10", "bytes 9-7/10", "7-9/10", "bytes 7-9"})
    EXPECT_FALSE(http::ParseContentRange(bad)) << bad;
}

}  // namespace
