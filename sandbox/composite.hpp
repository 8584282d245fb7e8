#pragma once
// The REST Composite resource of the org: a series of subrequests (queries and sObject rows) in
// one call, later ones naming earlier results through references, counted as one API call.

#include <string>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// The most subrequests one composite call may carry, and the most queries among them.
inline constexpr std::size_t kMaxSubrequests = 25;
inline constexpr std::size_t kMaxQueries = 5;

// POST /services/data/v{version}/composite with {"allOrNone":..., "compositeRequest":[...]}.
Response HandleComposite(Org& org, const Request& request, const std::string& apiVersion);

}  // namespace sandbox
