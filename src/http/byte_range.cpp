#include "http/byte_range.hpp"

#include "lib/text.hpp"

namespace http {

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  header = lib::Trim(header);
  if (!header.starts_with("bytes=")) return whole;
  std::string_view spec = lib::Trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view firstText = lib::Trim(spec.substr(0, dash));
  std::string_view lastText = lib::Trim(spec.substr(dash + 1));

  RangeRequest result;
  result.kind = RangeRequest::Kind::Partial;
  if (firstText.empty()) {
    std::optional<std::uint64_t> suffix = lib::WholeNumber(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeRequest::Kind::Unsatisfiable, {}};
    result.range = {*suffix >= size ? 0 : size - *suffix, size - 1};
    return result;
  }
  std::optional<std::uint64_t> first = lib::WholeNumber(firstText);
  if (!first) return whole;
  std::optional<std::uint64_t> last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    last = lib::WholeNumber(lastText);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {RangeRequest::Kind::Unsatisfiable, {}};
  result.range = {*first, std::min(*last, size - 1)};
  return result;
}

std::string FormatContentRange(ByteRange range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

std::optional<ByteRange> ParseContentRange(std::string_view header) {
  if (!header.starts_with("bytes ")) return std::nullopt;
  header.remove_prefix(6);
  std::size_t dash = header.find('-');
  std::size_t slash = header.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  std::optional<std::uint64_t> first = lib::WholeNumber(header.substr(0, dash));
  std::optional<std::uint64_t> last = lib::WholeNumber(header.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return ByteRange{*first, *last};
}

}  // namespace http
