/* Expansion of kernel.core_pattern: the specifiers, the escaping of
 * values a process controls, the process-id suffix, the buffer growing
 * past its starting size, and a pipe pattern split into arguments before
 * anything is expanded. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/coredump.h>
#include <kovra/slab.h>

using namespace kovra;

namespace {

core_name_values values()
{
	core_name_values v = {};

	v.tgid = 42;
	v.tgid_init = 1042;
	v.tid = 43;
	v.tid_init = 1043;
	v.uid = 1000;
	v.gid = 100;
	v.dumpable = 2;
	v.signr = 11;
	v.time = 1800000000LL;
	v.hostname = "box";
	v.comm = "prog";
	v.exe_path = "/usr/bin/prog";
	v.rlim_core = 4096;
	return v;
}

struct Expanded {
	int ret;
	std::string name;		/* a file's name */
	std::vector<std::string> argv;	/* a pipe's arguments */
};

Expanded expand(const char *pattern, const core_name_values &v, int uses_pid = 0)
{
	core_name cn = {};
	int *argv = nullptr, argc = 0;
	Expanded e;

	e.ret = format_corename(&cn, pattern, &v, uses_pid, &argv, &argc);
	if (e.ret == 0)
		e.name = cn.corename;
	for (int i = 0; i < argc; i++)
		e.argv.push_back(cn.corename + argv[i]);
	EXPECT_LE(cn.used, cn.size);
	kfree(argv);
	kfree(cn.corename);
	return e;
}

TEST(CoreName, Specifiers)
{
	static const struct {
		const char *pattern;
		const char *want;
	} cases[] = {
		{ "core", "core" },
		{ "%%", "%" },
		{ "%p-%P-%i-%I", "42-1042-43-1043" },
		{ "%u.%g.%d.%s.%c", "1000.100.2.11.4096" },
		{ "%t", "1800000000" },
		{ "%h-%e-%E", "box-prog-!usr!bin!prog" },
		{ "a%", "a" },		/* a "%" at the end ends the pattern */
		{ "a%zb", "ab" },	/* an unknown specifier is dropped */
	};
	for (const auto &c : cases)
		EXPECT_EQ(expand(c.pattern, values()).name, c.want) << c.pattern;
}

TEST(CoreName, UsesPidSuffixOnlyWithoutPercentP)
{
	EXPECT_EQ(expand("core", values(), 1).name, "core.42");
	EXPECT_EQ(expand("core", values(), 0).name, "core");
	EXPECT_EQ(expand("/tmp/core.%p", values(), 1).name, "/tmp/core.42");
	/* %P is not %p: the suffix still comes. */
	EXPECT_EQ(expand("core.%P", values(), 1).name, "core.1042.42");
}

TEST(CoreName, EscapesWhatAProcessControls)
{
	core_name_values v = values();

	v.comm = "a/b";
	EXPECT_EQ(expand("%e", v).name, "a!b");
	v.hostname = "..";
	EXPECT_EQ(expand("x/%h", v).name, "x/!.");
	v.hostname = ".";
	EXPECT_EQ(expand("%h", v).name, "!");
	v.hostname = "";
	EXPECT_EQ(expand("[%h]", v).name, "[!]");
	v.hostname = "...";
	EXPECT_EQ(expand("%h", v).name, "...");
	v.exe_path = nullptr;
	EXPECT_EQ(expand("%E", v).name, "a!b (path unknown)");
}

TEST(CoreName, GrowsPastTheStartingSize)
{
	std::string pattern(300, 'x');
	core_name_values v = values();
	std::string comm(15, 'c');

	v.comm = comm.c_str();
	pattern += "%e";
	Expanded e = expand(pattern.c_str(), v);
	EXPECT_EQ(e.ret, 0);
	EXPECT_EQ(e.name, std::string(300, 'x') + comm);
	EXPECT_GE(core_name_size, 316);
}

TEST(CoreName, PipeIsSplitBeforeExpansion)
{
	core_name_values v = values();

	v.comm = "a b -x";
	v.hostname = "h  --evil";
	Expanded e = expand("|  /bin/helper %p\t %e  %h %% ", v);
	ASSERT_EQ(e.ret, 1);
	ASSERT_EQ(e.argv.size(), 5u);
	EXPECT_EQ(e.argv[0], "/bin/helper");
	EXPECT_EQ(e.argv[1], "42");
	EXPECT_EQ(e.argv[2], "a b -x");
	EXPECT_EQ(e.argv[3], "h  --evil");
	EXPECT_EQ(e.argv[4], "%");
	/* No process-id suffix on a pipe. */
	e = expand("|/bin/helper", v, 1);
	ASSERT_EQ(e.argv.size(), 1u);
	EXPECT_EQ(e.argv[0], "/bin/helper");
}

} // namespace
