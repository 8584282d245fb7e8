#include "http/sniff.hpp"

namespace http {

std::string_view SniffContentType(std::string_view) {
  return "text/plain; charset=utf-8";
}

}  // namespace http
