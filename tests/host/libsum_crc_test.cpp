/* CRC-32 (both bit orders) and CRC-32C: check values, every length up to
 * a full Ethernet payload at every alignment against zlib and bitwise
 * references, and combining CRCs of concatenated buffers by shifting. */
#include <gtest/gtest.h>
#include <kovra/crc32.h>
#include <zlib.h>
#include <random>
#include <vector>

using namespace kovra;

namespace {

u32 bitwise_le(u32 crc, const unsigned char *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 bitwise_be(u32 crc, const unsigned char *p, size_t len)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int b = 0; b < 8; b++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0);
	}
	return crc;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<unsigned char> v(n);
	for (auto &c : v)
		c = (unsigned char)rng();
	return v;
}

const unsigned char digits[] = "123456789";

TEST(LibsumCrc, CheckValues)
{
	EXPECT_EQ(~crc32_le(~0u, digits, 9), 0xcbf43926u);
	EXPECT_EQ(~__crc32c_le(~0u, digits, 9), 0xe3069283u);
	EXPECT_EQ(~crc32_be(~0u, digits, 9), 0xfc891918u);
	/* Nothing fed: the register comes back as it went in. */
	EXPECT_EQ(crc32_le(0x12345678u, digits, 0), 0x12345678u);
	EXPECT_EQ(crc32_be(0x12345678u, digits, 0), 0x12345678u);
}

/* Every length 0..1500 at every start alignment 0..7, from a seeded
 * register, so that the byte head, the eight-byte body and the tail are
 * all crossed in every combination. */
TEST(LibsumCrc, LengthsAndAlignmentsAgainstReferences)
{
	auto buf = random_bytes(1500 + 8, 1);
	for (size_t align = 0; align < 8; align++) {
		for (size_t len = 0; len <= 1500; len++) {
			const unsigned char *p = buf.data() + align;
			u32 zlib_crc = (u32)::crc32(0, p, (uInt)len);
			ASSERT_EQ(~crc32_le(~0u, p, len), zlib_crc) << "len " << len << " align " << align;
			ASSERT_EQ(__crc32c_le(0x5a5a5a5au, p, len), bitwise_le(0x5a5a5a5au, p, len, CRC32C_POLY_LE))
				<< "len " << len << " align " << align;
			ASSERT_EQ(crc32_be(0xa5a5a5a5u, p, len), bitwise_be(0xa5a5a5a5u, p, len))
				<< "len " << len << " align " << align;
		}
	}
}

/* CRC(A then B) = shift(CRC(A), len B) ^ CRC(B) from a zero register, at
 * split points of every residue modulo 4 and lengths with many bits set. */
TEST(LibsumCrc, ShiftCombinesHalves)
{
	auto buf = random_bytes(70000, 2);
	EXPECT_EQ(crc32_le_shift(0xdeadbeefu, 0), 0xdeadbeefu);
	EXPECT_EQ(__crc32c_le_shift(0xdeadbeefu, 0), 0xdeadbeefu);

	const size_t cases[][2] = { { 0, 1 }, { 1, 1 }, { 3, 5 }, { 4, 4 }, { 7, 13 },
				    { 100, 1 }, { 100, 2 }, { 100, 3 }, { 1000, 1499 },
				    { 12345, 54321 }, { 1, 65535 }, { 65536, 4000 } };
	for (auto &c : cases) {
		const unsigned char *a = buf.data(), *b = buf.data() + c[0];
		size_t la = c[0], lb = c[1];
		u32 whole = crc32_le(~0u, a, la + lb);
		EXPECT_EQ(crc32_le_shift(crc32_le(~0u, a, la), lb) ^ crc32_le(0, b, lb), whole)
			<< la << "+" << lb;
		u32 wholec = __crc32c_le(~0u, a, la + lb);
		EXPECT_EQ(__crc32c_le_shift(__crc32c_le(~0u, a, la), lb) ^ __crc32c_le(0, b, lb), wholec)
			<< la << "+" << lb;
		/* zlib's own combination agrees on the standard form. */
		uLong za = ::crc32(0, a, (uInt)la), zb = ::crc32(0, b, (uInt)lb);
		EXPECT_EQ((u32)crc32_combine(za, zb, (z_off_t)lb), ~whole);
	}
}

/* Shifting by n equals feeding n zero bytes. */
TEST(LibsumCrc, ShiftEqualsZeroBytes)
{
	std::vector<unsigned char> zeros(5000, 0);
	for (size_t n : { 1u, 2u, 3u, 4u, 5u, 8u, 31u, 64u, 4095u, 4999u }) {
		EXPECT_EQ(crc32_le_shift(0x1234abcdu, n), crc32_le(0x1234abcdu, zeros.data(), n)) << n;
		EXPECT_EQ(__crc32c_le_shift(0x1234abcdu, n), __crc32c_le(0x1234abcdu, zeros.data(), n)) << n;
	}
}

} // namespace
