#include "http/static_files.hpp"

#include "http/router.hpp"

namespace http {

Handler StaticFiles(std::filesystem::path root) {
  return [root = std::move(root)](const Request& request, const RouteVars&) -> Response {
    return NotFound(request);
  };
}

}  // namespace http
