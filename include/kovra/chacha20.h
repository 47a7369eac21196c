/* The ChaCha20 block function: 16 words of state in, 64 bytes of key
 * stream out, block counter (word 12) advanced by one. */
#ifndef KOVRA_CHACHA20_H
#define KOVRA_CHACHA20_H

#include <kovra/types.h>

#define CHACHA20_BLOCK_SIZE	64

KOVRA_BEGIN_DECLS
void chacha20_block(u32 *state, void *stream);
KOVRA_END_DECLS

#endif
