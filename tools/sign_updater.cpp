// oxtavel-sign: makes the key pair an updater program is signed with, and
// signs an updater. The public key goes into the updatePublicKey setting;
// the signature (64 raw bytes) is served beside the updater, its path with
// ".sig" appended.
//
//   oxtavel-sign keygen SECRET_KEY_FILE    writes the secret key, prints the public key
//   oxtavel-sign sign SECRET_KEY_FILE FILE writes FILE.sig
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Usage() {
    std::fputs("usage: oxtavel-sign keygen SECRET_KEY_FILE\n"
               "       oxtavel-sign sign SECRET_KEY_FILE FILE\n",
               stderr);
    return 2;
}

bool ReadFile(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string& path, const unsigned char* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("oxtavel-sign: libsodium could not start\n", stderr);
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        const bool written = WriteFile(argv[2], sk, sizeof sk);
        sodium_memzero(sk, sizeof sk);
        if (!written) {
            std::fprintf(stderr, "oxtavel-sign: cannot write %s\n", argv[2]);
            return 1;
        }
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        std::printf("%s\n", hex);
        return 0;
    }
    if (command == "sign" && argc == 4) {
        std::string sk, file;
        if (!ReadFile(argv[2], sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
            std::fprintf(stderr, "oxtavel-sign: %s is no secret key\n", argv[2]);
            return 1;
        }
        if (!ReadFile(argv[3], file)) {
            std::fprintf(stderr, "oxtavel-sign: cannot read %s\n", argv[3]);
            return 1;
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                             reinterpret_cast<const unsigned char*>(sk.data()));
        sodium_memzero(sk.data(), sk.size());
        if (!WriteFile(std::string(argv[3]) + ".sig", sig, sizeof sig)) {
            std::fprintf(stderr, "oxtavel-sign: cannot write %s.sig\n", argv[3]);
            return 1;
        }
        return 0;
    }
    return Usage();
}
