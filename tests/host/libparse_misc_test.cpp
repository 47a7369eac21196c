/* UCS-2 strings, MAC addresses and BCD. */
#include <gtest/gtest.h>
#include <kovra/ucs2_string.h>
#include <kovra/net_utils.h>
#include <kovra/bcd.h>
#include <string.h>

using namespace kovra;

namespace {

TEST(LibparseUcs2, Lengths)
{
	const ucs2_char_t s[] = { 'a', 'b', 0x20ac, 0, 'x' };
	EXPECT_EQ(ucs2_strlen(s), 3u);
	EXPECT_EQ(ucs2_strnlen(s, 2), 2u);
	EXPECT_EQ(ucs2_strnlen(s, 0), 0u);
	EXPECT_EQ(ucs2_strsize(s, 100), 6u);
	EXPECT_EQ(ucs2_strsize(s, 5), 4u); /* 5 bytes: 2 units */
	EXPECT_EQ(ucs2_utf8size(s), 5u);
	const ucs2_char_t mixed[] = { 0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0 };
	EXPECT_EQ(ucs2_utf8size(mixed), 1u + 2 + 2 + 3 + 3);

	/* A bounded length never reads beyond its bound. */
	ucs2_char_t *heap = (ucs2_char_t *)malloc(2 * sizeof(ucs2_char_t));
	heap[0] = 'a';
	heap[1] = 'b';
	EXPECT_EQ(ucs2_strnlen(heap, 2), 2u);
	free(heap);
}

TEST(LibparseUcs2, Compare)
{
	const ucs2_char_t a[] = { 'a', 'b', 'c', 0 };
	const ucs2_char_t b[] = { 'a', 'b', 'd', 0 };
	const ucs2_char_t ab[] = { 'a', 'b', 0 };
	EXPECT_EQ(ucs2_strncmp(a, b, 3), -1);
	EXPECT_EQ(ucs2_strncmp(b, a, 3), 1);
	EXPECT_EQ(ucs2_strncmp(a, b, 2), 0);
	EXPECT_EQ(ucs2_strncmp(a, a, 10), 0);
	EXPECT_EQ(ucs2_strncmp(ab, a, 10), -1);
	EXPECT_EQ(ucs2_strncmp(a, b, 0), 0);
}

TEST(LibparseUcs2, AsUtf8)
{
	const ucs2_char_t euro[] = { 0x20ac, 0 };
	u8 out[8];
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 2), 0u);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0xee);
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 4), 3u);
	const u8 want[] = { 0xe2, 0x82, 0xac, 0x00, 0xee };
	EXPECT_EQ(memcmp(out, want, sizeof(want)), 0);
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 3), 3u); /* no room for the NUL */
	EXPECT_EQ(out[3], 0xee);

	const ucs2_char_t mixed[] = { 'A', 0xe9, 0x800, 0 };
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 8), 6u);
	const u8 want2[] = { 'A', 0xc3, 0xa9, 0xe0, 0xa0, 0x80, 0 };
	EXPECT_EQ(memcmp(out, want2, sizeof(want2)), 0);
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 2), 1u); /* 0xe9 needs two bytes */
	EXPECT_EQ(out[1], 0);
}

TEST(LibparseNetUtils, MacPton)
{
	u8 mac[6] = { 1, 1, 1, 1, 1, 1 };
	EXPECT_FALSE(mac_pton("00:1A:2b:3c:4d:5", mac));
	EXPECT_FALSE(mac_pton("00:1A:2b:3c:4d-5e", mac));
	EXPECT_FALSE(mac_pton("00:1A:2b:3c:4d:5g", mac));
	EXPECT_FALSE(mac_pton("", mac));
	EXPECT_EQ(mac[0], 1);
	ASSERT_TRUE(mac_pton("00:1A:2b:3c:4d:5e and more", mac));
	const u8 want[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
	EXPECT_EQ(memcmp(mac, want, 6), 0);
}

TEST(LibparseBcd, RoundTrip)
{
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	for (unsigned v = 0; v < 100; v++)
		EXPECT_EQ(_bcd2bin(_bin2bcd(v)), v);
	EXPECT_EQ(_bcd2bin(0x0a), 10u); /* no range check */
}

} // namespace
