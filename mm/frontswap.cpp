/*
 * Frontswap: the hook through which a back end may keep a page on its way
 * to or from a swap slot instead of the device.
 *
 * Each area carries a bitmap of the slots whose page a back end holds.
 * The bits change with atomic bit operations, so stores, loads and
 * invalidations of different slots need no common lock; one slot is
 * serialised by its swap-cache page lock and its reference count.  The
 * chain of back ends only ever grows, by compare-and-exchange on its
 * head, and is read without locks.
 */
#include <kovra/frontswap.h>
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/debugfs.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/plist.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

DEFINE_STATIC_KEY_FALSE(frontswap_enabled_key);

/* The newest back end; older ones follow through next. */
static struct frontswap_ops *frontswap_ops;

static bool frontswap_writethrough_enabled;
static bool frontswap_tmem_exclusive_gets_enabled;

/* Statistics: plain counters, updated without locking. */
u64 frontswap_loads;
u64 frontswap_succ_stores;
u64 frontswap_failed_stores;
u64 frontswap_invalidates;

#define for_each_frontswap_ops(ops) \
	for ((ops) = __atomic_load_n(&frontswap_ops, __ATOMIC_ACQUIRE); (ops); (ops) = (ops)->next)

static void inc_stat(u64 *stat)
{
	WRITE_ONCE(*stat, READ_ONCE(*stat) + 1);
}

/* The types of the enabled areas that have a bitmap (swap_lock held). */
static void enabled_types(DECLARE_BITMAP(set, MAX_SWAPFILES))
	__no_thread_safety_analysis
{
	struct swap_info_struct *si;

	bitmap_zero(set, MAX_SWAPFILES);
	plist_for_each_entry(si, &swap_active_head, list) {
		if (!WARN_ON(!si->frontswap_map))
			__set_bit(si->type, set);
	}
}

void frontswap_register_ops(struct frontswap_ops *ops)
{
	DECLARE_BITMAP(a, MAX_SWAPFILES);
	DECLARE_BITMAP(b, MAX_SWAPFILES);
	struct frontswap_ops *head;
	unsigned int i;

	spin_lock(&swap_lock);
	enabled_types(a);
	spin_unlock(&swap_lock);

	/* The areas already on get their init before the back end can see
	 * a store. */
	for (i = 0; i < MAX_SWAPFILES; i++)
		if (test_bit(i, a))
			ops->init(i);

	/* The exchange orders the init calls before the publication. */
	head = __atomic_load_n(&frontswap_ops, __ATOMIC_RELAXED);
	do {
		ops->next = head;
	} while (!__atomic_compare_exchange_n(&frontswap_ops, &head, ops, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	static_branch_inc(&frontswap_enabled_key);

	/* An area may have come or gone meanwhile. */
	spin_lock(&swap_lock);
	enabled_types(b);
	spin_unlock(&swap_lock);
	if (!bitmap_equal(a, b, MAX_SWAPFILES)) {
		for (i = 0; i < MAX_SWAPFILES; i++) {
			if (!test_bit(i, a) && test_bit(i, b))
				ops->init(i);
			else if (test_bit(i, a) && !test_bit(i, b))
				ops->invalidate_area(i);
		}
	}
}
EXPORT_SYMBOL(frontswap_register_ops);

void frontswap_writethrough(bool enable)
{
	WRITE_ONCE(frontswap_writethrough_enabled, enable);
}
EXPORT_SYMBOL(frontswap_writethrough);

void frontswap_tmem_exclusive_gets(bool enable)
{
	WRITE_ONCE(frontswap_tmem_exclusive_gets_enabled, enable);
}
EXPORT_SYMBOL(frontswap_tmem_exclusive_gets);

void __frontswap_init(unsigned type, unsigned long *map)
{
	struct swap_info_struct *sis = swap_info[type];
	struct frontswap_ops *ops;

	if (WARN_ON(!map))
		return;
	sis->frontswap_map = map;
	for_each_frontswap_ops(ops)
		ops->init(type);
}

bool __frontswap_test(struct swap_info_struct *sis, unsigned long offset)
{
	if (sis->frontswap_map)
		return test_bit(offset, sis->frontswap_map);
	return false;
}

static void __frontswap_set(struct swap_info_struct *sis, unsigned long offset)
{
	set_bit(offset, sis->frontswap_map);
	sis->frontswap_pages.inc();
}

static void __frontswap_clear(struct swap_info_struct *sis, unsigned long offset)
{
	clear_bit(offset, sis->frontswap_map);
	sis->frontswap_pages.dec();
}

int __frontswap_store(struct page *page)
{
	swp_entry_t entry = { .val = page_private(page) };
	unsigned type = swp_type(entry);
	struct swap_info_struct *sis = swap_info[type];
	unsigned long offset = swp_offset(entry);
	struct frontswap_ops *ops;
	int ret = -1;

	BUG_ON(!PageLocked(page));
	BUG_ON(!sis);

	/* A rewrite: the new copy may go to another back end, so every
	 * back end forgets the old one, whether or not the store succeeds. */
	if (__frontswap_test(sis, offset)) {
		__frontswap_clear(sis, offset);
		for_each_frontswap_ops(ops)
			ops->invalidate_page(type, offset);
	}

	for_each_frontswap_ops(ops) {
		ret = ops->store(type, offset, page);
		if (!ret)
			break;
	}
	if (ret == 0) {
		__frontswap_set(sis, offset);
		inc_stat(&frontswap_succ_stores);
	} else {
		inc_stat(&frontswap_failed_stores);
	}
	if (READ_ONCE(frontswap_writethrough_enabled))
		/* The device gets the page as well. */
		ret = -1;
	return ret;
}

int __frontswap_load(struct page *page)
{
	swp_entry_t entry = { .val = page_private(page) };
	unsigned type = swp_type(entry);
	struct swap_info_struct *sis = swap_info[type];
	unsigned long offset = swp_offset(entry);
	struct frontswap_ops *ops;
	int ret = -1;

	BUG_ON(!PageLocked(page));
	BUG_ON(!sis);

	if (!__frontswap_test(sis, offset))
		return -1;

	for_each_frontswap_ops(ops) {
		ret = ops->load(type, offset, page);
		if (!ret)
			break;
	}
	if (ret == 0) {
		inc_stat(&frontswap_loads);
		if (READ_ONCE(frontswap_tmem_exclusive_gets_enabled)) {
			/* Memory now holds the only copy. */
			SetPageDirty(page);
			__frontswap_clear(sis, offset);
		}
	}
	return ret;
}

void __frontswap_invalidate_page(unsigned type, unsigned long offset)
{
	struct swap_info_struct *sis = swap_info[type];
	struct frontswap_ops *ops;

	BUG_ON(!sis);

	if (!__frontswap_test(sis, offset))
		return;
	for_each_frontswap_ops(ops)
		ops->invalidate_page(type, offset);
	__frontswap_clear(sis, offset);
	inc_stat(&frontswap_invalidates);
}

void __frontswap_invalidate_area(unsigned type)
{
	struct swap_info_struct *sis = swap_info[type];
	struct frontswap_ops *ops;

	BUG_ON(!sis);

	if (!sis->frontswap_map)
		return;
	for_each_frontswap_ops(ops)
		ops->invalidate_area(type);
	sis->frontswap_pages.set(0);
	bitmap_zero(sis->frontswap_map, sis->max);
}

unsigned long __frontswap_curr_pages(void)
	__no_thread_safety_analysis
{
	struct swap_info_struct *si;
	unsigned long totalpages = 0;

	BUG_ON(!spin_is_locked(&swap_lock));
	plist_for_each_entry(si, &swap_active_head, list)
		totalpages += (unsigned long)si->frontswap_pages.read();
	return totalpages;
}

/* Chooses the area to bring excess pages back from: the first, by
 * priority, whose pages the caller's commitment can absorb; 0 or -1.
 * swap_lock held. */
static int __frontswap_unuse_pages(unsigned long total, unsigned long *unused, int *swapid)
	__no_thread_safety_analysis
{
	struct swap_info_struct *si;
	int ret = -EINVAL;

	plist_for_each_entry(si, &swap_active_head, list) {
		unsigned long si_frontswap_pages = (unsigned long)si->frontswap_pages.read();
		unsigned long pages, pages_to_unuse;

		if (total < si_frontswap_pages) {
			pages = pages_to_unuse = total;
		} else {
			pages = si_frontswap_pages;
			pages_to_unuse = 0;	/* all of them */
		}
		if (security_vm_enough_memory_mm(current->mm, (long)pages)) {
			ret = -ENOMEM;
			continue;
		}
		vm_unacct_memory((long)pages);
		*unused = pages_to_unuse;
		*swapid = si->type;
		ret = 0;
		break;
	}
	return ret;
}

void frontswap_shrink(unsigned long target_pages)
{
	unsigned long pages_to_unuse = 0;
	unsigned long total;
	int type = 0;
	int ret;

	spin_lock(&swap_lock);
	total = __frontswap_curr_pages();
	if (total <= target_pages) {
		spin_unlock(&swap_lock);
		return;
	}
	ret = __frontswap_unuse_pages(total - target_pages, &pages_to_unuse, &type);
	spin_unlock(&swap_lock);
	if (ret == 0)
		try_to_unuse((unsigned int)type, true, pages_to_unuse);
}
EXPORT_SYMBOL(frontswap_shrink);

unsigned long frontswap_curr_pages(void)
{
	unsigned long totalpages;

	spin_lock(&swap_lock);
	totalpages = __frontswap_curr_pages();
	spin_unlock(&swap_lock);
	return totalpages;
}
EXPORT_SYMBOL(frontswap_curr_pages);

static int __init init_frontswap(void)
{
	struct dentry *root = debugfs_create_dir("frontswap", nullptr);

	if (IS_ERR_OR_NULL(root))
		return -ENXIO;
	debugfs_create_u64("loads", 0444, root, &frontswap_loads);
	debugfs_create_u64("succ_stores", 0444, root, &frontswap_succ_stores);
	debugfs_create_u64("failed_stores", 0444, root, &frontswap_failed_stores);
	debugfs_create_u64("invalidates", 0444, root, &frontswap_invalidates);
	return 0;
}
device_initcall(init_frontswap);

KOVRA_END_DECLS
