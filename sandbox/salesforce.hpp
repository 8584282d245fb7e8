#pragma once
// The Salesforce side of the org: the SOAP login and the REST records.

#include <string>
#include <vector>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// POST /services/Soap/u/{version}
Response HandleLogin(Org& org, const Request& request, const std::string& apiVersion);

// The answer to GET or PATCH /services/data/v{version}/sobjects/{type}/{id}; `segments` are the
// decoded path segments after "sobjects". The session is not checked and the call not counted: a
// composite call's subrequests are answered this way.
Response RecordAnswer(Org& org, const Request& request, const std::string& apiVersion,
                      const std::vector<std::string>& segments);

// The same for a call of its own: a valid session, and one API call counted.
Response HandleRecord(Org& org, const Request& request, const std::string& apiVersion,
                      const std::vector<std::string>& segments);

}  // namespace sandbox
