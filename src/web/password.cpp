/*
 * Makes and checks the stored form of a password. HashPassword draws a salt, derives the hash and
 * writes both out in hex with the iteration count; PasswordMatches parses such a text, derives
 * again with its salt and count, and compares. Failures come back as an empty string, an empty
 * vector or nullopt, never as a match.
 */
#include "web/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kPrefix = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

struct THash {
  int Iterations = 0;
  std::vector<unsigned char> Salt;
  std::vector<unsigned char> Hash;
};

std::string Hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::optional<std::vector<unsigned char>> FromHex(std::string_view s) {
  if (s.empty() || s.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(s.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each pair must be used up entirely: "1g" would parse as 1, and only the pointer test refuses
    // it.
    const auto r = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, bytes[i], 16);
    if (r.ec != std::errc() || r.ptr != s.data() + 2 * i + 2) return std::nullopt;
  }
  return bytes;
}

// Splits at the first two '$' after the prefix; a third one would land in the hash and fail as
// hex. The salt may have any length but zero, while the hash must be 32 bytes, the length Derive
// produces.
std::optional<THash> ParseHash(std::string_view s) {
  if (s.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  s.remove_prefix(kPrefix.size());
  const size_t a = s.find('$');
  // A missing first '$' carries npos over to b, so one test covers both.
  const size_t b = a == std::string_view::npos ? a : s.find('$', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  THash h;
  const auto r = std::from_chars(s.data(), s.data() + a, h.Iterations);
  if (r.ec != std::errc() || r.ptr != s.data() + a || h.Iterations < 1 ||
      h.Iterations > kMaxPasswordIterations)
    return std::nullopt;
  auto salt = FromHex(s.substr(a + 1, b - a - 1));
  auto hash = FromHex(s.substr(b + 1));
  if (!salt || !hash || hash->size() != kHashBytes) return std::nullopt;
  h.Salt = std::move(*salt);
  h.Hash = std::move(*hash);
  return h;
}

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return {};
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password, int iterations) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return "";
  const std::vector<unsigned char> hash = Derive(password, salt, iterations);
  if (hash.empty()) return "";
  // The count is stored with each hash, so older entries still match after the default changes.
  return std::string(kPrefix) + std::to_string(iterations) + "$" + Hex(salt) + "$" + Hex(hash);
}

bool ValidPasswordHash(std::string_view stored) {
  return ParseHash(stored).has_value();
}

bool PasswordMatches(std::string_view stored, std::string_view password) {
  const std::optional<THash> h = ParseHash(stored);
  if (!h) return false;
  const std::vector<unsigned char> got = Derive(password, h->Salt, h->Iterations);
  // The size test turns a failed derivation, an empty vector, into a refusal. CRYPTO_memcmp takes
  // the same time wherever the first difference lies, which an ordinary comparison does not.
  return got.size() == h->Hash.size() && CRYPTO_memcmp(got.data(), h->Hash.data(), got.size()) == 0;
}
