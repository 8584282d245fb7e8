#pragma once
// Single byte ranges: the "Range" request header and the "Content-Range" answer header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t Length() const { return last - first + 1; }
};

// What a "Range" header asks of a representation of the given size.
struct RangeRequest {
  enum class Kind {
    Whole,          // no usable range: answer with everything (also for several ranges)
    Partial,        // one satisfiable range: 206
    Unsatisfiable,  // 416
  };
  Kind kind = Kind::Whole;
  ByteRange range;
};

// "bytes=a-b", "bytes=a-" and "bytes=-n" (the last n bytes); a last position past the end is
// cut to the end. A header that is malformed, not in bytes, or lists several ranges is ignored.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

// "bytes a-b/size" and back.
std::string FormatContentRange(ByteRange range, std::uint64_t size);
std::optional<ByteRange> ParseContentRange(std::string_view header);

}  // namespace http
