/* Option values: integers, lists with ranges, sizes and flag words. */
#include <gtest/gtest.h>
#include <kovra/cmdline.h>
#include <vector>

using namespace kovra;

namespace {

TEST(LibparseCmdline, GetOption)
{
	char buf[] = "12x";
	char *p = buf;
	int v = -1;
	EXPECT_EQ(get_option(&p, &v), 1);
	EXPECT_EQ(v, 12);
	EXPECT_EQ(*p, 'x');

	char buf2[] = "-0x10,5-7";
	p = buf2;
	EXPECT_EQ(get_option(&p, &v), 2);
	EXPECT_EQ(v, -16);
	EXPECT_EQ(get_option(&p, &v), 3);
	EXPECT_EQ(v, 5);
	EXPECT_EQ(*p, '-');

	char empty[] = "";
	p = empty;
	EXPECT_EQ(get_option(&p, &v), 0);
	p = nullptr;
	EXPECT_EQ(get_option(&p, &v), 0);

	char nodigit[] = "abc";
	p = nodigit;
	v = 9;
	EXPECT_EQ(get_option(&p, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(p, nodigit);

	char minus[] = "-x";
	p = minus;
	EXPECT_EQ(get_option(&p, &v), 0);
	EXPECT_EQ(p, minus);
}

std::vector<int> options(const char *s, int nints, const char **end = nullptr)
{
	std::vector<int> ints(nints > 0 ? nints + 4 : 4, 0x7777);
	const char *e = get_options(s, nints, ints.data());
	if (end)
		*end = e;
	/* Nothing may be written beyond the nints slots. */
	for (size_t i = nints > 0 ? nints : 1; i < ints.size(); i++)
		EXPECT_EQ(ints[i], 0x7777) << s << " wrote slot " << i;
	return std::vector<int>(ints.begin(), ints.begin() + 1 + ints[0]);
}

TEST(LibparseCmdline, GetOptions)
{
	const char *end;
	EXPECT_EQ(options("1,2,5-7,9", 10), (std::vector<int>{ 6, 1, 2, 5, 6, 7, 9 }));
	EXPECT_EQ(options("1,2,5-7,9", 4), (std::vector<int>{ 3, 1, 2, 5 }));
	EXPECT_EQ(options("1,2,5-7,9", 5), (std::vector<int>{ 4, 1, 2, 5, 6 }));
	EXPECT_EQ(options("1-3", 10), (std::vector<int>{ 3, 1, 2, 3 }));
	EXPECT_EQ(options("7-5", 10), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("1,7-5,9", 10), (std::vector<int>{ 1, 1 }));
	EXPECT_EQ(options("4-4", 10), (std::vector<int>{ 1, 4 }));
	EXPECT_EQ(options("0-100000", 8), (std::vector<int>{ 7, 0, 1, 2, 3, 4, 5, 6 }));
	EXPECT_EQ(options("1,2,3", 1), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("1,2,3", 0), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("", 10), (std::vector<int>{ 0 }));
	EXPECT_EQ(options("1,2 rest", 10, &end), (std::vector<int>{ 2, 1, 2 }));
	EXPECT_STREQ(end, " rest");
	EXPECT_EQ(options("1,x", 10, &end), (std::vector<int>{ 1, 1 }));
	EXPECT_STREQ(end, "x");
}

TEST(LibparseCmdline, Memparse)
{
	const struct {
		const char *s;
		unsigned long long val;
		size_t end;
	} cases[] = {
		{ "4k", 4096, 2 },
		{ "4K", 4096, 2 },
		{ "1G", 1ULL << 30, 2 },
		{ "10q", 10, 2 },
		{ "0x10M", 16ULL << 20, 5 },
		{ "3m", 3ULL << 20, 2 },
		{ "2t", 2ULL << 40, 2 },
		{ "1P", 1ULL << 50, 2 },
		{ "1e", 1ULL << 60, 2 },
		{ "010k", 8 << 10, 4 },
		{ "512", 512, 3 },
		{ "k", 0, 1 },
		{ "", 0, 0 },
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(memparse(c.s, &end), c.val) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	EXPECT_EQ(memparse("2M", nullptr), 2ULL << 20);
}

TEST(LibparseCmdline, ParseOptionStr)
{
	EXPECT_TRUE(parse_option_str("foo,nosmt", "nosmt"));
	EXPECT_TRUE(parse_option_str("nosmt", "nosmt"));
	EXPECT_TRUE(parse_option_str("nosmt,foo", "nosmt"));
	EXPECT_FALSE(parse_option_str("nosmtx", "nosmt"));
	EXPECT_FALSE(parse_option_str("foo,nosmtx,bar", "nosmt"));
	EXPECT_FALSE(parse_option_str("xnosmt", "nosmt"));
	EXPECT_FALSE(parse_option_str("", "nosmt"));
	EXPECT_FALSE(parse_option_str("nosm", "nosmt"));
}

} // namespace
