/* Self-tests of the checksums and digests as the image builds them (the
 * kernel's code generation, the tables in read-only data), and of the T10
 * DIF front end after its initcall chose its implementation. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/crc32.h>
#include <kovra/crc-t10dif.h>
#include <kovra/cryptohash.h>
#include <kovra/chacha20.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static const unsigned char kst_digits[] = "123456789";

KSELFTEST_LATE(libsum_crc)
{
	KT_EXPECT_EQ(~crc32_le(~0u, kst_digits, 9), 0xcbf43926u);
	KT_EXPECT_EQ(~__crc32c_le(~0u, kst_digits, 9), 0xe3069283u);
	KT_EXPECT_EQ(~crc32_be(~0u, kst_digits, 9), 0xfc891918u);

	/* Unaligned starts through the eight-byte body, and two halves
	 * combined by shifting. */
	static unsigned char buf[300];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 37 + 11);
	for (unsigned align = 0; align < 8; align++) {
		u32 whole = crc32_le(~0u, buf + align, 250);
		u32 split = crc32_le(crc32_le(~0u, buf + align, 97), buf + align + 97, 153);
		KT_EXPECT_EQ(whole, split);
		KT_EXPECT_EQ(crc32_le_shift(crc32_le(~0u, buf + align, 97), 153) ^
			     crc32_le(0, buf + align + 97, 153), whole);
		u32 wc = __crc32c_le(~0u, buf + align, 250);
		KT_EXPECT_EQ(__crc32c_le_shift(__crc32c_le(~0u, buf + align, 101), 149) ^
			     __crc32c_le(0, buf + align + 101, 149), wc);
	}
}

KSELFTEST_LATE(libsum_t10dif)
{
	KT_EXPECT_EQ(crc_t10dif(kst_digits, 9), 0xd0db);
	KT_EXPECT_EQ(crc_t10dif_update(crc_t10dif(kst_digits, 4), kst_digits + 4, 5), 0xd0db);
}

KSELFTEST_LATE(libsum_digests)
{
	/* "abc", padded to one block. */
	static char block[64];
	memset(block, 0, sizeof(block));
	memcpy(block, "abc", 3);
	block[3] = (char)0x80;
	block[63] = 24;
	u32 digest[SHA_DIGEST_WORDS], ws[SHA_WORKSPACE_WORDS];
	sha_init(digest);
	sha_transform(digest, block, ws);
	static const u32 sha_abc[5] = { 0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d };
	KT_EXPECT(memcmp(digest, sha_abc, sizeof(sha_abc)) == 0);

	u32 in[16] = { 0x80636261 };
	in[14] = 24;
	u32 hash[MD5_DIGEST_WORDS] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
	md5_transform(hash, in);
	static const u32 md5_abc[4] = { 0x98500190, 0xb04fd23c, 0x7d3f96d6, 0x727fe128 };
	KT_EXPECT(memcmp(hash, md5_abc, sizeof(md5_abc)) == 0);

	u32 state[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	for (int i = 0; i < 8; i++)
		state[4 + i] = (u32)(4 * i) | (u32)(4 * i + 1) << 8 | (u32)(4 * i + 2) << 16 |
			       (u32)(4 * i + 3) << 24;
	state[12] = 1;
	state[13] = 0x09000000;
	state[14] = 0x4a000000;
	unsigned char out[CHACHA20_BLOCK_SIZE];
	chacha20_block(state, out);
	static const unsigned char head[8] = { 0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15 };
	static const unsigned char tail[8] = { 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e };
	KT_EXPECT(memcmp(out, head, 8) == 0);
	KT_EXPECT(memcmp(out + 56, tail, 8) == 0);
	KT_EXPECT_EQ(state[12], 2u);
}

KOVRA_END_DECLS
