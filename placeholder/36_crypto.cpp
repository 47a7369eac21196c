/* Cryptographic API and algorithms: the parts that are not built yet.
 *
 * The crypto layer: no hash algorithm exists, so every hash transform
 * allocation fails and the library's front ends use their fallbacks. The
 * T10 DIF table routine computes the real CRC, bit by bit.  Compression
 * algorithms: a list of those registered by hand, and none of the
 * system's own (no "lzo"), so the compressed swap cache stays off; the
 * test image registers one test-only transform.
 *
 * FIPS mode: not built yet; fips_enabled stays 0. */
#include <kovra/crc-t10dif.h>
#include <kovra/crypto.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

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

static LIST_HEAD(crypto_alg_list);
static DEFINE_SPINLOCK(crypto_alg_lock);

/* The registered algorithm of that name and type (lock held). */
static struct crypto_alg *crypto_alg_find(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg;

	list_for_each_entry(alg, &crypto_alg_list, cra_list)
		if (!strcmp(alg->cra_name, name) && !((alg->cra_flags ^ type) & mask))
			return alg;
	return nullptr;
}

int crypto_register_alg(struct crypto_alg *alg)
{
	int ret = 0;

	spin_lock(&crypto_alg_lock);
	if (crypto_alg_find(alg->cra_name, alg->cra_flags, CRYPTO_ALG_TYPE_MASK))
		ret = -EEXIST;
	else
		list_add_tail(&alg->cra_list, &crypto_alg_list);
	spin_unlock(&crypto_alg_lock);
	return ret;
}

int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	bool found;

	spin_lock(&crypto_alg_lock);
	found = crypto_alg_find(name, type, mask) != nullptr;
	spin_unlock(&crypto_alg_lock);
	return found;
}

/* Registered algorithms are never removed, so a transform needs no
 * reference on its algorithm. */
struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask)
{
	struct crypto_alg *alg;
	struct crypto_tfm *tfm;

	spin_lock(&crypto_alg_lock);
	alg = crypto_alg_find(alg_name, type, mask);
	spin_unlock(&crypto_alg_lock);
	if (!alg)
		return (struct crypto_tfm *)ERR_PTR(-ENOENT);
	tfm = (struct crypto_tfm *)kzalloc(sizeof(*tfm), GFP_KERNEL);
	if (!tfm)
		return (struct crypto_tfm *)ERR_PTR(-ENOMEM);
	tfm->__crt_alg = alg;
	return tfm;
}

/* Hash transforms are never allocated; compression transforms are one
 * allocation each. */
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm)
{
	kfree(mem);
}

KOVRA_END_DECLS
