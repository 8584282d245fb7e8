#pragma once
// A MAC function for the tests of the link signatures and policies: one that always fails.

#include <optional>
#include <string_view>

#include "links/signature.hpp"

namespace linkstest {

// A MAC that the library cannot compute.
inline std::optional<links::Digest> failingMac(std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace linkstest
