/* Compaction's deferral on a zone record of its own: after failures at an
 * order the zone is skipped for a growing number of requests at that
 * order or above, never below it. */
#include <kovra/kernel.h>
#include <kovra/compaction.h>
#include <kovra/kselftest.h>
#include <kovra/mmzone.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static struct zone kct_zone;

KSELFTEST(compaction_deferral_after_five_failures)
{
	struct zone *z = &kct_zone;

	memset(z, 0, sizeof(*z));
	z->compact_order_failed = 11;
	for (int i = 0; i < 5; i++)
		defer_compaction(z, 4);
	KT_EXPECT_EQ(z->compact_defer_shift, 5u);
	KT_EXPECT_EQ(z->compact_order_failed, 4);

	/* 2^5 - 1 requests at order 4 or above are skipped... */
	int deferred = 0;
	for (int i = 0; i < 31; i++) {
		KT_EXPECT(!compaction_deferred(z, 3));	/* below the failed order: never */
		deferred += compaction_deferred(z, 4 + i % 3);
	}
	KT_EXPECT_EQ(deferred, 31);
	/* ...and the 32nd runs. */
	KT_EXPECT(!compaction_deferred(z, 4));
	KT_EXPECT(!compaction_restarting(z, 4));

	/* A success resets the deferral; the failed order moves above it. */
	compaction_defer_reset(z, 4, true);
	KT_EXPECT_EQ(z->compact_defer_shift, 0u);
	KT_EXPECT_EQ(z->compact_order_failed, 5);
	KT_EXPECT(!compaction_deferred(z, 4));
}

KSELFTEST(compaction_restarts_after_the_longest_deferral)
{
	struct zone *z = &kct_zone;

	memset(z, 0, sizeof(*z));
	z->compact_order_failed = 11;
	for (int i = 0; i < 8; i++)
		defer_compaction(z, 9);
	KT_EXPECT_EQ(z->compact_defer_shift, 6u);	/* capped */
	for (int i = 0; i < 63; i++)
		KT_EXPECT(compaction_deferred(z, 9));
	KT_EXPECT(!compaction_deferred(z, 9));
	KT_EXPECT(compaction_restarting(z, 9));
	KT_EXPECT(!compaction_restarting(z, 8));
}

KOVRA_END_DECLS
