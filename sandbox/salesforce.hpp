#pragma once
// The Salesforce side of the org: the SOAP login and the REST records.

#include <string>
#include <vector>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// POST /services/Soap/u/{version}
Response HandleLogin(Org& org, const Request& request, const std::string& apiVersion);

// GET and PATCH /services/data/v{version}/sobjects/{type}/{id}; `segments` are the decoded path
// segments after "sobjects".
Response HandleRecord(Org& org, const Request& request, const std::string& apiVersion,
                      const std::vector<std::string>& segments);

}  // namespace sandbox
