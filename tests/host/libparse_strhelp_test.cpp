/* Sizes, escaping and unescaping, quoting, hex conversion and dumps. */
#include <gtest/gtest.h>
#include <kovra/string_helpers.h>
#include <kovra/hexdump.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <string.h>
#include <random>
#include <string>

namespace kovra {
extern std::string host_log;
extern int host_warn_count;

/* What the memory-management and file-system code would answer. */
static const char *fake_cmdline;
static int fake_cmdline_len;
int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	int n = fake_cmdline_len < buflen ? fake_cmdline_len : buflen;
	memcpy(buffer, fake_cmdline, n);
	return n;
}

static const char *fake_path;
char *file_path(struct file *file, char *buf, int buflen)
{
	if (!fake_path || (int)strlen(fake_path) + 1 > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	strcpy(buf + buflen - strlen(fake_path) - 1, fake_path);
	return buf + buflen - strlen(fake_path) - 1;
}
} // namespace kovra

using namespace kovra;

namespace {

TEST(LibparseStringHelpers, GetSize)
{
	const struct {
		u64 size, blk;
		string_size_units units;
		const char *text;
	} cases[] = {
		{ 1, 1024, STRING_UNITS_2, "1.00 KiB" },
		{ 12345, 512, STRING_UNITS_10, "6.32 MB" },
		{ 999999, 1, STRING_UNITS_10, "1000 kB" },
		{ 0, 512, STRING_UNITS_10, "0 B" },
		{ 512, 0, STRING_UNITS_2, "0 B" },
		{ 1, 1, STRING_UNITS_10, "1.00 B" },
		{ 999, 1, STRING_UNITS_10, "999 B" },
		{ 1000, 1, STRING_UNITS_10, "1.00 kB" },
		{ 1023, 1, STRING_UNITS_2, "1023 B" },
		{ 1536, 1, STRING_UNITS_2, "1.50 KiB" },
		{ 10240, 1, STRING_UNITS_2, "10.0 KiB" },
		{ 8ULL << 40, 512, STRING_UNITS_2, "4.00 PiB" },
		{ ~0ULL, ~0ULL, STRING_UNITS_10, "UNK" },
		{ ~0ULL, 1, STRING_UNITS_2, "16.0 EiB" },
	};
	for (const auto &c : cases) {
		char buf[32];
		string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		if (strcmp(c.text, "UNK") == 0)
			EXPECT_NE(strstr(buf, " UNK"), nullptr) << buf;
		else
			EXPECT_STREQ(buf, c.text) << c.size << " x " << c.blk;
	}
	char small[4];
	string_get_size(12345, 512, STRING_UNITS_10, small, sizeof(small));
	EXPECT_STREQ(small, "6.3");
}

std::string escape(const std::string &in, unsigned int flags, const char *only = nullptr,
		   size_t osz = 256, int *needed = nullptr)
{
	char out[256];
	memset(out, '#', sizeof(out));
	int n = string_escape_mem(in.data(), in.size(), out, osz, flags, only);
	if (needed)
		*needed = n;
	EXPECT_EQ(out[osz < sizeof(out) ? osz : sizeof(out) - 1], osz < sizeof(out) ? '#' : out[sizeof(out) - 1])
		<< "wrote past osz";
	return std::string(out, (size_t)n < osz ? n : osz);
}

TEST(LibparseStringHelpers, EscapeMem)
{
	const std::string in("\tA\x80", 3);
	EXPECT_EQ(escape(in, ESCAPE_ANY_NP), "\\tA\\200");
	EXPECT_EQ(escape("\xff", ESCAPE_ANY_NP), "\xff"); /* printable in Latin-1 */
	EXPECT_EQ(escape(in, ESCAPE_HEX), "\\x09\\x41\\x80");
	int needed = 0;
	EXPECT_EQ(escape(in, ESCAPE_HEX, nullptr, 5, &needed), "\\x09\\");
	EXPECT_EQ(needed, 12);
	EXPECT_EQ(string_escape_mem(in.data(), in.size(), nullptr, 0, ESCAPE_HEX, nullptr), 12);

	/* Class order: space, special, null, then octal or hex. */
	const std::string all("\n\\\a\x1b" "\0" "z", 6);
	EXPECT_EQ(escape(all, ESCAPE_ANY), "\\n\\\\\\a\\e\\0\\172");
	EXPECT_EQ(escape(all, ESCAPE_SPACE), std::string("\\n\\\a\x1b" "\0" "z", 7));
	EXPECT_EQ(escape(all, ESCAPE_SPECIAL | ESCAPE_HEX), "\\x0a\\\\\\a\\e\\x00\\x7a");
	EXPECT_EQ(escape(all, ESCAPE_NULL | ESCAPE_NP), std::string("\n\\\a\x1b\\0z", 7));

	/* An only set restricts escaping to its members. */
	EXPECT_EQ(escape("a b\tc", ESCAPE_OCTAL, " \t"), "a\\040b\\011c");
	EXPECT_EQ(escape(std::string("a\0", 2), ESCAPE_OCTAL, "a"), std::string("\\141\0", 5));
	EXPECT_EQ(escape("ab", ESCAPE_OCTAL, ""), "\\141\\142"); /* empty: no restriction */
}

std::string unescape(const char *in, unsigned int flags, size_t size = 64)
{
	char src[64], dst[64];
	strcpy(src, in);
	memset(dst, '#', sizeof(dst));
	int n = string_unescape(src, dst, size, flags);
	EXPECT_EQ(dst[n], '\0');
	EXPECT_LT((size_t)n, size);
	return std::string(dst, n);
}

TEST(LibparseStringHelpers, Unescape)
{
	EXPECT_EQ(unescape("\\101", UNESCAPE_ANY), "A");
	EXPECT_EQ(unescape("\\400", UNESCAPE_ANY), " 0");
	EXPECT_EQ(unescape("\\q", UNESCAPE_ANY), "\\q");
	EXPECT_EQ(unescape("\\x41\\x4g\\xg", UNESCAPE_ANY), "A\x04g\\xg");
	EXPECT_EQ(unescape("\\n\\t\\v\\f\\r", UNESCAPE_SPACE), "\n\t\v\f\r");
	EXPECT_EQ(unescape("\\\"\\\\\\a\\e", UNESCAPE_SPECIAL), "\"\\\a\x1b");
	EXPECT_EQ(unescape("\\n\\101", UNESCAPE_OCTAL), "\\nA");
	EXPECT_EQ(unescape("\\3777", UNESCAPE_OCTAL), "\xff" "7");
	EXPECT_EQ(unescape("\\777", UNESCAPE_OCTAL), "?7");
	EXPECT_EQ(unescape("abc\\", UNESCAPE_ANY), "abc\\"); /* a lone trailing backslash */
	/* Room: at most size - 1 bytes and the NUL; an escape needs room for
	 * both of its characters before it is decoded. */
	EXPECT_EQ(unescape("abcdef", UNESCAPE_ANY, 4), "abc");
	EXPECT_EQ(unescape("ab\\n", UNESCAPE_ANY, 4), "ab\\");
	EXPECT_EQ(unescape("ab\\n", UNESCAPE_ANY, 5), "ab\n");
	EXPECT_EQ(unescape("x", UNESCAPE_ANY, 1), "");

	/* In place. */
	char buf[] = "a\\tb\\x21";
	EXPECT_EQ(string_unescape(buf, buf, sizeof(buf), UNESCAPE_ANY), 4);
	EXPECT_STREQ(buf, "a\tb!");

	char untouched = '#';
	EXPECT_EQ(string_unescape(buf, &untouched, 0, UNESCAPE_ANY), 0);
	EXPECT_EQ(untouched, '#');
}

TEST(LibparseStringHelpers, EscapeUnescapeRoundTrip)
{
	std::mt19937 rng(12345);
	for (unsigned int flags : { (unsigned)ESCAPE_ANY, (unsigned)ESCAPE_HEX, (unsigned)(ESCAPE_SPACE | ESCAPE_SPECIAL | ESCAPE_NULL | ESCAPE_HEX) }) {
		for (int iter = 0; iter < 200; iter++) {
			std::string in(rng() % 40, '\0');
			for (char &c : in)
				c = (char)(iter == 0 ? (&c - &in[0]) : rng());
			if (iter == 1) {
				in.clear();
				for (int c = 0; c < 256; c++)
					in += (char)c;
			}
			int need = string_escape_mem(in.data(), in.size(), nullptr, 0, flags, nullptr);
			std::string esc(need + 1, '\0');
			ASSERT_EQ(string_escape_mem(in.data(), in.size(), &esc[0], need, flags, nullptr), need);
			std::string out(need + 1, '\0');
			int n = string_unescape(&esc[0], &out[0], out.size(), UNESCAPE_ANY);
			ASSERT_EQ(std::string(out.data(), n), in) << "flags " << flags;
		}
	}
}

TEST(LibparseStringHelpers, Quotable)
{
	char *q = kstrdup_quotable("a\"b\\c\nd\xe9", GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "a\\x22b\\x5cc\\x0ad\xe9");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);

	static const char cmd[] = "prog\0-a\0b\"c\0\0\0";
	fake_cmdline = cmd;
	fake_cmdline_len = sizeof(cmd) - 1;
	q = kstrdup_quotable_cmdline(nullptr, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "prog -a b\\x22c");
	kfree(q);
	fake_cmdline_len = 0;
	q = kstrdup_quotable_cmdline(nullptr, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "");
	kfree(q);

	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);
	fake_path = "/tmp/a\tb (deleted)";
	q = kstrdup_quotable_file((struct file *)1, GFP_KERNEL);
	EXPECT_STREQ(q, "/tmp/a\\x09b (deleted)");
	kfree(q);
	fake_path = nullptr;
	q = kstrdup_quotable_file((struct file *)1, GFP_KERNEL);
	EXPECT_STREQ(q, "<too_long>");
	kfree(q);
	EXPECT_EQ(host_warn_count, 0);
}

TEST(LibparseHexdump, Conversions)
{
	EXPECT_EQ(hex_to_bin('0'), 0);
	EXPECT_EQ(hex_to_bin('9'), 9);
	EXPECT_EQ(hex_to_bin('a'), 10);
	EXPECT_EQ(hex_to_bin('F'), 15);
	EXPECT_EQ(hex_to_bin('g'), -1);
	EXPECT_EQ(hex_to_bin('\xc1'), -1);
	EXPECT_EQ(hex_to_bin('\0'), -1);

	u8 b[4] = { 0, 0, 0, 0 };
	EXPECT_EQ(hex2bin(b, "dEaDbeEF", 4), 0);
	EXPECT_EQ(b[0], 0xde);
	EXPECT_EQ(b[3], 0xef);
	memset(b, 0, sizeof(b));
	EXPECT_EQ(hex2bin(b, "12x4", 2), -EINVAL);
	EXPECT_EQ(b[0], 0x12); /* bytes before the bad digit are written */
	/* Stops at the terminator without reading past it. */
	char *odd = (char *)malloc(3);
	memcpy(odd, "a\0", 2);
	EXPECT_EQ(hex2bin(b, odd, 2), -EINVAL);
	free(odd);

	char out[9];
	memset(out, '#', sizeof(out));
	const u8 bytes[] = { 0x00, 0x7f, 0xab, 0xff };
	EXPECT_EQ(bin2hex(out, bytes, 4), out + 8);
	EXPECT_EQ(std::string(out, 9), "007fabff#");
}

std::string dump_line(const void *buf, size_t len, int rowsize, int groupsize, bool ascii,
		      size_t linebuflen = 200, int *ret = nullptr)
{
	char line[201];
	memset(line, '#', sizeof(line));
	line[200] = '\0';
	int r = hex_dump_to_buffer(buf, len, rowsize, groupsize, line, linebuflen, ascii);
	if (ret)
		*ret = r;
	for (size_t i = linebuflen; i < sizeof(line) - 1; i++)
		EXPECT_EQ(line[i], '#') << "wrote past linebuflen at " << i;
	return line;
}

TEST(LibparseHexdump, ToBuffer)
{
	u8 seq[32];
	for (int i = 0; i < 32; i++)
		seq[i] = (u8)i;

	std::string l = dump_line(seq, 16, 16, 1, true);
	EXPECT_EQ(l, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ................");
	EXPECT_EQ(l.find('.'), 49u);

	const u8 one234[] = { 1, 2, 3, 4 };
	EXPECT_EQ(dump_line(one234, 4, 16, 4, false), "04030201");
	EXPECT_EQ(dump_line(one234, 4, 16, 2, false), "0201 0403");
	const char text[] = "ABCDEFGH";
	EXPECT_EQ(dump_line(text, 8, 16, 8, true), "4847464544434241                   ABCDEFGH");
	/* A group size that does not divide the length falls back to bytes. */
	EXPECT_EQ(dump_line(one234, 3, 16, 2, false), "01 02 03");
	EXPECT_EQ(dump_line(one234, 4, 16, 3, false), "01 02 03 04");
	/* Row size 32 and length cut to the row. */
	EXPECT_EQ(dump_line(seq, 32, 7, 4, false), "03020100 07060504 0b0a0908 0f0e0d0c");
	EXPECT_EQ(dump_line(seq, 32, 32, 16, false).size(), 95u);
	EXPECT_EQ(dump_line(seq, 0, 16, 1, true), "");

	/* Too small a buffer: the full length is returned, the buffer is
	 * terminated within its size. */
	int ret;
	l = dump_line(seq, 16, 16, 1, true, 10, &ret);
	EXPECT_EQ(ret, 49 + 16);
	EXPECT_EQ(l, "00 01 02 ");
	l = dump_line(seq, 16, 16, 4, false, 10, &ret);
	EXPECT_EQ(ret, 35);
	EXPECT_EQ(l, "03020100 ");
	l = dump_line(seq, 16, 16, 1, false, 0, &ret);
	EXPECT_EQ(l[0], '#');
	EXPECT_EQ(ret, 47);
	/* Exactly enough room. */
	l = dump_line(seq, 16, 16, 1, true, 66, &ret);
	EXPECT_EQ(ret, 65);
	EXPECT_EQ(l.size(), 65u);
}

TEST(LibparseHexdump, PrintHexDump)
{
	u8 data[40];
	for (int i = 0; i < 40; i++)
		data[i] = (u8)('0' + i);

	host_log.clear();
	print_hex_dump(KERN_ERR, "pfx: ", DUMP_PREFIX_OFFSET, 16, 1, data, 40, true);
	EXPECT_EQ(host_log,
		  KERN_ERR "pfx: 00000000: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?\n"
		  KERN_ERR "pfx: 00000010: 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f  @ABCDEFGHIJKLMNO\n"
		  KERN_ERR "pfx: 00000020: 50 51 52 53 54 55 56 57                          PQRSTUVW\n");

	host_log.clear();
	print_hex_dump(KERN_INFO, "", DUMP_PREFIX_NONE, 32, 4, data, 8, false);
	EXPECT_EQ(host_log, KERN_INFO "33323130 37363534\n");

	host_log.clear();
	print_hex_dump("", "x", DUMP_PREFIX_ADDRESS, 16, 1, data + 16, 2, false);
	char expect[64];
	kovra::snprintf(expect, sizeof(expect), "x%p: 40 41\n", (void *)(data + 16));
	EXPECT_EQ(host_log, expect);

	host_log.clear();
	print_hex_dump("", "", DUMP_PREFIX_NONE, 16, 1, data, 0, true);
	EXPECT_EQ(host_log, "");
}

} // namespace
