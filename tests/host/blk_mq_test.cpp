/* Multi-queue tags and CPU maps: reserved and normal tag numbering, the
 * fair share under a shared tag set, resizing, the sysfs dump, busy
 * iteration per queue, the unique tag, and the default CPU map with
 * hyper-thread siblings. */
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include <kovra/blk-mq.h>
#include <kovra/errno.h>
#include <kovra/mmzone.h>
#include <kovra/pci.h>
#include <kovra/sched.h>
#include <asm/topology.h>
#include "../../block/blk-mq.h"

namespace kovra {
/* What the two units reach outside themselves: a run of a context (the
 * tag allocator runs one before it would sleep), the topology and the
 * PCI vectors' affinity. */
int blk_mq_test_runs;
void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async) { blk_mq_test_runs++; }
/* Every allocation here is without waiting. */
void io_schedule(void) { ADD_FAILURE() << "an allocation slept"; }
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);
const struct cpumask *pci_irq_get_affinity(struct pci_dev *dev, int vec) { return nullptr; }
}

using namespace kovra;

namespace {

const int one_cpu = (nr_cpu_ids = 1, __cpu_possible_mask.bits[0] = 1, 0);

/* A context over one pool of tags. */
struct Pool {
	struct blk_mq_hw_ctx hctx = {};
	struct blk_mq_ctx ctx = {};
	struct blk_mq_alloc_data data = {};

	Pool(unsigned total, unsigned reserved)
	{
		hctx.tags = blk_mq_init_tags(total, reserved, -1, 0);
		data.hctx = &hctx;
		data.ctx = &ctx;
		data.flags = BLK_MQ_REQ_NOWAIT;
	}
	~Pool() { blk_mq_free_tags(hctx.tags); }
};

TEST(BlkMqTags, ReservedTagsComeFirst)
{
	Pool p(32, 2);
	std::set<unsigned> normal;

	ASSERT_NE(p.hctx.tags, nullptr);
	for (;;) {
		unsigned tag = blk_mq_get_tag(&p.data);

		if (tag == BLK_MQ_TAG_FAIL)
			break;
		normal.insert(tag);
	}
	EXPECT_EQ(normal.size(), 30u);
	EXPECT_EQ(*normal.begin(), 2u);
	EXPECT_EQ(*normal.rbegin(), 31u);

	p.data.flags |= BLK_MQ_REQ_RESERVED;
	std::set<unsigned> reserved = { blk_mq_get_tag(&p.data), blk_mq_get_tag(&p.data) };
	EXPECT_EQ(reserved, (std::set<unsigned>{ 0, 1 }));
	EXPECT_EQ(blk_mq_get_tag(&p.data), BLK_MQ_TAG_FAIL);

	/* Tag 2 is normal bit 0: freeing it makes exactly it free again. */
	blk_mq_put_tag(&p.hctx, &p.ctx, 2);
	EXPECT_FALSE(sbitmap_test_bit(&p.hctx.tags->bitmap_tags.sb, 0));
	p.data.flags &= ~BLK_MQ_REQ_RESERVED;
	EXPECT_EQ(blk_mq_get_tag(&p.data), 2u);
	/* A reserved tag goes back to the reserved pool. */
	blk_mq_put_tag(&p.hctx, &p.ctx, 1);
	EXPECT_FALSE(sbitmap_test_bit(&p.hctx.tags->breserved_tags.sb, 1));
	EXPECT_EQ(blk_mq_test_runs, 0);
}

TEST(BlkMqTags, ReservedRequestWithoutReservedTagsFails)
{
	Pool p(8, 0);

	p.data.flags |= BLK_MQ_REQ_RESERVED;
	EXPECT_EQ(blk_mq_get_tag(&p.data), BLK_MQ_TAG_FAIL);
}

TEST(BlkMqTags, FairShare)
{
	struct { unsigned total, active, share; } cases[] = {
		{ 64, 3, 22 }, { 8, 3, 4 }, { 64, 1, 64 }, { 128, 4, 32 }, { 16, 5, 4 },
	};

	for (auto &c : cases) {
		Pool p(c.total, 0);

		p.hctx.flags = BLK_MQ_F_TAG_SHARED;
		EXPECT_TRUE(__blk_mq_tag_busy(&p.hctx));
		p.hctx.tags->active_queues.set((int)c.active);
		p.hctx.nr_active.set((int)c.share - 1);
		EXPECT_TRUE(hctx_may_queue(&p.hctx, &p.hctx.tags->bitmap_tags)) << c.total << "/" << c.active;
		p.hctx.nr_active.set((int)c.share);
		EXPECT_FALSE(hctx_may_queue(&p.hctx, &p.hctx.tags->bitmap_tags)) << c.total << "/" << c.active;
		/* The allocator refuses too. */
		EXPECT_EQ(blk_mq_get_tag(&p.data), BLK_MQ_TAG_FAIL);
		/* Not shared, or not active: no limit. */
		p.hctx.flags = 0;
		EXPECT_TRUE(hctx_may_queue(&p.hctx, &p.hctx.tags->bitmap_tags));
	}
}

TEST(BlkMqTags, DepthOneIsNeverLimited)
{
	Pool p(1, 0);

	p.hctx.flags = BLK_MQ_F_TAG_SHARED;
	__blk_mq_tag_busy(&p.hctx);
	p.hctx.tags->active_queues.set(3);
	p.hctx.nr_active.set(7);
	EXPECT_TRUE(hctx_may_queue(&p.hctx, &p.hctx.tags->bitmap_tags));
}

TEST(BlkMqTags, ActiveCountsOncePerContext)
{
	Pool p(64, 0);

	p.hctx.flags = BLK_MQ_F_TAG_SHARED;
	__blk_mq_tag_busy(&p.hctx);
	__blk_mq_tag_busy(&p.hctx);
	EXPECT_EQ(p.hctx.tags->active_queues.read(), 1);
	__blk_mq_tag_idle(&p.hctx);
	__blk_mq_tag_idle(&p.hctx);
	EXPECT_EQ(p.hctx.tags->active_queues.read(), 0);
}

TEST(BlkMqTags, UpdateDepth)
{
	struct { unsigned total, reserved, depth; int ret; unsigned normal_depth; } cases[] = {
		{ 128, 0, 64, 0, 64 }, { 128, 0, 128, 0, 128 }, { 128, 0, 129, -EINVAL, 128 },
		/* Below the reserved count: wraps, refused. */
		{ 32, 2, 1, -EINVAL, 30 }, { 32, 2, 12, 0, 10 },
	};

	for (auto &c : cases) {
		Pool p(c.total, c.reserved);

		EXPECT_EQ(blk_mq_tag_update_depth(p.hctx.tags, c.depth), c.ret) << c.depth;
		EXPECT_EQ(p.hctx.tags->bitmap_tags.sb.depth, c.normal_depth) << c.depth;
	}
}

TEST(BlkMqTags, SysfsDump)
{
	char page[4096];
	Pool fresh(64, 0);
	Pool used(32, 2);

	ASSERT_GT(blk_mq_tag_sysfs_show(fresh.hctx.tags, page), 0);
	EXPECT_STREQ(page, "nr_tags=64, reserved_tags=0, bits_per_word=16\n"
			   "nr_free=64, nr_reserved=0\n"
			   "active_queues=0\n");

	(void)blk_mq_get_tag(&used.data);
	used.data.flags |= BLK_MQ_REQ_RESERVED;
	(void)blk_mq_get_tag(&used.data);
	ASSERT_GT(blk_mq_tag_sysfs_show(used.hctx.tags, page), 0);
	EXPECT_NE(std::string(page).find("nr_free=29, nr_reserved=1\n"), std::string::npos) << page;
	EXPECT_EQ(blk_mq_tag_sysfs_show(nullptr, page), 0);
}

/* Two queues on one shared pool: each sees only its own requests. */
TEST(BlkMqTags, BusyIterationPerQueue)
{
	struct blk_mq_tags *tags = blk_mq_init_tags(8, 1, -1, 0);
	struct request_queue qa = {}, qb = {};
	struct blk_mq_hw_ctx ha = {}, hb = {};
	struct blk_mq_hw_ctx *ha_p = &ha, *hb_p = &hb;
	struct request rqs[8] = {};
	struct request *map[8];

	ASSERT_NE(tags, nullptr);
	for (int i = 0; i < 8; i++) {
		map[i] = &rqs[i];
		rqs[i].tag = i;
	}
	tags->rqs = map;
	ha.tags = hb.tags = tags;
	ha.nr_ctx = hb.nr_ctx = 1;
	ha.queue = &qa;
	hb.queue = &qb;
	qa.nr_hw_queues = qb.nr_hw_queues = 1;
	qa.queue_hw_ctx = &ha_p;
	qb.queue_hw_ctx = &hb_p;

	/* Tags 0 (reserved), 2 and 5 busy for a; 3 for b. */
	sbitmap_set_bit(&tags->breserved_tags.sb, 0);
	rqs[0].q = &qa;
	for (int t : { 2, 5 }) {
		sbitmap_set_bit(&tags->bitmap_tags.sb, (unsigned)t - 1);
		rqs[t].q = &qa;
	}
	sbitmap_set_bit(&tags->bitmap_tags.sb, 2);
	rqs[3].q = &qb;

	struct Seen { std::vector<std::pair<int, bool>> v; } seen;
	blk_mq_queue_tag_busy_iter(&qa, [](struct blk_mq_hw_ctx *h, struct request *rq, void *d,
					   bool reserved) {
		static_cast<Seen *>(d)->v.push_back({ rq->tag, reserved });
	}, &seen);
	std::vector<std::pair<int, bool>> want = { { 0, true }, { 2, false }, { 5, false } };
	EXPECT_EQ(seen.v, want);

	seen.v.clear();
	blk_mq_queue_tag_busy_iter(&qb, [](struct blk_mq_hw_ctx *h, struct request *rq, void *d,
					   bool reserved) {
		static_cast<Seen *>(d)->v.push_back({ rq->tag, reserved });
	}, &seen);
	want = { { 3, false } };
	EXPECT_EQ(seen.v, want);

	/* An unmapped context is skipped. */
	seen.v.clear();
	ha.nr_ctx = 0;
	blk_mq_queue_tag_busy_iter(&qa, [](struct blk_mq_hw_ctx *h, struct request *rq, void *d,
					   bool reserved) {
		static_cast<Seen *>(d)->v.push_back({ rq->tag, reserved });
	}, &seen);
	EXPECT_TRUE(seen.v.empty());

	tags->rqs = nullptr;
	blk_mq_free_tags(tags);
}

TEST(BlkMqTags, UniqueTag)
{
	struct request_queue q = {};
	struct blk_mq_hw_ctx h0 = {}, h1 = {};
	struct blk_mq_hw_ctx *hctxs[2] = { &h0, &h1 };
	unsigned int map[1] = { 1 };
	struct blk_mq_ctx ctx = {};
	struct blk_mq_ops ops = {};
	struct request rq = {};

	h1.queue_num = 1;
	q.mq_ops = &ops;
	q.mq_map = map;
	q.queue_hw_ctx = hctxs;
	rq.q = &q;
	rq.mq_ctx = &ctx;
	rq.tag = 0x1234;
	EXPECT_EQ(blk_mq_unique_tag(&rq), 0x11234u);
	/* Without multi-queue operations the context is 0. */
	q.mq_ops = nullptr;
	EXPECT_EQ(blk_mq_unique_tag(&rq), 0x1234u);
}

TEST(BlkMqTags, TooLargeIsRefused)
{
	EXPECT_EQ(blk_mq_init_tags(BLK_MQ_TAG_MAX + 1, 0, -1, 0), nullptr);
}

/* Four cores of two threads: CPU n and n + 4 are siblings. */
unsigned int pair_sibling(unsigned int cpu)
{
	return cpu % 4;
}

unsigned int no_sibling(unsigned int cpu)
{
	return cpu;
}

TEST(BlkMqCpumap, DefaultMap)
{
	struct {
		unsigned queues;
		unsigned long online;
		unsigned int (*first)(unsigned int);
		std::vector<unsigned> want;
	} cases[] = {
		/* Two queues: both threads of a core share one. */
		{ 2, 0xff, pair_sibling, { 0, 0, 1, 1, 0, 0, 1, 1 } },
		/* As many queues as CPUs: each its own. */
		{ 8, 0xff, pair_sibling, { 0, 1, 2, 3, 4, 5, 6, 7 } },
		/* No siblings: spread evenly. */
		{ 2, 0xff, no_sibling, { 0, 0, 0, 0, 1, 1, 1, 1 } },
		/* Offline CPUs map to queue 0. */
		{ 2, 0x0f, no_sibling, { 0, 0, 1, 1, 0, 0, 0, 0 } },
		{ 3, 0xff, pair_sibling, { 0, 0, 1, 2, 0, 0, 1, 2 } },
	};

	/* Eight CPUs for the walks, one again for the tag tests. */
	nr_cpu_ids = 8;
	for (auto &c : cases) {
		struct cpumask online = {}, possible = {};
		std::vector<unsigned> map(8, 99);

		online.bits[0] = c.online;
		possible.bits[0] = 0xff;
		blk_mq_map_cpus(map.data(), c.queues, &online, &possible, c.first);
		EXPECT_EQ(map, c.want) << c.queues << " queues, online " << std::hex << c.online;
	}
	nr_cpu_ids = 1;
}

} // namespace
