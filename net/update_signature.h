// The updater program's signature: an Ed25519 signature (64 raw bytes,
// served beside the program with ".sig" appended to its path) over the
// program's bytes, made with the key whose public half the settings hold.
// An updater that does not carry a valid signature is never made
// executable and never started.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace oxt::net {

constexpr std::size_t kSignatureBytes = 64;
// The failure code of an updater whose signature is missing, malformed or
// wrong, or that no usable key can check (no key set, or not 64
// hexadecimal digits).
constexpr int kUpdaterNotTrusted = -2;

// The server path, or the local path, of the signature of `updaterPath`.
std::string SignaturePath(std::string_view updaterPath);

// True only when `signature` is a valid signature of `bytes` by the key
// `publicKeyText` (64 hexadecimal digits).
bool VerifyUpdaterSignature(std::string_view bytes, std::string_view signature,
                            std::string_view publicKeyText);

// Checks the updater file at `updaterPath` against the signature file at
// `signaturePath`: 0 when it is trusted, and the file is then made
// executable by its owner; otherwise kUpdaterNotTrusted or the errno of
// reading either file, and the updater is left (or made) not executable.
int TrustUpdater(const std::string& updaterPath, const std::string& signaturePath,
                 std::string_view publicKeyText);

}  // namespace oxt::net
