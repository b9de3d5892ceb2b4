/*
 * Checks MD5 digests in three ways: whole messages through both the raw buffer and the String
 * form, one message fed in pieces through Init, Update and Final, and runs of a single letter
 * whose lengths lie around the padding limit. Expected digests are lowercase hex text, so the
 * piecewise test, which receives 16 raw bytes, converts them before it compares.
 */
#include "EngineCore/LowLevel/Core/MD5.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace EngineCore;

namespace {

// The test suite of RFC 1321, appendix A.5.
struct Vector {
    const char* message;
    const char* digest;
};
const Vector kRFC1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Writes the high four bits of a byte first, so 0xd4 gives "d4", the order the expected texts use.
std::string Hex(const uint8_t digest[16]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += kDigits[digest[i] >> 4];
        s += kDigits[digest[i] & 15];
    }
    return s;
}

}  // namespace

TEST(MD5, RFC1321TestSuite) {
    for (const Vector& v : kRFC1321) {
        SCOPED_TRACE(v.message);
        // 32 hex digits and the terminating zero that EXPECT_STREQ relies on.
        char hex[33];
        MD5::GetHexDigest(v.message, static_cast<uint32_t>(std::strlen(v.message)), hex);
        EXPECT_STREQ(hex, v.digest);
        EXPECT_STREQ(MD5::GetHexDigest(String(v.message)).GetBuffer(), v.digest);
    }
    // Both empty Strings digest the empty message.
    EXPECT_STREQ(MD5::GetHexDigest(String()).GetBuffer(), kRFC1321[0].digest);
    EXPECT_STREQ(MD5::GetHexDigest(ConstString("")).GetBuffer(), kRFC1321[0].digest);
}

TEST(MD5, FeedingInPiecesGivesTheSameDigest) {
    // Splits across the 64-byte block boundary and across the 56-byte padding limit.
    const Vector& v = kRFC1321[6];
    // The message is 80 bytes, one full block and 16 more, so even the split at 79 leaves a byte
    // for the last piece.
    const uint32_t length = static_cast<uint32_t>(std::strlen(v.message));
    const uint32_t splits[] = {1, 55, 56, 63, 64, 65, 79};
    for (uint32_t split : splits) {
        SCOPED_TRACE(split);
        MD5::Context context;
        MD5::Init(context);
        MD5::Update(context, v.message, split);
        // An empty piece with a null pointer must change nothing, or the digest below differs.
        MD5::Update(context, nullptr, 0);
        MD5::Update(context, v.message + split, length - split);
        uint8_t digest[16];
        MD5::Final(digest, context);
        EXPECT_EQ(Hex(digest), v.digest);
        // The context is wiped after use.
        const MD5::Context zero = {};
        // Compares the bytes of the whole object, so neither message data nor running state may
        // remain in it.
        EXPECT_EQ(std::memcmp(&context, &zero, sizeof(zero)), 0);
    }
}

TEST(MD5, MessagesAroundThePaddingLimit) {
    // 55 bytes pad into one block, 56 need a second one.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    // Padding adds at least 9 bytes, a marker byte and an 8-byte length: 55 + 9 fills 64 exactly,
    // 56 + 9 does not fit, and a message of 64 leaves the padding a block of its own.
    for (const auto& c : cases) {
        const std::string message(c.length, 'a');
        char hex[33];
        MD5::GetHexDigest(message.data(), static_cast<uint32_t>(message.size()), hex);
        EXPECT_STREQ(hex, c.digest) << c.length;
    }
}
