/* Self-tests of backing devices: registration that is done only once, the
 * automatic name of a device without a disk, and the congestion counters
 * and waits that reclaim relies on. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/backing-dev.h>
#include <kovra/device.h>
#include <kovra/jiffies.h>
#include <kovra/mmzone.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/bitops.h>
#include <kovra/kstrtox.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include "kt_in_task.h"

namespace {

static void bdi_register_once_and_names_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	static const char name40[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
	struct backing_dev_info *a = (struct backing_dev_info *)kzalloc(sizeof(*a), GFP_KERNEL);
	struct backing_dev_info *b = (struct backing_dev_info *)kzalloc(sizeof(*b), GFP_KERNEL);
	char want[64];
	long seq;

	if (!a || !b) {
		kfree(a);
		kfree(b);
		KT_SKIP("no memory for the devices");
		return;
	}
	KT_EXPECT_EQ(strlen(name40), 40);
	KT_EXPECT_EQ(bdi_setup_and_register(a, name40), 0);
	KT_EXPECT(a->dev != nullptr);
	if (!a->dev)
		goto out;
	/* The base name is cut to 28 characters; the suffix counts devices
	 * named this way since boot. */
	KT_EXPECT(!strncmp(dev_name(a->dev), name40, 28));
	KT_EXPECT_EQ(dev_name(a->dev)[28], '-');
	seq = simple_strtol(dev_name(a->dev) + 29, nullptr, 10);
	KT_EXPECT(seq >= 1);
	KT_EXPECT(test_bit(WB_registered, &a->wb.state));
	KT_EXPECT(!list_empty(&a->bdi_list));

	{
		struct device *first = a->dev;

		KT_EXPECT_EQ(bdi_register(a, nullptr, "other"), 0);
		KT_EXPECT(a->dev == first);
		KT_EXPECT_STREQ(dev_name(a->dev), dev_name(first));
	}

	KT_EXPECT_EQ(bdi_setup_and_register(b, "short"), 0);
	if (b->dev) {
		snprintf(want, sizeof(want), "short-%ld", seq + 1);
		KT_EXPECT_STREQ(dev_name(b->dev), want);
		bdi_destroy(b);
	}
	KT_EXPECT(b->dev == nullptr);
	KT_EXPECT(!test_bit(WB_registered, &b->wb.state));
	bdi_destroy(a);
	KT_EXPECT(a->dev == nullptr);
	/* Unregistered, the device is off the list and its context refuses
	 * wake-ups (nothing is queued). */
	wb_wakeup(&a->wb);
	KT_EXPECT(!delayed_work_pending(&a->wb.dwork));
out:
	kfree(a);
	kfree(b);
}

static void bdi_ratios_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct backing_dev_info *a = (struct backing_dev_info *)kzalloc(sizeof(*a), GFP_KERNEL);

	if (!a) {
		KT_SKIP("no memory for the device");
		return;
	}
	KT_EXPECT_EQ(bdi_init(a), 0);
	KT_EXPECT_EQ(a->max_prop_frac, 1024);
	KT_EXPECT_EQ(bdi_set_max_ratio(a, 101), -EINVAL);
	KT_EXPECT_EQ(bdi_set_max_ratio(a, 30), 0);
	KT_EXPECT_EQ(a->max_prop_frac, 1024 * 30 / 100);
	KT_EXPECT_EQ(bdi_set_min_ratio(a, 31), -EINVAL);
	KT_EXPECT_EQ(bdi_set_min_ratio(a, 30), 0);
	KT_EXPECT_EQ(bdi_set_max_ratio(a, 29), -EINVAL);
	KT_EXPECT_EQ(a->max_ratio, 30);
	KT_EXPECT_EQ(bdi_set_min_ratio(a, 0), 0);
	bdi_exit(a);
	kfree(a);
}

static void bdi_congestion_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct backing_dev_info *a = (struct backing_dev_info *)kzalloc(sizeof(*a), GFP_KERNEL);
	struct bdi_writeback_congested *c, *again;
	struct pglist_data *pgdat = first_online_pgdat();
	long left;

	if (!a) {
		KT_SKIP("no memory for the device");
		return;
	}
	KT_EXPECT_EQ(bdi_init(a), 0);
	c = a->wb.congested;
	KT_EXPECT(c != nullptr);
	KT_EXPECT_EQ(c->blkcg_id, 1);
	KT_EXPECT(c->bdi == a);
	/* The same block cgroup shares the record. */
	again = wb_congested_get_create(a, 1, GFP_KERNEL);
	KT_EXPECT(again == c);
	KT_EXPECT_EQ(c->refcnt.read(), 2);
	wb_congested_put(again);

	/* No congested record: the rest of the timeout comes back at once. */
	left = wait_iff_congested(pgdat, BLK_RW_ASYNC, HZ);
	KT_EXPECT(left > 0 && left <= HZ);

	set_wb_congested(c, BLK_RW_ASYNC);
	KT_EXPECT(wb_congested(&a->wb, 1 << WB_async_congested));
	KT_EXPECT(!wb_congested(&a->wb, 1 << WB_sync_congested));
	/* Congested, but reclaim has not flagged the node: no sleep. */
	clear_bit(0, &pgdat->flags);
	left = wait_iff_congested(pgdat, BLK_RW_ASYNC, HZ);
	KT_EXPECT(left > 0 && left <= HZ);
	/* Clearing twice leaves the counters balanced: a later set still
	 * counts once. */
	clear_wb_congested(c, BLK_RW_ASYNC);
	clear_wb_congested(c, BLK_RW_ASYNC);
	KT_EXPECT(!wb_congested(&a->wb, 1 << WB_async_congested));
	left = wait_iff_congested(pgdat, BLK_RW_ASYNC, HZ);
	KT_EXPECT(left > 0 && left <= HZ);
	/* The full timeout passes without anyone clearing congestion. */
	KT_EXPECT_EQ(congestion_wait(BLK_RW_SYNC, 2), 0);
	bdi_exit(a);
	kfree(a);
}

/* Registration, flushing and the congestion waits sleep: each test runs
 * in a task of its own. */

} // namespace

KOVRA_BEGIN_DECLS

KSELFTEST(bdi_register_once_and_names)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, bdi_register_once_and_names_body));
}

KSELFTEST(bdi_ratios)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, bdi_ratios_body));
}

KSELFTEST(bdi_congestion)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, bdi_congestion_body));
}

KOVRA_END_DECLS

namespace {

/* Shares of the dirty threshold follow writeout completions and the
 * devices' minimum and maximum ratios. */
static void bdi_threshold_shares_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct backing_dev_info *a = (struct backing_dev_info *)kzalloc(sizeof(*a), GFP_KERNEL);
	struct backing_dev_info *b = (struct backing_dev_info *)kzalloc(sizeof(*b), GFP_KERNEL);
	unsigned long bg, thresh;

	if (!a || !b || bdi_init(a) || bdi_init(b)) {
		KT_SKIP("no memory for the devices");
		kfree(a);
		kfree(b);
		return;
	}
	for (int i = 0; i < 100; i++)
		wb_writeout_inc(&a->wb);
	KT_EXPECT_EQ(percpu_counter_sum(&a->wb.stat[WB_WRITTEN]), 100);
	/* Aging runs while completions come. */
	KT_EXPECT(global_wb_domain.period_time != 0);

	/* Whatever other devices completed before, a has just done 100
	 * more and b none: a gets a share, b nothing. */
	KT_EXPECT(wb_calc_thresh(&a->wb, 100000) > 0);
	KT_EXPECT_EQ(wb_calc_thresh(&b->wb, 100000), 0);
	KT_EXPECT_EQ(bdi_set_max_ratio(a, 1), 0);
	KT_EXPECT(wb_calc_thresh(&a->wb, 100000) <= 1000);
	KT_EXPECT_EQ(bdi_set_min_ratio(b, 10), 0);
	KT_EXPECT(wb_calc_thresh(&b->wb, 100000) >= 10000);
	KT_EXPECT_EQ(bdi_set_min_ratio(b, 0), 0);
	KT_EXPECT_EQ(bdi_set_max_ratio(a, 100), 0);

	global_dirty_limits(&bg, &thresh);
	KT_EXPECT(thresh > 0);
	KT_EXPECT(bg < thresh);
	KT_EXPECT(node_dirty_ok(first_online_pgdat()));

	bdi_exit(a);
	bdi_exit(b);
	kfree(a);
	kfree(b);
}

} // namespace

KOVRA_BEGIN_DECLS

KSELFTEST(bdi_threshold_shares)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, bdi_threshold_shares_body));
}

KOVRA_END_DECLS
