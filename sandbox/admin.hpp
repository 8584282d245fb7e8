#pragma once
// The admin API under /__admin/: what tests and benchmarks use to look at the org and steer it.

#include <string>
#include <vector>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// `segments`: the decoded path segments after "__admin".
Response HandleAdmin(Org& org, const Request& request, const std::vector<std::string>& segments);

}  // namespace sandbox
