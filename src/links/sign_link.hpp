#pragma once
// `survey sign-link ID...`: prints the signed link query of each survey id, with the key of
// SURVEY_LINK_KEY (from the environment, completed by ".env"), for the operators who make links
// outside Salesforce or check a signature by hand. Nothing else of the start-up runs.

#include <span>

#include "links/signature.hpp"

// Prints "ID s=<signature>" for each id on standard output and gives 0; gives 2 with a French
// message on standard error, and prints nothing, when the key is missing or unusable, when there
// is no id, when an id is not 15 to 18 bytes long, or when a signature cannot be computed (`mac`
// fails).
int SignLinkCommand(std::span<char* const> ids, links::MacFunction mac = links::HmacSha256);
