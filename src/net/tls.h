// The TLS context of a connection to the broker: the broker's certificate
// checked against the CA file, or against the system's trusted roots when
// there is none, and its host name; the client certificate when given.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/settings.h"

typedef struct ssl_ctx_st SSL_CTX;

// Why the last handshake on a context failed its certificate check.
struct TTlsVerdict {
  std::string Failure;  // empty: no certificate was refused
};

struct TTlsContext {
  std::shared_ptr<SSL_CTX> Ctx;
  std::shared_ptr<TTlsVerdict> Verdict;
};

// Nothing, and why in why, when a file cannot be read or does not hold
// what it should. Files are read as regular files only, at most 1 MB each.
TTlsContext MakeTlsContext(const TBrokerLogin& login, std::string& why);

// A host written as a numeric IPv4 address in any form the resolver takes
// (127.1, 2130706433, 0x7f.1, 0177.0.0.1) as a.b.c.d; nothing for any other.
std::optional<std::string> NumericIpv4(const std::string& host);
