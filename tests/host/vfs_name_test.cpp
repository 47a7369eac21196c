/* Entry names compared a word at a time, against a byte-wise comparison,
 * for every length up to three words and every alignment of the key; the
 * key sits at the very end of its own allocation, so that the address
 * sanitizer catches any read past it. */
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <kovra/dcache.h>

using namespace kovra;

namespace {

/* An entry's name storage: word aligned, NUL-terminated, with whatever
 * bytes follow up to the end of its last word. */
struct Stored {
	alignas(8) unsigned char bytes[40];
};

TEST(VfsName, WordCompareMatchesBytewise)
{
	for (unsigned len = 1; len <= 24; len++) {
		for (unsigned align = 0; align < 8; align++) {
			for (int diff = -1; diff < (int)len; diff++) {
				Stored s;
				memset(s.bytes, 0x5a, sizeof(s.bytes));
				for (unsigned i = 0; i < len; i++)
					s.bytes[i] = 'a' + (i * 7 + len) % 26;
				s.bytes[len] = 0;

				/* The key ends exactly at the end of its buffer. */
				std::unique_ptr<unsigned char[]> buf(new unsigned char[len + align]);
				unsigned char *key = buf.get() + align;
				memcpy(key, s.bytes, len);
				if (diff >= 0)
					key[diff] ^= 0x20;

				bool equal = memcmp(s.bytes, key, len) == 0;
				EXPECT_EQ(dentry_string_cmp(s.bytes, key, len) == 0, equal)
					<< "len " << len << " align " << align << " diff " << diff;
			}
		}
	}
}

TEST(VfsName, BytesPastTheNameAreIgnored)
{
	Stored s;
	unsigned char key[16];

	memset(s.bytes, 0, sizeof(s.bytes));
	memcpy(s.bytes, "abcdefghij", 10);
	memcpy(key, "abcdefghXYZ", 11);
	EXPECT_EQ(dentry_string_cmp(s.bytes, key, 8), 0);
	EXPECT_NE(dentry_string_cmp(s.bytes, key, 9), 0);
	/* Bytes of the stored name beyond the compared length differ too. */
	memcpy(key, "abcdefghij", 10);
	s.bytes[10] = 'Q';
	EXPECT_EQ(dentry_string_cmp(s.bytes, key, 10), 0);
}

TEST(VfsName, HashAndLengthShareOneWord)
{
	const struct { u32 hash, len; } cases[] = {
		{ 0, 0 }, { 1, 1 }, { 0xffffffffu, 255 }, { 0x12345678u, 31 }, { 0x80000000u, 32 },
	};
	for (auto &c : cases) {
		struct qstr q = QSTR_INIT("x", c.len);

		q.hash = c.hash;
		EXPECT_EQ(q.hash_len, hashlen_create(c.hash, c.len));
		EXPECT_EQ(hashlen_hash(q.hash_len), c.hash);
		EXPECT_EQ(hashlen_len(q.hash_len), c.len);

		struct qstr r = q;
		r.len++;
		/* One comparison tells hash and length apart. */
		EXPECT_NE(q.hash_len, r.hash_len);
	}
}

} // namespace
