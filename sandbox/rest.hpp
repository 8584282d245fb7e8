#pragma once
// What every REST call of the org shares: the bearer session it must carry, and the count of API
// calls that each answer reports.

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// True when the request's "Authorization" is "Bearer " and a session the org still accepts.
bool ValidSession(Org& org, const Request& request);

// The org's 401 answer to a call without a valid session.
Response SessionRefusal(const Request& request);

// Counts one call against the org's API allocation and names the usage on its answer, as
// "Sforce-Limit-Info: api-usage=USED/LIMIT", the count including this call.
void CountApiCall(Org& org, Response& response);

}  // namespace sandbox
