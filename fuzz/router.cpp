// Path cleaning and route matching on arbitrary request targets, with the service's route table.
// A redirect's Location is a plain local path (one "/", then neither "/" nor "\\"; only printable
// ASCII and no backslash), followed by the query as it was sent, and leads to no further redirect
// and no 400; a handler gets the variables its route promises; the prefix route wins over the
// patterns.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "asio/run.hpp"
#include "http/message.hpp"
#include "http/path.hpp"
#include "http/router.hpp"

namespace {

namespace beast_http = boost::beast::http;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

enum class Route { None, Public, IdChoice, Id, Root };

// Which handler ran last, and with what.
struct Reached {
  Route route = Route::None;
  http::RouteVars vars;
};
Reached reached;

http::Handler recorder(Route route) {
  return [route](const http::Request& request,
                 const http::RouteVars& vars) -> boost::asio::awaitable<http::Response> {
    reached.route = route;
    reached.vars = vars;
    http::StringResponse res{beast_http::status::ok, request.version()};
    res.body() = "ok";
    co_return res;
  };
}

const http::Router& router() {
  static const http::Router table = [] {
    http::Router r;
    r.AddPrefix("/public/", recorder(Route::Public));
    r.AddPattern("/{id}/{choice}", recorder(Route::IdChoice));
    r.AddPattern("/{id}", recorder(Route::Id));
    r.AddPattern("/", recorder(Route::Root));
    return r;
  }();
  return table;
}

bool isSegment(std::string_view value) {
  return !value.empty() && value.find('/') == std::string_view::npos;
}

void checkVars() {
  const http::RouteVars& vars = reached.vars;
  switch (reached.route) {
    case Route::Public:
      check(vars.Size() == 1, "the prefix route has one variable");
      break;
    case Route::IdChoice:
      check(vars.Size() == 2 && isSegment(vars.Get("id")) && isSegment(vars.Get("choice")),
            "/{id}/{choice} gives two segments");
      check(vars.Get("id") != "public", "a /public/ path went past the prefix route");
      break;
    case Route::Id:
      check(vars.Size() == 1 && isSegment(vars.Get("id")), "/{id} gives one segment");
      break;
    case Route::Root:
      check(vars.Size() == 0, "/ has no variable");
      break;
    case Route::None:
      check(false, "a 200 without a handler");
  }
}

// The path part is the cleaned path, encoded: printable ASCII without a backslash. The query goes
// back as it came, but never with a byte that could end or split the header.
void checkLocation(std::string_view location, std::string_view target) {
  check(location.starts_with("/"), "the Location does not start with /");
  check(!location.starts_with("//") && !location.starts_with("/\\"),
        "the Location reads as another host");
  const std::size_t mark = location.find('?');
  for (char c : location.substr(0, mark)) {
    const auto b = static_cast<unsigned char>(c);
    check(b > 0x20 && b < 0x7F && c != '\\', "the Location's path holds a byte it must not");
  }
  if (mark == std::string_view::npos) return;
  const std::string_view query = location.substr(mark + 1);
  for (char c : query) {
    const auto b = static_cast<unsigned char>(c);
    check(b > 0x20 && b != 0x7F, "the Location's query holds a byte it must not");
  }
  const std::string_view sent = http::SplitTarget(target).query;
  const bool plain = std::none_of(sent.begin(), sent.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
  if (plain) check(query == sent, "the Location's query is not the one sent");
}

http::StringResponse dispatch(std::string_view target) {
  http::Request request{beast_http::verb::get, target, 11};
  reached = Reached{};
  http::Response response = asiorun::RunToEnd(router().Dispatch(request));
  check(std::holds_alternative<http::StringResponse>(response), "an answer with a file body");
  return std::get<http::StringResponse>(std::move(response));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const http::StringResponse first = dispatch(target);
  switch (first.result()) {
    case beast_http::status::ok:
      checkVars();
      break;
    case beast_http::status::bad_request:
    case beast_http::status::not_found:
      check(reached.route == Route::None, "a handler ran for an error answer");
      break;
    case beast_http::status::moved_permanently: {
      check(reached.route == Route::None, "a handler ran for a redirect");
      const std::string location(first[beast_http::field::location]);
      checkLocation(location, target);
      const http::StringResponse second = dispatch(location);
      check(second.result() != beast_http::status::moved_permanently,
            "the Location is redirected again");
      check(second.result() != beast_http::status::bad_request, "the Location is malformed");
      if (second.result() == beast_http::status::ok) checkVars();
      break;
    }
    default:
      check(false, "an unexpected status");
  }
  return 0;
}
