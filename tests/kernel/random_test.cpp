/* Self-tests of the kernel's random bytes: the generator is seeded by the
 * end of start-up, its output varies for every request size, the cheap
 * values and the page randomiser stay in range, and a ready callback
 * queued before seeding runs exactly once when the generator is fully
 * seeded. */
#include <kovra/random.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/kthread.h>
#include <kovra/err.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

static int kt_random_ready_runs;
static int kt_random_early_add = 1;

static void kt_random_ready(struct random_ready_callback *rdy)
{
	kt_random_ready_runs++;
}

static struct random_ready_callback kt_random_rdy = {
	{ &kt_random_rdy.list, &kt_random_rdy.list }, kt_random_ready, nullptr
};

/* As early as a test can queue: the generator may be fast-seeded already. */
static int __init kt_random_queue_callback(void)
{
	kt_random_early_add = add_random_ready_callback(&kt_random_rdy);
	return 0;
}
early_initcall(kt_random_queue_callback);

/* The probe for readiness is the refusal to queue another callback. */
static bool kt_random_ready_now(void)
{
	static struct random_ready_callback probe = {
		{ &probe.list, &probe.list }, kt_random_ready, nullptr
	};
	int ret = add_random_ready_callback(&probe);

	if (ret == 0)
		del_random_ready_callback(&probe);
	return ret == -EALREADY;
}

KSELFTEST(random_bytes_vary_for_every_size)
{
	static const int sizes[] = { 0, 1, 10, 32, 33, 63, 64, 65, 200 };
	static u8 a[256], b[256];

	for (int n : sizes) {
		memset(a, 0, sizeof(a));
		memset(b, 0, sizeof(b));
		get_random_bytes(a, n);
		get_random_bytes(b, n);
		/* Nothing past the request is touched. */
		KT_EXPECT(a[n] == 0 && b[n] == 0);
		if (n >= 10)
			kselftest_checkf(__kst_ctx, memcmp(a, b, (size_t)n) != 0, __FILE__, __LINE__,
					 "two %d-byte requests are equal", n);
	}
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	get_random_bytes_arch(a, 37);
	get_random_bytes_arch(b, 37);
	KT_EXPECT(memcmp(a, b, 37) != 0 && a[37] == 0);

	unsigned long l1 = get_random_long(), l2 = get_random_long();
	unsigned int i1 = get_random_int(), i2 = get_random_int();
	KT_EXPECT(l1 != l2 || i1 != i2);
}

KSELFTEST(random_randomize_page_range)
{
	for (int i = 0; i < 64; i++) {
		/* An unaligned start is rounded up: 0x2000 with two pages. */
		unsigned long v = randomize_page(0x1001, 0x3000);
		KT_EXPECT(v == 0x2000 || v == 0x3000);
		KT_EXPECT_EQ(randomize_page(0x5000, 0xfff), 0x5000);
		v = randomize_page(ULONG_MAX & ~0xfffUL, 0x10000);
		KT_EXPECT_EQ(v, ULONG_MAX & ~0xfffUL);
	}
}

/* Hardware generators feed the pool from a thread of their own. */
static int kt_hwrng_credits, kt_hwrng_done;

static int kt_hwrng_thread(void *data)
{
	static const char noise[64] = "self-test noise for the full seeding of the generator";

	for (int i = 0; i < kt_hwrng_credits; i++)
		add_hwgenerator_randomness(noise, sizeof(noise), 512);
	WRITE_ONCE(kt_hwrng_done, 1);
	return 0;
}

static bool kt_hwrng_feed(int credits)
{
	kt_hwrng_credits = credits;
	kt_hwrng_done = 0;
	if (IS_ERR(kthread_run(kt_hwrng_thread, nullptr, "kt_hwrng")))
		return false;
	return kt_wait_until([] { return READ_ONCE(kt_hwrng_done) != 0; });
}

/* Noise from a hardware generator fast-seeds an unseeded generator (the
 * interrupts of an idle boot may not have done it yet); a generous claim
 * then seeds it fully, which runs a callback queued early exactly once. */
KSELFTEST(random_generator_seeding_and_ready_callback)
{
	static struct random_ready_callback late = {
		{ &late.list, &late.list }, kt_random_ready, nullptr
	};

	KT_EXPECT(kt_random_early_add == 0 || kt_random_early_add == -EALREADY);
	for (int i = 0; i < 2 && !kt_random_ready_now(); i++)
		KT_EXPECT(kt_hwrng_feed(1));
	KT_EXPECT(kt_random_ready_now());
	if (kt_random_early_add != 0) {
		pr_info("random_generator_seeding_and_ready_callback: generator ready before "
			"the first initcall, nothing queued\n");
		return;
	}
	KT_EXPECT(kt_hwrng_feed(1));
	KT_EXPECT_EQ(kt_random_ready_runs, 1);
	KT_EXPECT(list_empty(&kt_random_rdy.list));
	KT_EXPECT(kt_hwrng_feed(1));
	KT_EXPECT_EQ(kt_random_ready_runs, 1);
	KT_EXPECT_EQ(add_random_ready_callback(&late), -EALREADY);
	/* Deleting a callback that already ran changes nothing. */
	del_random_ready_callback(&kt_random_rdy);
	KT_EXPECT_EQ(kt_random_ready_runs, 1);
}

KOVRA_END_DECLS
