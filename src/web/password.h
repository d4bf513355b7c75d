// Passwords of the page's users, stored as PBKDF2-HMAC-SHA256 in the
// settings file: "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in hex.
#pragma once

#include <string>
#include <string_view>

constexpr int kPasswordIterations = 210000;
// Beyond this a login would keep a worker thread busy for seconds.
constexpr int kMaxPasswordIterations = 10000000;

// The stored form of a password with a fresh random salt; "" when the
// system gives no random bytes.
std::string HashPassword(std::string_view password, int iterations = kPasswordIterations);
// Whether stored has the form above, with a usable iteration count.
bool ValidPasswordHash(std::string_view stored);
// Whether password gives stored; false for a stored value of another form.
bool PasswordMatches(std::string_view stored, std::string_view password);
