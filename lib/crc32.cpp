/* CRC-32 (both bit orders) and CRC-32C by slicing-by-8.
 *
 * The tables are computed by the compiler from the polynomials, so what
 * lands in read-only data can never drift from the polynomial it claims
 * to be.  Table 0 is the ordinary byte table; table k is table k-1
 * advanced by one more zero byte, which lets one step fold eight input
 * bytes with eight independent lookups. */
#include <kovra/crc32.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

namespace {

struct crc_slices {
	u32 t[8][256];
};

constexpr crc_slices make_le_table(u32 poly)
{
	crc_slices s{};
	for (u32 n = 0; n < 256; n++) {
		u32 c = n;
		for (int b = 0; b < 8; b++)
			c = (c >> 1) ^ ((c & 1) ? poly : 0);
		s.t[0][n] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 n = 0; n < 256; n++) {
			u32 c = s.t[k - 1][n];
			s.t[k][n] = (c >> 8) ^ s.t[0][c & 0xff];
		}
	return s;
}

constexpr crc_slices make_be_table(u32 poly)
{
	crc_slices s{};
	for (u32 n = 0; n < 256; n++) {
		u32 c = n << 24;
		for (int b = 0; b < 8; b++)
			c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
		s.t[0][n] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 n = 0; n < 256; n++) {
			u32 c = s.t[k - 1][n];
			s.t[k][n] = (c << 8) ^ s.t[0][c >> 24];
		}
	return s;
}

constexpr crc_slices crc32table_le = make_le_table(CRCPOLY_LE);
constexpr crc_slices crc32table_be = make_be_table(CRCPOLY_BE);
constexpr crc_slices crc32ctable_le = make_le_table(CRC32C_POLY_LE);

static_assert(sizeof(crc32table_le) == 8192);
static_assert(crc32table_le.t[0][1] == 0x77073096u);
static_assert(crc32table_be.t[0][1] == CRCPOLY_BE);

inline u32 load_le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

inline u32 load_be32(const unsigned char *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

u32 crc32_le_generic(u32 crc, const unsigned char *p, size_t len, const crc_slices &tab)
{
	const u32 (*t)[256] = tab.t;

	while (len && ((uintptr_t)p & 3)) {
		crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_le32(p);
		u32 r = load_le32(p + 4);
		crc = t[7][q & 0xff] ^ t[6][(q >> 8) & 0xff] ^ t[5][(q >> 16) & 0xff] ^ t[4][q >> 24] ^
		      t[3][r & 0xff] ^ t[2][(r >> 8) & 0xff] ^ t[1][(r >> 16) & 0xff] ^ t[0][r >> 24];
	}
	while (len--)
		crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return crc;
}

/* Product of two reflected values in GF(2) modulo the polynomial. */
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = (x & 1) ? y : 0;

	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? modulus : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

/* The register after len zero bytes, by squaring rather than feeding the
 * zeros one by one. */
u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	u32 power = polynomial;	/* x^32 mod P */

	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
	len >>= 2;
	while (len) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (len)
			power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

} // namespace

u32 crc32_le(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_le_generic(crc, p, len, crc32table_le);
}
EXPORT_SYMBOL(crc32_le);

u32 __crc32c_le(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_le_generic(crc, p, len, crc32ctable_le);
}
EXPORT_SYMBOL(__crc32c_le);

u32 crc32_be(u32 crc, const unsigned char *p, size_t len)
{
	const u32 (*t)[256] = crc32table_be.t;

	while (len && ((uintptr_t)p & 3)) {
		crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_be32(p);
		crc = t[7][q >> 24] ^ t[6][(q >> 16) & 0xff] ^ t[5][(q >> 8) & 0xff] ^ t[4][q & 0xff] ^
		      t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
	}
	while (len--)
		crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
	return crc;
}
EXPORT_SYMBOL(crc32_be);

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRCPOLY_LE);
}
EXPORT_SYMBOL(crc32_le_shift);

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
EXPORT_SYMBOL(__crc32c_le_shift);

KOVRA_END_DECLS
