/* Run-once sites: the first caller runs with once_lock held, later ones
 * see it done, and the site's key is switched off by a work item that
 * frees its record; without a record or a queue the key stays on. */
#include <gtest/gtest.h>
#include <kovra/once.h>
#include <kovra/workqueue.h>
#include <kovra/slab.h>

namespace kovra {
extern long libds_alloc_fail_after;
extern long libds_alloc_live;

/* Work items are held until the test runs them; the key's count drops
 * as the patching code would. */
static struct work_struct *host_queued;
static bool host_queue_refuses;
struct workqueue_struct *system_wq;
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (host_queue_refuses)
		return false;
	host_queued = work;
	return true;
}
void static_key_slow_dec(struct static_key *key)
{
	key->enabled.dec_relaxed();
}
}

using namespace kovra;

namespace {

struct Once : ::testing::Test {
	struct static_key_true key = STATIC_KEY_TRUE_INIT;
	bool done = false;
	long live;
	void SetUp() override
	{
		host_queued = nullptr;
		host_queue_refuses = false;
		libds_alloc_fail_after = -1;
		live = libds_alloc_live;
	}
	/* what the DO_ONCE construct does while the key is on */
	bool site(int *runs)
	{
		unsigned long flags;
		if (!static_key_enabled(&key))
			return false;
		if (!__do_once_start(&done, &flags))
			return false;
		(*runs)++;
		__do_once_done(&done, &key, &flags);
		return true;
	}
};

TEST_F(Once, RunsOnceThenKeyGoesOff)
{
	int runs = 0;
	EXPECT_TRUE(site(&runs));
	EXPECT_FALSE(site(&runs));
	EXPECT_EQ(runs, 1);
	EXPECT_TRUE(static_key_enabled(&key));
	ASSERT_NE(host_queued, nullptr);
	host_queued->func(host_queued);
	EXPECT_FALSE(static_key_enabled(&key));
	EXPECT_EQ(libds_alloc_live, live);	/* the record went */
	EXPECT_FALSE(site(&runs));
	EXPECT_EQ(runs, 1);
}

TEST_F(Once, KeyStaysOnWithoutRecordOrQueue)
{
	int runs = 0;
	libds_alloc_fail_after = 0;
	EXPECT_TRUE(site(&runs));
	libds_alloc_fail_after = -1;
	EXPECT_EQ(host_queued, nullptr);
	EXPECT_TRUE(static_key_enabled(&key));
	EXPECT_FALSE(site(&runs));

	struct static_key_true k2 = STATIC_KEY_TRUE_INIT;
	bool d2 = false;
	unsigned long flags;
	host_queue_refuses = true;
	ASSERT_TRUE(__do_once_start(&d2, &flags));
	__do_once_done(&d2, &k2, &flags);
	EXPECT_TRUE(static_key_enabled(&k2));
	EXPECT_EQ(libds_alloc_live, live);	/* not queued: not leaked */
	EXPECT_EQ(runs, 1);
}

TEST_F(Once, DeferredDisableOfDisabledKeyIsFatal)
{
	int runs = 0;
	EXPECT_TRUE(site(&runs));
	ASSERT_NE(host_queued, nullptr);
	key.key.enabled.set_relaxed(0);
	EXPECT_DEATH(host_queued->func(host_queued), "BUG");
	key.key.enabled.set_relaxed(1);
	host_queued->func(host_queued);
}

} // namespace
