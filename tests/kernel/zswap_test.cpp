/*
 * Self-tests of frontswap and the compressed swap cache, on a swap area
 * only the tests know (no device: anything that reached the device
 * would stop the boot, so a pass also shows no device I/O happened).
 *
 * The test image registers one compressor of its own, "kst-zerotrim":
 * its output is the page up to its last non-zero byte, so a page that
 * is non-zero to its end (the tests' "incompressible" page) is too large
 * for the pool.  zswap starts only in the boot that names it
 * ("zswap.compressor=kst-zerotrim"); frontswap back ends are never
 * removed, so the tests that register their own run only where zswap has
 * already switched frontswap on, and the main run keeps a start-up
 * without any back end for the test that needs one.
 */
#include <kovra/kernel.h>
#include <kovra/crypto.h>
#include <kovra/errno.h>
#include <kovra/frontswap.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/moduleparam.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/plist.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/vmalloc.h>
#include <kovra/vmstat.h>
#include <kovra/writeback.h>
#include <kovra/zswap.h>
#include "../../mm/swap_math.h"
#include "kst_swap.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------ the test compressor */

static int kst_zerotrim_compress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen,
				 u8 *dst, unsigned int *dlen)
{
	unsigned int n = slen;

	while (n && !src[n - 1])
		n--;
	if (n > *dlen)
		return -EINVAL;
	memcpy(dst, src, n);
	*dlen = n;
	return 0;
}

static int kst_zerotrim_decompress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen,
				   u8 *dst, unsigned int *dlen)
{
	if (slen > *dlen)
		return -EINVAL;
	memcpy(dst, src, slen);
	memset(dst + slen, 0, *dlen - slen);
	return 0;
}

static struct crypto_alg kst_zerotrim_alg = {
	.cra_list = LIST_HEAD_INIT(kst_zerotrim_alg.cra_list),
	.cra_flags = CRYPTO_ALG_TYPE_COMPRESS,
	.cra_name = "kst-zerotrim",
	.cra_compress = { kst_zerotrim_compress, kst_zerotrim_decompress },
};

/* Before zswap starts (a late initcall). */
static int __init kst_zerotrim_init(void)
{
	return crypto_register_alg(&kst_zerotrim_alg);
}
device_initcall(kst_zerotrim_init);

/* ------------------------------------------------ the test area */

#define FS_SLOTS	1024

/* An area of FS_SLOTS slots with a frontswap bitmap, on the list of
 * enabled areas (so that registration and the page counts see it) but
 * never on the list allocation chooses from. */
static struct swap_info_struct *fs_area_get(void)
{
	struct swap_info_struct *si = kst_swap_type_take();

	if (!si)
		return nullptr;
	si->swap_map = (unsigned char *)vzalloc(FS_SLOTS);
	si->frontswap_map = (unsigned long *)vzalloc(BITS_TO_LONGS(FS_SLOTS) * sizeof(long));
	si->frontswap_pages.set(0);
	if (!si->swap_map || !si->frontswap_map) {
		vfree(si->swap_map);
		vfree(si->frontswap_map);
		si->swap_map = nullptr;
		si->frontswap_map = nullptr;
		spin_lock(&swap_lock);
		si->flags = 0;
		spin_unlock(&swap_lock);
		return nullptr;
	}
	si->max = FS_SLOTS;
	si->swap_map[0] = SLOT_BAD;
	si->pages = FS_SLOTS - 1;
	si->lowest_bit = 1;
	si->highest_bit = FS_SLOTS - 1;
	si->inuse_pages = 0;
	spin_lock(&swap_lock);
	plist_add(&si->list, &swap_active_head);
	spin_unlock(&swap_lock);
	return si;
}

/* As swapoff ends an area: the back ends forget it, then it goes. */
static void fs_area_put(struct swap_info_struct *si)
{
	spin_lock(&swap_lock);
	plist_del(&si->list, &swap_active_head);
	spin_unlock(&swap_lock);
	if (frontswap_enabled())
		__frontswap_invalidate_area((unsigned int)si->type);
	vfree(si->swap_map);
	vfree(si->frontswap_map);
	si->swap_map = nullptr;
	si->frontswap_map = nullptr;
	si->max = 0;
	spin_lock(&swap_lock);
	si->flags = 0;
	spin_unlock(&swap_lock);
}

/* A locked page named by the slot (as a swap-cache page is), its first
 * `fill` bytes set to `byte` and the rest zero. */
static struct page *fs_page(struct swap_info_struct *si, unsigned long offset, u8 byte,
			    unsigned int fill)
{
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page)
		return nullptr;
	u8 *p = (u8 *)page_address(page);

	memset(p, 0, PAGE_SIZE);
	memset(p, byte, fill);
	__SetPageLocked(page);
	set_page_private(page, swp_entry((unsigned long)si->type, offset).val);
	return page;
}

static void fs_page_free(struct page *page)
{
	set_page_private(page, 0);
	ClearPageDirty(page);
	__ClearPageLocked(page);
	__free_page(page);
}

/* Whether the page holds fill bytes of byte and zeros after them. */
static bool fs_page_holds(struct page *page, u8 byte, unsigned int fill)
{
	const u8 *p = (const u8 *)page_address(page);

	for (unsigned int i = 0; i < PAGE_SIZE; i++)
		if (p[i] != (i < fill ? byte : 0))
			return false;
	return true;
}

/* ------------------------------------------------ a recording back end */

KOVRA_END_DECLS

enum kst_fs_event { EV_INIT = 1, EV_STORE, EV_LOAD, EV_INV_PAGE, EV_INV_AREA };

#define KST_FS_LOG 16

/* A back end the tests arm for one area; disarmed, it refuses
 * everything and records nothing (it stays registered for good). */
struct kst_fs_backend {
	struct frontswap_ops ops;
	bool armed;
	bool accept;		/* stores succeed */
	int type;		/* the area it serves */
	unsigned long held;	/* the one slot it holds, 0: none */
	u8 byte;		/* what that slot's page was filled with */
	int nlog;
	int log[KST_FS_LOG];	/* events in order */
};

static struct kst_fs_backend kst_fs_backends[3];

static void kst_fs_record(struct kst_fs_backend *b, int ev)
{
	if (b->nlog < KST_FS_LOG)
		b->log[b->nlog] = ev;
	b->nlog++;
}

template <int N> static void kst_fs_init(unsigned type)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	if (b->armed && (int)type == b->type)
		kst_fs_record(b, EV_INIT);
}

template <int N> static int kst_fs_store(unsigned type, unsigned long offset, struct page *page)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	if (!b->armed || (int)type != b->type)
		return -1;
	kst_fs_record(b, EV_STORE);
	if (!b->accept)
		return -1;
	b->held = offset;
	b->byte = ((u8 *)page_address(page))[0];
	return 0;
}

template <int N> static int kst_fs_load(unsigned type, unsigned long offset, struct page *page)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	if (!b->armed || (int)type != b->type)
		return -1;
	kst_fs_record(b, EV_LOAD);
	if (b->held != offset)
		return -1;
	memset(page_address(page), b->byte, PAGE_SIZE);
	return 0;
}

template <int N> static void kst_fs_invalidate_page(unsigned type, unsigned long offset)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	if (!b->armed || (int)type != b->type)
		return;
	kst_fs_record(b, EV_INV_PAGE);
	if (b->held == offset)
		b->held = 0;
}

template <int N> static void kst_fs_invalidate_area(unsigned type)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	if (!b->armed || (int)type != b->type)
		return;
	kst_fs_record(b, EV_INV_AREA);
	b->held = 0;
}

/* Arms back end n for the area and registers it. */
template <int N> static struct kst_fs_backend *kst_fs_register(struct swap_info_struct *si)
{
	struct kst_fs_backend *b = &kst_fs_backends[N];

	b->ops.init = kst_fs_init<N>;
	b->ops.store = kst_fs_store<N>;
	b->ops.load = kst_fs_load<N>;
	b->ops.invalidate_page = kst_fs_invalidate_page<N>;
	b->ops.invalidate_area = kst_fs_invalidate_area<N>;
	b->type = si->type;
	b->accept = true;
	b->armed = true;
	frontswap_register_ops(&b->ops);
	return b;
}

KOVRA_BEGIN_DECLS

static unsigned long pswpout_events(void)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(vm_event_states, cpu).event[PSWPOUT];
	return sum;
}

/* ------------------------------------------------ frontswap */

KSELFTEST(frontswap_swap_paths_skip_without_backend)
{
	struct swap_info_struct *si;
	u64 invalidates = frontswap_invalidates;
	swp_entry_t entry;

	if (frontswap_enabled()) {
		KT_SKIP("a back end is registered at start-up");
		return;
	}
	si = fs_area_get();
	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		return;
	}
	/* A held slot whose last reference goes: with frontswap off the
	 * free path leaves the bitmap alone. */
	entry = swp_entry((unsigned long)si->type, 9);
	si->swap_map[9] = 1;
	si->inuse_pages = 1;
	set_bit(9, si->frontswap_map);
	si->frontswap_pages.set(1);
	swap_free(entry);
	nr_swap_pages.dec();
	KT_EXPECT_EQ(si->swap_map[9], 0);
	KT_EXPECT(test_bit(9, si->frontswap_map));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 1);
	KT_EXPECT_EQ(frontswap_invalidates, invalidates);
	fs_area_put(si);
}

KSELFTEST(frontswap_late_backend_store_load_writethrough)
{
	struct swap_info_struct *si;
	struct kst_fs_backend *b;
	struct page *page, *in;
	u64 loads, succ;
	unsigned long before;

	if (!frontswap_enabled()) {
		KT_SKIP("no back end at start-up (the zswap boot runs this)");
		return;
	}
	si = fs_area_get();
	page = si ? fs_page(si, 5, 0x5a, PAGE_SIZE) : nullptr;
	in = si ? fs_page(si, 5, 0, 0) : nullptr;
	if (!si || !page || !in) {
		KT_SKIP("no swap type or memory for the test area");
		goto out;
	}
	before = frontswap_curr_pages();
	b = kst_fs_register<0>(si);
	/* Registered after the area came up: init first of all. */
	KT_EXPECT_EQ(b->nlog, 1);
	KT_EXPECT_EQ(b->log[0], EV_INIT);

	succ = frontswap_succ_stores;
	KT_EXPECT_EQ(__frontswap_store(page), 0);
	KT_EXPECT_EQ(b->log[1], EV_STORE);
	KT_EXPECT(__frontswap_test(si, 5));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 1);
	KT_EXPECT_EQ(frontswap_curr_pages(), before + 1);
	KT_EXPECT_EQ(frontswap_succ_stores, succ + 1);
	/* A target at or above what is held brings nothing back. */
	frontswap_shrink(frontswap_curr_pages());
	KT_EXPECT(__frontswap_test(si, 5));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 1);

	/* Write-through: the caller writes the device too, yet the back end
	 * has the page and serves the load. */
	frontswap_writethrough(true);
	b->nlog = 0;
	KT_EXPECT_EQ(__frontswap_store(page), -1);
	frontswap_writethrough(false);
	KT_EXPECT_EQ(b->nlog, 2);
	KT_EXPECT_EQ(b->log[0], EV_INV_PAGE);
	KT_EXPECT_EQ(b->log[1], EV_STORE);
	KT_EXPECT(__frontswap_test(si, 5));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 1);
	loads = frontswap_loads;
	KT_EXPECT_EQ(__frontswap_load(in), 0);
	KT_EXPECT(fs_page_holds(in, 0x5a, PAGE_SIZE));
	KT_EXPECT_EQ(frontswap_loads, loads + 1);

	/* Exclusive loads hand the only copy to memory: a second load
	 * finds nothing. */
	frontswap_tmem_exclusive_gets(true);
	KT_EXPECT_EQ(__frontswap_load(in), 0);
	frontswap_tmem_exclusive_gets(false);
	KT_EXPECT(PageDirty(in));
	KT_EXPECT(!__frontswap_test(si, 5));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 0);
	KT_EXPECT_EQ(__frontswap_load(in), -1);

	/* A slot that is not held is never asked of the back ends. */
	b->nlog = 0;
	set_page_private(in, swp_entry((unsigned long)si->type, 6).val);
	KT_EXPECT_EQ(__frontswap_load(in), -1);
	KT_EXPECT_EQ(b->nlog, 0);

	/* Switching the area off reaches every back end. */
	KT_EXPECT_EQ(__frontswap_store(page), 0);
	__frontswap_invalidate_area((unsigned int)si->type);
	KT_EXPECT_EQ(b->log[b->nlog - 1], EV_INV_AREA);
	KT_EXPECT_EQ(si->frontswap_pages.read(), 0);
	KT_EXPECT(!__frontswap_test(si, 5));
	b->armed = false;
out:
	if (page)
		fs_page_free(page);
	if (in)
		fs_page_free(in);
	if (si)
		fs_area_put(si);
}

KSELFTEST(frontswap_rewrite_invalidates_every_backend)
{
	struct swap_info_struct *si;
	struct kst_fs_backend *older, *newer;
	struct page *page;
	u64 failed;

	if (!frontswap_enabled()) {
		KT_SKIP("no back end at start-up (the zswap boot runs this)");
		return;
	}
	si = fs_area_get();
	page = si ? fs_page(si, 17, 0x33, 100) : nullptr;
	if (!si || !page) {
		KT_SKIP("no swap type or memory for the test area");
		goto out;
	}
	older = kst_fs_register<1>(si);
	newer = kst_fs_register<2>(si);
	/* The newest back end is asked first and keeps the page. */
	KT_EXPECT_EQ(__frontswap_store(page), 0);
	KT_EXPECT_EQ(newer->held, 17);
	KT_EXPECT_EQ(older->held, 0);

	/* The rewrite fails everywhere, but the old copy is gone from every
	 * back end first. */
	older->nlog = newer->nlog = 0;
	older->accept = newer->accept = false;
	failed = frontswap_failed_stores;
	/* The result is the last back end's: zswap's, disabled. */
	KT_EXPECT_EQ(__frontswap_store(page), -ENODEV);
	KT_EXPECT_EQ(frontswap_failed_stores, failed + 1);
	KT_EXPECT_EQ(newer->held, 0);
	KT_EXPECT(newer->nlog == 2 && newer->log[0] == EV_INV_PAGE && newer->log[1] == EV_STORE);
	KT_EXPECT(older->nlog == 2 && older->log[0] == EV_INV_PAGE && older->log[1] == EV_STORE);
	KT_EXPECT(!__frontswap_test(si, 17));
	KT_EXPECT_EQ(si->frontswap_pages.read(), 0);
	older->armed = newer->armed = false;
out:
	if (page)
		fs_page_free(page);
	if (si)
		fs_area_put(si);
}

/* ------------------------------------------------ zswap */

/* Finds a parameter by its full name. */
static const struct kernel_param *kst_param(const char *name)
{
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

static int kst_param_set(const char *name, const char *value)
{
	const struct kernel_param *kp = kst_param(name);
	char buf[64];

	if (!kp)
		return -ENOENT;
	strlcpy(buf, value, sizeof(buf));
	return kp->ops->set(buf, kp);
}

KSELFTEST(zswap_stays_off_without_compressor)
{
	if (!zswap_init_failed) {
		KT_SKIP("zswap started (a compressor was found)");
		return;
	}
	/* Start-up logged "zswap: default compressor lzo not available". */
	KT_EXPECT(!zswap_enabled);
	KT_EXPECT_EQ(kst_param_set("zswap.enabled", "1"), -ENODEV);
	KT_EXPECT(!zswap_enabled);
	KT_EXPECT_EQ(kst_param_set("zswap.compressor", "kst-zerotrim"), -ENODEV);
}

/* zswap running, enabled for the test; false (after a skip) otherwise. */
static bool kst_zswap_on(struct kselftest_ctx *__kst_ctx)
{
	if (zswap_init_failed || !frontswap_enabled()) {
		KT_SKIP("zswap is off (the boot with zswap.compressor=kst-zerotrim runs this)");
		return false;
	}
	KT_EXPECT_EQ(kst_param_set("zswap.enabled", "1"), 0);
	return true;
}

KSELFTEST(zswap_round_trip_through_swap_paths)
{
	struct swap_info_struct *si;
	struct page *page = nullptr, *in = nullptr;
	struct writeback_control wbc = {};
	swp_entry_t entry;
	int stored = zswap_stored_pages.read();
	unsigned long pswpout;

	if (!kst_zswap_on(__kst_ctx))
		return;
	si = fs_area_get();
	if (!si) {
		KT_SKIP("no swap type or memory for the test area");
		goto out;
	}
	/* As swapon hands the area over. */
	__frontswap_init((unsigned int)si->type, si->frontswap_map);
	entry = swp_entry((unsigned long)si->type, 40);
	/* One page table holds the slot, and the page on its way out. */
	si->swap_map[40] = 1;
	si->inuse_pages = 1;
	page = fs_page(si, 40, 0xc3, 1500);
	in = alloc_page(GFP_KERNEL);
	if (!page || !in) {
		KT_SKIP("no page");
		goto out;
	}
	__ClearPageLocked(page);
	KT_EXPECT_EQ(swapcache_prepare(entry), 0);
	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	KT_EXPECT_EQ(add_to_swap_cache(page, entry, GFP_KERNEL), 0);

	stored = zswap_stored_pages.read();
	pswpout = pswpout_events();
	KT_EXPECT_EQ(swap_writepage(page, &wbc), 0);
	KT_EXPECT(!PageLocked(page));
	KT_EXPECT(!PageWriteback(page));
	KT_EXPECT_EQ(zswap_stored_pages.read(), stored + 1);
	KT_EXPECT(__frontswap_test(si, 40));
	KT_EXPECT_EQ(pswpout_events(), pswpout);
	KT_EXPECT(zswap_pool_total_size >= PAGE_SIZE);

	/* The page leaves memory; a new cache page reads the slot back. */
	lock_page(page);
	delete_from_swap_cache(page);
	unlock_page(page);
	KT_EXPECT_EQ(swapcache_prepare(entry), 0);
	__SetPageLocked(in);
	__SetPageSwapBacked(in);
	KT_EXPECT_EQ(add_to_swap_cache(in, entry, GFP_KERNEL), 0);
	KT_EXPECT_EQ(swap_readpage(in), 0);
	KT_EXPECT(PageUptodate(in));
	KT_EXPECT(!PageLocked(in));
	KT_EXPECT(fs_page_holds(in, 0xc3, 1500));

	/* The last reference to the slot goes: so does the compressed copy. */
	lock_page(in);
	delete_from_swap_cache(in);
	unlock_page(in);
	swap_free(entry);
	nr_swap_pages.dec();
	KT_EXPECT(!__frontswap_test(si, 40));
	KT_EXPECT_EQ(zswap_stored_pages.read(), stored);
out:
	if (page) {
		ClearPageSwapBacked(page);
		ClearPageUptodate(page);
		fs_page_free(page);
	}
	if (in) {
		ClearPageSwapBacked(in);
		ClearPageUptodate(in);
		fs_page_free(in);
	}
	if (si)
		fs_area_put(si);
	kst_param_set("zswap.enabled", "0");
}

KSELFTEST(zswap_refusals_are_counted)
{
	struct swap_info_struct *si;
	struct page *full = nullptr, *small = nullptr, *in = nullptr;
	u64 poor, dup, hit, reclaim_fail, written;
	unsigned int percent = zswap_max_pool_percent;
	int stored = zswap_stored_pages.read();

	if (!kst_zswap_on(__kst_ctx))
		return;
	si = fs_area_get();
	if (si) {
		__frontswap_init((unsigned int)si->type, si->frontswap_map);
		full = fs_page(si, 3, 0x7f, PAGE_SIZE);
		small = fs_page(si, 4, 0x11, 200);
		in = fs_page(si, 4, 0, 0);
	}
	if (!si || !full || !small || !in) {
		KT_SKIP("no swap type or memory for the test area");
		goto out;
	}
	stored = zswap_stored_pages.read();

	/* Non-zero to its last byte: too large for the pool. */
	poor = zswap_reject_compress_poor;
	KT_EXPECT_EQ(__frontswap_store(full), -ENOSPC);
	KT_EXPECT_EQ(zswap_reject_compress_poor, poor + 1);
	KT_EXPECT(!__frontswap_test(si, 3));
	KT_EXPECT_EQ(zswap_stored_pages.read(), stored);

	/* Disabled: the device gets the page. */
	KT_EXPECT_EQ(kst_param_set("zswap.enabled", "0"), 0);
	KT_EXPECT_EQ(__frontswap_store(small), -ENODEV);
	KT_EXPECT_EQ(kst_param_set("zswap.enabled", "1"), 0);

	/* An exclusive load releases the slot from frontswap while zswap
	 * keeps its entry: the next store of the slot meets it. */
	KT_EXPECT_EQ(__frontswap_store(small), 0);
	frontswap_tmem_exclusive_gets(true);
	KT_EXPECT_EQ(__frontswap_load(in), 0);
	frontswap_tmem_exclusive_gets(false);
	KT_EXPECT(fs_page_holds(in, 0x11, 200));
	dup = zswap_duplicate_entry;
	KT_EXPECT_EQ(__frontswap_store(small), 0);
	KT_EXPECT_EQ(zswap_duplicate_entry, dup + 1);
	KT_EXPECT_EQ(zswap_stored_pages.read(), stored + 1);

	/* The pool at its limit, and its one object's slot busy in the swap
	 * cache (a swap-in holds it): nothing can be written back. */
	hit = zswap_pool_limit_hit;
	reclaim_fail = zswap_reject_reclaim_fail;
	written = zswap_written_back_pages;
	si->swap_map[4] = 1;
	si->inuse_pages = 1;
	__ClearPageLocked(in);
	KT_EXPECT_EQ(swapcache_prepare(swp_entry((unsigned long)si->type, 4)), 0);
	__SetPageLocked(in);
	__SetPageSwapBacked(in);
	KT_EXPECT_EQ(add_to_swap_cache(in, swp_entry((unsigned long)si->type, 4), GFP_KERNEL), 0);
	zswap_max_pool_percent = 0;
	set_page_private(full, swp_entry((unsigned long)si->type, 5).val);
	memset(page_address(full), 0, PAGE_SIZE);
	KT_EXPECT_EQ(__frontswap_store(full), -ENOMEM);
	zswap_max_pool_percent = percent;
	KT_EXPECT_EQ(zswap_pool_limit_hit, hit + 1);
	KT_EXPECT_EQ(zswap_reject_reclaim_fail, reclaim_fail + 1);
	KT_EXPECT_EQ(zswap_written_back_pages, written);
	KT_EXPECT(__frontswap_test(si, 4));
	delete_from_swap_cache(in);
	si->swap_map[4] = 0;
	si->inuse_pages = 0;
out:
	zswap_max_pool_percent = percent;
	if (full)
		fs_page_free(full);
	if (small)
		fs_page_free(small);
	if (in) {
		ClearPageSwapBacked(in);
		fs_page_free(in);
	}
	/* The area's end frees what zswap still holds of it. */
	if (si)
		fs_area_put(si);
	KT_EXPECT_EQ(zswap_stored_pages.read(), stored);
	kst_param_set("zswap.enabled", "0");
}

KSELFTEST(zswap_compressor_parameter)
{
	/* A parameter's text is up to a page long. */
	static char cur[PAGE_SIZE];
	const struct kernel_param *kp;

	if (!kst_zswap_on(__kst_ctx))
		return;
	kst_param_set("zswap.enabled", "0");
	kp = kst_param("zswap.compressor");
	KT_EXPECT(kp != nullptr);
	if (!kp)
		return;
	kp->ops->get(cur, kp);
	KT_EXPECT_STREQ(cur, "kst-zerotrim");
	KT_EXPECT_EQ(kst_param_set("zswap.compressor", "no-such-compressor"), -ENOENT);
	KT_EXPECT_EQ(kst_param_set("zswap.zpool", "no-such-pool"), -ENOENT);
	/* The current name (with white space around it) changes nothing. */
	KT_EXPECT_EQ(kst_param_set("zswap.compressor", " kst-zerotrim\n"), 0);
	kp->ops->get(cur, kp);
	KT_EXPECT_STREQ(cur, "kst-zerotrim");
}

KOVRA_END_DECLS
