/* Dynamic debug: the query language against a fixture of print sites in
 * two modules, the errors and their messages, the module parameter, table
 * removal and the message prefix. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/kernel.h>
#include <kovra/device.h>
#include <kovra/dynamic_debug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/string.h>

namespace kovra {
extern std::string runtime_log;
extern int host_key_enables, host_key_disables;
extern struct _ddebug host_verbose[5];
}

using namespace kovra;

namespace {

/* The source tree's root as this build sees it. */
std::string source_root()
{
	std::string self = __FILE__;
	const std::string tail = "tests/host/runtime_ddebug_test.cpp";
	return self.substr(0, self.size() - tail.size());
}

const std::string &path(const char *rel)
{
	static std::vector<std::string> *paths = new std::vector<std::string>;
	paths->reserve(16);
	paths->push_back(source_root() + rel);
	return paths->back();
}

struct Site {
	const char *mod;
	const char *func;
	const char *file;
	const char *fmt;
	unsigned int line;
};

class Ddebug : public ::testing::Test {
protected:
	void SetUp() override
	{
		static const char *alpha = path("drivers/alpha/core.cpp").c_str();
		static const char *alpha_io = path("drivers/alpha/io.cpp").c_str();
		static const char *beta = path("net/beta.cpp").c_str();
		const Site sites[5] = {
			{ "alpha", "alpha_probe", alpha, "probing %d\n", 5 },
			{ "alpha", "alpha_probe", alpha, "two words here\n", 12 },
			{ "alpha", "alpha_read", alpha_io, "read %zu bytes\n", 30 },
			{ "beta", "beta_send", beta, "send\tqueued\n", 10 },
			{ "beta", "beta_recv", beta, "a b\n", 40 },
		};
		for (int i = 0; i < 5; i++) {
			struct _ddebug *d = &host_verbose[i];
			*d = {};
			d->modname = sites[i].mod;
			d->function = sites[i].func;
			d->filename = sites[i].file;
			d->format = sites[i].fmt;
			d->lineno = sites[i].line;
			d->key.dd_key_false = STATIC_KEY_FALSE_INIT;
		}
		ddebug_remove_module("alpha");
		ddebug_remove_module("beta");
		ASSERT_EQ(ddebug_add_module(&host_verbose[0], 3, "alpha"), 0);
		ASSERT_EQ(ddebug_add_module(&host_verbose[3], 2, "beta"), 0);
		runtime_log.clear();
		host_key_enables = host_key_disables = 0;
	}

	int exec(const char *q, const char *mod = nullptr)
	{
		std::string copy = q; /* the parse cuts it up */
		return ddebug_exec_queries(&copy[0], mod);
	}

	std::string flags()
	{
		std::string s;
		for (int i = 0; i < 5; i++)
			s += std::to_string(host_verbose[i].flags) + (i < 4 ? "," : "");
		return s;
	}

	bool key_on(int i) { return host_verbose[i].key.dd_key_false.key.enabled.read() > 0; }
};

TEST_F(Ddebug, QueriesSelectSitesAndChangeFlags)
{
	static const struct {
		const char *query;
		int result;
		const char *flags_after; /* of the five sites */
	} cases[] = {
		{ "module alpha +p", 3, "1,1,1,0,0" },
		{ "module alpha +p", 3, "1,1,1,0,0" },      /* matches again, changes nothing */
		{ "module al* +m", 3, "3,3,3,0,0" },         /* wildcard module */
		{ "func alpha_probe -pm", 2, "0,0,3,0,0" },
		{ "file io.cpp =pf", 1, "0,0,5,0,0" },       /* last path component */
		{ "file drivers/alpha/core.cpp line 10- =pmf", 1, "0,7,5,0,0" },
		{ "file *beta.cpp line -20 +t", 1, "0,7,5,16,0" }, /* full name, wildcard */
		{ "line 40 +l", 1, "0,7,5,16,8" },
		{ "format \"two words\" =_", 1, "0,0,5,16,8" }, /* quoted word with blanks */
		{ "format 'send\\tqueued' +p", 1, "0,0,5,17,8" }, /* escapes in the format */
		{ "format a\\040b +p", 1, "0,0,5,17,9" },
		{ "module gamma +p", 0, "0,0,5,17,9" },
		{ "  # a comment only", 0, "0,0,5,17,9" },
		{ "module beta =_ # and a comment", 2, "0,0,5,0,0" },
		{ "=_", 5, "0,0,0,0,0" },
	};

	for (const auto &c : cases) {
		EXPECT_EQ(exec(c.query), c.result) << c.query;
		EXPECT_EQ(flags(), c.flags_after) << c.query;
		/* The key follows the print bit and nothing else. */
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(key_on(i), (host_verbose[i].flags & 1) != 0) << c.query << " site " << i;
	}
}

TEST_F(Ddebug, KeysSwitchOnlyWhenThePrintBitChanges)
{
	EXPECT_EQ(exec("module beta +p"), 2);
	EXPECT_EQ(host_key_enables, 2);
	EXPECT_EQ(exec("module beta +mfl"), 2);
	EXPECT_EQ(exec("module beta -m"), 2);
	EXPECT_EQ(host_key_enables, 2);
	EXPECT_EQ(host_key_disables, 0);
	EXPECT_EQ(exec("module beta =fl"), 2);
	EXPECT_EQ(host_key_disables, 2);
	EXPECT_EQ(host_verbose[3].flags, 12u);
}

TEST_F(Ddebug, ParseErrorsFailWithTheirMessages)
{
	static const struct {
		const char *query;
		const char *message;
	} cases[] = {
		{ "module alpha file +p", "expecting pairs of match-spec <value>\n" },
		{ "module alpha module beta +p", "match-spec:module val:alpha overridden by beta\n" },
		{ "func a func b +p", "match-spec:func val:a overridden by b\n" },
		{ "line 1 line 2 +p", "match-spec: line used 2x\n" },
		{ "frob x +p", "unknown keyword \"frob\"\n" },
		{ "module alpha p", "bad flag-op p, at start of p\n" },
		{ "module alpha +px", "unknown flag 'x' in \"+px\"\n" },
		{ "line 20-10 +p", "last-line:10 < 1st-line:20\n" },
		{ "line 1x +p", "bad line-number: 1x\n" },
		{ "line 5-y +p", "bad line-number: y\n" },
		{ "a 1 b 2 c 3 d 4 e +p", "too many words, legal max <=9\n" },
		{ "format 'unclosed +p", "unclosed quote: unclosed +p\n" },
	};

	for (const auto &c : cases) {
		runtime_log.clear();
		EXPECT_EQ(exec(c.query), -EINVAL) << c.query;
		EXPECT_NE(runtime_log.find(std::string("dynamic_debug:")), std::string::npos) << c.query;
		EXPECT_NE(runtime_log.find(c.message), std::string::npos)
			<< c.query << " logged: " << runtime_log;
		EXPECT_EQ(flags(), "0,0,0,0,0") << c.query;
	}
	/* The message names the reporting routine. */
	runtime_log.clear();
	exec("frob x +p");
	EXPECT_NE(runtime_log.find("dynamic_debug:ddebug_parse_query: unknown keyword"), std::string::npos)
		<< runtime_log;
	EXPECT_NE(runtime_log.find("dynamic_debug:ddebug_exec_query: query parse failed\n"),
		  std::string::npos);

	/* Nine words are allowed. */
	EXPECT_EQ(exec("module alpha func alpha_probe line 1-100 file core.cpp +p"), 2);
}

TEST_F(Ddebug, AFailingQueryDoesNotStopTheOthers)
{
	EXPECT_EQ(exec("module alpha +p; bogus +p\nmodule beta +p"), -EINVAL);
	EXPECT_EQ(flags(), "1,1,1,1,1");
	EXPECT_EQ(exec(";;\n module beta -p ;"), 2);
	EXPECT_EQ(flags(), "1,1,1,0,0");
}

TEST_F(Ddebug, ModuleParameterAndPresetModule)
{
	char dyndbg[] = "dyndbg";
	char other[] = "verbose";
	char val[] = "func beta_recv +pf";

	EXPECT_EQ(ddebug_dyndbg_module_param_cb(other, nullptr, "beta"), -ENOENT);
	/* No value: every site of the module prints. */
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, nullptr, "beta"), 0);
	EXPECT_EQ(flags(), "0,0,0,1,1");
	char dyndbg2[] = "dyndbg";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg2, val, "alpha"), 0); /* matches nothing */
	EXPECT_EQ(flags(), "0,0,0,1,1");
	/* A failing query does not fail the load. */
	char dyndbg3[] = "dyndbg";
	char bad[] = "module beta +p";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg3, bad, "alpha"), 0);
	EXPECT_EQ(exec("func alpha_read +p", "alpha"), 1);
	EXPECT_EQ(exec("func alpha_read -p", "beta"), 0);
}

TEST_F(Ddebug, RemovedTablesMatchNothing)
{
	EXPECT_EQ(ddebug_remove_module("beta"), 0);
	EXPECT_EQ(ddebug_remove_module("beta"), -ENOENT);
	EXPECT_EQ(exec("+p"), 3);
	EXPECT_EQ(flags(), "1,1,1,0,0");
}

TEST_F(Ddebug, PrefixFollowsTheFlags)
{
	struct _ddebug *d = &host_verbose[1];

	static const struct {
		const char *query;
		const char *expect;
	} cases[] = {
		{ "line 12 =p", KERN_DEBUG "hello 7\n" },
		{ "line 12 =pt", KERN_DEBUG "[42] hello 7\n" },
		{ "line 12 =pm", KERN_DEBUG "alpha: hello 7\n" },
		{ "line 12 =pmflt", KERN_DEBUG "[42] alpha:alpha_probe:12: hello 7\n" },
		{ "line 12 =pl", KERN_DEBUG "12: hello 7\n" },
	};
	for (const auto &c : cases) {
		exec(c.query);
		runtime_log.clear();
		__dynamic_pr_debug(d, "hello %d\n", 7);
		EXPECT_EQ(runtime_log, c.expect) << c.query;
	}

	/* Longer than 63 characters: cut there. */
	static const char long_fn[] =
		"a_function_with_a_name_long_enough_to_overflow_the_prefix_buffer_of_64";
	d->function = long_fn;
	exec("line 12 =pf");
	runtime_log.clear();
	__dynamic_pr_debug(d, "x\n");
	EXPECT_EQ(runtime_log, std::string(KERN_DEBUG) + std::string(long_fn, 63) + "x\n");

	/* Device messages. */
	d->function = "alpha_probe";
	exec("line 12 =pm");
	runtime_log.clear();
	struct device dev = {};

	dev.init_name = "dev0";
	__dynamic_dev_dbg(d, &dev, "up %d\n", 1);
	EXPECT_EQ(runtime_log, "<emit 7>alpha: drv dev0: up 1\n");
	runtime_log.clear();
	__dynamic_dev_dbg(d, nullptr, "up %d\n", 2);
	EXPECT_EQ(runtime_log, KERN_DEBUG "(NULL device *): up 2\n");
}

} // namespace
