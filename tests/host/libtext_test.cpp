/* The text search framework: the registry, preparing a configuration
 * (with module references and loading on demand), and the contiguous
 * walker driving an algorithm. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/textsearch.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace kovra {
static int host_module_refs;
static bool host_module_going;
static std::vector<std::string> host_requested;
static void (*host_loader)(void);
bool try_module_get(struct module *module)
{
	if (host_module_going)
		return false;
	host_module_refs++;
	return true;
}
void module_put(struct module *module) { host_module_refs--; }
int __request_module(bool wait, const char *fmt, ...)
{
	char buf[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_requested.push_back(buf);
	if (host_loader)
		host_loader();
	return 0;
}
}

using namespace kovra;

namespace {

/* A naive algorithm: the pattern lives behind the configuration. */
struct naive {
	unsigned int len;
	char pattern[32];
};

static int destroyed;

struct ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len > 32)
		return (struct ts_config *)ERR_PTR(-EINVAL);
	struct ts_config *conf = (struct ts_config *)kzalloc(sizeof(*conf) + sizeof(naive), gfp);
	naive *n = (naive *)(conf + 1);
	n->len = len;
	memcpy(n->pattern, pattern, len);
	conf->flags = flags;
	return conf;
}

unsigned int naive_find(struct ts_config *conf, struct ts_state *state)
{
	naive *n = (naive *)(conf + 1);
	const u8 *data;
	unsigned int len = conf->get_next_block(state->offset, &data, conf, state);
	for (unsigned int i = 0; i + n->len <= len; i++)
		if (!memcmp(data + i, n->pattern, n->len)) {
			state->offset += i + 1;
			return i;
		}
	return 4294967295U;
}

void *naive_pattern(struct ts_config *conf) { return ((naive *)(conf + 1))->pattern; }
unsigned int naive_pattern_len(struct ts_config *conf) { return ((naive *)(conf + 1))->len; }
void naive_destroy(struct ts_config *) { destroyed++; }

struct ts_ops naive_ops = { "naive", naive_init, naive_find, naive_destroy, naive_pattern,
			    naive_pattern_len, nullptr, {} };

TEST(Textsearch, RegistryRules)
{
	struct ts_ops incomplete = naive_ops;
	incomplete.get_pattern_len = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);
	ASSERT_EQ(textsearch_register(&naive_ops), 0);
	struct ts_ops same = naive_ops;
	EXPECT_EQ(textsearch_register(&same), -EEXIST);
	EXPECT_EQ(textsearch_unregister(&same), -ENOENT);
	EXPECT_EQ(textsearch_unregister(&naive_ops), 0);
	EXPECT_EQ(textsearch_unregister(&naive_ops), -ENOENT);
}

TEST(Textsearch, PrepareFindDestroy)
{
	ASSERT_EQ(textsearch_register(&naive_ops), 0);
	host_requested.clear();
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "", 0, GFP_KERNEL, TS_AUTOLOAD)), -EINVAL);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("other", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_TRUE(host_requested.empty());
	EXPECT_EQ(host_module_refs, 0);
	/* the algorithm's own failure drops the reference */
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", std::string(40, 'x').c_str(), 40, GFP_KERNEL, 0)), -EINVAL);
	EXPECT_EQ(host_module_refs, 0);

	struct ts_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, TS_IGNORECASE);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &naive_ops);
	EXPECT_EQ(conf->flags, TS_IGNORECASE);
	EXPECT_EQ(host_module_refs, 1);
	EXPECT_EQ(textsearch_get_pattern_len(conf), 6u);

	struct ts_state st;
	const char hay[] = "haystack with a needle in it";
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, sizeof(hay) - 1), 16u);
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, 10), 4294967295U);
	/* an empty buffer: the first block request already gives nothing */
	EXPECT_EQ(textsearch_find_continuous(conf, &st, hay, 0), 4294967295U);
	textsearch_destroy(conf);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(host_module_refs, 0);

	/* a module on its way out is not used */
	host_module_going = true;
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	host_module_going = false;
	EXPECT_EQ(textsearch_unregister(&naive_ops), 0);
}

TEST(Textsearch, LoadsModuleOnDemand)
{
	host_requested.clear();
	host_loader = [] { textsearch_register(&naive_ops); };
	struct ts_config *conf = textsearch_prepare("naive", "ab", 2, GFP_KERNEL, TS_AUTOLOAD);
	host_loader = nullptr;
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(host_requested, std::vector<std::string>{ "ts_naive" });
	textsearch_destroy(conf);
	EXPECT_EQ(textsearch_unregister(&naive_ops), 0);
}

} // namespace
