#pragma once
// Helpers on lists of texts.

#include <span>
#include <string>
#include <string_view>

namespace lib {

// True when `item` equals, byte for byte, at least one element of `slice`: no case folding,
// trimming or Unicode normalisation. Always false for an empty list.
bool Contain(std::span<const std::string> slice, std::string_view item);

}  // namespace lib
