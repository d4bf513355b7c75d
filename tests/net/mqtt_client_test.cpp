// The connection to the broker against a real Mosquitto of the test's own.
#include "net/mqtt_client.h"

#include <gtest/gtest.h>

#include "broker.h"

namespace {

using namespace std::chrono_literals;

// "connected", or why not.
std::string Outcome(const TBroker& broker, const std::string& host) {
  TMqttOptions o;
  o.Login.Address = {true, host, broker.TlsPort()};
  o.Login.Username = TBroker::kUser;
  o.Login.Password = TBroker::kPassword;
  o.Login.CaFile = broker.CaFile();
  TMqttClient client(o, {});
  if (!client.Connect()) return client.Failure();
  // A true from Connect does not yet mean connected: Step is driven until the client is connected
  // or gives a failure. After 10 s without either, the empty failure text is returned, which
  // matches no expected outcome.
  Eventually(
      [&] {
        client.Step(50);
        return client.Connected() || !client.Failure().empty();
      },
      10s);
  return client.Connected() ? "connected" : client.Failure();
}

// Compared as a whole, so the client's wording is part of what the test fixes.
constexpr char kWrongHost[] = "certificate not trusted: the certificate is not for this host name";

// Both brokers' certificates come from the CA the client trusts; only one
// names 127.0.0.1.
TEST(MqttClient, ACertificateIsTakenOnlyForTheHostItNamesHoweverTheAddressIsWritten) {
  TBroker namesLoopback;
  TBrokerSecurity onlyLocalhost;
  onlyLocalhost.ServerNames = "DNS:localhost";
  TBroker namesLocalhost({}, onlyLocalhost);
  ASSERT_TRUE(namesLoopback.Start());
  ASSERT_TRUE(namesLocalhost.Start());
  const struct {
    const char* host;
    std::string atLoopback;
    std::string atLocalhost;
  } cases[] = {
      {"localhost", "connected", "connected"}, {"127.0.0.1", "connected", kWrongHost},
      {"127.1", "connected", kWrongHost},      {"2130706433", "connected", kWrongHost},
      {"0x7f.1", "connected", kWrongHost},     {"0177.0.0.1", "connected", kWrongHost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(namesLoopback, c.host), c.atLoopback) << c.host;
    EXPECT_EQ(Outcome(namesLocalhost, c.host), c.atLocalhost) << c.host;
  }
}

}  // namespace
