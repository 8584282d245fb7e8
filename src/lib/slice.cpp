/*
 * Linear scan of the list, with exact string equality.
 */
#include "lib/slice.hpp"

#include <algorithm>

namespace lib {

bool Contain(std::span<const std::string> slice, std::string_view item) {
  return std::any_of(slice.begin(), slice.end(),
                     [item](const std::string& element) { return element == item; });
}

}  // namespace lib
