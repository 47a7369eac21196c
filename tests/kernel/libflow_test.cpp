/* Self-tests of the flow-control estimators in the image. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/dynamic_queue_limits.h>
#include <kovra/win_minmax.h>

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

KOVRA_END_DECLS
