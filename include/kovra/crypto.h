/* The synchronous hash interface of the crypto layer, as far as the
 * library's front ends use it. */
#ifndef KOVRA_CRYPTO_H
#define KOVRA_CRYPTO_H

#include <kovra/types.h>

struct crypto_shash;

/* A hash operation in flight; the algorithm's context follows it. */
struct shash_desc {
	struct crypto_shash *tfm;
	u32 flags;
	void *__ctx[] __attribute__((aligned(8)));
};

KOVRA_BEGIN_DECLS
/* Non-zero in FIPS mode: entropy extraction then refuses to repeat a block. */
extern int fips_enabled;
struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len);
void crypto_destroy_tfm(void *mem, struct crypto_shash *tfm);
KOVRA_END_DECLS

static inline void crypto_free_shash(struct crypto_shash *tfm)
{
	crypto_destroy_tfm(tfm, tfm);
}

static inline void *shash_desc_ctx(struct shash_desc *desc)
{
	return desc->__ctx;
}

#endif
