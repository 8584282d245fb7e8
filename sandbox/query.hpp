#pragma once
// The REST query resource of the org, for the query shapes it understands.

#include <string>
#include <string_view>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// The answer to GET /services/data/v{version}/query?q=SELECT ... FROM ... WHERE ...; `query` is
// the target's query string as sent (percent-encoded, "+" for a blank). The session is not
// checked and the call not counted: a composite call's subrequests are answered this way.
Response QueryAnswer(Org& org, const Request& request, const std::string& apiVersion,
                     std::string_view query);

// The same for a call of its own: a valid session, and one API call counted.
Response HandleQuery(Org& org, const Request& request, const std::string& apiVersion,
                     std::string_view query);

}  // namespace sandbox
