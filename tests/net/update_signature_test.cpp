// The updater program's signature, made by oxtavel-sign and checked against
// the key text of the settings.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "net/update_signature.h"
#include "tests/net/test_server.h"

namespace oxt::net {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so callers check the size of
// what they get.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The unnamed stream closes at the end of the statement, so the bytes are on disk before a tool or
// check opens the file. Overwriting an existing file keeps its permission bits.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of its own with a key pair made by oxtavel-sign.
class UpdaterSignature : public ::testing::Test {
protected:
    fs::path dir;
    // The public half as keygen prints it, 64 characters of hex; the secret half stays in the file
    // "secret", where Signed finds it.
    std::string publicKey;

    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/oxt-sign-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        publicKey = Tool("keygen '" + (dir / "secret").string() + "'");
        // A fatal failure here skips the test body, so no test runs with a malformed key.
        ASSERT_EQ(publicKey.size(), 64u) << publicKey;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs oxtavel-sign; its first output line.
    static std::string Tool(const std::string& args) { return test::RunSignTool(OXTAVEL_SIGN, args); }
    // Writes `bytes` as an updater and signs it.
    fs::path Signed(const std::string& name, const std::string& bytes) {
        const fs::path path = dir / name;
        Write(path, bytes);
        // Signing prints nothing when it succeeds, so any output is reported as a failure. The
        // signature lands beside the file, under the name SignaturePath gives.
        EXPECT_EQ(Tool("sign '" + (dir / "secret").string() + "' '" + path.string() + "'"), "");
        return path;
    }
    // One execute bit, for owner, group or others, is enough for true. A file that cannot be
    // examined counts as not executable.
    static bool Executable(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    }
};

TEST_F(UpdaterSignature, OnlyTheSignedBytesUnderTheRightKeyPass) {
    const std::string program = "#!/bin/sh\necho updating\n" + std::string(5000, '\x90');
    const fs::path path = Signed("UpdaterStub", program);
    ASSERT_EQ(SignaturePath(path.string()), path.string() + ".sig");
    const std::string signature = Read(SignaturePath(path.string()));
    ASSERT_EQ(signature.size(), kSignatureBytes);

    const std::string otherKey = Tool("keygen '" + (dir / "other").string() + "'");
    std::string upperKey = publicKey;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upperKey) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Takes its string by value, so the shared program and signature stay intact for the other
    // rows.
    auto flipped = [](std::string s, std::size_t at) {
        s[at] = char(s[at] ^ 0x01);
        return s;
    };
    std::string badDigit = publicKey;
    // 'g' is the first letter past the hex digits. The length stays 64, so only the check of the
    // digits can refuse this key.
    badDigit[10] = 'g';
    // Each row after the first departs from it in one input only, so a wrong result points at one
    // rule. The key with a blank loses its first digit to keep 64 characters, which leaves the
    // blank as the only reason to refuse it.
    const struct {
        const char* what;
        std::string bytes, signature, key;
        bool valid;
    } cases[] = {
        {"as signed", program, signature, publicKey, true},
        {"key in capitals", program, signature, upperKey, true},
        {"first byte of the file", flipped(program, 0), signature, publicKey, false},
        {"last byte of the file", flipped(program, program.size() - 1), signature, publicKey, false},
        {"one byte more", program + '\0', signature, publicKey, false},
        {"one byte less", program.substr(1), signature, publicKey, false},
        {"first byte of the signature", program, flipped(signature, 0), publicKey, false},
        {"last byte of the signature", program, flipped(signature, 63), publicKey, false},
        {"short signature", program, signature.substr(0, 63), publicKey, false},
        {"long signature", program, signature + 'x', publicKey, false},
        {"no signature", program, "", publicKey, false},
        {"another key", program, signature, otherKey, false},
        {"no key", program, signature, "", false},
        {"63 digits", program, signature, publicKey.substr(0, 63), false},
        {"65 digits", program, signature, publicKey + "0", false},
        {"not a digit", program, signature, badDigit, false},
        {"blank around it", program, signature, " " + publicKey.substr(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(VerifyUpdaterSignature(c.bytes, c.signature, c.key), c.valid) << c.what;
}

TEST_F(UpdaterSignature, OnlyATrustedUpdaterBecomesExecutable) {
    const fs::path path = Signed("UpdaterStub", "updater program");
    const std::string sig = SignaturePath(path.string());
    // Executable beforehand, as an earlier download may have left it.
    fs::permissions(path, fs::perms::owner_all);
    EXPECT_EQ(TrustUpdater(path.string(), sig, std::string(64, '0')), kUpdaterNotTrusted);
    // The file was executable before the call, so this shows that a refusal takes the bits away
    // and does not merely leave them unset.
    EXPECT_FALSE(Executable(path));
    EXPECT_EQ(TrustUpdater(path.string(), sig, ""), kUpdaterNotTrusted);
    EXPECT_FALSE(Executable(path));
    // A signature file that is missing comes back as the system's error number, distinct from
    // kUpdaterNotTrusted, which means the check itself failed.
    EXPECT_EQ(TrustUpdater(path.string(), (dir / "missing.sig").string(), publicKey), ENOENT);
    EXPECT_FALSE(Executable(path));
    EXPECT_EQ(TrustUpdater(path.string(), sig, publicKey), 0);
    EXPECT_TRUE(Executable(path));

    // Changed after signing: no longer trusted, and no longer executable.
    Write(path, "updater programme");
    // The rewrite kept the execute bits granted by the successful call, and the .sig file still
    // belongs to the old bytes. The refusal therefore has to clear the bits again.
    EXPECT_EQ(TrustUpdater(path.string(), sig, publicKey), kUpdaterNotTrusted);
    EXPECT_FALSE(Executable(path));
    EXPECT_EQ(TrustUpdater((dir / "absent").string(), sig, publicKey), ENOENT);
}

}  // namespace
}  // namespace oxt::net
