#pragma once
// Serves the files below one directory: the handler of a prefix route, which reads the file name
// from the route variable "*".

#include <filesystem>

#include "http/message.hpp"

namespace http {

// The file handler for a prefix route. Only regular files that resolve inside the root are
// served (symbolic links included, as long as their target stays inside); a directory serves
// its index.html. Content types come from the extension (a built-in table of web types, then
// the system's /etc/mime.types), else from the first bytes. Supports Last-Modified with
// If-Modified-Since, single byte ranges, and HEAD. Everything else missing or refused is 404.
Handler StaticFiles(std::filesystem::path root);

}  // namespace http
