// The password block: the DES adapter against the published vector, the key
// file and its refusals, the cipher step both ways and the hexadecimal form.
#include "core/password.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/des_ecb.h"
#include "core/log.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"

namespace {

using vorn::test::readFile;
using vorn::test::TempDir;
using vorn::test::writeFile;

// These sixteen digits spell the same eight bytes as VECTOR_KEY, so a test that reads its key from
// a file can be checked against the published cipher block.
constexpr const char *KEY_TEXT = "133457799BBCDFF1";

// Takes an explicit length because the results compared below hold NUL bytes, at which a plain
// conversion from a C string would stop.
std::string bytes(const char *p, std::size_t n) { return std::string(p, n); }

// The published DES known-answer vector.
constexpr std::uint8_t VECTOR_KEY[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr std::uint8_t VECTOR_PLAIN[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr std::uint8_t VECTOR_CIPHER[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};

TEST(DesEcb, KnownAnswerVector)
{
    std::uint8_t block[8];
    std::memcpy(block, VECTOR_PLAIN, sizeof block);
    // desEcb works in place, so the second call deciphers what the first one left in block and
    // must bring the plain text back.
    ASSERT_TRUE(vorn::desEcb(VECTOR_KEY, block, sizeof block, vorn::DesDirection::Encipher));
    EXPECT_EQ(std::memcmp(block, VECTOR_CIPHER, 8), 0);
    ASSERT_TRUE(vorn::desEcb(VECTOR_KEY, block, sizeof block, vorn::DesDirection::Decipher));
    EXPECT_EQ(std::memcmp(block, VECTOR_PLAIN, 8), 0);
}

TEST(DesEcb, IgnoresTheParityBitOfEachKeyByte)
{
    std::uint8_t flipped[8];
    // DES draws its 56 key bits from the upper seven bits of each byte. Flipping the lowest bit,
    // 0x13 to 0x12 or 0x34 to 0x35, must therefore leave the cipher text unchanged.
    for (int i = 0; i < 8; ++i)
        flipped[i] = VECTOR_KEY[i] ^ 1;
    std::uint8_t block[8];
    std::memcpy(block, VECTOR_PLAIN, sizeof block);
    ASSERT_TRUE(vorn::desEcb(flipped, block, sizeof block, vorn::DesDirection::Encipher));
    EXPECT_EQ(std::memcmp(block, VECTOR_CIPHER, 8), 0);
}

TEST(DesEcb, EnciphersEachBlockOnItsOwnAndRefusesAPartialBlock)
{
    std::uint8_t data[16];
    std::memcpy(data, VECTOR_PLAIN, 8);
    std::memcpy(data + 8, VECTOR_PLAIN, 8);
    // Twelve bytes are one whole block and half of another. The refusal has to come before any
    // enciphering, so even the first, complete block must still be plain afterwards.
    EXPECT_FALSE(vorn::desEcb(VECTOR_KEY, data, 12, vorn::DesDirection::Encipher));
    EXPECT_EQ(std::memcmp(data, VECTOR_PLAIN, 8), 0);
    EXPECT_EQ(std::memcmp(data + 8, VECTOR_PLAIN, 8), 0);

    // Both halves hold the same plain text and must give the same cipher text. A chained mode
    // would make the second half differ.
    ASSERT_TRUE(vorn::desEcb(VECTOR_KEY, data, sizeof data, vorn::DesDirection::Encipher));
    EXPECT_EQ(std::memcmp(data, VECTOR_CIPHER, 8), 0);
    EXPECT_EQ(std::memcmp(data + 8, VECTOR_CIPHER, 8), 0);
}

// A key file in a temp directory named by the setting, and the library log
// sent to a file there with every level let through.
class PasswordBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyPath = dir.file("passwd.key");
        logPath = dir.file("lib.log");
        // These log settings are globals that outlive a test, so they are set again for each one,
        // pointing at that test's own directory.
        std::snprintf(logfile, sizeof logfile, "%s", logPath.c_str());
        std::snprintf(logident, sizeof logident, "test");
        log_dest = vorn::LOG_DEST_FILE;
        logmask = 0x7ff;
        logclass = ~0;
        // The environment also outlives a test. Clearing the variable means that a test which does
        // not call useKey starts with no key file named.
        unsetenv("VN_PASSWD_KEYFILE");
    }

    // Writes the key file, sets its mode and only then names it in the environment. The mode is
    // set with chmod because, unlike the mode given when a file is created, it is not reduced by
    // the umask. ASSERT_EQ leaves only this helper, not the test that called it.
    void useKey(const std::string &content, mode_t mode = 0600)
    {
        writeFile(keyPath, content);
        ASSERT_EQ(chmod(keyPath.c_str(), mode), 0);
        setenv("VN_PASSWD_KEYFILE", keyPath.c_str(), 1);
    }

    std::string log() const { return readFile(logPath); }

    TempDir dir;
    std::string keyPath;
    std::string logPath;
};

// The vector's clear block four times over: ECB gives the vector's cipher
// block four times over.
const std::string VECTOR_CLEAR = [] {
    // The block holds no zero byte, so it survives both the conversion from a literal here and the
    // later passing through c_str(). Four copies make exactly 32 bytes.
    const std::string block = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
    return block + block + block + block;
}();

TEST_F(PasswordBlock, EnciphersToTheVectorInLowercaseDigits)
{
    // One newline after the digits is accepted; other tests write the key without one.
    useKey(std::string(KEY_TEXT) + "\n");
    const char *block = encrypt_password(VECTOR_CLEAR.c_str());
    EXPECT_EQ(std::string(str2hex(block)),
              "85e813540f0ab405" "85e813540f0ab405" "85e813540f0ab405" "85e813540f0ab405");
    // The result is 64 bytes wide: cipher text in the first 32, zeros in the rest. Callers that
    // compare the whole result rely on that tail.
    EXPECT_EQ(bytes(block + 32, 32), std::string(32, '\0'));

    const std::string wire = str2hex(block);
    EXPECT_EQ(std::string(decrypt_password(hex2str(wire.c_str()))), VECTOR_CLEAR);
}

TEST_F(PasswordBlock, RoundTripsThroughTheHexForm)
{
    // A file its owner can only read is as acceptable as one with mode 0600.
    useKey(KEY_TEXT, 0400);
    // The lengths sit around the 32-byte limit: 31 leaves one byte of padding, while 32 leaves
    // none, so the deciphered text must find its closing NUL beyond the block. The last entry
    // covers bytes that are negative where char is signed.
    const std::string texts[] = {"", "a", "s3cr3t pa55", std::string(31, 'x'), std::string(32, 'y'),
                                 "\xff\x80 high bytes"};
    for (const std::string &t : texts) {
        const std::string wire = str2hex(encrypt_password(t.c_str()));
        // The hex form has 64 digits whatever the length of the text, since the full 32 bytes are
        // enciphered.
        ASSERT_EQ(wire.size(), 64u) << t;
        EXPECT_EQ(wire.find_first_not_of("0123456789abcdef"), std::string::npos) << wire;
        EXPECT_EQ(std::string(decrypt_password(hex2str(wire.c_str()))), t);
    }
}

TEST_F(PasswordBlock, EmptyTextEnciphersThirtyTwoNulBytes)
{
    useKey(KEY_TEXT);
    const std::string wire = str2hex(encrypt_password(""));
    // Four equal blocks, and genuinely enciphered.
    EXPECT_EQ(wire, wire.substr(0, 16) + wire.substr(0, 16) + wire.substr(0, 16) + wire.substr(0, 16));
    // A failed call also gives zeros, which would pass the equal-blocks check above, so this line
    // is what tells success from failure.
    EXPECT_NE(wire, std::string(64, '0'));
    const char *clear = decrypt_password(hex2str(wire.c_str()));
    EXPECT_EQ(bytes(clear, 64), std::string(64, '\0'));
}

TEST_F(PasswordBlock, LongTextKeepsItsFirstThirtyTwoCharacters)
{
    useKey(KEY_TEXT);
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // The cipher text is copied out because encrypt_password is called again below, and the
    // comparison must not depend on what that call does to its result.
    const std::string block = bytes(encrypt_password(text.c_str()), 32);
    // The text has 40 characters; the first 32 end at the letter v, and the last eight leave no
    // trace in the cipher text.
    EXPECT_EQ(std::string(decrypt_password(block.data())), text.substr(0, 32));
    EXPECT_EQ(bytes(encrypt_password(text.substr(0, 32).c_str()), 32), block);
}

TEST_F(PasswordBlock, NullInputGivesTheZeroedResultWithoutTheKey)
{
    // No key file is named in this test, so any attempt to load the key would set vnerrno and
    // write a log line, as the Unset case further down shows. Both staying clear proves that null
    // is handled before the key is looked up.
    vnerrno = 0;
    EXPECT_EQ(bytes(encrypt_password(nullptr), 64), std::string(64, '\0'));
    EXPECT_EQ(bytes(decrypt_password(nullptr), 64), std::string(64, '\0'));
    EXPECT_EQ(vnerrno, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(PasswordBlock, NothingReachesTheLogOnSuccess)
{
    useKey(KEY_TEXT);
    const std::string wire = str2hex(encrypt_password("hunter2"));
    decrypt_password(hex2str(wire.c_str()));
    EXPECT_EQ(log(), "");
}

struct KeyCase {
    // Serves as the test's suffix, so it must be unique and alphanumeric, and also selects the
    // setup for the Missing and Directory cases.
    const char *name;
    const char *content;  // null: no file at all
    // Used only when content is not null.
    mode_t mode;
};

class UnusableKey : public PasswordBlock, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UnusableKey, FailsEveryCallWithAZeroedResultAndOneLogLine)
{
    const KeyCase &c = GetParam();
    // The Unset case matches none of these branches and keeps the variable cleared by SetUp.
    if (c.content != nullptr)
        useKey(c.content, c.mode);
    else if (std::strcmp(c.name, "Missing") == 0)
        setenv("VN_PASSWD_KEYFILE", dir.file("absent.key").c_str(), 1);
    else if (std::strcmp(c.name, "Directory") == 0)
        setenv("VN_PASSWD_KEYFILE", dir.path().c_str(), 1);

    vnerrno = 0;
    EXPECT_EQ(bytes(encrypt_password("hunter2"), 64), std::string(64, '\0'));
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
    const std::string firstLog = log();

    // Reset so that the decipher call has to report the failure itself instead of inheriting the
    // code left by the call above.
    vnerrno = 0;
    const std::string block(32, 'z');
    EXPECT_EQ(bytes(decrypt_password(block.c_str()), 64), std::string(64, '\0'));
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);

    const std::string text = log();
    EXPECT_EQ(text, firstLog) << "a failure logged more than once";
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(" E "), std::string::npos) << text;
    // The single line stems from the first call, so it names encrypt_password even after
    // decrypt_password has failed too.
    EXPECT_NE(text.find("encrypt_password"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // Neither the key nor any run of the file's digits shows.
    if (c.content != nullptr && std::strlen(c.content) >= 8) {
        // The length guard keeps out the Empty case: searching for an empty string succeeds at
        // position 0 and would fail this check.
        EXPECT_EQ(text.find(std::string(c.content).substr(0, 8)), std::string::npos) << text;
    }
}

// The two writable cases hold valid digits and fail on their mode alone. Signed, PrefixedHex and
// NotHex are all sixteen characters long, so a length check would let them through; a
// strtoull-style parser would also take the sign or the 0x prefix.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnusableKey,
    ::testing::Values(KeyCase{"Unset", nullptr, 0}, KeyCase{"Missing", nullptr, 0},
                      KeyCase{"Directory", nullptr, 0},
                      KeyCase{"GroupWritable", "133457799BBCDFF1\n", 0620},
                      KeyCase{"OthersWritable", "133457799BBCDFF1\n", 0602},
                      KeyCase{"Empty", "", 0600}, KeyCase{"FifteenDigits", "133457799BBCDFF", 0600},
                      KeyCase{"SeventeenDigits", "133457799BBCDFF12", 0600},
                      KeyCase{"NotHex", "133457799BBCDFG1", 0600},
                      KeyCase{"Signed", "+33457799BBCDFF1", 0600},
                      KeyCase{"TrailingBlank", "133457799BBCDFF1 ", 0600},
                      KeyCase{"TwoNewlines", "133457799BBCDFF1\n\n", 0600},
                      KeyCase{"PrefixedHex", "0x133457799BBCDF", 0600}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST(Str2hex, AllOnesGiveSixtyFourLetterF)
{
    // As signed chars these bytes are -1. Formatted without a conversion to unsigned, each would
    // widen to ffffffff instead of ff.
    const std::string ones(32, '\xff');
    EXPECT_EQ(std::string(str2hex(ones.c_str())), std::string(64, 'f'));
    EXPECT_STREQ(str2hex(nullptr), "");
}

struct HexCase {
    const char *text;
    std::string expected;  // all 33 bytes of the decoded block
};

// Fills head up to 33 bytes, the 32 decoded ones and a closing zero. The head must not be longer
// than that, or the unsigned subtraction wraps.
std::string padded(const std::string &head) { return head + std::string(33 - head.size(), '\0'); }

class Hex2str : public ::testing::TestWithParam<HexCase> {};

TEST_P(Hex2str, DecodesWholePairsUpToTheFirstBadOne)
{
    EXPECT_EQ(bytes(hex2str(GetParam().text), 33), GetParam().expected);
}

// Decoding stops for good at the first bad pair: 12+f34 gives only 0x12, and the valid 34 after it
// is not picked up. A lone last digit is dropped, so 12a also gives 0x12, and 0x12 gives nothing
// because its first pair is 0x.
INSTANTIATE_TEST_SUITE_P(
    Texts, Hex2str,
    ::testing::Values(HexCase{"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", padded(std::string(32, '\xff'))},
                      HexCase{"0123456789", padded("\x01\x23\x45\x67\x89")},
                      HexCase{"ABcdEf", padded("\xab\xcd\xef")},
                      HexCase{"12+f34", padded("\x12")}, HexCase{"12 f34", padded("\x12")},
                      HexCase{"121g34", padded("\x12")}, HexCase{"0x12", padded("")},
                      HexCase{"-1", padded("")}, HexCase{"12a", padded("\x12")}, HexCase{"", padded("")},
                      HexCase{nullptr, padded("")},
                      // Digits past the 32nd pair are never read into the block.
                      HexCase{"1111111111111111111111111111111111111111111111111111111111111111ab",
                              padded(std::string(32, '\x11'))}));

TEST(Hex2str, EachCallStartsFromAZeroedBlock)
{
    // Leaves five 0xff bytes behind; a buffer reused without clearing would show four of them
    // after the 0x01 of the next call.
    hex2str("ffffffffff");
    EXPECT_EQ(bytes(hex2str("01"), 33), padded("\x01"));
}

}  // namespace
