/* The hash of a path component, eight bytes at a time, salted with the
 * directory's address.  The walk, the dentry cache and file systems all
 * hash names through here, so one name in one directory always gives one
 * value, whichever function computed it. */
#include <kovra/stringhash.h>
#include <kovra/namei.h>
#include <kovra/word_at_a_time.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

/* Word loads never cross into a page the name may not reach. */
#define NAME_PAGE_SIZE 4096UL

static inline unsigned long rol64(unsigned long w, unsigned int s)
{
	return (w << s) | (w >> (64 - s));
}

#define HASH_MIX(x, y, a)		\
	(x ^= (a),			\
	 y ^= x, x = rol64(x, 12),	\
	 x += y, y = rol64(y, 45),	\
	 y *= 9)

static inline unsigned int fold_hash(unsigned long x, unsigned long y)
{
	y ^= x * GOLDEN_RATIO_64;
	y *= GOLDEN_RATIO_64;
	return (unsigned int)(y >> 32);
}

/* The next eight bytes of a string.  A word that would cross into the
 * next page is gathered byte by byte up to the first NUL: the string
 * itself reaches that far, so nothing beyond it is touched. */
static inline unsigned long load_name_word(const char *p)
{
	unsigned long v = 0;

	if (((unsigned long)p & (NAME_PAGE_SIZE - 1)) <= NAME_PAGE_SIZE - sizeof(unsigned long))
		return read_word_at_a_time(p);
	for (unsigned int i = 0; i < sizeof(unsigned long); i++) {
		unsigned char c = (unsigned char)p[i];

		v |= (unsigned long)c << (8 * i);
		if (!c)
			break;
	}
	return v;
}

#define REPEAT_BYTE(x) ((~0UL / 0xff) * (x))

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	unsigned long a = 0, x = 0, y = (unsigned long)salt;

	while (len >= sizeof(unsigned long)) {
		a = read_word_at_a_time(name);
		HASH_MIX(x, y, a);
		name += sizeof(unsigned long);
		len -= sizeof(unsigned long);
	}
	if (len) {
		a = 0;
		__builtin_memcpy(&a, name, len);
		x ^= a;
	}
	return fold_hash(x, y);
}

u64 hashlen_string(const void *salt, const char *name)
{
	unsigned long a, adata, mask, x = 0, y = (unsigned long)salt;
	unsigned long len = 0;

	for (;;) {
		a = load_name_word(name + len);
		adata = word_has_zero(a);
		if (adata)
			break;
		HASH_MIX(x, y, a);
		len += sizeof(unsigned long);
	}
	mask = word_zero_bytemask(adata);
	x ^= a & mask;
	return hashlen_create(fold_hash(x, y), len + word_find_zero(mask));
}

u64 hash_name(const void *salt, const char *name)
{
	unsigned long a, b, adata, bdata, mask, x = 0, y = (unsigned long)salt;
	unsigned long len = 0;

	for (;;) {
		a = load_name_word(name + len);
		b = a ^ REPEAT_BYTE('/');
		adata = word_has_zero(a);
		bdata = word_has_zero(b);
		if (adata | bdata)
			break;
		HASH_MIX(x, y, a);
		len += sizeof(unsigned long);
	}
	/* A NUL or a '/' ends the component, whichever comes first. */
	mask = word_zero_bytemask(adata | bdata);
	x ^= a & mask;
	return hashlen_create(fold_hash(x, y), len + word_find_zero(mask));
}

KOVRA_END_DECLS
