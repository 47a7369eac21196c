/* Self-tests of the flow-control estimators in the image. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/dynamic_queue_limits.h>
#include <kovra/win_minmax.h>
#include <kovra/flex_proportions.h>

KOVRA_BEGIN_DECLS

KSELFTEST(libflow_dql_and_minmax)
{
	static struct dql d;
	struct minmax m;

	KT_EXPECT_EQ(dql_init(&d, 25), 0);
	dql_queued(&d, 1000);
	dql_completed(&d, 1000);
	KT_EXPECT_EQ(d.limit, 1000);
	KT_EXPECT_EQ(dql_avail(&d), 1000);

	minmax_reset(&m, 0, 0);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 0, 5), 5);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 10, 3), 5);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 150, 1), 1);
	KT_EXPECT_EQ(minmax_running_min(&m, 100, 160, 0), 0);
}

KSELFTEST(libflow_flex_proportions)
{
	struct fprop_global p;
	struct fprop_local_single single;
	struct fprop_local_percpu pcpu;
	unsigned long num, den;

	if (fprop_global_init(&p, GFP_KERNEL)) {
		KT_EXPECT(!"fprop_global_init");
		return;
	}
	KT_EXPECT_EQ(fprop_local_init_percpu(&pcpu, GFP_KERNEL), 0);
	fprop_local_init_single(&single);
	for (int i = 0; i < 12; i++)
		fprop_inc_single(&p, &single);
	for (int i = 0; i < 1000; i++)
		fprop_inc_percpu(&p, &pcpu);
	KT_EXPECT(fprop_new_period(&p, 2));
	fprop_fraction_single(&p, &single, &num, &den);
	KT_EXPECT_EQ(num, 3ul);
	KT_EXPECT(den >= num && den > 0);
	fprop_fraction_percpu(&p, &pcpu, &num, &den);
	KT_EXPECT(num <= den && den > 0);
	/* a large rough value is aged as it is: this CPU's unfolded delta
	 * (less than the source batch, at most 80) is kept whole */
	s64 v = percpu_counter_sum(&pcpu.events);
	KT_EXPECT(v >= 250 && v < 250 + 80);
	/* 1013 events halved twice, with the initial one */
	KT_EXPECT_EQ(percpu_counter_sum(&p.events), 1013 - (1013 - (1013 >> 2)));
	fprop_local_destroy_percpu(&pcpu);
	fprop_local_destroy_single(&single);
	fprop_global_destroy(&p);
}

KOVRA_END_DECLS
