/* The arithmetic of the entropy pools that needs no hardware: the pool
 * shapes, the mixing function, the per-CPU interrupt mix, the debit rule,
 * the timing credit and the fold of an extraction hash.  The pools
 * themselves (locks, waiters, the processor's generators) live in
 * random.cpp. */
#include <kovra/random.h>
#include <kovra/bitops.h>

KOVRA_BEGIN_DECLS

const struct poolinfo poolinfo_table[2] = {
	{ 12, 128, 512, 4096, 32768, 104, 76, 51, 25, 1 },
	{ 10, 32, 128, 1024, 8192, 26, 19, 14, 7, 1 },
};

const u32 twist_table[8] = {
	0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
	0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278,
};

/* The write position walks backwards one word per byte; each byte is
 * rotated differently so that repeated input does not cancel out. */
void pool_mix_bytes(const struct poolinfo *info, u32 *pool, unsigned short *add_ptr,
		    unsigned short *input_rotate, const void *in, int nbytes)
{
	const unsigned int wordmask = (unsigned int)info->poolwords - 1;
	const signed char *bytes = (const signed char *)in;
	unsigned int input_rotate_v = *input_rotate;
	unsigned int i = *add_ptr;

	while (nbytes-- > 0) {
		u32 w = rol32((u32)(s32)*bytes++, input_rotate_v);

		i = (i - 1) & wordmask;
		w ^= pool[i];
		w ^= pool[(i + (unsigned int)info->tap1) & wordmask];
		w ^= pool[(i + (unsigned int)info->tap2) & wordmask];
		w ^= pool[(i + (unsigned int)info->tap3) & wordmask];
		w ^= pool[(i + (unsigned int)info->tap4) & wordmask];
		w ^= pool[(i + (unsigned int)info->tap5) & wordmask];
		pool[i] = (w >> 3) ^ twist_table[w & 7];

		/* A full turn of the pool shifts the rotation by one more
		 * step, so byte lanes move between passes. */
		input_rotate_v = (input_rotate_v + (i ? 7 : 14)) & 31;
	}
	*input_rotate = (unsigned short)input_rotate_v;
	*add_ptr = (unsigned short)i;
}

void fast_mix(struct fast_pool *f)
{
	u32 a = f->pool[0], b = f->pool[1];
	u32 c = f->pool[2], d = f->pool[3];

	for (int round = 0; round < 2; round++) {
		a += b; c += d;
		b = rol32(b, 6); d = rol32(d, 27);
		d ^= a; b ^= c;

		a += b; c += d;
		b = rol32(b, 16); d = rol32(d, 14);
		d ^= a; b ^= c;
	}
	f->pool[0] = a; f->pool[1] = b;
	f->pool[2] = c; f->pool[3] = d;
	f->count++;
}

int entropy_account_bytes(int count, int nbytes, int min, int reserved, bool limit)
{
	int ibytes = nbytes;

	if (limit) {
		int have = (count >> 6) - reserved;

		if (have < 0)
			have = 0;
		if (ibytes > have)
			ibytes = have;
	}
	return ibytes < min ? 0 : ibytes;
}

static u64 abs64(s64 v)
{
	return v < 0 ? (u64)0 - (u64)v : (u64)v;
}

int timer_entropy_bits(s64 delta, s64 delta2, s64 delta3)
{
	u64 m = abs64(delta);

	if (abs64(delta2) < m)
		m = abs64(delta2);
	if (abs64(delta3) < m)
		m = abs64(delta3);
	m >>= 1;
	/* The bit length is taken of the value as a 32-bit integer. */
	int bits = fls((unsigned int)m);
	return bits < 11 ? bits : 11;
}

void extract_fold(u32 hash[5], u8 out[EXTRACT_SIZE])
{
	hash[0] ^= hash[3];
	hash[1] ^= hash[4];
	hash[2] ^= rol32(hash[2], 16);
	__builtin_memcpy(out, hash, EXTRACT_SIZE);
}

KOVRA_END_DECLS
