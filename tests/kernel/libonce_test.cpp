/* Self-test of a run-once site in the image: the function runs on the
 * first pass only, with the site's jump patched in. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/once.h>
#include <kovra/is_single_threaded.h>

KOVRA_BEGIN_DECLS

static int kt_once_runs;

static void kt_once_init(int by)
{
	kt_once_runs += by;
}

static bool kt_once_site(void)
{
	return DO_ONCE(kt_once_init, 1);
}

KSELFTEST_LATE(libonce_do_once)
{
	kt_once_runs = 0;
	KT_EXPECT(kt_once_site());
	KT_EXPECT(!kt_once_site());
	KT_EXPECT(!kt_once_site());
	KT_EXPECT_EQ(kt_once_runs, 1);
}

/* Start-up runs on a task without an address space: nothing is shared. */
KSELFTEST(libonce_start_up_task_is_single_threaded)
{
	KT_EXPECT(current_is_single_threaded());
}

KOVRA_END_DECLS
