/* The command-line passes of the start sequence: early options, unknown
 * words turned into init arguments and environment, and "--". */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <string.h>
#include <stdlib.h>

#include <kovra/bootargs.h>
#include <kovra/moduleparam.h>
#include <kovra/err.h>

namespace kovra {
int console_printk[4] = { 7, 4, 1, 7 };
char boot_command_line[2048];
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	return calloc(1, size);
}
}

using namespace kovra;

namespace {

std::vector<std::string> early_seen;
int normal_seen;

int early_a(char *val)
{
	early_seen.push_back(std::string("a:") + (val ? val : "(null)"));
	return 0;
}
int early_bad(char *val)
{
	early_seen.push_back("bad");
	return -EINVAL;
}
int early_con(char *val)
{
	early_seen.push_back(std::string("earlycon:") + (val ? val : "(null)"));
	return 0;
}
int normal_x(char *val)
{
	normal_seen++;
	return 1;
}

const obs_kernel_param table[] = {
	{ "opt_a", early_a, 1 },
	{ "bad", early_bad, 1 },
	{ "earlycon", early_con, 1 },
	{ "xopt=", normal_x, 0 },
	{ "gone", nullptr, 0 },
};

struct Fixture : ::testing::Test {
	void SetUp() override
	{
		kovra_host_setup_start = table;
		kovra_host_setup_end = table + sizeof(table) / sizeof(table[0]);
		early_seen.clear();
		normal_seen = 0;
		panic_later = panic_param = nullptr;
		for (int i = 1; i < MAX_INIT_ARGS + 2; i++)
			argv_init[i] = nullptr;
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=kovra";
		for (int i = 2; i < MAX_INIT_ENVS + 2; i++)
			envp_init[i] = nullptr;
	}

	/* The start sequence's two normal passes over a copy of `line`. */
	void boot(const char *line)
	{
		buf = line;
		buf.push_back('\0');
		char *after = parse_args("Booting kernel", buf.data(), nullptr, 0, -1, -1, nullptr,
					 unknown_bootoption);
		if (!IS_ERR_OR_NULL(after))
			parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
	}

	std::vector<std::string> args()
	{
		std::vector<std::string> v;
		for (int i = 0; argv_init[i]; i++)
			v.push_back(argv_init[i]);
		return v;
	}

	std::vector<std::string> envs()
	{
		std::vector<std::string> v;
		for (int i = 0; envp_init[i]; i++)
			v.push_back(envp_init[i]);
		return v;
	}

	std::string buf;
};

TEST_F(Fixture, EarlyPassCallsEveryMatchAndConsoleGoesToEarlycon)
{
	char line[] = "opt-a=1 quiet console=ttyS0 opt_a";
	parse_args("early options", line, nullptr, 0, 0, 0, nullptr, do_early_param);
	std::vector<std::string> want = { "a:1", "earlycon:ttyS0", "a:(null)" };
	EXPECT_EQ(early_seen, want);
}

TEST_F(Fixture, ArgumentsBeforeAndAfterDashes)
{
	boot("a b -- c d");
	std::vector<std::string> want = { "init", "a", "b", "c", "d" };
	EXPECT_EQ(args(), want);
}

TEST_F(Fixture, LaterEnvironmentValueReplacesEarlier)
{
	boot("FOO=1 FOO=2");
	std::vector<std::string> want = { "HOME=/", "TERM=kovra", "FOO=2" };
	EXPECT_EQ(envs(), want);
}

TEST_F(Fixture, QuotedValueIsRepaired)
{
	boot("NAME=\"a b\"");
	std::vector<std::string> want = { "HOME=/", "TERM=kovra", "NAME=a b" };
	EXPECT_EQ(envs(), want);
}

TEST_F(Fixture, OptionsAreConsumedNotPassedOn)
{
	boot("xopt=5 opt_a gone mod.param=1 word");
	EXPECT_EQ(normal_seen, 1);
	/* Early options, obsolete options and module parameters are not
	 * arguments of the first program; other words are. */
	std::vector<std::string> want = { "init", "word" };
	EXPECT_EQ(args(), want);
}

TEST_F(Fixture, WordThatOnlyBeginsWithAnEarlyOptionIsAnArgument)
{
	boot("opt_abc");
	std::vector<std::string> want = { "init", "opt_abc" };
	EXPECT_EQ(args(), want);
}

TEST_F(Fixture, TooManyArgumentsDefersPanic)
{
	std::string line;
	for (int i = 0; i < 40; i++)
		line += "w" + std::to_string(i) + " ";
	boot(line.c_str());
	ASSERT_NE(panic_later, nullptr);
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "w32");
	/* Later words are ignored once the panic is pending. */
	EXPECT_STREQ(argv_init[MAX_INIT_ARGS], "w31");
	EXPECT_STREQ(argv_init[MAX_INIT_ARGS + 1], "w32");
}

} // namespace
