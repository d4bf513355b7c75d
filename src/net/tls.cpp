/*
 * Sets up the client side of TLS with OpenSSL and records why a handshake refused the broker's
 * certificate. MakeTlsContext loads the trusted roots, then an optional client certificate and
 * key, then the host to check, and gives up at the first of these steps that fails. NoteVerdict
 * runs later, during the handshake, and finds the context's verdict through an ex-data slot. The
 * context holds only a raw pointer to that verdict, so the verdict has to live as long as
 * handshakes run on the context.
 */
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
#include "platform/files.h"

namespace {

constexpr int64_t kMaxPemSize = 1 << 20;

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const TFile f = OpenRegular(path, TFileAccess::Read);
  // -1 stands for a file that did not open, so one test below covers that, a failed Size and a
  // file that is too large. An empty file passes and gives an empty string, not nullopt.
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size < 0 || size > kMaxPemSize) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  // A file that shrank since Size was taken gives a short count and is treated as unreadable.
  if (f.ReadAt(0, bytes.data(), bytes.size()) != size) return std::nullopt;
  return bytes;
}

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// BIO_new_mem_buf makes no copy: the BIO reads straight from bytes, which has to outlive it. The
// cap of kMaxPemSize keeps the cast to int from overflowing.
TBio MemoryBio(const std::string& bytes) {
  return TBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
}

// Every certificate of a PEM text; none when it holds none.
std::vector<X509*> PemCertificates(const std::string& pem) {
  std::vector<X509*> certs;
  const TBio bio = MemoryBio(pem);
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(c);
  // The loop ends on a failed read, which leaves an error in the thread's OpenSSL queue; a later
  // TLS call could be blamed for it. The caller owns the returned certificates and has to free
  // them.
  ERR_clear_error();
  return certs;
}

bool LoadCaFile(SSL_CTX* ctx, const std::string& path, std::string& why) {
  const std::optional<std::string> pem = ReadSmallFile(path);
  const std::vector<X509*> certs = pem ? PemCertificates(*pem) : std::vector<X509*>{};
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* c : certs) {
    // The store takes its own reference, so ours is freed right after.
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
    // d2i_X509 moves the pointer it is given past the certificate, hence the separate p. A root
    // that does not parse is skipped and the others still load.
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
  // The first certificate in the file has to be the client's own; the rest go along as its chain.
  // The context takes its own reference to the first, so that one is freed below whether or not
  // this worked.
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
  // The certificate is already in the context at this point, so the key is compared with it.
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
  // Each call of SSL_CTX_get_ex_new_index hands out a new slot. The static keeps one for the whole
  // process, so that MakeTlsContext and NoteVerdict use the same.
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
  // Ends the verification and with it the handshake, also when no verdict was found to write to.
  return 0;
}

// One part of a numeric IPv4 host as the resolver reads it: decimal, octal
// after a leading 0, hexadecimal after 0x.
std::optional<uint64_t> AddressPart(std::string_view part) {
  int base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Twelve digits are at most 48 bits even in hexadecimal, so value cannot overflow. A bare 0x and
  // an empty part, as in 1..2, are refused here.
  if (part.empty() || part.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (const char c : part) {
    // A character that is no digit at all gets the value base, so the test below refuses it just
    // as it refuses 8 in an octal part.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : base;
    if (digit >= base) return std::nullopt;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<std::string> NumericIpv4(const std::string& host) {
  std::vector<uint64_t> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    const std::optional<uint64_t> part =
        AddressPart(std::string_view(host).substr(start, dot - start));
    // Refusing a fifth part also keeps lastBits below at 8 or more.
    if (!part || parts.size() == 4) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The last part fills the bytes the others leave: 127.1 is 127.0.0.1.
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    address = address << 8 | parts[i];
  }
  const unsigned lastBits = 8 * static_cast<unsigned>(5 - parts.size());
  if (parts.back() >> lastBits != 0) return std::nullopt;
  address = address << lastBits | parts.back();
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
         std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

namespace {

// The host the certificate must name: the address the connection goes to
// when the host is one, however it is written.
bool CheckHostOf(X509_VERIFY_PARAM* param, const std::string& host) {
  if (const std::optional<std::string> v4 = NumericIpv4(host))
    return X509_VERIFY_PARAM_set1_ip_asc(param, v4->c_str()) == 1;
  if (host.find(':') != std::string::npos)
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // OpenSSL takes an empty name as no name to check, which would accept a certificate for any
  // host, so an empty host fails instead.
  return !host.empty() && X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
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
  // A CA file replaces the system's roots rather than adding to them.
  if (login.CaFile.empty()) {
    LoadSystemRoots(ctx);
  } else if (!LoadCaFile(ctx, login.CaFile, why)) {
    return {};
  }
  if (!login.CertFile.empty() && !LoadClientCertificate(ctx, login, why)) return {};
  if (!CheckHostOf(SSL_CTX_get0_param(ctx), login.Address.Host)) {
    ERR_clear_error();
    why = "the certificate cannot be checked against the host " + login.Address.Host;
    return {};
  }
  SSL_CTX_set_ex_data(ctx, VerdictIndex(), t.Verdict.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NoteVerdict);
  return t;
}
