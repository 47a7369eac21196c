/* Completion-ring sizing: the doubling over the per-CPU reserve, the
 * page rounding that fills the last page, and the two limits. */
#include <gtest/gtest.h>
#include <kovra/aio.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

struct geometry_case {
	unsigned int nr_events;
	unsigned int cpus;
	unsigned long max_nr;
	int ret;
	unsigned int max_reqs, nr_pages, slots, batch;
};

const geometry_case cases[] = {
	/* 1 event, 4 CPUs: max(1, 16) * 2 = 32 charged; one page of 128
	 * records less the header. */
	{ 1, 4, 65536, 0, 32, 1, 127, 7 },
	/* Beyond the per-CPU reserve the request itself is doubled. */
	{ 100, 4, 65536, 0, 200, 2, 255, 15 },
	/* 62 events doubled need 126 + 2 slots and the header: 2 pages. */
	{ 62, 1, 65536, 0, 124, 1, 127, 31 },
	{ 63, 1, 65536, 0, 126, 2, 255, 63 },
	/* Many CPUs: the batch never drops to 0. */
	{ 1, 64, 65536, 0, 512, 5, 639, 2 },
	{ 1, 256, 65536, 0, 2048, 17, 2175, 2 },
	{ 0, 4, 65536, -EINVAL, 0, 0, 0, 0 },
	/* Doubled above 8,388,608 slots. */
	{ 5000000, 4, ~0UL, -EINVAL, 0, 0, 0, 0 },
	{ 4194304, 4, ~0UL, 0, 8388608, 65537, 8388735, 524295 },
	{ 4194305, 4, ~0UL, -EINVAL, 0, 0, 0, 0 },
	{ 0xffffffffU, 4, ~0UL, -EINVAL, 0, 0, 0, 0 },
	/* The system ceiling applies to the doubled count. */
	{ 65536, 4, 65536, 0, 131072, 1025, 131199, 8199 },
	{ 65537, 4, 65536, -EAGAIN, 0, 0, 0, 0 },
	{ 1, 4, 15, -EAGAIN, 0, 0, 0, 0 },
};

TEST(AioGeometry, Table)
{
	for (const geometry_case &c : cases) {
		aio_geometry geo = {};
		int ret = aio_ring_geometry(c.nr_events, c.cpus, c.max_nr, &geo);

		SCOPED_TRACE(testing::Message() << c.nr_events << " events, " << c.cpus << " cpus");
		ASSERT_EQ(ret, c.ret);
		if (ret)
			continue;
		EXPECT_EQ(geo.max_reqs, c.max_reqs);
		EXPECT_EQ(geo.nr_pages, c.nr_pages);
		EXPECT_EQ(geo.nr_events, c.slots);
		EXPECT_EQ(geo.req_batch, c.batch);
		/* Every charged slot plus the spare ones fits in the ring. */
		EXPECT_GE(geo.nr_events, geo.max_reqs + 1);
	}
}

} // namespace
