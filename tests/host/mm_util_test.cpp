/* Duplicators of kernel and user memory, kvfree, the online-node walk,
 * the last-CPU/PID exchange, the committed-memory batch and the
 * memory-initialisation checks. */
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/slab.h>
#include "util_env.h"
#include <stdlib.h>
#include <string.h>
#include <string>

namespace kovra {
extern std::string host_log;
extern unsigned long totalram_pages;
int mm_compute_batch_notifier(struct notifier_block *self, unsigned long action, void *arg);
}

using namespace kovra;

namespace {

struct MmUtil : ::testing::Test {
	void SetUp() override
	{
		util_host = {};
		host_log.clear();
	}
};

/* ---- kernel strings and buffers ---- */

TEST_F(MmUtil, StringCopies)
{
	char src[] = "hello";
	char *d = kstrdup(src, GFP_KERNEL);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d, "hello");
	EXPECT_NE(d, src);
	EXPECT_EQ(util_host.last_size, 6u);
	EXPECT_NE(util_host.last_caller, 0u); /* the caller, not the helper */
	kfree(d);

	struct {
		size_t max;
		const char *expect;
	} cases[] = { { 0, "" }, { 3, "hel" }, { 5, "hello" }, { 100, "hello" } };
	for (auto &c : cases) {
		char *n = kstrndup(src, c.max, GFP_KERNEL);
		ASSERT_NE(n, nullptr);
		EXPECT_STREQ(n, c.expect);
		kfree(n);
	}

	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrndup(nullptr, 4, GFP_KERNEL), nullptr);
	util_host.fail_alloc = true;
	EXPECT_EQ(kstrdup(src, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrndup(src, 2, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmemdup(src, 3, GFP_KERNEL), nullptr);
}

TEST_F(MmUtil, ReadOnlyStringsAreShared)
{
	const char *ro = host_rodata;
	EXPECT_EQ(kstrdup_const(ro, GFP_KERNEL), ro);
	EXPECT_EQ(kstrdup_const(host_rodata + 63, GFP_KERNEL), host_rodata + 63);
	kfree_const(ro);
	EXPECT_EQ(util_host.frees, 0);

	char heap[] = "heap";
	const char *c = kstrdup_const(heap, GFP_KERNEL);
	EXPECT_NE(c, heap);
	EXPECT_STREQ(c, "heap");
	kfree_const(c);
	EXPECT_EQ(util_host.frees, 1);
}

TEST_F(MmUtil, BufferCopy)
{
	unsigned char src[5] = { 1, 0, 2, 0, 3 };
	unsigned char *d = (unsigned char *)kmemdup(src, sizeof(src), GFP_KERNEL);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(memcmp(d, src, 5), 0);
	kfree(d);
}

/* ---- user memory ---- */

TEST_F(MmUtil, UserBufferCopies)
{
	char user[4] = { 'a', 'b', 'c', 'd' };
	char *p = (char *)memdup_user(user, 4);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(memcmp(p, "abcd", 4), 0);
	kfree(p);

	char *n = (char *)memdup_user_nul(user, 4);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_STREQ(n, "abcd");
	kfree(n);

	/* Zero bytes: a one-byte buffer holding NUL. */
	n = (char *)memdup_user_nul(user, 0);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(util_host.last_size, 1u);
	EXPECT_EQ(n[0], '\0');
	kfree(n);

	util_host.fault_ptr = user;
	int frees = util_host.frees;
	EXPECT_EQ(PTR_ERR(memdup_user(user, 4)), -EFAULT);
	EXPECT_EQ(PTR_ERR(memdup_user_nul(user, 4)), -EFAULT);
	EXPECT_EQ(util_host.frees, frees + 2); /* nothing leaks */

	util_host.fault_ptr = nullptr;
	util_host.fail_alloc = true;
	EXPECT_EQ(PTR_ERR(memdup_user(user, 4)), -ENOMEM);
	EXPECT_EQ(PTR_ERR(memdup_user_nul(user, 4)), -ENOMEM);
	util_host.fail_alloc = false;
	EXPECT_EQ(PTR_ERR(memdup_user_nul(user, (size_t)-1)), -ENOMEM);
}

TEST_F(MmUtil, UserStringCopy)
{
	char s[] = "0123456789"; /* 10 characters */
	struct {
		long n;
		int err;
	} cases[] = { { 10, -EINVAL }, { 11, 0 }, { 4096, 0 }, { 3, -EINVAL } };
	for (auto &c : cases) {
		char *p = strndup_user(s, c.n);
		if (c.err) {
			EXPECT_EQ(PTR_ERR(p), c.err) << c.n;
			continue;
		}
		ASSERT_FALSE(IS_ERR(p)) << c.n;
		EXPECT_STREQ(p, s);
		EXPECT_EQ(util_host.last_size, 11u);
		kfree(p);
	}

	util_host.fault_ptr = s;
	EXPECT_EQ(PTR_ERR(strndup_user(s, 20)), -EFAULT);
	util_host.fault_ptr = nullptr;
	util_host.fail_alloc = true;
	EXPECT_EQ(PTR_ERR(strndup_user(s, 20)), -ENOMEM);
}

TEST_F(MmUtil, KvfreeChoosesTheAllocator)
{
	void *heap = malloc(8);
	kvfree(heap);
	EXPECT_EQ(util_host.frees, 1);
	EXPECT_EQ(util_host.vfrees, 0);

	struct {
		unsigned long addr;
		bool virt;
	} cases[] = {
		{ vmalloc_base, true },
		{ vmalloc_base + (32UL << 40) - 1, true },
		{ vmalloc_base + (32UL << 40), false },
		{ vmalloc_base - 1, false },
	};
	util_host.frees_recorded_only = true;
	for (auto &c : cases) {
		util_host.vfrees = 0;
		util_host.frees = 0;
		kvfree((void *)c.addr);
		EXPECT_EQ(util_host.vfrees, c.virt ? 1 : 0) << std::hex << c.addr;
		EXPECT_EQ(util_host.frees, c.virt ? 0 : 1) << std::hex << c.addr;
	}
}

/* ---- nodes and pages ---- */

struct Nodes : MmUtil {
	pglist_data nodes[3];
	void SetUp() override
	{
		MmUtil::SetUp();
		memset(nodes, 0, sizeof(nodes));
		memset(node_states, 0, sizeof(node_states));
		for (int i = 0; i < 3; i++) {
			nodes[i].node_id = i * 2; /* nodes 0, 2, 4 */
			node_data[i * 2] = &nodes[i];
		}
	}
};

TEST_F(Nodes, OnlineWalkSkipsOfflineNodes)
{
	node_set_state(0, N_ONLINE);
	node_set_state(4, N_ONLINE);
	pglist_data *p = first_online_pgdat();
	EXPECT_EQ(p, &nodes[0]);
	p = next_online_pgdat(p);
	EXPECT_EQ(p, &nodes[2]);
	EXPECT_EQ(next_online_pgdat(p), nullptr);

	node_clear_state(0, N_ONLINE);
	EXPECT_EQ(first_online_pgdat(), &nodes[2]);
}

TEST_F(Nodes, LruVectorStartsEmpty)
{
	lruvec v;
	memset(&v, 0x5a, sizeof(v));
	lruvec_init(&v);
	for (auto &l : v.lists)
		EXPECT_TRUE(list_empty(&l));
}

TEST_F(Nodes, LastCpupidExchangeKeepsOtherBits)
{
	struct page pg;
	memset(&pg, 0, sizeof(pg));
	pg.flags = (1UL << PG_locked) | (3UL << ZONES_PGSHIFT) | (5UL << NODES_PGSHIFT) |
		   (LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);
	unsigned long others = pg.flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);

	EXPECT_EQ(page_cpupid_xchg_last(&pg, 0x1234), (int)LAST_CPUPID_MASK);
	EXPECT_EQ(page_cpupid_last(&pg), 0x1234);
	EXPECT_EQ(page_cpupid_xchg_last(&pg, 0x7fffffff), 0x1234); /* masked to 17 bits */
	EXPECT_EQ(page_cpupid_last(&pg), (int)LAST_CPUPID_MASK);
	EXPECT_EQ(pg.flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT), others);
}

/* ---- committed-memory batch ---- */

TEST_F(MmUtil, CommittedBatchBySizeAndCpus)
{
	struct {
		int cpus;
		unsigned long pages;
		s32 batch;
	} cases[] = {
		{ 8, 4194304, 2048 },       /* 16 GiB */
		{ 1, 1000, 32 },            /* at least 32 */
		{ 64, 65536, 128 },         /* at least two per CPU */
		{ 1, 1UL << 50, 0x7fffffff },
	};
	for (auto &c : cases) {
		cpumask_clear(&__cpu_present_mask);
		for (int i = 0; i < c.cpus; i++)
			cpumask_set_cpu(i, &__cpu_present_mask);
		totalram_pages = c.pages;
		mm_compute_batch();
		EXPECT_EQ(vm_committed_as_batch, c.batch) << c.cpus << " " << c.pages;
	}

	/* Recomputed when memory comes and goes, and only then. */
	totalram_pages = 8388608;
	cpumask_clear(&__cpu_present_mask);
	for (int i = 0; i < 8; i++)
		cpumask_set_cpu(i, &__cpu_present_mask);
	EXPECT_EQ(mm_compute_batch_notifier(nullptr, MEM_GOING_ONLINE, nullptr), NOTIFY_OK);
	EXPECT_EQ(vm_committed_as_batch, 0x7fffffff);
	EXPECT_EQ(mm_compute_batch_notifier(nullptr, MEM_ONLINE, nullptr), NOTIFY_OK);
	EXPECT_EQ(vm_committed_as_batch, 4096);
	totalram_pages = 4194304;
	EXPECT_EQ(mm_compute_batch_notifier(nullptr, MEM_OFFLINE, nullptr), NOTIFY_OK);
	EXPECT_EQ(vm_committed_as_batch, 2048);
}

/* ---- initialisation checks ---- */

TEST_F(MmUtil, PageflagsLayoutOnlyAtTraceLevel)
{
	mminit_loglevel = 2;
	mminit_verify_pageflags_layout();
	EXPECT_EQ(host_log, "");

	mminit_loglevel = 3;
	mminit_verify_pageflags_layout();
	const char *lines[] = {
		"mminit::pageflags_layout_widths Section 0 Node 6 Zone 3 Lastcpupid 17 Flags 23\n",
		"mminit::pageflags_layout_shifts Section 19 Node 6 Zone 3 Lastcpupid 17\n",
		"mminit::pageflags_layout_pgshifts Section 0 Node 58 Zone 55 Lastcpupid 38\n",
		"mminit::pageflags_layout_nodezoneid Node/Zone ID: 64 -> 55\n",
		"mminit::pageflags_layout_usage location: 64 -> 38 layout 38 -> 23 unused 23 -> 0 page-flags\n",
	};
	size_t at = 0;
	for (auto l : lines) {
		size_t f = host_log.find(l, at);
		ASSERT_NE(f, std::string::npos) << l << host_log;
		EXPECT_EQ(host_log.compare(f - 2, 2, KERN_DEBUG), 0);
		at = f;
	}
	mminit_loglevel = 0;
}

TEST_F(Nodes, ZonelistCheckListsWhatEachZoneMayUse)
{
	/* Node 0 with DMA32 and Normal, node 2 with Normal. */
	node_set_state(0, N_ONLINE);
	node_set_state(2, N_ONLINE);
	const char *names[] = { "DMA", "DMA32", "Normal", "Movable", "Device" };
	for (int n = 0; n < 2; n++)
		for (int z = 0; z < MAX_NR_ZONES; z++) {
			nodes[n].node_zones[z].name = names[z];
			nodes[n].node_zones[z].node = n * 2;
		}
	nodes[0].node_zones[ZONE_DMA32].present_pages = 1;
	nodes[0].node_zones[ZONE_NORMAL].present_pages = 1;
	nodes[1].node_zones[ZONE_NORMAL].present_pages = 1;
	auto set = [](zonelist *zl, std::initializer_list<zone *> zs) {
		int i = 0;
		for (zone *z : zs) {
			zl->_zonerefs[i].zone = z;
			zl->_zonerefs[i].zone_idx = (int)(z - z->zone_pgdat->node_zones);
			i++;
		}
		zl->_zonerefs[i].zone = nullptr;
	};
	for (int n = 0; n < 2; n++)
		for (int z = 0; z < MAX_NR_ZONES; z++)
			nodes[n].node_zones[z].zone_pgdat = &nodes[n];
	zone *n0 = nodes[0].node_zones, *n2 = nodes[1].node_zones;
	set(&nodes[0].node_zonelists[0], { &n0[ZONE_NORMAL], &n0[ZONE_DMA32], &n2[ZONE_NORMAL] });
	set(&nodes[0].node_zonelists[1], { &n0[ZONE_NORMAL], &n0[ZONE_DMA32] });
	set(&nodes[1].node_zonelists[0], { &n2[ZONE_NORMAL], &n0[ZONE_NORMAL], &n0[ZONE_DMA32] });
	set(&nodes[1].node_zonelists[1], { &n2[ZONE_NORMAL] });

	mminit_loglevel = 0;
	mminit_verify_zonelist();
	EXPECT_EQ(host_log, "");

	mminit_loglevel = 1;
	mminit_verify_zonelist();
	EXPECT_EQ(host_log,
		  KERN_DEBUG "mminit::zonelist general 0:DMA32 = 0:DMA32 \n"
		  KERN_DEBUG "mminit::zonelist general 0:Normal = 0:Normal 0:DMA32 2:Normal \n"
		  KERN_DEBUG "mminit::zonelist thisnode 0:DMA32 = 0:DMA32 \n"
		  KERN_DEBUG "mminit::zonelist thisnode 0:Normal = 0:Normal 0:DMA32 \n"
		  KERN_DEBUG "mminit::zonelist general 2:Normal = 2:Normal 0:Normal 0:DMA32 \n"
		  KERN_DEBUG "mminit::zonelist thisnode 2:Normal = 2:Normal \n");
	mminit_loglevel = 0;
}

} // namespace
