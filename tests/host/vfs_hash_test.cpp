/* The component hash: the word-at-a-time functions against a byte-by-byte
 * rendering of the same mixing, their agreement with each other, where a
 * component stops, and that a name ending at the last byte of a readable
 * page is hashed without touching the next one. */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <kovra/namei.h>
#include <kovra/stringhash.h>

using namespace kovra;

namespace {

/* The mixing as written down: words assembled byte by byte, the last
 * partial one zero-padded. */
uint64_t reference(const void *salt, const char *s, unsigned len)
{
	uint64_t x = 0, y = (uint64_t)salt;
	unsigned i = 0;
	auto rol = [](uint64_t w, unsigned n) { return (w << n) | (w >> (64 - n)); };

	for (; len - i >= 8; i += 8) {
		uint64_t a = 0;
		for (unsigned k = 0; k < 8; k++)
			a |= (uint64_t)(unsigned char)s[i + k] << (8 * k);
		x ^= a;
		y ^= x;
		x = rol(x, 12);
		x += y;
		y = rol(y, 45);
		y *= 9;
	}
	uint64_t a = 0;
	for (unsigned k = 0; i + k < len; k++)
		a |= (uint64_t)(unsigned char)s[i + k] << (8 * k);
	x ^= a;
	y ^= x * 0x61C8864680B583EBULL;
	y *= 0x61C8864680B583EBULL;
	return (uint64_t)len << 32 | (uint32_t)(y >> 32);
}

TEST(VfsHash, WordFunctionsMatchTheMixing)
{
	const void *salts[] = { nullptr, (void *)0xffff888012345678UL };
	std::string name;

	for (unsigned len = 0; len <= 40; len++) {
		name.assign(len, 'a');
		for (unsigned i = 0; i < len; i++)
			name[i] = (char)('a' + (i * 11 + len) % 26);
		for (const void *salt : salts) {
			uint64_t want = reference(salt, name.c_str(), len);

			EXPECT_EQ(full_name_hash(salt, name.c_str(), len), (uint32_t)want) << len;
			EXPECT_EQ(hashlen_string(salt, name.c_str()), want) << len;
			EXPECT_EQ(hash_name(salt, name.c_str()), want) << len;
			/* The component ends at a slash too, the string at NUL only. */
			std::string path = name + "/rest";
			EXPECT_EQ(hash_name(salt, path.c_str()), want) << len;
			EXPECT_EQ(hashlen_string(salt, path.c_str()),
				  reference(salt, path.c_str(), len + 5)) << len;
		}
	}
}

TEST(VfsHash, SaltSeparatesDirectories)
{
	EXPECT_NE(hash_name((void *)0x1000, "name"), hash_name((void *)0x2000, "name"));
	/* The length rides in the upper half. */
	EXPECT_EQ(hash_name(nullptr, "abc/def") >> 32, 3u);
	EXPECT_EQ(hash_name(nullptr, "/x") >> 32, 0u);
}

TEST(VfsHash, NameEndingAtAPageEdge)
{
	long page = sysconf(_SC_PAGESIZE);
	char *map = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);

	/* Names whose NUL is the last readable byte, of every length that
	 * puts the last word across the edge. */
	for (unsigned len = 1; len <= 12; len++) {
		char *s = map + page - len - 1;
		memset(s, 'q', len);
		s[len] = 0;
		uint64_t want = reference(nullptr, s, len);
		EXPECT_EQ(hash_name(nullptr, s), want) << len;
		EXPECT_EQ(hashlen_string(nullptr, s), want) << len;
		EXPECT_EQ(full_name_hash(nullptr, s, len), (uint32_t)want) << len;
	}
	munmap(map, 2 * page);
}

} // namespace
