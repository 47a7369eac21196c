/* Self-tests of the library's trees and arrays in the image, on the node
 * cache made at start-up. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/btree.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static size_t kt_btree_seen;
static unsigned long kt_btree_last;
static bool kt_btree_ordered;

static void kt_btree_visit(void *elem, unsigned long opaque, unsigned long key, size_t index)
{
	if (key >= kt_btree_last || (unsigned long)elem != key * 2 + 1)
		kt_btree_ordered = false;
	kt_btree_last = key;
	kt_btree_seen++;
}

KSELFTEST_LATE(libtree_btree)
{
	struct btree_head h;

	if (!KT_EXPECT_EQ(btree_init(&h), 0))
		return;
	/* A scattered order, so that leaves split and merge everywhere. */
	for (unsigned long k = 0; k < 2000; k++) {
		unsigned long key = (k * 7919) % 2000 + 1;
		if (btree_insertl(&h, key, (void *)(key * 2 + 1), GFP_KERNEL)) {
			KT_EXPECT(false);
			break;
		}
	}
	for (unsigned long key = 1; key <= 2000; key += 2)
		KT_EXPECT_EQ((unsigned long)btree_removel(&h, key), key * 2 + 1);
	unsigned long key = 1001;
	KT_EXPECT_EQ((unsigned long)btree_get_prevl(&h, &key), 1000 * 2 + 1);
	KT_EXPECT_EQ(key, 1000);
	kt_btree_seen = 0;
	kt_btree_last = ~0UL;
	kt_btree_ordered = true;
	KT_EXPECT_EQ(btree_grim_visitorl(&h, 0, kt_btree_visit), 1000);
	KT_EXPECT(kt_btree_ordered);
	KT_EXPECT(!h.node);
	btree_destroy(&h);
}

KOVRA_END_DECLS
