#pragma once
// The service's own short answers on a survey URL, in one language: those it gives without
// rendering the page.

#include <optional>
#include <string>
#include <string_view>

namespace i18n {

struct ServiceTexts {
  // The body of the 503 past the limit of survey requests in progress, without its line feed.
  std::string Busy;
  // The HTML body of the refusal (a method or an id that no survey URL takes), whole.
  std::string NotFound;
};

// The texts the service ships for `tag`: "fr" (the default language's own) and "en"; nothing for
// any other language.
std::optional<ServiceTexts> BuiltInTexts(std::string_view tag);

}  // namespace i18n
