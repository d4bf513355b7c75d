// What the system keeps for the user: the computer's name, protection of
// secrets with the user's key, and the certificates it trusts.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The computer's name; "" when the system gives none.
std::string ComputerName();

// A secret sealed with the user's own key, readable only by that user on
// that computer (Windows: CryptProtectData); nothing where the system has no
// such key, and the secret is kept safe by the file's permissions instead.
std::optional<std::string> ProtectSecret(const std::string& secret);
// The secret of ProtectSecret; nothing when it cannot be opened (another
// user's, damaged, or no such key on this system).
std::optional<std::string> UnprotectSecret(const std::string& sealed);

// The root certificates the system trusts, DER-encoded, where it keeps them
// in a store of its own (Windows); none where TLS libraries find them in the
// system's default places (Linux).
std::vector<std::string> SystemRootCertificates();
