/* Self-tests of the per-CPU counting primitives in the image, where the
 * local changes are %gs-relative instructions on real per-CPU areas. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/cpumask.h>

KOVRA_BEGIN_DECLS

KSELFTEST(libpcpu_this_cpu_add)
{
	u64 *q = alloc_percpu(u64);
	s32 *d = alloc_percpu(s32);

	KT_EXPECT(q && d);
	if (!q || !d)
		goto out;
	this_cpu_add(*q, 5);
	this_cpu_sub(*q, 7);
	this_cpu_inc(*d);
	this_cpu_sub(*d, 3);
	KT_EXPECT_EQ(*per_cpu_ptr(q, smp_processor_id()), (u64)-2);
	KT_EXPECT_EQ(*per_cpu_ptr(d, smp_processor_id()), -2);
out:
	free_percpu(q);
	free_percpu(d);
}

KSELFTEST(libpcpu_counter)
{
	struct percpu_counter fbc;
	s32 *mine;

	KT_EXPECT_EQ(percpu_counter_batch, max(32, 2 * (int)num_online_cpus()));
	if (percpu_counter_init(&fbc, 100, GFP_KERNEL)) {
		KT_EXPECT(!"percpu_counter_init");
		return;
	}
	mine = per_cpu_ptr(fbc.counters, smp_processor_id());
	__percpu_counter_add(&fbc, 31, 32);
	KT_EXPECT_EQ(*mine, 31);
	KT_EXPECT_EQ(percpu_counter_read(&fbc), 100);
	__percpu_counter_add(&fbc, 1, 32);
	KT_EXPECT_EQ(*mine, 0);
	KT_EXPECT_EQ(percpu_counter_read(&fbc), 132);
	__percpu_counter_add(&fbc, -5, 32);
	KT_EXPECT_EQ(percpu_counter_sum(&fbc), 127);
	KT_EXPECT_EQ(__percpu_counter_compare(&fbc, 127, 32), 0);
	KT_EXPECT_EQ(__percpu_counter_compare(&fbc, 130, 32), -1);
	percpu_counter_set(&fbc, -3);
	KT_EXPECT_EQ(*mine, 0);
	KT_EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);
	percpu_counter_destroy(&fbc);
	KT_EXPECT(!percpu_counter_initialized(&fbc));
}

KOVRA_END_DECLS
