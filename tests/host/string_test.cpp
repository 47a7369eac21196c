/* String primitives, the character table and the user-string routines. */
#include <gtest/gtest.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace kovra {
extern unsigned long strfmt_user_limit;
extern unsigned long strfmt_user_fault_from;
extern int strfmt_user_window_open;
extern int strfmt_user_loads_outside_window;
extern int strfmt_user_word_faults;
extern const void *strfmt_checked_ptr;
extern unsigned long strfmt_checked_len;
}

namespace k = kovra;

/* Two pages, the second one inaccessible: a read past the first page
 * faults for real. */
struct GuardedPage {
	char *page;
	long psz;
	GuardedPage()
	{
		psz = sysconf(_SC_PAGESIZE);
		void *p = mmap(nullptr, 2 * psz, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		page = (char *)p;
		mprotect(page + psz, psz, PROT_NONE);
		memset(page, 'x', psz);
	}
	~GuardedPage() { munmap(page, 2 * psz); }
	/* Places s with its NUL so that the NUL is the page's last byte. */
	char *at_end(const char *s)
	{
		size_t n = strlen(s) + 1;
		char *d = page + psz - n;
		memcpy(d, s, n);
		return d;
	}
};

TEST(Ctype, WhiteSpaceIsExactlyTheSevenBytes)
{
	for (int c = 0; c < 256; c++) {
		bool expect = (c >= 9 && c <= 13) || c == 32 || c == 160;
		EXPECT_EQ(expect, k::isspace(c) != 0) << c;
	}
}

TEST(Ctype, Latin1Classes)
{
	struct { int c; unsigned char bits; } cases[] = {
		{ 0, _C }, { 9, _C | _S }, { 31, _C }, { ' ', _S | _SP }, { '!', _P }, { '0', _D },
		{ 'A', _U | _X }, { 'F', _U | _X }, { 'G', _U }, { 'a', _L | _X }, { 'z', _L },
		{ '~', _P }, { 127, _C }, { 128, _C }, { 159, _C }, { 160, _S | _SP }, { 161, _P },
		{ 191, _P }, { 192, _U }, { 215, _P }, { 222, _U }, { 223, _L }, { 247, _P }, { 255, _L },
	};
	for (auto &t : cases)
		EXPECT_EQ(t.bits, k::_ctype[t.c]) << t.c;
}

TEST(Ctype, CaseConversionCoversLatin1)
{
	EXPECT_EQ('a', k::__tolower('A'));
	EXPECT_EQ(0xe0, k::__tolower(0xc0));
	EXPECT_EQ(0xc0, k::__toupper(0xe0));
	EXPECT_EQ(0xd7, k::__tolower(0xd7));	/* multiplication sign */
	EXPECT_EQ(0xf7, k::__toupper(0xf7));	/* division sign */
	EXPECT_EQ('1', k::__toupper('1'));
}

/* strscpy against the obvious definition, over lengths, counts and source
 * alignments that exercise both the word loop and the byte tail. */
TEST(Strscpy, MatchesReferenceAndNeverWritesPastCount)
{
	char src_store[64 + 8];
	for (int align = 0; align < 8; align++) {
		for (size_t len = 0; len < 40; len++) {
			char *src = src_store + align;
			for (size_t i = 0; i < len; i++)
				src[i] = 'a' + (i % 26);
			src[len] = 0;
			for (size_t count = 0; count < 44; count++) {
				char dst[64];
				memset(dst, '#', sizeof(dst));
				ssize_t r = k::strscpy(dst, src, count);
				if (count == 0) {
					EXPECT_EQ(-E2BIG, r);
					EXPECT_EQ('#', dst[0]);
				} else if (len < count) {
					EXPECT_EQ((ssize_t)len, r);
					EXPECT_EQ(0, memcmp(dst, src, len + 1));
				} else {
					EXPECT_EQ(-E2BIG, r);
					EXPECT_EQ(0, memcmp(dst, src, count - 1));
					EXPECT_EQ(0, dst[count - 1]);
				}
				for (size_t i = count; i < sizeof(dst); i++)
					ASSERT_EQ('#', dst[i]) << "len " << len << " count " << count << " at " << i;
			}
		}
	}
}

TEST(Strscpy, Examples)
{
	char d[4];
	EXPECT_EQ(3, k::strscpy(d, "abc", 4));
	EXPECT_STREQ("abc", d);
	EXPECT_EQ(-E2BIG, k::strscpy(d, "abcd", 4));
	EXPECT_STREQ("abc", d);
}

/* An unaligned source whose NUL is the last byte before an unmapped page:
 * no word load may cross into it. */
TEST(Strscpy, StopsWordLoadsAtThePageEnd)
{
	GuardedPage g;
	for (int n = 1; n < 24; n++) {
		std::string s(n, 'q');
		char *src = g.at_end(s.c_str());
		char dst[64];
		EXPECT_EQ(n, k::strscpy(dst, src, sizeof(dst)));
		EXPECT_EQ(s, dst);
	}
}

TEST(StringCopy, StrncpyPadsAndMayNotTerminate)
{
	char d[6];
	memset(d, '#', sizeof(d));
	k::strncpy(d, "ab", 5);
	EXPECT_EQ(0, memcmp(d, "ab\0\0\0#", 6));
	memset(d, '#', sizeof(d));
	k::strncpy(d, "abcde", 3);
	EXPECT_EQ(0, memcmp(d, "abc###", 6));
}

TEST(StringCopy, Strlcpy)
{
	char d[4];
	EXPECT_EQ(6u, k::strlcpy(d, "abcdef", sizeof(d)));
	EXPECT_STREQ("abc", d);
	memset(d, '#', sizeof(d));
	EXPECT_EQ(2u, k::strlcpy(d, "ab", 0));
	EXPECT_EQ('#', d[0]);
}

TEST(StringCopy, StrcatAndStrncat)
{
	char d[16] = "ab";
	EXPECT_EQ(d, k::strcat(d, "cd"));
	EXPECT_STREQ("abcd", d);
	EXPECT_EQ(d, k::strncat(d, "efgh", 2));
	EXPECT_STREQ("abcdef", d);
	k::strncat(d, "xyz", 0);
	EXPECT_STREQ("abcdef", d);
	k::strncat(d, "g", 5);
	EXPECT_STREQ("abcdefg", d);
	char c[8];
	EXPECT_EQ(c, k::strcpy(c, "hello"));
	EXPECT_STREQ("hello", c);
}

TEST(StringCopy, Strlcat)
{
	char d[8] = "abc";
	EXPECT_EQ(9u, k::strlcat(d, "defghi", sizeof(d)));
	EXPECT_STREQ("abcdefg", d);
	char e[8] = "ab";
	EXPECT_EQ(4u, k::strlcat(e, "cd", sizeof(e)));
	EXPECT_STREQ("abcd", e);
}

TEST(StringCopyDeathTest, StrlcatOfAFullDestinationIsABug)
{
	char d[4] = "abc";
	EXPECT_DEATH(k::strlcat(d, "x", 3), "kernel BUG");
}

TEST(StringCompare, Table)
{
	EXPECT_EQ(-1, k::strcmp("a", "c"));
	EXPECT_EQ(1, k::strcmp("c", "a"));
	EXPECT_EQ(0, k::strcmp("abc", "abc"));
	EXPECT_EQ(-1, k::strcmp("ab", "abc"));
	EXPECT_EQ(1, k::strcmp("\xff", "a"));	/* unsigned bytes */
	EXPECT_EQ(-2, k::memcmp("a", "c", 1));
	EXPECT_EQ(0, k::memcmp("a", "c", 0));
	EXPECT_EQ(0xff - 'a', k::memcmp("\xff", "a", 1));
	EXPECT_EQ(0, k::strncmp("abcd", "abcx", 3));
	EXPECT_EQ(-1, k::strncmp("abcd", "abcx", 4));
	EXPECT_EQ(0, k::strncmp("a", "b", 0));
	EXPECT_EQ(0, k::strncmp("ab", "ab", 10));
	EXPECT_EQ(0, k::strcasecmp("HeLLo", "hello"));
	EXPECT_EQ('a' - 'c', k::strcasecmp("A", "c"));
	EXPECT_EQ(0, k::strcasecmp("\xc0", "\xe0"));	/* Latin-1 letters fold */
	EXPECT_EQ(0, k::strncasecmp("ABx", "aby", 2));
	EXPECT_EQ(0, k::strncasecmp("x", "y", 0));
	EXPECT_EQ('x' - 'y', k::strncasecmp("ABx", "aby", 3));
	EXPECT_EQ(-'b', k::strncasecmp("a", "AB", 5));
}

TEST(StringSearch, Chr)
{
	const char *s = "hello";
	EXPECT_EQ(s + 2, k::strchr(s, 'l'));
	EXPECT_EQ(s + 5, k::strchr(s, 0));
	EXPECT_EQ(nullptr, k::strchr(s, 'z'));
	EXPECT_EQ(s + 5, k::strchrnul(s, 'z'));
	EXPECT_EQ(s + 1, k::strchrnul(s, 'e'));
	EXPECT_EQ(s + 3, k::strrchr(s, 'l'));
	EXPECT_EQ(s + 5, k::strrchr(s, 0));
	EXPECT_EQ(s, k::strrchr(s, 'h'));
	EXPECT_EQ(nullptr, k::strrchr(s, 'z'));
	EXPECT_EQ(nullptr, k::strnchr(s, 2, 'l'));
	EXPECT_EQ(s + 2, k::strnchr(s, 3, 'l'));
	EXPECT_EQ(nullptr, k::strnchr(s, 10, 0));
}

TEST(StringSearch, LengthsAndSpans)
{
	EXPECT_EQ(0u, k::strlen(""));
	EXPECT_EQ(5u, k::strlen("hello"));
	EXPECT_EQ(3u, k::strnlen("hello", 3));
	EXPECT_EQ(5u, k::strnlen("hello", 9));
	EXPECT_EQ(3u, k::strspn("aabxa", "ab"));
	EXPECT_EQ(5u, k::strspn("aabba", "ab"));
	EXPECT_EQ(2u, k::strcspn("abxyz", "zyx"));
	EXPECT_EQ(3u, k::strcspn("abc", "xyz"));
	const char *s = "abc,def";
	EXPECT_EQ(s + 3, k::strpbrk(s, ";,"));
	EXPECT_EQ(nullptr, k::strpbrk(s, "!"));
}

TEST(StringSearch, Strsep)
{
	char buf[] = "a,b";
	char *p = buf;
	EXPECT_STREQ("a", k::strsep(&p, ","));
	EXPECT_STREQ("b", k::strsep(&p, ","));
	EXPECT_EQ(nullptr, p);
	EXPECT_EQ(nullptr, k::strsep(&p, ","));
	char buf2[] = ",x";
	p = buf2;
	EXPECT_STREQ("", k::strsep(&p, ","));
	EXPECT_STREQ("x", p);
}

TEST(StringSearch, StrstrAndStrnstr)
{
	const char *s = "abcabcd";
	EXPECT_EQ(s + 3, k::strstr(s, "abcd"));
	EXPECT_EQ(s, k::strstr(s, ""));
	EXPECT_EQ(nullptr, k::strstr(s, "abcde"));
	EXPECT_EQ(nullptr, k::strstr("ab", "abc"));
	EXPECT_EQ(s + 6, k::strstr(s, "d"));
	EXPECT_EQ(nullptr, k::strnstr(s, "abcd", 6));
	EXPECT_EQ(s + 3, k::strnstr(s, "abcd", 7));
	EXPECT_EQ(s, k::strnstr(s, "", 0));
	EXPECT_EQ(nullptr, k::strnstr(s, "a", 0));
}

/* A length beyond the string must not make strnstr read past its end. */
TEST(StringSearch, StrnstrStopsAtTheTerminator)
{
	GuardedPage g;
	char *s = g.at_end("abc");
	EXPECT_EQ(nullptr, k::strnstr(s, "cd", 4096));
	EXPECT_EQ(s + 2, k::strnstr(s, "c", 4096));
}

TEST(MemScan, MemchrAndMemscan)
{
	char buf[] = "abcdef";
	EXPECT_EQ(buf + 3, k::memchr(buf, 'd', 6));
	EXPECT_EQ(nullptr, k::memchr(buf, 'd', 3));
	EXPECT_EQ(buf + 6, k::memchr(buf, 0, 7));
	EXPECT_EQ(buf + 3, k::memscan(buf, 'd', 6));
	EXPECT_EQ(buf + 3, k::memscan(buf, 'z', 3));
	unsigned char hi[] = { 1, 0xff };
	EXPECT_EQ(hi + 1, k::memchr(hi, 0xff, 2));
	EXPECT_EQ(hi + 1, k::memchr(hi, -1, 2));
}

/* memchr_inv over sizes and start offsets that cover the short path, the
 * head, the word loop and the tail, with the odd byte at every position. */
TEST(MemScan, MemchrInvFindsEveryPosition)
{
	alignas(8) unsigned char buf[96];
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len < 80; len++) {
			memset(buf, 0x5a, sizeof(buf));
			EXPECT_EQ(nullptr, k::memchr_inv(buf + off, 0x5a, len));
			for (size_t pos = 0; pos < len; pos++) {
				buf[off + pos] = 0x5b;
				ASSERT_EQ(buf + off + pos, k::memchr_inv(buf + off, 0x5a, len))
					<< "off " << off << " len " << len << " pos " << pos;
				buf[off + pos] = 0x5a;
			}
			/* a differing byte just outside the range is ignored */
			buf[off + len] = 0;
			EXPECT_EQ(nullptr, k::memchr_inv(buf + off, 0x5a, len));
		}
	}
}

TEST(MemScan, MemzeroExplicit)
{
	char buf[10];
	memset(buf, 'x', sizeof(buf));
	k::memzero_explicit(buf, 9);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(0, buf[i]);
	EXPECT_EQ('x', buf[9]);
}

TEST(StringEdit, SkipSpacesAndStrim)
{
	EXPECT_STREQ("x ", k::skip_spaces(" \t\n\xa0x "));
	char buf[] = "  x  ";
	char *r = k::strim(buf);
	EXPECT_EQ(buf + 2, r);
	EXPECT_STREQ("x", r);
	EXPECT_EQ(0, buf[3]);
	char empty[] = "";
	EXPECT_EQ(empty, k::strim(empty));
	char blanks[] = "   ";
	EXPECT_STREQ("", k::strim(blanks));
	EXPECT_EQ(0, blanks[0]);
}

TEST(StringEdit, Strreplace)
{
	char buf[] = "a/b/c";
	EXPECT_EQ(buf + 5, k::strreplace(buf, '/', '!'));
	EXPECT_STREQ("a!b!c", buf);
}

TEST(StringMatch, SysfsStreq)
{
	struct { const char *a, *b; bool eq; } cases[] = {
		{ "on\n", "on", true }, { "on", "on\n", true }, { "on", "on", true },
		{ "on", "o", false }, { "on\n\n", "on", false }, { "on\n", "on\n", true },
		{ "", "\n", true }, { "of", "on", false },
	};
	for (auto &t : cases)
		EXPECT_EQ(t.eq, k::sysfs_streq(t.a, t.b)) << t.a << "|" << t.b;
}

TEST(StringMatch, MatchStringStopsAtNull)
{
	const char *tab[] = { "a", "b", nullptr, "c", "d" };
	EXPECT_EQ(1, k::match_string(tab, 5, "b"));
	EXPECT_EQ(-EINVAL, k::match_string(tab, 5, "c"));
	EXPECT_EQ(-EINVAL, k::match_string(tab, 1, "b"));
}

/* User-string routines on a fake user space: an aligned arena whose second
 * half "faults", and an address limit that tests move around. */
class UserString : public ::testing::Test {
protected:
	alignas(4096) char arena[2 * 4096];
	char *second;

	void SetUp() override
	{
		memset(arena, 'u', sizeof(arena));
		second = arena + 4096;
		k::strfmt_user_limit = ~0UL;
		k::strfmt_user_fault_from = (unsigned long)second;
		k::strfmt_user_loads_outside_window = 0;
		k::strfmt_user_word_faults = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(0, k::strfmt_user_loads_outside_window);
		EXPECT_EQ(0, k::strfmt_user_window_open);
		k::strfmt_user_limit = ~0UL;
		k::strfmt_user_fault_from = ~0UL;
	}
	char *put(size_t off, const char *s)
	{
		memcpy(arena + off, s, strlen(s) + 1);
		return arena + off;
	}
};

TEST_F(UserString, StrncpyFromUserCountAndTerminator)
{
	char *src = put(0, "123456789");
	char dst[16];
	memset(dst, '#', sizeof(dst));
	EXPECT_EQ(9, k::strncpy_from_user(dst, src, 9));
	EXPECT_EQ(0, memcmp(dst, "123456789#", 10));
	EXPECT_EQ(9, k::strncpy_from_user(dst, src, 10));
	EXPECT_STREQ("123456789", dst);
	EXPECT_EQ(dst, k::strfmt_checked_ptr);
	EXPECT_EQ(10u, k::strfmt_checked_len);
	EXPECT_EQ(0, k::strncpy_from_user(dst, src, 0));
	EXPECT_EQ(0, k::strncpy_from_user(dst, src, -3));
}

TEST_F(UserString, StrncpyFromUserAllAlignmentsAndLengths)
{
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len < 30; len++) {
			std::string s(len, 'a');
			for (size_t i = 0; i < len; i++)
				s[i] = 'a' + i % 26;
			char *src = put(64 + off, s.c_str());
			char dst[40];
			EXPECT_EQ((long)len, k::strncpy_from_user(dst, src, sizeof(dst)));
			EXPECT_EQ(s, dst);
		}
	}
}

/* An unaligned string ending right before the faulting page: the word
 * load that reaches into it fails and the bytes are read singly. */
TEST_F(UserString, StrncpyFromUserFallsBackToBytesOnAWordFault)
{
	char *src = put(4096 - 6, "abcde");
	char dst[32];
	EXPECT_EQ(5, k::strncpy_from_user(dst, src, sizeof(dst)));
	EXPECT_STREQ("abcde", dst);
	EXPECT_GT(k::strfmt_user_word_faults, 0);
	/* no NUL before the fault: an error */
	memset(second - 4, 'z', 4);
	EXPECT_EQ(-EFAULT, k::strncpy_from_user(dst, second - 4, sizeof(dst)));
}

TEST_F(UserString, StrncpyFromUserAddressLimit)
{
	char dst[64];
	memset(arena, 'z', 64);
	k::strfmt_user_limit = (unsigned long)(arena + 20);
	/* runs up to the limit without a NUL */
	EXPECT_EQ(-EFAULT, k::strncpy_from_user(dst, arena + 4, 64));
	/* the caller's count comes first */
	EXPECT_EQ(10, k::strncpy_from_user(dst, arena + 4, 10));
	/* at or above the limit */
	EXPECT_EQ(-EFAULT, k::strncpy_from_user(dst, arena + 20, 8));
	EXPECT_EQ(-EFAULT, k::strncpy_from_user(dst, arena + 30, 8));
	/* a string whose NUL is the last byte below the limit */
	arena[19] = 0;
	EXPECT_EQ(15, k::strncpy_from_user(dst, arena + 4, 64));
}

TEST_F(UserString, StrnlenUserCounts)
{
	/* 8-byte aligned strings, count 3 */
	EXPECT_EQ(4, k::strnlen_user(put(0, "abc"), 3));
	EXPECT_EQ(5, k::strnlen_user(put(0, "abcd"), 3));	/* NUL in the word read anyway */
	EXPECT_EQ(4, k::strnlen_user(put(0, "abcdefghij"), 3));
	EXPECT_EQ(0, k::strnlen_user(put(0, "abc"), 0));
	EXPECT_EQ(0, k::strnlen_user(put(0, "abc"), -1));
	EXPECT_EQ(1, k::strnlen_user(put(0, ""), 100));
}

TEST_F(UserString, StrnlenUserAllAlignmentsAndLengths)
{
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len < 30; len++) {
			std::string s(len, 'q');
			memset(arena, 0, 128);	/* zero bytes in front must not count */
			char *src = put(64 + off, s.c_str());
			EXPECT_EQ((long)len + 1, k::strnlen_user(src, 1000)) << off << " " << len;
			EXPECT_EQ((long)len + 1, k::strlen_user(src)) << off << " " << len;
			long r = k::strnlen_user(src, len > 1 ? len - 1 : 1);
			if (len > 1) {
				EXPECT_GT(r, (long)len - 1) << off << " " << len;
			}
		}
	}
}

/* Only aligned words are read: a string ending on the last byte before the
 * faulting page is measured without a fault. */
TEST_F(UserString, StrnlenUserNeverReadsBeyondTheStringsPage)
{
	for (int n = 0; n < 20; n++) {
		std::string s(n, 'p');
		char *src = put(4096 - n - 1, s.c_str());
		EXPECT_EQ(n + 1, k::strnlen_user(src, 4096)) << n;
		EXPECT_EQ(n + 1, k::strlen_user(src)) << n;
	}
	EXPECT_EQ(0, k::strfmt_user_word_faults);
	/* an unterminated run into the faulting page */
	memset(second - 16, 'r', 16);
	EXPECT_EQ(0, k::strnlen_user(second - 13, 100));
	EXPECT_EQ(0, k::strlen_user(second - 13));
}

TEST_F(UserString, StrnlenUserAddressLimit)
{
	memset(arena, 'z', 64);
	k::strfmt_user_limit = (unsigned long)(arena + 24);
	EXPECT_EQ(0, k::strnlen_user(arena + 3, 100));	/* limit before any NUL */
	EXPECT_EQ(0, k::strlen_user(arena + 3));
	EXPECT_EQ(11, k::strnlen_user(arena + 3, 10));	/* count reached first */
	EXPECT_EQ(0, k::strnlen_user(arena + 24, 10));
	arena[23] = 0;
	EXPECT_EQ(21, k::strnlen_user(arena + 3, 100));
	EXPECT_EQ(21, k::strlen_user(arena + 3));
}
