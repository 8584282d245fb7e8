#include "metrics/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string value;
  std::string address;  // "": no listener
  unsigned short port;
  std::string error;  // "": valid or empty
};

TEST(MetricsAddress, Table) {
  const std::string noPort =
      "le port manque : la valeur attendue est hôte:port, par exemple 127.0.0.1:9464";
  const std::string badPort = "le port doit être un nombre de 1 à 65535";
  const std::string badHost = "l'hôte doit être une adresse IP ou localhost";
  const std::string bareV6 = "une adresse IPv6 s'écrit entre crochets, par exemple [::1]:9464";
  const std::string notV6 = "l'adresse entre crochets n'est pas une adresse IPv6";
  const std::string noClose = "le crochet fermant manque après l'adresse IPv6";
  const std::string noHost = "l'adresse manque avant le port (0.0.0.0 pour toutes les adresses)";
  const std::string blank = "la valeur contient un blanc ou un caractère hors de l'ASCII visible";
  const std::vector<Case> cases = {
      {"", "", 0, ""},
      {"127.0.0.1:9464", "127.0.0.1", 9464, ""},
      {"0.0.0.0:9464", "0.0.0.0", 9464, ""},
      {"10.1.2.3:1", "10.1.2.3", 1, ""},
      {"127.0.0.1:65535", "127.0.0.1", 65535, ""},
      {"127.0.0.1:09464", "127.0.0.1", 9464, ""},
      {"[::1]:9464", "::1", 9464, ""},
      {"[::]:9464", "::", 9464, ""},
      {"[fd00::a:1]:80", "fd00::a:1", 80, ""},
      {"[::ffff:127.0.0.1]:9464", "::ffff:127.0.0.1", 9464, ""},
      {"localhost:9464", "127.0.0.1", 9464, ""},
      {"LocalHost:9464", "127.0.0.1", 9464, ""},
      {"127.0.0.1", "", 0, noPort},
      {"localhost", "", 0, noPort},
      {"9464", "", 0, noPort},
      {"127.0.0.1:", "", 0, badPort},
      {"127.0.0.1:0", "", 0, badPort},
      {"127.0.0.1:65536", "", 0, badPort},
      {"127.0.0.1:100000", "", 0, badPort},
      {"127.0.0.1:-1", "", 0, badPort},
      {"127.0.0.1:+80", "", 0, badPort},
      {"127.0.0.1:94a4", "", 0, badPort},
      {"127.0.0.1:0x50", "", 0, badPort},
      {"127.0.0.1:9464:1", "", 0, badHost},
      {":9464", "", 0, noHost},
      {"example.org:9464", "", 0, badHost},
      {"localhost.:9464", "", 0, badHost},
      {"127.0.0:9464", "", 0, badHost},
      {"127.0.0.256:9464", "", 0, badHost},
      {"::1:9464", "", 0, bareV6},
      {"[::1]", "", 0, noPort},
      {"[::1]9464", "", 0, noPort},
      {"[::1]:", "", 0, badPort},
      {"[::1]:70000", "", 0, badPort},
      {"[::1:9464", "", 0, noClose},
      {"[]:9464", "", 0, notV6},
      {"[127.0.0.1]:9464", "", 0, notV6},
      {"[localhost]:9464", "", 0, notV6},
      {"[fe80::1%eth0]:9464", "", 0, notV6},
      {"[[::1]]:9464", "", 0, notV6},
      {"::1]:9464", "", 0, badHost},
      {"fd00::a:1:80", "", 0, bareV6},
      {" 127.0.0.1:9464", "", 0, blank},
      {"127.0.0.1:9464 ", "", 0, blank},
      {"127.0.0.1:\t9464", "", 0, blank},
      {std::string("127.0.0.1\0:9464", 15), "", 0, blank},
      {"hôte:9464", "", 0, blank},
  };
  for (const Case& c : cases) {
    metrics::AddressSetting setting = metrics::ParseListenAddress(c.value);
    EXPECT_EQ(setting.error, c.error) << c.value;
    if (c.address.empty()) {
      EXPECT_FALSE(setting.listen) << c.value;
      continue;
    }
    ASSERT_TRUE(setting.listen) << c.value;
    EXPECT_EQ(setting.listen->address, c.address) << c.value;
    EXPECT_EQ(setting.listen->port, c.port) << c.value;
  }
}

}  // namespace
