// The one place the library reaches the DES cipher: ECB over whole 8-byte
// blocks, so the cipher library can change without touching its callers.
#ifndef VORN_CORE_DES_ECB_H
#define VORN_CORE_DES_ECB_H

#include <cstddef>
#include <cstdint>

namespace vorn {

constexpr std::size_t DES_BLOCK_BYTES = 8;
constexpr std::size_t DES_KEY_BYTES = 8;

enum class DesDirection { Encipher, Decipher };

// Enciphers or deciphers len bytes at data in place, each 8-byte block on its
// own under key (the low bit of each key byte, the parity bit, is ignored).
// False, with data untouched, when len is not a whole number of blocks.
bool desEcb(const std::uint8_t (&key)[DES_KEY_BYTES], std::uint8_t *data, std::size_t len, DesDirection direction);

}  // namespace vorn

#endif
