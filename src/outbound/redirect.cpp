#include "outbound/redirect.hpp"

namespace outbound {

std::optional<FollowUp> AfterRedirect(long status, std::string_view method) {
  switch (status) {
    case 301:
    case 302:
    case 303:
      if (method == "GET" || method == "HEAD") return FollowUp{std::string(method), false};
      return FollowUp{"GET", false};
    case 307:
    case 308:
      return FollowUp{std::string(method), true};
    default:
      return std::nullopt;
  }
}

bool NeedsLocation(long status) {
  return status == 301 || status == 302 || status == 303;
}

}  // namespace outbound
