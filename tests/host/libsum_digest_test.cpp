/* SHA-1, MD5 and ChaCha20 against the known answers of their standards
 * (FIPS 180 / RFC 3174, RFC 1321, RFC 7539); half-MD4 against an
 * independent round-table form. */
#include <gtest/gtest.h>
#include <kovra/cryptohash.h>
#include <kovra/chacha20.h>
#include <string>
#include <vector>
#include <string.h>

using namespace kovra;

namespace {

/* Merkle-Damgard padding: 0x80, zeros, and the bit length in the last
 * eight bytes, big-endian for SHA-1 and little-endian for MD5. */
std::vector<unsigned char> pad(const std::string &msg, bool big_endian)
{
	std::vector<unsigned char> v(msg.begin(), msg.end());
	unsigned long long bits = (unsigned long long)msg.size() * 8;
	v.push_back(0x80);
	while (v.size() % 64 != 56)
		v.push_back(0);
	for (int i = 0; i < 8; i++)
		v.push_back((unsigned char)(big_endian ? bits >> (56 - 8 * i) : bits >> (8 * i)));
	return v;
}

std::string hex_words(const u32 *w, int n, bool big_endian)
{
	std::string s;
	char b[3];
	for (int i = 0; i < n; i++)
		for (int j = 0; j < 4; j++) {
			unsigned char c = (unsigned char)(big_endian ? w[i] >> (24 - 8 * j) : w[i] >> (8 * j));
			snprintf(b, sizeof(b), "%02x", c);
			s += b;
		}
	return s;
}

std::string sha1(const std::string &msg)
{
	u32 digest[SHA_DIGEST_WORDS], ws[SHA_WORKSPACE_WORDS];
	auto v = pad(msg, true);
	sha_init(digest);
	for (size_t off = 0; off < v.size(); off += 64)
		sha_transform(digest, (const char *)v.data() + off, ws);
	return hex_words(digest, 5, true);
}

std::string md5(const std::string &msg)
{
	u32 hash[MD5_DIGEST_WORDS] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
	auto v = pad(msg, false);
	for (size_t off = 0; off < v.size(); off += 64) {
		u32 in[16];
		for (int i = 0; i < 16; i++)
			in[i] = (u32)v[off + 4 * i] | (u32)v[off + 4 * i + 1] << 8 |
				(u32)v[off + 4 * i + 2] << 16 | (u32)v[off + 4 * i + 3] << 24;
		md5_transform(hash, in);
	}
	return hex_words(hash, 4, false);
}

TEST(LibsumDigest, Sha1KnownAnswers)
{
	const struct { std::string msg; const char *digest; } cases[] = {
		{ "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
		{ "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
		{ std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
	};
	for (auto &c : cases)
		EXPECT_EQ(sha1(c.msg), c.digest) << c.msg.substr(0, 20);
}

TEST(LibsumDigest, Md5KnownAnswers)
{
	const struct { const char *msg, *digest; } cases[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "a", "0cc175b9c0f1b6a831c399e269772661" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
		  "d174ab98d277d9f5a5611c2c9f419d9f" },
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		  "57edf4a22be3c955ac49da2e2107b67a" },
	};
	for (auto &c : cases)
		EXPECT_EQ(md5(c.msg), c.digest) << c.msg;
}

/* The block-function test vector: key 00..1f, nonce 000000090000004a00000000,
 * block counter 1. */
TEST(LibsumDigest, Chacha20Block)
{
	u32 state[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	for (int i = 0; i < 8; i++)
		state[4 + i] = (u32)(4 * i) | (u32)(4 * i + 1) << 8 | (u32)(4 * i + 2) << 16 | (u32)(4 * i + 3) << 24;
	state[12] = 1;
	state[13] = 0x09000000;
	state[14] = 0x4a000000;
	state[15] = 0;
	const unsigned char expect[64] = {
		0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4,
		0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22, 0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e,
		0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa, 0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2,
		0xb5, 0x12, 0x9c, 0xd1, 0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e,
	};
	unsigned char out[CHACHA20_BLOCK_SIZE], out2[CHACHA20_BLOCK_SIZE];
	chacha20_block(state, out);
	EXPECT_EQ(memcmp(out, expect, 64), 0);
	EXPECT_EQ(state[12], 2u);
	/* Only the counter moved: the next block differs. */
	EXPECT_EQ(state[13], 0x09000000u);
	chacha20_block(state, out2);
	EXPECT_NE(memcmp(out, out2, 64), 0);
	EXPECT_EQ(state[12], 3u);
}

/* Half-MD4 written from its round table: (word, shift) per step. */
u32 half_md4_reference(u32 buf[4], const u32 in[8])
{
	static const int words[3][8] = { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 1, 3, 5, 7, 0, 2, 4, 6 },
					 { 3, 7, 2, 6, 1, 5, 0, 4 } };
	static const int shifts[3][4] = { { 3, 7, 11, 19 }, { 3, 5, 9, 13 }, { 3, 9, 11, 15 } };
	static const u32 k[3] = { 0, 0x5a827999, 0x6ed9eba1 };
	u32 v[4] = { buf[0], buf[1], buf[2], buf[3] }; /* a b c d */
	for (int r = 0; r < 3; r++)
		for (int s = 0; s < 8; s++) {
			/* The updated variable rotates a, d, c, b. */
			int ia = (4 - s % 4) % 4, ib = (ia + 1) % 4, ic = (ia + 2) % 4, id = (ia + 3) % 4;
			u32 x = v[ib], y = v[ic], z = v[id], f;
			if (r == 0)
				f = z ^ (x & (y ^ z));
			else if (r == 1)
				f = (x & y) + ((x ^ y) & z);
			else
				f = x ^ y ^ z;
			u32 t = v[ia] + f + in[words[r][s]] + k[r];
			int sh = shifts[r][s % 4];
			v[ia] = (t << sh) | (t >> (32 - sh));
		}
	for (int i = 0; i < 4; i++)
		buf[i] += v[i];
	return buf[1];
}

TEST(LibsumDigest, HalfMd4MatchesRoundTable)
{
	u32 seed = 12345;
	for (int n = 0; n < 200; n++) {
		u32 a[4], b[4], in[8];
		for (int i = 0; i < 4; i++)
			a[i] = b[i] = seed = seed * 1103515245 + 12345;
		for (int i = 0; i < 8; i++)
			in[i] = seed = seed * 1103515245 + 12345;
		u32 ra = half_md4_transform(a, in);
		u32 rb = half_md4_reference(b, in);
		ASSERT_EQ(ra, rb);
		ASSERT_EQ(ra, a[1]);
		ASSERT_EQ(memcmp(a, b, sizeof(a)), 0);
	}
}

} // namespace
