/* Cryptographic API and algorithms: the parts that are not built yet.
 *
 * The crypto layer: no algorithm is registered, so every transform
 * allocation fails and the library's front ends use their fallbacks. The
 * T10 DIF table routine computes the real CRC, bit by bit.
 *
 * FIPS mode: not built yet; fips_enabled stays 0. */
#include <kovra/crc-t10dif.h>
#include <kovra/crypto.h>
#include <kovra/err.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

/* No FIPS mode until the crypto layer can be switched into it. */
int fips_enabled;

u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		crc ^= (u16)(buffer[i] << 8);
		for (int b = 0; b < 8; b++)
			crc = (u16)((crc & 0x8000) ? (crc << 1) ^ 0x8bb7 : crc << 1);
	}
	return crc;
}

struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_shash *)ERR_PTR(-ENOENT);
}

int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	return -EINVAL;
}

/* Nothing is ever allocated, so nothing is freed. */
void crypto_destroy_tfm(void *mem, struct crypto_shash *tfm) {}

KOVRA_END_DECLS
