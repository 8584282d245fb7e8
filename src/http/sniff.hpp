#pragma once
// Content sniffing: the type of a body whose producer did not name one.

#include <string_view>

namespace http {

// The content type that the first bytes of a body suggest (only the first 512 are looked at):
// HTML and XML documents, a few well-known binary signatures, text with a byte-order mark,
// otherwise "application/octet-stream" for bytes that never occur in text and
// "text/plain; charset=utf-8" for the rest.
std::string_view SniffContentType(std::string_view firstBytes);

}  // namespace http
