/* The SHA-1 compression function.  The message schedule lives in a rolling
 * window of 16 words that the caller supplies, so one block costs 64 bytes
 * of workspace instead of 320; the caller clears it when the data was
 * secret. */
#include <kovra/cryptohash.h>
#include <kovra/bitops.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

namespace {

inline u32 load_be32(const char *p)
{
	const unsigned char *b = (const unsigned char *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | (u32)b[3];
}

/* Word t of the schedule, computed in place over the one from 16 ago. */
static inline u32 schedule(u32 *w, int t)
{
	u32 v = rol32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
	w[t & 15] = v;
	return v;
}

} // namespace

void sha_init(u32 *buf)
{
	buf[0] = 0x67452301;
	buf[1] = 0xefcdab89;
	buf[2] = 0x98badcfe;
	buf[3] = 0x10325476;
	buf[4] = 0xc3d2e1f0;
}
EXPORT_SYMBOL(sha_init);

void sha_transform(u32 *digest, const char *data, u32 *workspace)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	for (int t = 0; t < 80; t++) {
		u32 w = t < 16 ? (workspace[t] = load_be32(data + 4 * t)) : schedule(workspace, t);
		u32 f, k;

		if (t < 20) {
			f = d ^ (b & (c ^ d));
			k = 0x5a827999;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1;
		} else if (t < 60) {
			f = (b & c) | (d & (b | c));
			k = 0x8f1bbcdc;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6;
		}
		u32 tmp = rol32(a, 5) + f + e + k + w;
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = tmp;
	}
	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
EXPORT_SYMBOL(sha_transform);

KOVRA_END_DECLS
