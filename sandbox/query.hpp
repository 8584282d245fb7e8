#pragma once
// The REST query resource of the org, for the one query shape it understands.

#include <string>
#include <string_view>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// GET /services/data/v{version}/query?q=SELECT ... FROM ... WHERE Id = '...'; `query` is the
// target's query string as sent (percent-encoded, "+" for a blank).
Response HandleQuery(Org& org, const Request& request, const std::string& apiVersion,
                     std::string_view query);

}  // namespace sandbox
