#pragma once
// Filling the record store from the seed file, and the generated surveys for load tests.

#include <optional>
#include <string>

#include "store.hpp"

namespace sandbox {

// Ids of the generated surveys: "a0X" and the number (from 1) zero-padded to 15 characters.
std::string GeneratedSurveyID(long number);

// Replaces the store's content by the seed file's records (none when `file` is empty), then adds
// the generated open surveys: `generate` of them when given, else the seed's "generate" member.
// The seed is an object {"Survey__c": [records], "Account": [...], "Contact": [...],
// "generate": N}; every record has a text "Id". On failure the store is left as it was.
bool LoadSeed(const std::string& file, std::optional<long> generate, RecordStore& store,
              std::string& error);

}  // namespace sandbox
