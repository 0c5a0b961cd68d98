#include "net/update_signature.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/update_files.h"

namespace oxt::net {
namespace {

// The whole file, up to `limit` bytes (one more tells it is too long);
// 0 or the errno.
int ReadWholeFile(const std::string& path, std::size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
        if (out.size() > limit) break;
    }
    ::close(fd);
    return 0;
}

// The updater is never started through its own rights: only a trusted one
// gets the owner's execute bit, every other loses all execute bits.
void SetExecutable(const std::string& path, bool executable) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    mode_t mode = st.st_mode & 07777 & ~mode_t(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID);
    if (executable) mode |= S_IXUSR;
    ::chmod(path.c_str(), mode);
}

}  // namespace

std::string SignaturePath(std::string_view updaterPath) { return std::string(updaterPath) + ".sig"; }

bool VerifyUpdaterSignature(std::string_view bytes, std::string_view signature,
                            std::string_view publicKeyText) {
    std::array<std::uint8_t, kPublicKeyBytes> key;
    static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
    static_assert(kSignatureBytes == crypto_sign_BYTES);
    if (!DecodePublicKeyText(publicKeyText, key) || signature.size() != kSignatureBytes) return false;
    if (sodium_init() < 0) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       key.data()) == 0;
}

int TrustUpdater(const std::string& updaterPath, const std::string& signaturePath,
                 std::string_view publicKeyText) {
    SetExecutable(updaterPath, false);
    std::array<std::uint8_t, kPublicKeyBytes> key;
    if (!DecodePublicKeyText(publicKeyText, key)) return kUpdaterNotTrusted;
    std::string signature, program;
    if (const int error = ReadWholeFile(signaturePath, kSignatureBytes, signature)) return error;
    // The updater is read whole; a program larger than this is no updater.
    constexpr std::size_t kMaxUpdaterBytes = std::size_t(256) << 20;
    if (const int error = ReadWholeFile(updaterPath, kMaxUpdaterBytes, program)) return error;
    if (program.size() > kMaxUpdaterBytes || !VerifyUpdaterSignature(program, signature, publicKeyText))
        return kUpdaterNotTrusted;
    SetExecutable(updaterPath, true);
    return 0;
}

}  // namespace oxt::net
