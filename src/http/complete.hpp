#pragma once
// What the server adds to every answer before writing it.

#include <optional>

#include "http/file_range_body.hpp"
#include "http/http_date.hpp"
#include "http/message.hpp"

namespace http {

// What an answer depends on in its request.
struct RequestInfo {
  unsigned version = 11;
  bool keepAlive = true;
};

// Makes the answer HTTP/1.1 with a "Date", a "Content-Length" (a status that allows no body
// loses it), a sniffed "Content-Type" for a body whose handler named none, and keep-alive as the
// client asked unless the handler said "Connection: close". Returns whether the connection stays
// open afterwards. Throws what Beast throws for a message it cannot frame.
bool CompleteResponse(StringResponse& res, const RequestInfo& request, SysSeconds now);
bool CompleteResponse(FileResponse& res, const RequestInfo& request, SysSeconds now);

// A 206 answer to a file request streams only its "Content-Range": the range body takes the
// file and the header over. Absent for any other answer (which is left untouched).
std::optional<FileRangeResponse> ToRangeResponse(FileResponse& res);

}  // namespace http
