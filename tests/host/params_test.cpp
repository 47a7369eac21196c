/* Kernel parameters: the argument splitter, the dispatcher with its levels,
 * errors and "--", the standard conversions, arrays and strings, and the
 * records the registration macros lay down. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <stdlib.h>
#include <string.h>

#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/errno.h>
#include <kovra/moduleparam.h>
#include <kovra/taint.h>

namespace kovra {
extern std::string host_log;
extern bool host_slab_available;

/* Variables behind the records the macros lay down. */
static int foo_bar;
module_param(foo_bar, int, 0644);
static bool flag;
module_param(flag, bool, 0644);
static bool flag_inv;
module_param_named(noflag, flag_inv, invbool, 0644);
static int bflag;
module_param(bflag, bint, 0444);
static char *text;
module_param(text, charp, 0444);
static char small[4];
module_param_string(small, small, sizeof(small), 0644);
static int pair[2];
static unsigned int pair_num;
module_param_array(pair, int, &pair_num, 0444);
static unsigned char octet;
module_param(octet, byte, 0644);
static short sh;
module_param(sh, short, 0644);
static unsigned long long big;
module_param(big, ullong, 0644);
static long lng;
module_param(lng, long, 0644);
static bool once;
module_param_cb(once, &param_ops_bool_enable_only, &once, 0644);
static int risky;
module_param_unsafe(risky, int, 0644);
static int core_var;
core_param(core_name, core_var, int, 0644);
static int late_var;
late_param_cb(late_var, &param_ops_int, &late_var, 0644);
} // namespace kovra

using namespace kovra;

namespace {

std::vector<std::string> unknown_seen;

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	unknown_seen.push_back(std::string(param) + "|" + (val ? val : "(null)"));
	return 0;
}

struct Params : ::testing::Test {
	std::vector<kernel_param> table;
	std::string line;

	void SetUp() override
	{
		table = { __param_foo_bar, __param_flag, __param_noflag, __param_bflag,
			  __param_text, __param_small, __param_pair, __param_octet,
			  __param_sh, __param_big, __param_lng, __param_once,
			  __param_risky, __param_core_name, __param_late_var };
		foo_bar = 0;
		flag = false;
		flag_inv = false;
		bflag = 0;
		text = nullptr;
		memset(small, 0, sizeof(small));
		pair[0] = pair[1] = 0;
		pair_num = 0;
		octet = 0;
		sh = 0;
		big = 0;
		lng = 0;
		once = false;
		risky = 0;
		core_var = 0;
		late_var = 0;
		tainted_mask = 0;
		host_slab_available = true;
		unknown_seen.clear();
		host_log.clear();
	}

	void TearDown() override
	{
		/* Copies of string values go back. */
		destroy_params(table.data(), table.size());
	}

	/* parse_args over a private copy of s that outlives the call. */
	char *parse(const char *s, s16 min_level = -1, s16 max_level = -1,
		    int (*unknown)(char *, char *, const char *, void *) = nullptr)
	{
		line = s;
		return parse_args("test", line.data(), table.data(), table.size(), min_level,
				  max_level, nullptr, unknown);
	}
};

TEST(ParamRecords, MacrosLayDownNamedTypedRecords)
{
	static_assert(sizeof(kernel_param) == 40);
	EXPECT_STREQ(__param_foo_bar.name, "foo_bar");
	EXPECT_EQ(__param_foo_bar.ops, &param_ops_int);
	EXPECT_EQ(__param_foo_bar.arg, &foo_bar);
	EXPECT_EQ(__param_foo_bar.perm, 0644);
	EXPECT_EQ(__param_foo_bar.level, -1);
	EXPECT_EQ(__param_foo_bar.mod, nullptr);
	EXPECT_STREQ(__param_noflag.name, "noflag");
	EXPECT_EQ(__param_noflag.arg, &flag_inv);
	EXPECT_STREQ(__param_core_name.name, "core_name");
	EXPECT_EQ(__param_small.ops, &param_ops_string);
	EXPECT_EQ(__param_small.str->maxlen, 4u);
	EXPECT_EQ(__param_pair.ops, &param_array_ops);
	EXPECT_EQ(__param_pair.arr->max, 2u);
	EXPECT_EQ(__param_pair.arr->elemsize, sizeof(int));
	EXPECT_EQ(__param_pair.arr->num, &pair_num);
	EXPECT_EQ(__param_risky.flags, KERNEL_PARAM_FL_UNSAFE);
	EXPECT_EQ(__param_late_var.level, 7);
}

TEST(ParamNames, DashAndUnderscoreAreEqual)
{
	EXPECT_TRUE(parameq("foo-bar", "foo_bar"));
	EXPECT_TRUE(parameq("foo_bar", "foo-bar"));
	EXPECT_FALSE(parameq("foo_bar", "foo_ba"));
	EXPECT_FALSE(parameq("foo", "foo_bar"));
	EXPECT_TRUE(parameqn("foo-barx", "foo_bary", 7));
	EXPECT_FALSE(parameqn("foo-barx", "foo_bary", 8));
}

TEST(ParamNames, ComparisonStopsAtTheEndOfBothNames)
{
	/* Exactly sized heap copies: reading past them would be reported. */
	char *a = strdup("ab");
	char *b = strdup("a-b");
	char *c = strdup("a_b");
	EXPECT_TRUE(parameqn(a, a, 100));
	EXPECT_TRUE(parameqn(b, c, 100));
	free(a);
	free(b);
	free(c);
}

TEST_F(Params, DashedNameSetsUnderscoredParameter)
{
	EXPECT_EQ(parse("foo-bar=1"), nullptr);
	EXPECT_EQ(foo_bar, 1);
}

/* Splitting of words: each case a command line, the word it hands on and
 * the value it ends with. */
TEST_F(Params, WordsAndQuotes)
{
	struct {
		const char *line;
		const char *param;
		const char *val;
	} cases[] = {
		{ "  plain=1   ", "plain", "1" },
		{ "foo=\"a b\"", "foo", "a b" },
		{ "\"foo=a b\"", "foo", "a b" },
		{ "\"name with blank\"", "name with blank", "(null)" },
		{ "=x", "=x", "(null)" },
		{ "a=b=c", "a", "b=c" },
		{ "lone", "lone", "(null)" },
		{ "empty=", "empty", "" },
	};
	for (auto &c : cases) {
		unknown_seen.clear();
		EXPECT_EQ(parse(c.line, -1, -1, record_unknown), nullptr) << c.line;
		ASSERT_EQ(unknown_seen.size(), 1u) << c.line;
		EXPECT_EQ(unknown_seen[0], std::string(c.param) + "|" + c.val) << c.line;
	}
}

/* A line may end inside a quote anywhere (a lone quote at the end, or the
 * length cut leaving an opening one): the quote runs to the end of the line
 * and nothing is read past it.  Each line is copied into a buffer of exactly
 * its size, so that a read beyond the line is caught. */
TEST_F(Params, LineEndingInsideAQuote)
{
	struct {
		const char *line;
		std::vector<std::string> words;
	} cases[] = {
		{ "\"", { "|(null)" } },
		{ "  \"", { "|(null)" } },
		{ "a \"", { "a|(null)", "|(null)" } },
		{ "a=\"", { "a|" } },
		{ "\"a=", { "a|" } },
		{ "\"a=\"", { "a|" } },
		{ "a=\"b c", { "a|b c" } },
		{ "\"a b", { "a b|(null)" } },
		{ "\"\"", { "|(null)" } },
		{ "x=\"\"\"", { "x|\"" } },
		{ "\"\t\n=", { "\t\n|" } },
	};
	for (auto &c : cases) {
		size_t n = strlen(c.line) + 1;
		char *buf = (char *)malloc(n);
		ASSERT_NE(buf, nullptr);
		memcpy(buf, c.line, n);
		unknown_seen.clear();
		EXPECT_EQ(parse_args("test", buf, table.data(), table.size(), -1, -1, nullptr,
				     record_unknown),
			  nullptr)
			<< c.line;
		EXPECT_EQ(unknown_seen, c.words) << c.line;
		free(buf);
	}
}

TEST_F(Params, QuotedValueOfAKnownParameter)
{
	host_slab_available = false;
	EXPECT_EQ(parse("text=\"a b\" foo_bar=2"), nullptr);
	EXPECT_STREQ(text, "a b");
	EXPECT_EQ(foo_bar, 2);
}

TEST_F(Params, BooleanWithoutValueIsTrue)
{
	EXPECT_EQ(parse("flag bflag"), nullptr);
	EXPECT_TRUE(flag);
	EXPECT_EQ(bflag, 1);
	EXPECT_EQ(parse("flag=n noflag=y bflag=off"), nullptr);
	EXPECT_FALSE(flag);
	EXPECT_FALSE(flag_inv);
	EXPECT_EQ(bflag, 0);
}

TEST_F(Params, IntWithoutValueIsInvalid)
{
	char *ret = parse("foo_bar");
	EXPECT_EQ(ret, ERR_PTR(-EINVAL));
	EXPECT_EQ(foo_bar, 0);
	EXPECT_NE(host_log.find("test: `' invalid for parameter `foo_bar'"), std::string::npos)
		<< host_log;
}

TEST_F(Params, ErrorsAreReportedAndParsingGoesOn)
{
	char *ret = parse("nosuch=1 foo_bar=x sh=70000 foo_bar=3");
	EXPECT_EQ(ret, ERR_PTR(-ERANGE));
	EXPECT_EQ(foo_bar, 3);
	EXPECT_NE(host_log.find("test: Unknown parameter `nosuch'"), std::string::npos);
	EXPECT_NE(host_log.find("test: `x' invalid for parameter `foo_bar'"), std::string::npos);
	EXPECT_NE(host_log.find("test: `70000' invalid for parameter `sh'"), std::string::npos);
}

TEST_F(Params, DoubleDashReturnsTheRestUntouched)
{
	char *ret = parse("foo_bar=5 -- foo_bar=6  x=\"y z\"");
	ASSERT_FALSE(IS_ERR_OR_NULL(ret));
	EXPECT_STREQ(ret, "foo_bar=6  x=\"y z\"");
	EXPECT_EQ(foo_bar, 5);
}

TEST_F(Params, DoubleDashAfterAnErrorReturnsTheError)
{
	EXPECT_EQ(parse("foo_bar -- rest"), ERR_PTR(-EINVAL));
	/* With a value it is an ordinary (unknown) word. */
	EXPECT_EQ(parse("--=1"), ERR_PTR(-ENOENT));
}

TEST_F(Params, LevelsOutsideTheRangeAreSkipped)
{
	EXPECT_EQ(parse("late_var=4 foo_bar=1", -1, -1), nullptr);
	EXPECT_EQ(late_var, 0);
	EXPECT_EQ(foo_bar, 1);
	EXPECT_EQ(parse("late_var=4 foo_bar=2", 7, 7), nullptr);
	EXPECT_EQ(late_var, 4);
	EXPECT_EQ(foo_bar, 1);
	/* Skipped silently, even when the value would be refused. */
	EXPECT_EQ(parse("late_var", -1, -1), nullptr);
	EXPECT_EQ(host_log, "");
}

TEST_F(Params, ArrayTakesAtMostItsCapacity)
{
	EXPECT_EQ(parse("pair=7,8,9"), ERR_PTR(-EINVAL));
	EXPECT_EQ(pair[0], 7);
	EXPECT_EQ(pair[1], 8);
	EXPECT_EQ(pair_num, 2u);
	EXPECT_NE(host_log.find("pair: can only take 2 arguments"), std::string::npos)
		<< host_log;

	EXPECT_EQ(parse("pair=-1"), nullptr);
	EXPECT_EQ(pair_num, 1u);
	EXPECT_EQ(pair[0], -1);
	EXPECT_EQ(parse("pair=1,x"), ERR_PTR(-EINVAL));
	EXPECT_EQ(pair_num, 1u);
}

TEST_F(Params, Getters)
{
	char *buf = (char *)malloc(4096);

	EXPECT_EQ(parse("octet=0x1f sh=-12 big=18446744073709551615 lng=-5 flag noflag=1 "
			"small=abc pair=3,4 foo_bar=010"),
		  nullptr);
	EXPECT_EQ(octet, 31);
	EXPECT_EQ(foo_bar, 8);
	struct {
		const kernel_param *kp;
		const char *want;
	} cases[] = {
		{ &__param_octet, "31" },     { &__param_sh, "-12" },
		{ &__param_big, "18446744073709551615" }, { &__param_lng, "-5" },
		{ &__param_flag, "Y" },       { &__param_noflag, "Y" },
		{ &__param_small, "abc" },    { &__param_pair, "3,4" },
		{ &__param_foo_bar, "8" },    { &__param_bflag, "0" },
	};
	kernel_param_lock(nullptr);
	for (auto &c : cases) {
		int n = c.kp->ops->get(buf, c.kp);
		EXPECT_EQ(n, (int)strlen(c.want)) << c.kp->name;
		EXPECT_STREQ(buf, c.want) << c.kp->name;
	}
	kernel_param_unlock(nullptr);
	free(buf);
}

TEST_F(Params, StringsThatDoNotFit)
{
	EXPECT_EQ(parse("small=abcd"), ERR_PTR(-ENOSPC));
	EXPECT_STREQ(small, "");
	EXPECT_NE(host_log.find("small: string doesn't fit in 3 chars."), std::string::npos);
	EXPECT_NE(host_log.find("test: `abcd' too large for parameter `small'"),
		  std::string::npos);

	std::string longval = "text=" + std::string(1025, 'x');
	EXPECT_EQ(parse(longval.c_str()), ERR_PTR(-ENOSPC));
	EXPECT_EQ(text, nullptr);
	EXPECT_NE(host_log.find("text: string parameter too long"), std::string::npos);
	std::string maxval = "text=" + std::string(1024, 'y');
	EXPECT_EQ(parse(maxval.c_str()), nullptr);
	EXPECT_EQ(strlen(text), 1024u);
}

TEST_F(Params, StringPointerEarlyPointsIntoTheLineLaterIsCopied)
{
	host_slab_available = false;
	EXPECT_EQ(parse("text=early"), nullptr);
	EXPECT_GE(text, line.data());
	EXPECT_LT(text, line.data() + line.size());

	host_slab_available = true;
	EXPECT_EQ(parse("text=one"), nullptr);
	char *first = text;
	EXPECT_TRUE(first < line.data() || first >= line.data() + line.size());
	line.assign(line.size(), '#');
	EXPECT_STREQ(first, "one");
	/* Replacing frees the copy; the sanitizer checks nothing leaks or is
	 * freed twice. */
	EXPECT_EQ(parse("text=two"), nullptr);
	EXPECT_STREQ(text, "two");
}

TEST_F(Params, EnableOnlyCannotBeUnset)
{
	EXPECT_EQ(parse("once=0"), nullptr);
	EXPECT_FALSE(once);
	EXPECT_EQ(parse("once"), nullptr);
	EXPECT_TRUE(once);
	EXPECT_EQ(parse("once=0"), ERR_PTR(-EROFS));
	EXPECT_TRUE(once);
	EXPECT_EQ(parse("once=1"), nullptr);
}

TEST_F(Params, UnsafeParameterTaints)
{
	EXPECT_EQ(parse("foo_bar=1"), nullptr);
	EXPECT_EQ(tainted_mask, 0u);
	EXPECT_EQ(parse("risky=1"), nullptr);
	EXPECT_EQ(risky, 1);
	EXPECT_EQ(tainted_mask, 1UL << TAINT_USER);
	EXPECT_NE(host_log.find("Setting dangerous option risky - tainting kernel"),
		  std::string::npos);
}

TEST_F(Params, OptionThatEnablesInterruptsIsReported)
{
	static bool enabled_irqs;
	static const kernel_param_ops irq_ops = {
		0,
		[](const char *, const kernel_param *) {
			enabled_irqs = true;
			kovra_host_irqflags |= 0x200;
			return 0;
		},
		nullptr, nullptr,
	};
	kernel_param p = { "irqy", nullptr, &irq_ops, 0, -1, 0, { nullptr } };
	char buf[] = "irqy=1";

	kovra_host_irqflags = 0;
	EXPECT_EQ(parse_args("boot", buf, &p, 1, -1, -1, nullptr, nullptr), nullptr);
	EXPECT_TRUE(enabled_irqs);
	EXPECT_NE(host_log.find("boot: option 'irqy' enabled irq's!"), std::string::npos);
	kovra_host_irqflags = 0;
}

TEST(ParamArrays, GetStaysInsideThePage)
{
	static int many[1000];
	static const kparam_array arr = { 1000, sizeof(int), nullptr, &param_ops_int, many };
	kernel_param p = { "many", nullptr, &param_array_ops, 0, -1, 0, { nullptr } };
	char *page = (char *)malloc(4096);

	p.arr = &arr;
	for (int &v : many)
		v = -2147483647 - 1;
	kernel_param_lock(nullptr);
	int n = p.ops->get(page, &p);
	kernel_param_unlock(nullptr);
	EXPECT_EQ(n, 4095);
	EXPECT_EQ(strlen(page), 4095u);
	EXPECT_EQ(strncmp(page, "-2147483648,-2147483648,", 24), 0);
	free(page);
}

TEST(ParamArrays, ElementOperationsRunUnderTheLock)
{
	static int two[2];
	static const kparam_array arr = { 2, sizeof(int), nullptr, &param_ops_int, two };
	kernel_param p = { "two", nullptr, &param_array_ops, 0, -1, 0, { nullptr } };
	char val[] = "1,2";

	p.arr = &arr;
	EXPECT_DEATH(p.ops->set(val, &p), "");
}

} // namespace
