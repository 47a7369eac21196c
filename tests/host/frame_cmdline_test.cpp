#include <gtest/gtest.h>
#include <asm/setup.h>

namespace kovra {
int cmdline_find_option_bool(const char *cmdline, const char *option);
}

struct FindCase {
	const char *cmdline;
	const char *option;
	int expected;
};

TEST(CmdlineFindOptionBool, Table)
{
	const FindCase cases[] = {
		{ "quiet nosmep", "nosmep", 7 },
		{ "quiet nosmep=1", "nosmep", 0 },
		{ "nosmep", "nosmep", 1 },
		{ "  nosmep  ", "nosmep", 3 },
		{ "nosmepx nosmep", "nosmep", 9 },
		{ "xnosmep", "nosmep", 0 },
		{ "nosme", "nosmep", 0 },
		{ "", "nosmep", 0 },
		{ "a\tnosmep", "nosmep", 3 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(kovra::cmdline_find_option_bool(c.cmdline, c.option), c.expected)
			<< '"' << c.cmdline << '"';
}

TEST(CmdlineFindOptionBool, NullCommandLine)
{
	EXPECT_EQ(kovra::cmdline_find_option_bool(nullptr, "nosmep"), -1);
}

TEST(CmdlineFindOptionBool, StopsAtLimit)
{
	std::string line(2046, 'a');
	line += " nosmep";
	EXPECT_EQ(kovra::cmdline_find_option_bool(line.c_str(), "nosmep"), 0);
	std::string fits(2040, 'a');
	fits += " nosmep";
	EXPECT_EQ(kovra::cmdline_find_option_bool(fits.c_str(), "nosmep"), 2042);
}
