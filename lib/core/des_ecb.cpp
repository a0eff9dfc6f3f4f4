// DES in ECB mode over the cipher library.
#include "core/des_ecb.h"

#include <nettle/des.h>

namespace vorn {

bool desEcb(const std::uint8_t (&key)[DES_KEY_BYTES], std::uint8_t *data, std::size_t len, DesDirection direction)
{
    if (len % DES_BLOCK_BYTES != 0)
        return false;
    des_ctx ctx;
    // The result only flags the weak keys; their schedule is still built and
    // peers that were set up with one must keep reading our blocks.
    (void)des_set_key(&ctx, key);
    if (direction == DesDirection::Encipher)
        des_encrypt(&ctx, len, data, data);
    else
        des_decrypt(&ctx, len, data, data);
    return true;
}

}  // namespace vorn
