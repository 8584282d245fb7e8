#include "oauth.hpp"

namespace sandbox {

Response HandleToken(Org& /*org*/, const Request& request) {
  return JSONResponse(
      request, http::status::bad_request,
      {{"error", "unsupported_grant_type"}, {"error_description", "grant type not supported"}});
}

}  // namespace sandbox
