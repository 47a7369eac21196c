/* Self-tests of the allocators on the page allocator: memory-pool
 * reserves, DMA-pool blocks and boundaries, exact-size allocations,
 * page fragments, a large hash table, the free-memory dump and the
 * memory totals. */
#include <kovra/kernel.h>
#include <kovra/alloc_exact.h>
#include <kovra/console.h>
#include <kovra/device.h>
#include <kovra/dma-mapping.h>
#include <kovra/dmapool.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/kstrtox.h>
#include <kovra/large_hash.h>
#include <kovra/list.h>
#include <kovra/meminfo.h>
#include <kovra/mempool.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/page_frag.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <asm/page.h>
#include "../../kernel/printk/internal.h"
#include "kst_mm.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- console capture */

static char kst_pools_log[32768];
static size_t kst_pools_len;

static void kst_pools_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(kst_pools_log) - 1 - kst_pools_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(kst_pools_log + kst_pools_len, text, len);
	kst_pools_len += len;
	kst_pools_log[kst_pools_len] = '\0';
}

static struct console kst_pools_console = {
	.name = "kstpools",
	.write = kst_pools_write,
	.index = -1,
};

static int kst_saved_level;

static void kst_capture_start(void)
{
	int selected = selected_console, preferred = preferred_console;

	selected_console = preferred_console = -1;
	register_console(&kst_pools_console);
	selected_console = selected;
	preferred_console = preferred;
	kst_saved_level = console_loglevel;
	console_loglevel = 7;
	kst_pools_len = 0;
	kst_pools_log[0] = '\0';
}

static void kst_capture_stop(void)
{
	console_loglevel = kst_saved_level;
	unregister_console(&kst_pools_console);
}


/* ------------------------------------------------------------ mempools */

static bool kst_pool_fail;
static int kst_pool_live;

static void *kst_pool_alloc(gfp_t gfp, void *data)
{
	if (kst_pool_fail)
		return nullptr;
	void *p = kmalloc((size_t)data, gfp);
	if (p)
		kst_pool_live++;
	return p;
}

static void kst_pool_free(void *element, void *data)
{
	kst_pool_live--;
	kfree(element);
}

KSELFTEST(mempool_reserve_survives_allocator_failure)
{
	mempool_t *pool = mempool_create(3, kst_pool_alloc, kst_pool_free, (void *)64UL);
	void *e[4];

	if (!KT_EXPECT(pool != nullptr))
		return;
	KT_EXPECT_EQ(pool->curr_nr, 3);

	kst_pool_fail = true;
	for (int i = 0; i < 3; i++) {
		e[i] = mempool_alloc(pool, GFP_ATOMIC);
		KT_EXPECT(e[i] != nullptr);
	}
	KT_EXPECT_EQ(pool->curr_nr, 0);
	KT_EXPECT(mempool_alloc(pool, GFP_NOWAIT) == nullptr);

	/* The elements refill the reserve, then it serves again. */
	for (int i = 0; i < 3; i++)
		mempool_free(e[i], pool);
	KT_EXPECT_EQ(pool->curr_nr, 3);
	e[3] = mempool_alloc(pool, GFP_ATOMIC);
	KT_EXPECT(e[3] == e[2]);
	mempool_free(e[3], pool);

	kst_pool_fail = false;
	KT_EXPECT_EQ(mempool_resize(pool, 1), 0);
	KT_EXPECT_EQ(kst_pool_live, 1);
	KT_EXPECT_EQ(mempool_resize(pool, 4), 0);
	KT_EXPECT_EQ(pool->curr_nr, 4);
	mempool_destroy(pool);
	KT_EXPECT_EQ(kst_pool_live, 0);
}

/* Page counts are taken around page operations only: the pools' own
 * records come from slab caches, which keep their pages. */
KSELFTEST(mempool_page_back_end_returns_its_pages)
{
	mempool_t *pool = mempool_create(2, mempool_alloc_pages, mempool_free_pages, (void *)1UL);

	if (!KT_EXPECT(pool != nullptr))
		return;
	unsigned long before = kst_free_pages();
	struct page *page = (struct page *)mempool_alloc(pool, GFP_KERNEL);
	if (KT_EXPECT(page != nullptr)) {
		KT_EXPECT_EQ(before - kst_free_pages(), 2);
		KT_EXPECT_EQ(pool->curr_nr, 2);
		memset(page_address(page), 0x5a, 2 * PAGE_SIZE);
		/* A full reserve: the block goes back to the allocator. */
		mempool_free(page, pool);
	}
	KT_EXPECT_EQ(kst_free_pages(), before);
	mempool_destroy(pool);
	KT_EXPECT_EQ(kst_free_pages(), before + 4);
}

/* ----------------------------------------------------------- DMA pools */

static struct device kst_dma_dev;

static void kst_dma_dev_release(struct device *dev) {}

/* A registered device, so that the pools file has a directory to go in;
 * registered once and kept for every DMA-pool test. */
static void kst_dma_dev_init(u64 mask)
{
	if (!device_is_registered(&kst_dma_dev)) {
		kst_dma_dev.init_name = "kstdma";
		kst_dma_dev.release = kst_dma_dev_release;
		WARN_ON(device_register(&kst_dma_dev));
	}
	kst_dma_dev.coherent_dma_mask = mask;
}

KSELFTEST(dma_pool_blocks_keep_to_boundaries)
{
	struct dma_pool *pool;
	void *blk[16];
	dma_addr_t dma[16];

	kst_dma_dev_init(DMA_BIT_MASK(32));
	pool = dma_pool_create("kst-1000", &kst_dma_dev, 1000, 0, 2048);
	if (!KT_EXPECT(pool != nullptr))
		return;
	/* Warm the cache the page records come from, so that only the
	 * coherent pages move the count. */
	for (int i = 0; i < 4; i++)
		blk[i] = kmalloc(sizeof(struct dma_page), GFP_KERNEL);
	for (int i = 0; i < 4; i++)
		kfree(blk[i]);
	unsigned long before = kst_free_pages();

	/* Two pages' worth: 4 blocks each at 0, 1000, 2048 and 3048. */
	for (int i = 0; i < 8; i++) {
		blk[i] = dma_pool_alloc(pool, GFP_KERNEL, &dma[i]);
		if (!KT_EXPECT(blk[i] != nullptr))
			return;
		unsigned long off = (unsigned long)blk[i] & (PAGE_SIZE - 1);
		static const unsigned long want[4] = { 0, 1000, 2048, 3048 };
		KT_EXPECT_EQ(off, want[i % 4]);
		KT_EXPECT_EQ(off / 2048, (off + 999) / 2048);
		/* Without an IOMMU the device sees physical addresses, which
		 * the 32-bit mask must reach. */
		KT_EXPECT_EQ(dma[i], __pa(blk[i]));
		KT_EXPECT(dma[i] + 999 <= DMA_BIT_MASK(32));
		memset(blk[i], i, 1000);
	}
	KT_EXPECT(((unsigned long)blk[4] & PAGE_MASK) != ((unsigned long)blk[0] & PAGE_MASK));
	KT_EXPECT_EQ(before - kst_free_pages(), 2);

	/* The start-up stack is small: the page-sized file buffer is not
	 * put on it. */
	static char buf[4096];
	ssize_t n = dev_attr_pools.show(&kst_dma_dev, &dev_attr_pools, buf);
	KT_EXPECT(n > 0);
	KT_EXPECT_STREQ(buf, "poolinfo - 0.1\nkst-1000            8    8 1000  2\n");

	/* A zeroed block after a freed one takes its place. */
	dma_pool_free(pool, blk[5], dma[5]);
	unsigned char *z = (unsigned char *)dma_pool_alloc(pool, GFP_KERNEL | __GFP_ZERO, &dma[5]);
	KT_EXPECT(z == blk[5]);
	bool zero = true;
	for (int i = 0; i < 1000; i++)
		zero &= z[i] == 0;
	KT_EXPECT(zero);

	for (int i = 0; i < 8; i++)
		dma_pool_free(pool, blk[i], dma[i]);
	dma_pool_destroy(pool);
	KT_EXPECT(list_empty(&kst_dma_dev.dma_pools));
	KT_EXPECT_EQ(kst_free_pages(), before);
}

KSELFTEST(dma_pool_coherent_memory_respects_the_mask)
{
	struct dma_pool *pool;
	dma_addr_t dma;

	kst_dma_dev_init(DMA_BIT_MASK(24));
	pool = dma_pool_create("kst-isa", &kst_dma_dev, 64, 64, 0);
	if (!KT_EXPECT(pool != nullptr))
		return;
	void *b = dma_pool_alloc(pool, GFP_KERNEL, &dma);
	if (KT_EXPECT(b != nullptr)) {
		KT_EXPECT(dma + 63 <= DMA_BIT_MASK(24));
		KT_EXPECT_EQ(page_zonenum(virt_to_page(b)), ZONE_DMA);
		dma_pool_free(pool, b, dma);
	}
	dma_pool_destroy(pool);

	/* A device that cannot do DMA gets no memory. */
	kst_dma_dev_init(0);
	pool = dma_pool_create("kst-none", &kst_dma_dev, 64, 0, 0);
	if (KT_EXPECT(pool != nullptr)) {
		KT_EXPECT(dma_pool_alloc(pool, GFP_KERNEL, &dma) == nullptr);
		dma_pool_destroy(pool);
	}
}

/* ------------------------------------------- exact sizes and fragments */

KSELFTEST(alloc_pages_exact_frees_the_tail)
{
	/* Pages that earlier tests left to grace periods would come back
	 * between the counts. */
	KT_EXPECT(kst_run_in_task(kst_settle_rcu, __kst_ctx));
	unsigned long before = kst_free_pages();
	void *p = alloc_pages_exact(3 * PAGE_SIZE, GFP_KERNEL);

	if (!KT_EXPECT(p != nullptr))
		return;
	/* Order 2 was taken and its last page given back. */
	KT_EXPECT_EQ(before - kst_free_pages(), 3);
	memset(p, 0xa5, 3 * PAGE_SIZE);
	free_pages_exact(p, 3 * PAGE_SIZE);
	KT_EXPECT_EQ(kst_free_pages(), before);

	/* Three pages and a byte keep all four. */
	p = alloc_pages_exact_nid(NUMA_NO_NODE, 3 * PAGE_SIZE + 1, GFP_KERNEL);
	if (KT_EXPECT(p != nullptr)) {
		KT_EXPECT_EQ(before - kst_free_pages(), 4);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(page_ref_count(virt_to_page((char *)p + i * PAGE_SIZE)), 1);
		free_pages_exact(p, 3 * PAGE_SIZE + 1);
	}
	KT_EXPECT_EQ(kst_free_pages(), before);
}

KSELFTEST(page_fragments_carve_one_compound_page)
{
	struct page_frag_cache nc = {};
	void *f[16];

	/* Pages that earlier tests left to grace periods come back during
	 * this one otherwise, and the count finds more than it started with. */
	KT_EXPECT(kst_run_in_task(kst_settle_rcu, __kst_ctx));
	unsigned long before = kst_free_pages();

	f[0] = __alloc_page_frag(&nc, 2048, GFP_KERNEL);
	if (!KT_EXPECT(f[0] != nullptr))
		return;
	KT_EXPECT_EQ(nc.size, 32768);
	KT_EXPECT(f[0] == (char *)nc.va + 30720);
	KT_EXPECT_EQ(nc.pagecnt_bias, 32767);
	struct page *head = virt_to_head_page(f[0]);
	KT_EXPECT(head == virt_to_page(nc.va));
	KT_EXPECT_EQ(compound_order(head), 3);
	KT_EXPECT_EQ(page_ref_count(head), 32768);

	for (int i = 1; i < 16; i++) {
		f[i] = __alloc_page_frag(&nc, 2048, GFP_KERNEL);
		KT_EXPECT(f[i] == (char *)f[i - 1] - 2048);
	}
	KT_EXPECT(f[15] == nc.va);
	memset(nc.va, 0x3c, 32768);

	/* All fragments back: the same page is used again from its end. */
	for (int i = 0; i < 16; i++)
		__free_page_frag(f[i]);
	void *again = __alloc_page_frag(&nc, 100, GFP_KERNEL);
	KT_EXPECT(again == (char *)nc.va + 32768 - 100);
	KT_EXPECT(virt_to_head_page(again) == head);

	/* Fragments still out: the used-up page is left to them and the
	 * cache moves on to a new one. */
	static void *kst_frags[40];
	int n = 0;
	void *g;
	for (;;) {
		g = __alloc_page_frag(&nc, 1000, GFP_KERNEL);
		if (!KT_EXPECT(g != nullptr) || virt_to_head_page(g) != head || n == 40)
			break;
		kst_frags[n++] = g;
	}
	KT_EXPECT_EQ(n, 32);
	KT_EXPECT(g != nullptr && virt_to_head_page(g) != head);
	KT_EXPECT_EQ(page_ref_count(head), 1 + n);

	/* The last fragment frees the old page; the new one goes when the
	 * cache's own references are dropped too. */
	__free_page_frag(again);
	for (int i = 0; i < n; i++)
		__free_page_frag(kst_frags[i]);
	if (g) {
		unsigned int bias = nc.pagecnt_bias;

		KT_EXPECT_EQ(bias, 32767);
		__free_page_frag(g);
		for (unsigned int i = 0; i < bias; i++)
			__free_page_frag(nc.va);
	}
	KT_EXPECT_EQ(kst_free_pages(), before);
}

/* ----------------------------------------------------------- hash tables */

KSELFTEST(large_system_hash_sizes_and_halves)
{
	int saved = hashdist;
	unsigned int shift = 0, mask = 0;
	unsigned long before = kst_free_pages();

	hashdist = 0;
	kst_capture_start();
	void *t = alloc_large_system_hash("kst-hash", 8, 1000, 0, 0, &shift, &mask, 0, 0);
	kst_capture_stop();
	hashdist = saved;

	if (!KT_EXPECT(t != nullptr))
		return;
	KT_EXPECT_EQ(shift, 10);
	KT_EXPECT_EQ(mask, 1023);
	KT_EXPECT(strstr(kst_pools_log, "kst-hash hash table entries: 1024 (order: 1, 8192 bytes)\n") !=
		  nullptr);
	memset(t, 0, 8192);
	KT_EXPECT_EQ(before - kst_free_pages(), 2);
	free_pages_exact(t, 8192);
	KT_EXPECT_EQ(kst_free_pages(), before);

	/* Sized to memory: one bucket per MiB (at least a page of them),
	 * limited to high_limit. */
	hashdist = 0;
	t = alloc_large_system_hash("kst-mem", 16, 0, 20, 0, &shift, nullptr, 0, 4096);
	hashdist = saved;
	if (KT_EXPECT(t != nullptr)) {
		unsigned long want = (nr_kernel_pages + 255) / 256;

		if (want * 16 < PAGE_SIZE)
			want = PAGE_SIZE / 16;
		while (want & (want - 1))
			want += want & -want;
		if (want > 4096)
			want = 4096;
		KT_EXPECT_EQ(1UL << shift, want);
		free_pages_exact(t, 16UL << shift);
	}
	KT_EXPECT_EQ(kst_free_pages(), before);
}

/* ------------------------------------------------------------ reports */

KSELFTEST(show_free_areas_prints_every_zone)
{
	struct zone *zone;
	char line[96];

	kst_capture_start();
	show_mem(0);
	kst_capture_stop();

	KT_EXPECT(strstr(kst_pools_log, "Mem-Info:\n") != nullptr);
	KT_EXPECT(strstr(kst_pools_log, "active_anon:") != nullptr);
	KT_EXPECT(strstr(kst_pools_log, " free_pcp:") != nullptr);
	KT_EXPECT(strstr(kst_pools_log, "Node 0 active_anon:") != nullptr);
	KT_EXPECT(strstr(kst_pools_log, " total pagecache pages\n") != nullptr);
	KT_EXPECT(strstr(kst_pools_log, " pages RAM\n") != nullptr);

	for_each_populated_zone(zone) {
		snprintf(line, sizeof(line), "Node %d %s free:", zone->node, zone->name);
		KT_EXPECT(strstr(kst_pools_log, line) != nullptr);
		snprintf(line, sizeof(line), " present:%lukB managed:%lukB ", zone->present_pages * 4,
			 zone->managed_pages * 4);
		KT_EXPECT(strstr(kst_pools_log, line) != nullptr);
		snprintf(line, sizeof(line), "Node %d %s: ", zone->node, zone->name);
		const char *buddy = strstr(kst_pools_log, line);
		if (!KT_EXPECT(buddy != nullptr))
			continue;
		/* The per-order counts add up to the total at the end. */
		const char *p = buddy + strlen(line);
		unsigned long sum = 0;
		for (int order = 0; order < MAX_ORDER; order++) {
			char *end;
			unsigned long n = simple_strtoul(p, &end, 10);
			snprintf(line, sizeof(line), "*%lukB ", 4UL << order);
			if (!KT_EXPECT(strncmp(end, line, strlen(line)) == 0))
				break;
			sum += n * (4UL << order);
			p = end + strlen(line);
			if (*p == '(')
				p = strchr(p, ' ') + 1;
		}
		KT_EXPECT(*p == '=');
		KT_EXPECT_EQ(simple_strtoul(p + 2, nullptr, 10), sum);
	}
	KT_EXPECT(strstr(kst_pools_log, "lowmem_reserve[]: 0 ") != nullptr);
}

KSELFTEST(memory_totals_agree)
{
	struct sysinfo si, node;
	unsigned long managed = 0;
	struct zone *zone;

	memset(&si, 0xff, sizeof(si));
	si_meminfo(&si);
	KT_EXPECT_EQ(si.totalram, totalram_pages);
	KT_EXPECT_EQ(si.mem_unit, 4096);
	KT_EXPECT(si.freeram > 0 && si.freeram <= si.totalram);
	KT_EXPECT_EQ(si.totalhigh, 0);
	KT_EXPECT_EQ(si.freehigh, 0);
	KT_EXPECT_EQ(si.bufferram, 0);

	for_each_zone(zone)
		managed += zone->managed_pages;
	KT_EXPECT_EQ(managed, totalram_pages);
	si_meminfo_node(&node, 0);
	KT_EXPECT_EQ(node.totalram, totalram_pages);
	KT_EXPECT(node.freeram <= node.totalram);

	long avail = si_mem_available();
	KT_EXPECT(avail > 0 && (unsigned long)avail <= totalram_pages);
	KT_EXPECT(nr_free_buffer_pages() <= totalram_pages);
	KT_EXPECT(nr_free_pagecache_pages() >= nr_free_buffer_pages());
}

KSELFTEST(memory_line_has_its_format)
{
	char head[64];

	kst_capture_start();
	mem_init_print_info("kst extra");
	kst_capture_stop();

	const char *m = strstr(kst_pools_log, "Memory: ");
	if (!KT_EXPECT(m != nullptr))
		return;
	unsigned long physpages = 0;
	int nid;
	for_each_online_node(nid)
		physpages += NODE_DATA(nid)->node_present_pages;
	snprintf(head, sizeof(head), "K/%luK available (", physpages * 4);
	KT_EXPECT(strstr(m, head) != nullptr);
	KT_EXPECT(strstr(m, "K kernel code, ") != nullptr);
	KT_EXPECT(strstr(m, "K cma-reserved, kst extra)\n") != nullptr);
	snprintf(head, sizeof(head), " %luK reserved,", (physpages - totalram_pages) * 4);
	KT_EXPECT(strstr(m, head) != nullptr);
}

KOVRA_END_DECLS
