/* The crypto layer as far as its users here need it: the synchronous
 * hash interface of the library's front ends and the compression
 * transforms of the compressed swap cache. */
#ifndef KOVRA_CRYPTO_H
#define KOVRA_CRYPTO_H

#include <kovra/types.h>
#include <kovra/list.h>

struct crypto_shash;
struct crypto_tfm;

/* Algorithm types (the low bits of a type and its mask). */
#define CRYPTO_ALG_TYPE_MASK		0x0000000f
#define CRYPTO_ALG_TYPE_COMPRESS	0x00000002

#define CRYPTO_MAX_ALG_NAME		64

/* A compression algorithm: dlen gives the destination's capacity on
 * entry and the length produced on exit; 0 or a negative error. */
struct compress_alg {
	int (*coa_compress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			    unsigned int *dlen);
	int (*coa_decompress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			      unsigned int *dlen);
};

struct crypto_alg {
	struct list_head cra_list;
	u32 cra_flags;			/* the algorithm's type */
	char cra_name[CRYPTO_MAX_ALG_NAME];
	struct compress_alg cra_compress;
};

/* An instance of an algorithm. */
struct crypto_tfm {
	struct crypto_alg *__crt_alg;
};

/* A compression transform. */
struct crypto_comp {
	struct crypto_tfm base;
};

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
/* Frees a transform (mem: the allocation that holds it). */
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm);
/* Makes an algorithm available: 0, or -EEXIST for a name taken. */
int crypto_register_alg(struct crypto_alg *alg);
/* A transform of the algorithm name of the given type, or an error
 * pointer (-ENOENT: no such algorithm). */
struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask);
/* Whether an algorithm of that name and type exists. */
int crypto_has_alg(const char *name, u32 type, u32 mask);
KOVRA_END_DECLS

static inline void crypto_free_shash(struct crypto_shash *tfm)
{
	crypto_destroy_tfm(tfm, (struct crypto_tfm *)tfm);
}

static inline struct crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRYPTO_ALG_TYPE_MASK;
	type |= CRYPTO_ALG_TYPE_COMPRESS;
	mask |= CRYPTO_ALG_TYPE_MASK;
	return (struct crypto_comp *)crypto_alloc_base(alg_name, type, mask);
}

static inline void crypto_free_comp(struct crypto_comp *tfm)
{
	crypto_destroy_tfm(tfm, &tfm->base);
}

static inline int crypto_has_comp(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRYPTO_ALG_TYPE_MASK;
	type |= CRYPTO_ALG_TYPE_COMPRESS;
	mask |= CRYPTO_ALG_TYPE_MASK;
	return crypto_has_alg(alg_name, type, mask);
}

static inline int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen,
				       u8 *dst, unsigned int *dlen)
{
	return tfm->base.__crt_alg->cra_compress.coa_compress(&tfm->base, src, slen, dst, dlen);
}

static inline int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src,
					 unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tfm->base.__crt_alg->cra_compress.coa_decompress(&tfm->base, src, slen, dst, dlen);
}

static inline void *shash_desc_ctx(struct shash_desc *desc)
{
	return desc->__ctx;
}

#endif
