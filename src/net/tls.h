// The TLS context of a connection to the broker: the broker's certificate
// checked against the CA file, or against the system's trusted roots when
// there is none, and its host name; the client certificate when given.
#pragma once

#include <memory>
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
