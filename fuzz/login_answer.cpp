// Reading the SOAP login answer on arbitrary bytes. Besides never crashing: an answer that is
// accepted has a session id and a server URL, neither empty, and the same bytes always give the
// same answer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "salesforce/soap.hpp"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<salesforce::soap::LoginAnswer> answer =
      salesforce::soap::ReadLoginAnswer(body);
  if (!answer) return 0;
  check(!answer->sessionID.empty(), "an accepted answer without a session id");
  check(!answer->serverURL.empty(), "an accepted answer without a server URL");
  const std::optional<salesforce::soap::LoginAnswer> again =
      salesforce::soap::ReadLoginAnswer(body);
  check(again && again->sessionID == answer->sessionID && again->serverURL == answer->serverURL,
        "the same answer read twice differs");
  return 0;
}
