/* The T10 DIF CRC front end: an accelerated implementation registered with
 * the crypto layer wins; without one the crypto layer's table routine does
 * the work. */
#include <kovra/crc-t10dif.h>
#include <kovra/crypto.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

static struct crypto_shash *crct10dif_tfm;
DEFINE_STATIC_KEY_FALSE(crct10dif_fallback);

u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len)
{
	alignas(struct shash_desc) u8 raw[sizeof(struct shash_desc) + CRC_T10DIF_DIGEST_SIZE];
	struct shash_desc *desc = (struct shash_desc *)raw;

	if (static_branch_unlikely(&crct10dif_fallback) || !crct10dif_tfm)
		return crc_t10dif_generic(crc, buffer, len);

	desc->tfm = crct10dif_tfm;
	desc->flags = 0;
	__builtin_memcpy(shash_desc_ctx(desc), &crc, sizeof(crc));
	BUG_ON(crypto_shash_update(desc, buffer, (unsigned int)len));
	__builtin_memcpy(&crc, shash_desc_ctx(desc), sizeof(crc));
	return crc;
}
EXPORT_SYMBOL(crc_t10dif_update);

u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}
EXPORT_SYMBOL(crc_t10dif);

static int __init crc_t10dif_mod_init(void)
{
	struct crypto_shash *tfm = crypto_alloc_shash("crct10dif", 0, 0);

	if (IS_ERR(tfm)) {
		static_branch_enable(&crct10dif_fallback);
		return 0;
	}
	crct10dif_tfm = tfm;
	return 0;
}
device_initcall(crc_t10dif_mod_init);

static void __exit crc_t10dif_mod_fini(void)
{
	if (crct10dif_tfm)
		crypto_free_shash(crct10dif_tfm);
	crct10dif_tfm = nullptr;
}
module_exit(crc_t10dif_mod_fini);

KOVRA_END_DECLS
