/* Self-test of the text search framework in the image, with a one-byte
 * search registered by the test itself. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/textsearch.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static struct ts_config *kt_byte_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	struct ts_config *conf = (struct ts_config *)kzalloc(sizeof(*conf) + 1, gfp);

	if (!conf)
		return (struct ts_config *)ERR_PTR(-ENOMEM);
	*(u8 *)(conf + 1) = *(const u8 *)pattern;
	return conf;
}

static unsigned int kt_byte_find(struct ts_config *conf, struct ts_state *state)
{
	const u8 *data;
	unsigned int len = conf->get_next_block(state->offset, &data, conf, state);

	for (unsigned int i = 0; i < len; i++)
		if (data[i] == *(u8 *)(conf + 1))
			return state->offset + i;
	return 4294967295U;
}

static void *kt_byte_pattern(struct ts_config *conf)
{
	return conf + 1;
}

static unsigned int kt_byte_pattern_len(struct ts_config *conf)
{
	return 1;
}

static struct ts_ops kt_byte_ops = {
	"kt_byte", kt_byte_init, kt_byte_find, NULL, kt_byte_pattern, kt_byte_pattern_len, NULL, {},
};

KST_IN_TASK(libtext_search)
{
	struct ts_state st;

	if (!KT_EXPECT_EQ(textsearch_register(&kt_byte_ops), 0))
		return;
	struct ts_config *conf = textsearch_prepare("kt_byte", "z", 1, GFP_KERNEL, 0);
	if (KT_EXPECT(!IS_ERR(conf))) {
		KT_EXPECT_EQ(textsearch_find_continuous(conf, &st, "abczz", 5), 3);
		KT_EXPECT_EQ(textsearch_find_continuous(conf, &st, "abc", 3), 4294967295U);
		textsearch_destroy(conf);
	}
	/* no module can be loaded yet */
	KT_EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "z", 1, GFP_KERNEL, TS_AUTOLOAD)), -ENOENT);
	KT_EXPECT_EQ(textsearch_unregister(&kt_byte_ops), 0);
}

KOVRA_END_DECLS
