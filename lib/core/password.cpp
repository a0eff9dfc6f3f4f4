// The password block: the installation key, the cipher step in both directions
// and the hexadecimal form that carries a block on the wire.
#include "core/password.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cedge.h"
#include "core/des_ecb.h"
#include "core/fd.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

constexpr std::size_t BLOCK_BYTES = 32;
constexpr const char *KEY_SETTING = "VN_PASSWD_KEYFILE";
constexpr std::size_t KEY_DIGITS = 2 * vorn::DES_KEY_BYTES;

char cipherResult[64];
char hexText[2 * BLOCK_BYTES + 1];
char decodedBlock[BLOCK_BYTES + 1];

enum class KeyState { Unread, Ready, Unavailable };
KeyState keyState = KeyState::Unread;
std::uint8_t installKey[vorn::DES_KEY_BYTES];
bool failureLogged = false;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly two hexadecimal digits: no sign, blank or "0x" gets through. The
// second character is not looked at when the first is the end of the text.
bool hexPair(const char *p, std::uint8_t &out)
{
    const int hi = hexValue(p[0]);
    if (hi < 0)
        return false;
    const int lo = hexValue(p[1]);
    if (lo < 0)
        return false;
    out = static_cast<std::uint8_t>(hi << 4 | lo);
    return true;
}

// Reads the key file into installKey. On failure returns false with a reason
// that names the file but never its content.
bool readKeyFile(std::string &reason)
{
    const char *path = std::getenv(KEY_SETTING);
    if (path == nullptr || path[0] == '\0') {
        reason = std::string(KEY_SETTING) + " is not set";
        return false;
    }
    // O_NONBLOCK keeps a FIFO under the name from hanging the caller; only a
    // regular file is read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    vorn::Fd closer(fd);
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        reason = std::string("cannot examine ") + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = std::string(path) + " is not a regular file";
        return false;
    }
    // Whoever may write the key may read every password of the installation.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = std::string(path) + " is writable by group or others";
        return false;
    }
    // One byte more than the longest valid content shows an overlong file.
    char text[KEY_DIGITS + 2];
    std::size_t used = 0;
    while (used < sizeof text) {
        const ssize_t n = read(fd, text + used, sizeof text - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = std::string("cannot read ") + path + ": " + std::strerror(errno);
            explicit_bzero(text, sizeof text);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    bool valid = used == KEY_DIGITS || (used == KEY_DIGITS + 1 && text[KEY_DIGITS] == '\n');
    std::uint8_t key[vorn::DES_KEY_BYTES];
    for (std::size_t i = 0; valid && i < vorn::DES_KEY_BYTES; ++i)
        valid = hexPair(text + 2 * i, key[i]);
    explicit_bzero(text, sizeof text);
    if (!valid) {
        explicit_bzero(key, sizeof key);
        reason = std::string(path) + " does not hold 16 hexadecimal digits";
        return false;
    }
    std::memcpy(installKey, key, sizeof key);
    explicit_bzero(key, sizeof key);
    return true;
}

// A failure must not pass for a block: the result stays zeroed, vnerrno says
// so, and the first failure of the process reaches the log.
void cipherFailed(const char *caller, const std::string &reason)
{
    std::memset(cipherResult, 0, sizeof cipherResult);
    vnerrno = VNERR_INTERNAL;
    if (failureLogged)
        return;
    failureLogged = true;
    vnSysLog(LOG_ERR, "%s: password block not ciphered: %s", caller, reason.c_str());
}

// The key is read once per process: an installation changes it for every peer
// at once, so a running process keeps what it started with.
bool keyReady(std::string &reason)
{
    if (keyState == KeyState::Unread)
        keyState = readKeyFile(reason) ? KeyState::Ready : KeyState::Unavailable;
    return keyState == KeyState::Ready;
}

char *cipherBlock(const char *caller, const char *input, std::size_t len, vorn::DesDirection direction)
{
    std::memset(cipherResult, 0, sizeof cipherResult);
    if (input == nullptr)
        return cipherResult;
    std::string reason;
    if (!keyReady(reason)) {
        cipherFailed(caller, reason);
        return cipherResult;
    }
    std::memcpy(cipherResult, input, len);
    if (!vorn::desEcb(installKey, reinterpret_cast<std::uint8_t *>(cipherResult), BLOCK_BYTES, direction))
        cipherFailed(caller, "the cipher routine failed");
    return cipherResult;
}

}  // namespace

extern "C" char *encrypt_password(const char *password)
try {
    const std::size_t len = password == nullptr ? 0 : strnlen(password, BLOCK_BYTES);
    return cipherBlock("encrypt_password", password, len, vorn::DesDirection::Encipher);
} catch (const std::exception &) {
    // Never hand back a half-made block: it may hold the clear text.
    std::memset(cipherResult, 0, sizeof cipherResult);
    return vorn::memoryFailure(cipherResult);
}

extern "C" char *decrypt_password(const char *password)
try {
    return cipherBlock("decrypt_password", password, BLOCK_BYTES, vorn::DesDirection::Decipher);
} catch (const std::exception &) {
    // Never hand back a half-made block: it may hold the clear text.
    std::memset(cipherResult, 0, sizeof cipherResult);
    return vorn::memoryFailure(cipherResult);
}

extern "C" char *str2hex(const char *str)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    hexText[0] = '\0';
    if (str == nullptr)
        return hexText;
    const auto *bytes = reinterpret_cast<const unsigned char *>(str);
    for (std::size_t i = 0; i < BLOCK_BYTES; ++i) {
        hexText[2 * i] = DIGITS[bytes[i] >> 4];
        hexText[2 * i + 1] = DIGITS[bytes[i] & 0xf];
    }
    hexText[2 * BLOCK_BYTES] = '\0';
    return hexText;
}

extern "C" char *hex2str(const char *dbstr)
{
    std::memset(decodedBlock, 0, sizeof decodedBlock);
    if (dbstr == nullptr)
        return decodedBlock;
    for (std::size_t i = 0; i < BLOCK_BYTES; ++i) {
        std::uint8_t byte = 0;
        if (!hexPair(dbstr + 2 * i, byte))
            break;
        decodedBlock[i] = static_cast<char>(byte);
    }
    return decodedBlock;
}
