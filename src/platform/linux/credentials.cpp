/*
 * Reads the host name and keeps no secrets here: both secret functions return nullopt, and the
 * certificate list is empty.
 */
#include "platform/credentials.h"

#include <limits.h>
#include <unistd.h>

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::optional<std::string> ProtectSecret(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> UnprotectSecret(const std::string&) {
  return std::nullopt;
}

std::vector<std::string> SystemRootCertificates() {
  return {};
}
