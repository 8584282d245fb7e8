#pragma once
// The OAuth 2.0 token endpoint of the org, for the client-credentials and JWT bearer grants.

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// POST /services/oauth2/token
Response HandleToken(Org& org, const Request& request);

}  // namespace sandbox
