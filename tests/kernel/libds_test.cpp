/* Self-tests of the data-structure library on the real image: randomised
 * runs of the red-black tree, the radix tree (with a preload through this
 * CPU's pool), the id allocator and bitmaps with their text forms, built
 * with the image's own flags and allocator. */
#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/idr.h>
#include <kovra/kselftest.h>
#include <kovra/preempt.h>
#include <kovra/radix-tree.h>
#include <kovra/rbtree_augmented.h>
#include <kovra/string.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

/* A fixed-seed generator, so that a failure repeats. */
static u64 kt_rng_state;

static u64 kt_rand(void)
{
	u64 x = kt_rng_state;
	x ^= x << 13;
	x ^= x >> 7;
	x ^= x << 17;
	kt_rng_state = x;
	return x;
}

struct kt_rbnode {
	struct rb_node rb;
	unsigned long key;
	bool linked;
};

static struct kt_rbnode kt_rbnodes[256];

static void kt_rb_insert(struct rb_root *root, struct kt_rbnode *n)
{
	struct rb_node **link = &root->rb_node, *parent = nullptr;

	while (*link) {
		parent = *link;
		if (n->key < rb_entry(parent, struct kt_rbnode, rb)->key)
			link = &parent->rb_left;
		else
			link = &parent->rb_right;
	}
	rb_link_node(&n->rb, parent, link);
	rb_insert_color(&n->rb, root);
}

/* Black height of the subtree, or -1 when a red node has a red child, the
 * black heights differ or a parent link is wrong. */
static int kt_rb_check(struct rb_node *n, struct rb_node *parent, int *count)
{
	int l, r;

	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) ||
			     (n->rb_right && rb_is_red(n->rb_right))))
		return -1;
	l = kt_rb_check(n->rb_left, n, count);
	r = kt_rb_check(n->rb_right, n, count);
	if (l < 0 || l != r)
		return -1;
	(*count)++;
	return l + (rb_is_black(n) ? 1 : 0);
}

KSELFTEST(libds_rbtree_random)
{
	struct rb_root root = RB_ROOT;
	int linked = 0;

	kt_rng_state = 0x9e3779b97f4a7c15ULL;
	for (auto &n : kt_rbnodes)
		n.linked = false;

	for (int step = 0; step < 4000; step++) {
		struct kt_rbnode *n = &kt_rbnodes[kt_rand() % ARRAY_SIZE(kt_rbnodes)];

		if (!n->linked) {
			n->key = kt_rand() % 1000;
			kt_rb_insert(&root, n);
			n->linked = true;
			linked++;
		} else {
			rb_erase(&n->rb, &root);
			n->linked = false;
			linked--;
		}
		if (step % 500 == 0) {
			int count = 0;
			KT_EXPECT(kt_rb_check(root.rb_node, nullptr, &count) > 0);
			KT_EXPECT_EQ(count, linked);
		}
	}

	/* In order, nondecreasing, every linked node once. */
	int seen = 0;
	unsigned long last = 0;
	for (struct rb_node *p = rb_first(&root); p; p = rb_next(p)) {
		unsigned long key = rb_entry(p, struct kt_rbnode, rb)->key;
		KT_EXPECT(key >= last);
		last = key;
		seen++;
	}
	KT_EXPECT_EQ(seen, linked);
	KT_EXPECT(!root.rb_node || rb_is_black(root.rb_node));
}

/* Distinct 4-byte aligned items. */
static void *kt_item(unsigned long i)
{
	return (void *)((i + 1) << 4);
}

KSELFTEST(libds_radix_random)
{
	RADIX_TREE(root, GFP_KERNEL);
	static unsigned long idx[300];
	void *res[16];
	unsigned int n = 0;

	kt_rng_state = 0x243f6a8885a308d3ULL;
	for (unsigned int i = 0; i < ARRAY_SIZE(idx); i++) {
		/* Mostly close together, some spread over the whole range. */
		unsigned long index = (i % 8 == 0) ? kt_rand() : kt_rand() % 20000;
		int ret = radix_tree_insert(&root, index, kt_item(i));

		if (ret == -EEXIST) {
			KT_EXPECT(radix_tree_lookup(&root, index) != nullptr);
			continue;
		}
		KT_EXPECT_EQ(ret, 0);
		if (ret)
			break;
		idx[n++] = index;
		if (i % 3 == 0)
			radix_tree_tag_set(&root, index, 1);
	}

	unsigned int found = 0, tagged = 0;
	for (unsigned int i = 0; i < n; i++) {
		if (radix_tree_lookup(&root, idx[i]))
			found++;
		if (radix_tree_tag_get(&root, idx[i], 1))
			tagged++;
	}
	KT_EXPECT_EQ(found, n);
	KT_EXPECT(tagged > 0 && radix_tree_tagged(&root, 1));

	/* Gang lookups visit everything, in index order. */
	unsigned long next = 0, prev = 0, visited = 0;
	bool ordered = true;
	for (;;) {
		void **slots[16];
		unsigned long indices[16];
		unsigned int got = radix_tree_gang_lookup_slot(&root, slots, indices, next,
							       ARRAY_SIZE(slots));
		if (!got)
			break;
		for (unsigned int i = 0; i < got; i++) {
			if (visited && indices[i] <= prev)
				ordered = false;
			prev = indices[i];
			visited++;
		}
		if (indices[got - 1] == ~0UL)
			break;
		next = indices[got - 1] + 1;
	}
	KT_EXPECT(ordered);
	KT_EXPECT_EQ(visited, n);
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, res, 0, ARRAY_SIZE(res)), min(n, 16u));

	/* An insert under a preload, through this CPU's pool. */
	KT_EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	KT_EXPECT_EQ(preempt_count(), 1);
	KT_EXPECT_EQ(radix_tree_insert(&root, 1UL << 50, kt_item(999)), 0);
	radix_tree_preload_end();
	KT_EXPECT_EQ(radix_tree_lookup(&root, 1UL << 50), kt_item(999));
	KT_EXPECT(radix_tree_delete(&root, 1UL << 50) == kt_item(999));

	for (unsigned int i = 0; i < n; i++)
		KT_EXPECT(radix_tree_delete(&root, idx[i]) != nullptr);
	KT_EXPECT(radix_tree_empty(&root));
	KT_EXPECT_EQ(radix_tree_tagged(&root, 1), 0);
}

KSELFTEST(libds_idr_ids)
{
	struct idr idr;
	int ids[64];

	idr_init(&idr);
	for (int i = 0; i < 64; i++) {
		ids[i] = idr_alloc(&idr, kt_item(i), i * 1000, 0, GFP_KERNEL);
		KT_EXPECT_EQ(ids[i], i * 1000);
	}
	KT_EXPECT_EQ(idr_alloc(&idr, kt_item(100), 0, 1, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(idr_alloc(&idr, kt_item(100), INT_MAX, 0, GFP_KERNEL), INT_MAX);
	for (int i = 0; i < 64; i++)
		KT_EXPECT(idr_find(&idr, ids[i]) == kt_item(i));
	KT_EXPECT(idr_find(&idr, INT_MAX) == kt_item(100));
	int next = 1;
	KT_EXPECT(idr_get_next(&idr, &next) == kt_item(1));
	KT_EXPECT_EQ(next, 1000);
	idr_destroy(&idr);
	KT_EXPECT(idr.top == nullptr);
}

static char kt_page[PAGE_SIZE] __aligned(PAGE_SIZE);

KSELFTEST(libds_bitmap_text_and_search)
{
	static unsigned long map[BITS_TO_LONGS(700)], back[BITS_TO_LONGS(700)];

	kt_rng_state = 0x13198a2e03707344ULL;
	for (int round = 0; round < 20; round++) {
		unsigned int nbits = 1 + kt_rand() % 700;
		unsigned int density = kt_rand() % 100;

		bitmap_zero(map, 700);
		for (unsigned int i = 0; i < nbits; i++)
			if (kt_rand() % 100 < density)
				__set_bit(i, map);

		/* Search agrees with the bits one by one. */
		unsigned int expect = nbits;
		bool ok = true;
		for (unsigned int i = nbits; i-- > 0;) {
			if (test_bit(i, map))
				expect = i;
			if (find_next_bit(map, nbits, i) != expect)
				ok = false;
		}
		KT_EXPECT(ok);

		/* Range list out, parsed back in. */
		KT_EXPECT(bitmap_print_to_pagebuf(true, kt_page, map, nbits) > 0);
		KT_EXPECT_EQ(bitmap_parselist(kt_page, back, nbits), 0);
		KT_EXPECT(bitmap_equal(map, back, nbits));
	}

	KT_EXPECT_EQ(bitmap_parselist("0-1023:2/256", map, 1024), 0);
	KT_EXPECT_EQ(bitmap_weight(map, 1024), 8);
	KT_EXPECT_EQ(bitmap_print_to_pagebuf(true, kt_page, map, 1024), 28);
	KT_EXPECT_STREQ(kt_page, "0-1,256-257,512-513,768-769\n");
	KT_EXPECT_EQ(bitmap_parselist("3-1", map, 16), -EINVAL);

	bitmap_zero(map, 256);
	__set_bit(2, map);
	KT_EXPECT_EQ(bitmap_find_free_region(map, 256, 3), 8);
}

KOVRA_END_DECLS
