#pragma once
// What a redirect answer does to the request that follows it.

#include <optional>
#include <string>
#include <string_view>

namespace outbound {

// At most this many redirects in a row are followed; one more is a failure.
inline constexpr int kMaxRedirects = 9;

struct FollowUp {
  std::string method;
  bool keepBody = false;
};

// The next request after an answer of `status` to a request of `method`, or absent when the
// answer is not a redirect to follow: 301, 302 and 303 turn anything but GET and HEAD into a GET
// without body, 307 and 308 keep method and body.
std::optional<FollowUp> AfterRedirect(long status, std::string_view method);

// True for the redirects that must name their target (301, 302, 303).
bool NeedsLocation(long status);

}  // namespace outbound
