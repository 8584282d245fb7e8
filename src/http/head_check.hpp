#pragma once
// The checks of a request's head made before anything after it is read: the framing that its
// Transfer-Encoding asks for, and its Host header. A request refused here gets the status and its
// connection is closed: where its body would end is unknown, so nothing that follows its head
// can be read as a next request.

#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace http {

// The status that refuses the head, or nothing when it may be served.
//
// Transfer-Encoding: every such field of the head joined as one list, in order; blanks around the
// commas and empty elements are ignored and coding names compared regardless of case. Besides
// "chunked", the server knows the codings of the HTTP registry ("gzip", "x-gzip", "deflate",
// "compress", "x-compress", and the old "identity") but decodes none of them. In this order:
//   - a coding it does not know ("xchunked", or one with parameters, "chunked;x=1"): 501;
//   - a list that does not end with "chunked", or holds it twice ("chunked, gzip", "gzip"): 400,
//     since the end of the body cannot be found;
//   - a known coding before the final "chunked" ("gzip, chunked"): 501, since the body's end is
//     found but its content could not be decoded;
//   - "chunked" alone, with a Content-Length beside it: 400, since the two disagree on where the
//     body ends.
// Host: more than one such field, or none in an HTTP/1.1 request, gives 400; HTTP/1.0 may omit it.
// A value that is not a host with an optional port (a name, an IPv4 address or a bracketed IPv6
// one, then ":" and digits) gives 400 as well: "a b", "x:80a", "user@x", "[::1".
std::optional<beast_http::status> RefusedHead(const beast_http::request_header<>& head);

// Whether the head as it came, from its request line to the CRLF of its last field line, holds a
// line folded onto the one before it (obs-fold: a line that begins with a blank or a tab). Such a
// head is refused with 400 before it is parsed, as the parser would otherwise join the lines.
bool FoldedHead(std::string_view head);

}  // namespace http
