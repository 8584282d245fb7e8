#pragma once
// Which shape the Teams message takes: the setting when it names one, else what the webhook's
// host calls for.

#include <string_view>

// "adaptive-card" or "connector". An empty `setting` (TEAMS_MESSAGE_FORMAT unset) picks the
// Adaptive Card for a Power Automate Workflows webhook, whose host ends in ".logic.azure.com",
// ".powerautomate.com" or ".powerplatform.com" (in any letter case, a final dot allowed), and the
// connector message for any other host or an address that cannot be parsed.
std::string_view TeamsFormatFor(std::string_view setting, std::string_view url);
