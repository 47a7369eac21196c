/*
 * Self-tests of the swap accounting records: an area's table spans the
 * slots at both ends of each of its pages, records are swapped in and
 * compared-and-exchanged, and the table goes at swapoff.
 */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/swapops.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* The last type: no swap area of the test image uses it. */
#define SC_TEST_TYPE	(MAX_SWAPFILES - 1)
/* One slot into a third page of records. */
#define SC_TEST_SLOTS	4097UL

KST_IN_TASK(swap_cgroup_records_live_from_swapon_to_swapoff)
{
	const unsigned long offsets[] = { 0, 2047, 2048, 4095, SC_TEST_SLOTS - 1 };
	int saved = do_swap_account;

	/* The records exist only while accounting is in force; the test
	 * turns it on for its own area only. */
	do_swap_account = 1;
	if (!KT_EXPECT_EQ(swap_cgroup_swapon(SC_TEST_TYPE, SC_TEST_SLOTS), 0)) {
		do_swap_account = saved;
		return;
	}
	for (unsigned long off : offsets) {
		swp_entry_t e = swp_entry(SC_TEST_TYPE, off);
		unsigned short id = (unsigned short)(off + 1);

		/* A new table is all zeros: no group. */
		KT_EXPECT_EQ(lookup_swap_cgroup_id(e), 0);
		KT_EXPECT_EQ(swap_cgroup_record(e, id), 0);
		KT_EXPECT_EQ(lookup_swap_cgroup_id(e), id);
		/* A moved charge: only from the expected owner. */
		KT_EXPECT_EQ(swap_cgroup_cmpxchg(e, (unsigned short)(id + 1), 7), 0);
		KT_EXPECT_EQ(lookup_swap_cgroup_id(e), id);
		KT_EXPECT_EQ(swap_cgroup_cmpxchg(e, id, 7), id);
		KT_EXPECT_EQ(lookup_swap_cgroup_id(e), 7);
	}
	/* Neighbours keep their own records. */
	KT_EXPECT_EQ(lookup_swap_cgroup_id(swp_entry(SC_TEST_TYPE, 1)), 0);
	KT_EXPECT_EQ(swap_cgroup_record(swp_entry(SC_TEST_TYPE, 0), 0), 7);
	swap_cgroup_swapoff(SC_TEST_TYPE);

	/* A second swapon starts from a clean table. */
	if (KT_EXPECT_EQ(swap_cgroup_swapon(SC_TEST_TYPE, SC_TEST_SLOTS), 0)) {
		KT_EXPECT_EQ(lookup_swap_cgroup_id(swp_entry(SC_TEST_TYPE, 2048)), 0);
		swap_cgroup_swapoff(SC_TEST_TYPE);
	}
	do_swap_account = saved;
}

KOVRA_END_DECLS
