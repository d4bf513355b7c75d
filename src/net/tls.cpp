#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <vector>

#include "platform/credentials.h"
#include "platform/files.h"

namespace {

constexpr int64_t kMaxPemSize = 1 << 20;

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const TFile f = OpenRegular(path, TFileAccess::Read);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0 || size > kMaxPemSize) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (f.ReadAt(0, bytes.data(), bytes.size()) != size) return std::nullopt;
  return bytes;
}

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

TBio MemoryBio(const std::string& bytes) {
  return TBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
}

// Every certificate of a PEM text; none when it holds none.
std::vector<X509*> PemCertificates(const std::string& pem) {
  std::vector<X509*> certs;
  const TBio bio = MemoryBio(pem);
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(c);
  ERR_clear_error();
  return certs;
}

bool LoadCaFile(SSL_CTX* ctx, const std::string& path, std::string& why) {
  const std::optional<std::string> pem = ReadSmallFile(path);
  const std::vector<X509*> certs = pem ? PemCertificates(*pem) : std::vector<X509*>{};
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* c : certs) {
    X509_STORE_add_cert(store, c);
    X509_free(c);
  }
  if (certs.empty())
    why = "the CA file " + NativePath(path) + " holds no certificate that can be read";
  return !certs.empty();
}

void LoadSystemRoots(SSL_CTX* ctx) {
  const std::vector<std::string> roots = SystemRootCertificates();
  if (roots.empty()) {
    SSL_CTX_set_default_verify_paths(ctx);
    return;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const std::string& der : roots) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(store, c);
      X509_free(c);
    }
  }
  ERR_clear_error();
}

bool LoadClientCertificate(SSL_CTX* ctx, const TBrokerLogin& login, std::string& why) {
  const std::optional<std::string> certPem = ReadSmallFile(login.CertFile);
  std::vector<X509*> chain = certPem ? PemCertificates(*certPem) : std::vector<X509*>{};
  bool ok = !chain.empty() && SSL_CTX_use_certificate(ctx, chain.front()) == 1;
  for (size_t i = 1; i < chain.size(); ++i) {
    // The context takes over the chain's further certificates.
    if (!ok || SSL_CTX_add_extra_chain_cert(ctx, chain[i]) != 1) X509_free(chain[i]);
  }
  if (!chain.empty()) X509_free(chain.front());
  if (!ok) {
    why = "the client certificate " + NativePath(login.CertFile) + " cannot be read";
    return false;
  }
  const std::optional<std::string> keyPem = ReadSmallFile(login.KeyFile);
  const TBio bio = MemoryBio(keyPem.value_or(""));
  EVP_PKEY* key = keyPem ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
       SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!ok)
    why = "the key file " + NativePath(login.KeyFile) +
          " cannot be read, is protected by a password, or does not fit the certificate";
  return ok;
}

int VerdictIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Notes the first reason a certificate of the broker is refused.
int NoteVerdict(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* verdict =
      ssl == nullptr
          ? nullptr
          : static_cast<TTlsVerdict*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), VerdictIndex()));
  const int error = X509_STORE_CTX_get_error(store);
  if (verdict != nullptr && verdict->Failure.empty()) {
    verdict->Failure =
        error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH
            ? "the certificate is not for this host name"
            : X509_verify_cert_error_string(error);
  }
  return 0;
}

bool IsIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

TTlsContext MakeTlsContext(const TBrokerLogin& login, std::string& why) {
  TTlsContext t;
  t.Ctx.reset(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  t.Verdict = std::make_shared<TTlsVerdict>();
  SSL_CTX* ctx = t.Ctx.get();
  if (ctx == nullptr) {
    why = "TLS cannot be set up";
    return {};
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A key protected by a password is refused instead of asking on a console.
  SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
  if (login.CaFile.empty()) {
    LoadSystemRoots(ctx);
  } else if (!LoadCaFile(ctx, login.CaFile, why)) {
    return {};
  }
  if (!login.CertFile.empty() && !LoadClientCertificate(ctx, login, why)) return {};
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (IsIpAddress(login.Address.Host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, login.Address.Host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, login.Address.Host.c_str(), 0);
  }
  SSL_CTX_set_ex_data(ctx, VerdictIndex(), t.Verdict.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NoteVerdict);
  return t;
}
