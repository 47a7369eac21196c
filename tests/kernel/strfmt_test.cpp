/* Self-tests of the string primitives and the formatted output engine on
 * the real image, where code generation differs from the host's (no red
 * zone, no vector registers, kernel code model). */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/dcache.h>

KOVRA_BEGIN_DECLS

/* Renders into a fixed buffer and compares with the expected text and
 * length. */
#define KT_FMT(want, fmt, ...) ({                                          \
	char __b[160];                                                     \
	int __n = snprintf(__b, sizeof(__b), fmt, ##__VA_ARGS__);          \
	KT_EXPECT_STREQ(__b, want);                                        \
	KT_EXPECT_EQ(__n, (int)strlen(want));                              \
})

KSELFTEST(strfmt_integers)
{
	KT_FMT("  -42", "%5d", -42);
	KT_FMT("-42  |", "%-5d|", -42);
	KT_FMT("-0042", "%05d", -42);
	KT_FMT("+5| 5", "%+d|% d", 5, 5);
	KT_FMT("0xff 0XFF 010 0", "%#x %#X %#o %#o", 255, 255, 8, 0);
	KT_FMT("0x000001", "%#08x", 1);
	KT_FMT("007 100", "%.3d %2d", 7, 100);
	KT_FMT("-56 4464", "%hhd %hu", 200, 70000);
	KT_FMT("7   |", "%*d|", -4, 7);
	KT_FMT("-9223372036854775808", "%lld", -9223372036854775807LL - 1);
	KT_FMT("18446744073709551615", "%llu", ~0ULL);
	KT_FMT("12345678901234567890", "%llu", 12345678901234567890ULL);
	KT_FMT("100000000 99999999 0", "%u %u %u", 100000000u, 99999999u, 0u);
	KT_FMT("1777777777777777777777", "%llo", ~0ULL);
	KT_FMT("deadbeefcafe", "%lx", 0xdeadbeefcafeUL);
	KT_FMT("-1 18446744073709551615", "%zd %zu", (ssize_t)-1, (size_t)-1);
}

/* Every value around each power of ten, digit by digit. */
KSELFTEST(strfmt_decimal_sweep)
{
	unsigned long long p = 1;
	for (int e = 0; e < 20; e++, p *= 10) {
		for (int d = -1; d <= 1; d++) {
			unsigned long long v = p + d;
			char buf[32], want[32];
			int n = 0;
			unsigned long long x = v;
			char rev[32];
			do {
				rev[n++] = '0' + x % 10;
				x /= 10;
			} while (x);
			for (int i = 0; i < n; i++)
				want[i] = rev[n - 1 - i];
			want[n] = 0;
			KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%llu", v), n);
			KT_EXPECT_STREQ(buf, want);
		}
	}
}

/* A null string the compiler cannot see through. */
static const char *volatile null_string;

KSELFTEST(strfmt_strings_and_truncation)
{
	char buf[8];

	KT_FMT("(null)", "%s", null_string);
	KT_FMT("lo", "%.2s", "long string");
	KT_FMT("   ab|ab   |", "%5s|%-5s|", "ab", "ab");
	KT_FMT("  x|%", "%3c|%%", 'x');

	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(snprintf(buf, 4, "%s", "0123456789"), 10);
	KT_EXPECT(memcmp(buf, "012\0####", 8) == 0);
	KT_EXPECT_EQ(scnprintf(buf, 4, "%s", "0123456789"), 3);
	KT_EXPECT_EQ(snprintf(nullptr, 0, "%d", 1234567890), 10);
	KT_EXPECT_EQ(scnprintf(buf, 0, "abc"), 0);
	KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%8s", "abc"), 8);
	KT_EXPECT_STREQ(buf, "     ab");

	char num[24];
	KT_EXPECT_EQ(num_to_str(num, sizeof(num), 0), 1);
	KT_EXPECT_EQ(num[0], '0');
	KT_EXPECT_EQ(num_to_str(num, 4, 12345), 0);
}

KSELFTEST(strfmt_binary_record)
{
	u32 bin[16];
	char out[64];

	KT_EXPECT_EQ(bprintf(bin, 16, "%d %s %llu", 5, "ab", 7ULL), 4);
	KT_EXPECT_EQ(bin[0], 5);
	KT_EXPECT(memcmp((char *)bin + 4, "ab", 3) == 0);
	KT_EXPECT_EQ(bin[2], 7);
	KT_EXPECT_EQ(bprintf(bin, 3, "%d %s %llu", 5, "ab", 7ULL), 4);

	static const char fmt[] = "%c|%hd|%5s|%ld|%#x|%*d|%.*s";
	int words = bprintf(bin, 16, fmt, 'q', (short)-5, "mid", -1L, 0xabcu, 4, 9, 2, "xyz");
	KT_EXPECT(words <= 16);
	bstr_printf(out, sizeof(out), fmt, bin);
	char direct[64];
	snprintf(direct, sizeof(direct), fmt, 'q', (short)-5, "mid", -1L, 0xabcu, 4, 9, 2, "xyz");
	KT_EXPECT_STREQ(out, direct);
	KT_EXPECT_STREQ(out, "q|-5|  mid|-1|0xabc|   9|xy");
}

static int vaf_print(char *buf, size_t size, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	int n = snprintf(buf, size, "<%pV>", &vaf);
	va_end(ap);
	return n;
}

KSELFTEST(strfmt_pointer_extensions)
{
	static const u8 mac[6] = { 0, 1, 2, 3, 4, 5 };
	static const u8 ip4[4] = { 192, 168, 0, 1 };
	static const u8 ip6[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1 };
	static const u8 bytes[3] = { 1, 2, 255 };
	static const unsigned long bits[1] = { 0x27 };
	u8 uuid[16];
	for (int i = 0; i < 16; i++)
		uuid[i] = i;

	KT_FMT("0000000000001234", "%p", (void *)0x1234);
	KT_FMT("          (null)", "%pS", nullptr);
	KT_FMT("00:01:02:03:04:05 05:04:03:02:01:00 000102030405", "%pM %pMR %pm", mac, mac, mac);
	KT_FMT("192.168.0.1 192.168.000.001 1.0.168.192", "%pI4 %pi4 %pI4h", ip4, ip4, ip4);
	KT_FMT("2001:db8::1:0:0:1", "%pI6c", ip6);
	KT_FMT("01 02 ff|0102ff", "%*ph|%*phN", 3, bytes, 3, bytes);
	KT_FMT("0-2,5 0027", "%*pbl %*pb", 16, bits, 16, bits);
	KT_FMT("00010203-0405-0607-0809-0a0b0c0d0e0f", "%pUb", uuid);
	KT_FMT("03020100-0504-0706-0809-0a0b0c0d0e0f", "%pUl", uuid);

	struct resource io = {};
	io.start = 0x3f8;
	io.end = 0x3ff;
	io.flags = RESF_IO;
	KT_FMT("[io  0x03f8-0x03ff]", "%pR", &io);
	struct resource mem = {};
	mem.end = 0xfff;
	mem.flags = RESF_MEM | RESF_UNSET;
	KT_FMT("[mem size 0x00001000]", "%pR", &mem);

	struct dentry root, dir, leaf;
	root.d_parent = &root;
	root.d_name.name = (const unsigned char *)"/";
	dir.d_parent = &root;
	dir.d_name.name = (const unsigned char *)"etc";
	leaf.d_parent = &dir;
	leaf.d_name.name = (const unsigned char *)"fstab";
	KT_FMT("fstab etc/fstab /etc/fstab", "%pd %pd2 %pd3", &leaf, &leaf, &leaf);

	int saved = kptr_restrict;
	kptr_restrict = 2;
	KT_FMT("0000000000000000", "%pK", (void *)0xffffffff81000000UL);
	kptr_restrict = saved;

	char buf[16];
	KT_EXPECT_EQ(vaf_print(buf, sizeof(buf), "%d-%s", 5, "x"), 5);
	KT_EXPECT_STREQ(buf, "<5-x>");
}

KSELFTEST(strfmt_string_copies)
{
	char d[8];

	KT_EXPECT_EQ(strscpy(d, "abc", 4), 3);
	KT_EXPECT_STREQ(d, "abc");
	KT_EXPECT_EQ(strscpy(d, "abcd", 4), -E2BIG);
	KT_EXPECT_STREQ(d, "abc");
	KT_EXPECT_EQ(strscpy(d, "abc", 0), -E2BIG);
	KT_EXPECT_EQ(strlcpy(d, "abcdef", 4), 6);
	KT_EXPECT_STREQ(d, "abc");
	memset(d, '#', sizeof(d));
	strncpy(d, "ab", 5);
	KT_EXPECT(memcmp(d, "ab\0\0\0#", 6) == 0);

	/* word-at-a-time copies from every source alignment */
	static const char text[] = "the quick brown fox jumps over the lazy dog";
	for (int off = 0; off < 8; off++) {
		char dst[64];
		ssize_t r = strscpy(dst, text + off, sizeof(dst));
		KT_EXPECT_EQ(r, (ssize_t)strlen(text + off));
		KT_EXPECT_STREQ(dst, text + off);
		r = strscpy(dst, text + off, 10);
		KT_EXPECT_EQ(r, -E2BIG);
		KT_EXPECT(strncmp(dst, text + off, 9) == 0 && dst[9] == 0);
	}
}

KSELFTEST(strfmt_string_search)
{
	KT_EXPECT_EQ(strcmp("a", "c"), -1);
	KT_EXPECT_EQ(memcmp("a", "c", 1), -2);
	KT_EXPECT_EQ(strcasecmp("HeLLo", "hello"), 0);
	KT_EXPECT_EQ(strncasecmp("ABx", "aby", 2), 0);

	char buf[] = "a,b";
	char *p = buf;
	KT_EXPECT_STREQ(strsep(&p, ","), "a");
	KT_EXPECT_STREQ(strsep(&p, ","), "b");
	KT_EXPECT(p == nullptr);

	char blanks[] = "  x  ";
	char *t = strim(blanks);
	KT_EXPECT(t == blanks + 2 && blanks[3] == 0);
	KT_EXPECT(sysfs_streq("on\n", "on") && !sysfs_streq("on", "o"));
	static const char *const tab[] = { "a", "b", nullptr, "c" };
	KT_EXPECT_EQ(match_string(tab, 4, "c"), -EINVAL);
	KT_EXPECT_EQ(match_string(tab, 4, "b"), 1);
	KT_EXPECT(strstr("abcabcd", "abcd") != nullptr);
	KT_EXPECT(strnstr("abcabcd", "abcd", 6) == nullptr);
	KT_EXPECT(isspace(0xa0) && !isspace(0x85) && isupper(0xc0) && __tolower(0xc0) == 0xe0);

	static u8 area[64] __aligned(8);
	for (int off = 0; off < 8; off++) {
		for (int pos = 0; pos < 40; pos++) {
			memset(area, 0x5a, sizeof(area));
			area[off + pos] = 0;
			KT_EXPECT(memchr_inv(area + off, 0x5a, 48) == area + off + pos);
		}
	}
	memset(area, 0x5a, sizeof(area));
	KT_EXPECT(memchr_inv(area, 0x5a, sizeof(area)) == nullptr);
}

/* Kernel addresses lie above every task's user limit: the user-string
 * routines must refuse them without touching them. */
KSELFTEST(strfmt_user_strings_refuse_kernel_addresses)
{
	static const char kstr[] = "kernel";
	char dst[16];

	KT_EXPECT_EQ(strncpy_from_user(dst, kt_user(kstr), sizeof(dst)), -EFAULT);
	KT_EXPECT_EQ(strnlen_user(kt_user(kstr), 100), 0);
	KT_EXPECT_EQ(strlen_user(kt_user(kstr)), 0);
	KT_EXPECT_EQ(strncpy_from_user(dst, kt_user(kstr), 0), 0);
}

KOVRA_END_DECLS
