/* Self-tests of the parsing library on the real image: strict and lenient
 * integer parsing, sscanf, option values, text helpers, sorting and
 * exception tables at kernel addresses. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/kstrtox.h>
#include <kovra/sprintf.h>
#include <kovra/cmdline.h>
#include <kovra/parser.h>
#include <kovra/string.h>
#include <kovra/string_helpers.h>
#include <kovra/hexdump.h>
#include <kovra/sort.h>
#include <kovra/extable.h>
#include <kovra/random.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

KSELFTEST(libparse_kstrtox)
{
	static const struct {
		const char *s;
		unsigned int base;
		int rv;
		u64 val;
	} cases[] = {
		{ "12", 10, 0, 12 },
		{ "12\n", 10, 0, 12 },
		{ "12\n\n", 10, -EINVAL, 0 },
		{ "12 ", 10, -EINVAL, 0 },
		{ "", 10, -EINVAL, 0 },
		{ "+7", 10, 0, 7 },
		{ "0x1f", 0, 0, 31 },
		{ "017", 0, 0, 15 },
		{ "0x", 0, -EINVAL, 0 },
		{ "1f", 10, -EINVAL, 0 },
		{ "18446744073709551615", 10, 0, ~0ULL },
		{ "18446744073709551616", 10, -ERANGE, 0 },
	};
	for (const auto &c : cases) {
		u64 v = 0xabcdUL;
		KT_EXPECT_EQ(kstrtoull(c.s, c.base, &v), c.rv);
		KT_EXPECT_EQ(v, c.rv ? 0xabcdUL : c.val);
	}

	s64 ll;
	KT_EXPECT_EQ(kstrtoll("-9223372036854775808", 10, &ll), 0);
	KT_EXPECT(ll == S64_MIN);
	KT_EXPECT_EQ(kstrtoll("9223372036854775808", 10, &ll), -ERANGE);
	int i;
	KT_EXPECT_EQ(kstrtoint("+-5", 10, &i), -EINVAL);
	KT_EXPECT_EQ(kstrtoint("--5", 10, &i), -EINVAL);
	u8 u8v;
	s8 s8v;
	KT_EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	KT_EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	KT_EXPECT_EQ(s8v, -128);
	KT_EXPECT_EQ(kstrtos8("128", 10, &s8v), -ERANGE);
	bool b = false;
	KT_EXPECT_EQ(kstrtobool("on", &b), 0);
	KT_EXPECT(b);
	KT_EXPECT_EQ(kstrtobool("of", &b), 0);
	KT_EXPECT(!b);
	KT_EXPECT_EQ(kstrtobool("o", &b), -EINVAL);
}

KSELFTEST(libparse_simple_strto_and_sscanf)
{
	char *end;
	KT_EXPECT_EQ(simple_strtoul("0x1Fg", &end, 0), 31);
	KT_EXPECT_EQ(*end, 'g');
	KT_EXPECT_EQ(simple_strtoul("089", &end, 0), 0);
	KT_EXPECT_EQ(*end, '8');
	KT_EXPECT_EQ(simple_strtol("-5", &end, 0), -5);

	int a = 0, n = 0;
	char s[8];
	KT_EXPECT_EQ(sscanf("12 abc", "%d %s", &a, s), 2);
	KT_EXPECT_EQ(a, 12);
	KT_EXPECT_STREQ(s, "abc");
	int x, y;
	KT_EXPECT_EQ(sscanf("12345", "%3d%d", &x, &y), 2);
	KT_EXPECT_EQ(x, 123);
	KT_EXPECT_EQ(y, 45);
	char m[3][4];
	KT_EXPECT_EQ(sscanf("00:0a:95", "%2[^:]:%2[^:]:%2[^:]", m[0], m[1], m[2]), 3);
	KT_EXPECT_STREQ(m[1], "0a");
	KT_EXPECT_EQ(sscanf("x1", "%d", &a), 0);
	KT_EXPECT_EQ(sscanf("42", "%d%n", &a, &n), 1);
	KT_EXPECT_EQ(n, 2);
	unsigned char hh;
	KT_EXPECT_EQ(sscanf("5", "%hhu", &hh), 1);
	KT_EXPECT_EQ(hh, 5);
	unsigned long long big;
	KT_EXPECT_EQ(sscanf("0xffffffffff", "%llx", &big), 1);
	KT_EXPECT(big == 0xffffffffffULL);
}

KSELFTEST(libparse_option_values)
{
	static const struct {
		const char *s;
		unsigned long long val;
		int end;
	} sizes[] = {
		{ "4k", 4096, 2 }, { "1G", 1ULL << 30, 2 }, { "10q", 10, 2 }, { "0x10M", 16ULL << 20, 5 },
		{ "2T", 2ULL << 40, 2 },
	};
	for (const auto &c : sizes) {
		char *end;
		KT_EXPECT(memparse(c.s, &end) == c.val);
		KT_EXPECT_EQ(end - c.s, c.end);
	}

	int ints[10];
	get_options("1,2,5-7,9", 10, ints);
	KT_EXPECT_EQ(ints[0], 6);
	KT_EXPECT_EQ(ints[3], 5);
	KT_EXPECT_EQ(ints[5], 7);
	KT_EXPECT_EQ(ints[6], 9);
	get_options("1,2,5-7,9", 4, ints);
	KT_EXPECT_EQ(ints[0], 3);
	KT_EXPECT(parse_option_str("foo,nosmt", "nosmt"));
	KT_EXPECT(!parse_option_str("nosmtx", "nosmt"));

	static const struct match_token table[] = {
		{ 1, "uid=%u" }, { 2, "mode=%o" }, { 3, nullptr },
	};
	char opt[] = "mode=0755";
	substring_t args[MAX_OPT_ARGS];
	int mode = 0;
	KT_EXPECT_EQ(match_token(opt, table, args), 2);
	KT_EXPECT_EQ(match_octal(&args[0], &mode), 0);
	KT_EXPECT_EQ(mode, 493);
}

KSELFTEST(libparse_text_helpers)
{
	char buf[80];
	string_get_size(12345, 512, STRING_UNITS_10, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "6.32 MB");
	string_get_size(1, 1024, STRING_UNITS_2, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "1.00 KiB");

	static const char in[] = "\tA\x80";
	KT_EXPECT_EQ(string_escape_mem(in, 3, buf, sizeof(buf), ESCAPE_ANY_NP, nullptr), 7);
	KT_EXPECT(memcmp(buf, "\\tA\\200", 7) == 0);
	char esc[] = "\\101\\400\\q";
	KT_EXPECT_EQ(string_unescape(esc, esc, sizeof(esc), UNESCAPE_ANY), 5);
	KT_EXPECT_STREQ(esc, "A 0\\q");

	u8 seq[16];
	for (int i = 0; i < 16; i++)
		seq[i] = (u8)i;
	KT_EXPECT_EQ(hex_dump_to_buffer(seq, 16, 16, 1, buf, sizeof(buf), true), 65);
	KT_EXPECT_EQ(buf[49], '.');
	KT_EXPECT_EQ(hex_dump_to_buffer(seq, 4, 16, 4, buf, sizeof(buf), false), 8);
	KT_EXPECT_STREQ(buf, "03020100");
}

static int cmp_long(const void *a, const void *b)
{
	long x = *(const long *)a, y = *(const long *)b;
	return x < y ? -1 : x > y;
}

KSELFTEST(libparse_sort_and_extable)
{
	struct rnd_state st = { 12345, 67890, 13579, 24680 };
	long v[257];
	for (long &e : v)
		e = (long)(prandom_u32_state(&st) % 1000) - 500;
	sort(v, ARRAY_SIZE(v), sizeof(v[0]), cmp_long, nullptr);
	bool sorted = true;
	for (size_t i = 1; i < ARRAY_SIZE(v); i++)
		sorted &= v[i - 1] <= v[i];
	KT_EXPECT(sorted);

	/* A table in the image's data pointing into its text, where
	 * addresses have the top bit set: moved by the sort, every entry
	 * must keep its targets and be found again. */
	static struct exception_table_entry table[64];
	const unsigned long text = (unsigned long)&cmp_long;
	for (int i = 0; i < 64; i++) {
		int k = (i * 37) % 64; /* a permutation */
		table[i].insn = (int)(text + 16 * k - (unsigned long)&table[i].insn);
		table[i].fixup = (int)(text + 16 * k + 5 - (unsigned long)&table[i].fixup);
		table[i].handler = (int)(text - (unsigned long)&table[i].handler);
	}
	sort_extable(table, table + 64);
	bool kept = true, found = true;
	for (int k = 0; k < 64; k++) {
		kept &= ex_to_insn(&table[k]) == text + 16 * k;
		kept &= ex_fixup_addr(&table[k]) == text + 16 * k + 5;
		kept &= ex_handler_addr(&table[k]) == text;
		found &= search_extable(table, table + 63, text + 16 * k) == &table[k];
	}
	KT_EXPECT(kept);
	KT_EXPECT(found);
	KT_EXPECT(search_extable(table, table + 63, text + 8) == nullptr);
	KT_EXPECT(search_extable(table, table + 63, 0x1000) == nullptr);
}

KSELFTEST(libparse_prandom)
{
	/* Seeded at start-up: every CPU's state is past its minimums, and
	 * the generator moves. */
	int cpu;
	bool seeded = true;
	for_each_possible_cpu(cpu) {
		struct rnd_state *st = per_cpu_ptr(&net_rand_state, cpu);
		seeded &= st->s1 >= 2 && st->s2 >= 8 && st->s3 >= 16 && st->s4 >= 128;
	}
	KT_EXPECT(seeded);
	u32 a = prandom_u32(), b = prandom_u32(), c = prandom_u32();
	KT_EXPECT(a != b || b != c);

	u8 bytes[7] = { 0, 0, 0, 0, 0, 0, 0 };
	struct rnd_state st = { 2, 8, 16, 128 };
	prandom_bytes_state(&st, bytes, sizeof(bytes));
	/* 0x180820 by hand, then the second output's low three bytes. */
	KT_EXPECT_EQ(bytes[0], 0x20);
	KT_EXPECT_EQ(bytes[1], 0x08);
	KT_EXPECT_EQ(bytes[2], 0x18);
	KT_EXPECT_EQ(bytes[3], 0x00);
}

KOVRA_END_DECLS
