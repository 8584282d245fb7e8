#pragma once
// The address of the metrics listener, as METRICS_ADDRESS gives it: "host:port", where host is an
// IPv4 literal ("127.0.0.1", "0.0.0.0"), an IPv6 literal between brackets ("[::1]", "[::]") or
// "localhost" (any letter case), which stands for 127.0.0.1; port is a decimal number from 1 to
// 65535. No other host name is looked up, no zone index is taken, and nothing may stand around
// the value, blanks included.

#include <optional>
#include <string>
#include <string_view>

namespace metrics {

struct ListenAddress {
  std::string address;  // an IP literal without brackets, as asio::ip::make_address reads it
  unsigned short port = 0;
};

struct AddressSetting {
  // Absent: no listener, either because the value is empty (error empty too) or because it is
  // invalid (error says why).
  std::optional<ListenAddress> listen;
  std::string error;  // French, a clause to follow the variable's name
};

AddressSetting ParseListenAddress(std::string_view value);

}  // namespace metrics
