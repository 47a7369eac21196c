/* Pattern tables, wildcard and glob matching, argument vectors. */
#include <gtest/gtest.h>
#include <kovra/parser.h>
#include <kovra/glob.h>
#include <kovra/cmdline.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <string.h>
#include <string>

using namespace kovra;

namespace {

enum { Opt_uid, Opt_mode, Opt_name, Opt_pct, Opt_hex, Opt_three, Opt_four, Opt_flag, Opt_err };

const match_table_t tokens = {
	{ Opt_uid, "uid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_name, "name=%3s.%s" },
	{ Opt_pct, "pct=%d%%" },
	{ Opt_hex, "hex=%x" },
	{ Opt_three, "t=%d,%d,%d" },
	{ Opt_four, "f=%d,%d,%d,%d" },
	{ Opt_flag, "flag" },
	{ Opt_err, nullptr },
};

std::string arg(const substring_t &s) { return std::string(s.from, s.to); }

int token(const char *text, substring_t *args)
{
	static char buf[128];
	strcpy(buf, text);
	return kovra::match_token(buf, tokens, args);
}

TEST(LibparseParser, MatchToken)
{
	substring_t args[MAX_OPT_ARGS];
	int v = -1;

	EXPECT_EQ(token("mode=0755", args), Opt_mode);
	EXPECT_EQ(arg(args[0]), "0755");
	EXPECT_EQ(match_octal(&args[0], &v), 0);
	EXPECT_EQ(v, 493);

	EXPECT_EQ(token("uid=", args), Opt_err);
	EXPECT_EQ(token("uid=x", args), Opt_err);
	EXPECT_EQ(token("uid=12x", args), Opt_err); /* the rest must match too */
	EXPECT_EQ(token("uid=0x10", args), Opt_uid);
	EXPECT_EQ(match_int(&args[0], &v), 0);
	EXPECT_EQ(v, 16);

	/* A width of 3 captures abc, then the rest must match ".%s". */
	EXPECT_EQ(token("name=abc.def", args), Opt_name);
	EXPECT_EQ(arg(args[0]), "abc");
	EXPECT_EQ(arg(args[1]), "def");
	EXPECT_EQ(token("name=abcdef", args), Opt_err);
	EXPECT_EQ(token("name=ab", args), Opt_err);

	EXPECT_EQ(token("pct=50%", args), Opt_pct);
	EXPECT_EQ(token("pct=50", args), Opt_err);
	EXPECT_EQ(token("hex=fF", args), Opt_hex);
	EXPECT_EQ(match_hex(&args[0], &v), 0);
	EXPECT_EQ(v, 255);

	EXPECT_EQ(token("t=1,-2,3", args), Opt_three);
	EXPECT_EQ(arg(args[1]), "-2");
	EXPECT_EQ(token("f=1,2,3,4", args), Opt_err); /* a fourth capture fails */
	EXPECT_EQ(token("flag", args), Opt_flag);
	EXPECT_EQ(token("flags", args), Opt_err);
	EXPECT_EQ(token("", args), Opt_err);
}

TEST(LibparseParser, MatchNumbers)
{
	char text[] = "2147483648 -2147483648 zz 7fffffff 80000000 12abc";
	auto sub = [&](int from, int to) { return substring_t{ text + from, text + to }; };
	int v = 5;
	substring_t s = sub(0, 10);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	EXPECT_EQ(v, 5);
	s = sub(11, 22);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, INT_MIN);
	s = sub(23, 25);
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	s = sub(26, 34);
	EXPECT_EQ(match_hex(&s, &v), 0);
	EXPECT_EQ(v, INT_MAX);
	s = sub(35, 43);
	EXPECT_EQ(match_hex(&s, &v), -ERANGE);
	s = sub(44, 49); /* characters after the number are ignored */
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 12);
	s = sub(45, 46); /* only "2" of "2abc": the capture bounds the read */
	EXPECT_EQ(match_hex(&s, &v), 0);
	EXPECT_EQ(v, 2);
}

TEST(LibparseParser, StrlcpyAndStrdup)
{
	char text[] = "hello world";
	substring_t s = { text, text + 5 };
	char d[8];
	memset(d, '#', sizeof(d));
	EXPECT_EQ(match_strlcpy(d, &s, 3), 5u);
	EXPECT_STREQ(d, "he");
	EXPECT_EQ(match_strlcpy(d, &s, sizeof(d)), 5u);
	EXPECT_STREQ(d, "hello");
	memset(d, '#', sizeof(d));
	EXPECT_EQ(match_strlcpy(d, &s, 0), 5u);
	EXPECT_EQ(d[0], '#');
	char *p = match_strdup(&s);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "hello");
	kfree(p);
}

TEST(LibparseParser, MatchWildcard)
{
	const struct {
		const char *pat, *str;
		bool ok;
	} cases[] = {
		{ "a*c", "abc", true },   { "a*c", "ac", true },     { "a*c", "abd", false },
		{ "", "", true },         { "", "a", false },        { "*", "", true },
		{ "*", "anything", true }, { "a?c", "abc", true },   { "a?c", "ac", false },
		{ "*b*", "aaabaaa", true }, { "a*b*c", "axxbyyc", true }, { "a*b", "abab", true },
		{ "a*ab", "aaab", true }, { "abc", "ab", false },    { "ab", "abc", false },
		{ "a*", "a", true },      { "a**", "a", false },     { "a*?", "a", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(match_wildcard(c.pat, c.str), c.ok) << c.pat << " / " << c.str;
}

TEST(LibparseParser, GlobMatch)
{
	const struct {
		const char *pat, *str;
		bool ok;
	} cases[] = {
		{ "[!a-c]x", "dx", true },  { "[!a-c]x", "bx", false }, { "[]]b", "]b", true },
		{ "[]a]b", "ab", true },    { "[]a]b", "cb", false },   { "\\*", "*", true },
		{ "\\*", "a", false },      { "a*", "a/b/c", true },    { "*.c", "dir/x.c", true },
		{ "?", "", false },         { "?", "a", true },         { "", "", true },
		{ "[a-]", "-", true },      { "[a-]", "b", false },     { "[a", "[a", true },
		{ "[a", "a", false },       { "a[b-", "a[b-", true },   { "*[0-9]", "abc7", true },
		{ "*[0-9]", "abc", false }, { "a*b?c", "aXbYbZc", true }, { "*", "", true },
		{ "x*y*z", "xyyyz", true }, { "x*y*z", "xyyy", false }, { "[a-cx-z]", "y", true },
		{ "\\", "", true },         { "\\", "a", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(glob_match(c.pat, c.str), c.ok) << c.pat << " / " << c.str;
}

TEST(LibparseParser, ArgvSplit)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  ab\tcd", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_STREQ(argv[0], "ab");
	EXPECT_STREQ(argv[1], "cd");
	EXPECT_EQ(argv[2], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, " \n\xa0 ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	const char *orig = "one two  three ";
	argv = argv_split(GFP_KERNEL, orig, nullptr);
	ASSERT_NE(argv, nullptr);
	EXPECT_STREQ(argv[2], "three");
	EXPECT_EQ(argv[3], nullptr);
	EXPECT_STREQ(orig, "one two  three "); /* the caller's string is untouched */
	argv_free(argv);
	argv_free(nullptr);
}

} // namespace
