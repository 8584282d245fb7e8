#include "i18n/texts.hpp"

namespace i18n {

std::optional<ServiceTexts> BuiltInTexts(std::string_view tag) {
  // The refusal is the same anchor in both: a bare "Not Found" that any reader understands.
  if (tag == "fr")
    return ServiceTexts{"Service momentanément indisponible, veuillez réessayer dans un instant.",
                        "<a href=\"/\">Not Found</a>.\n\n"};
  if (tag == "en")
    return ServiceTexts{"The service is busy right now. Please try again in a moment.",
                        "<a href=\"/\">Not Found</a>.\n\n"};
  return std::nullopt;
}

}  // namespace i18n
