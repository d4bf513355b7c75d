/*
 * Seals and opens secrets with the Windows data protection API, and reads the computer's name and
 * trusted root certificates. Both secret calls share Transform, which copies the system's buffer
 * into a string and frees it.
 */
#include "platform/credentials.h"

#include <windows.h>
// windows.h first: the crypto header needs its types.
#include <wincrypt.h>

#include "platform/windows/wide.h"

namespace {

std::optional<std::string> Transform(const std::string& in, bool protect) {
  DATA_BLOB from{static_cast<DWORD>(in.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB to{};
  // The flags bind the result to the current user, and UI_FORBIDDEN makes the call fail rather
  // than show a prompt.
  const BOOL ok = protect ? CryptProtectData(&from, L"velm", nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &to)
                          : CryptUnprotectData(&from, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &to);
  if (!ok) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(to.pbData), to.cbData);
  // After unprotecting, this buffer holds the plain secret, so it is wiped before it is freed.
  SecureZeroMemory(to.pbData, to.cbData);
  LocalFree(to.pbData);
  return out;
}

}  // namespace

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success size excludes the terminator.
  return GetComputerNameW(name, &size) ? Utf8(std::wstring(name, size)) : "";
}

std::optional<std::string> ProtectSecret(const std::string& secret) {
  return Transform(secret, true);
}

std::optional<std::string> UnprotectSecret(const std::string& sealed) {
  return Transform(sealed, false);
}

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> certs;
  const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return certs;
  // Each call frees the context passed in, so leaving the loop early would leak one.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
    certs.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  CertCloseStore(store, 0);
  return certs;
}
