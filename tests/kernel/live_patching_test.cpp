/* Self-test of rewriting live text while other CPUs run it: one thread
 * per other online CPU calls two static-branch sites of a test key in a
 * loop, in bursts with interrupts on and off (as the scheduler runs its
 * sites with the run-queue lock held), while this task flips the key
 * many times through the breakpoint path.  A CPU that meets the
 * breakpoint when the handler does not claim it oopses; a CPU that still
 * runs the old instruction once the flip has returned reads a value that
 * does not match the flip count it saw before the call. */
#include <kovra/kernel.h>
#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/jump_label.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/smp.h>
#include <kovra/stop_machine.h>
#include <asm/processor.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

namespace {

constexpr int KLP_FLIPS = 100;
/* Calls per burst: short enough that a burst with interrupts off holds
 * the synchronising IPIs back only briefly. */
constexpr int KLP_BURST = 16;

DEFINE_STATIC_KEY_FALSE(klp_key);

noinline int klp_unlikely_site(void)
{
	return static_branch_unlikely(&klp_key) ? 1 : 0;
}

noinline int klp_likely_site(void)
{
	return static_branch_likely(&klp_key) ? 1 : 0;
}

struct klp_state {
	/* Flips started and flips returned: the key is enabled after an
	 * odd number. */
	int begun, done;
	int started;
	bool stop;
};

struct klp_thread {
	struct klp_state *st;
	long calls;
	/* Calls that saw the old state after its flip had returned. */
	long stale;
	struct completion finished;
};

/* Both sites must show the state the last returned flip left: it
 * synchronised every CPU before it returned.  While a flip runs, either
 * state is right. */
long klp_burst(struct klp_state *st)
{
	long stale = 0;

	for (int i = 0; i < KLP_BURST; i++) {
		int done = __atomic_load_n(&st->done, __ATOMIC_ACQUIRE);
		int u = klp_unlikely_site(), l = klp_likely_site();
		int begun = __atomic_load_n(&st->begun, __ATOMIC_ACQUIRE);

		if (done == begun && (u != (done & 1) || l != (done & 1)))
			stale++;
	}
	return stale;
}

int klp_fn(void *arg)
{
	struct klp_thread *t = (struct klp_thread *)arg;
	struct klp_state *st = t->st;
	unsigned long flags;

	__atomic_add_fetch(&st->started, 1, __ATOMIC_SEQ_CST);
	for (long n = 0; !__atomic_load_n(&st->stop, __ATOMIC_ACQUIRE); n++) {
		if (n & 1) {
			local_irq_save(flags);
			t->stale += klp_burst(st);
			local_irq_restore(flags);
		} else {
			t->stale += klp_burst(st);
		}
		t->calls += KLP_BURST;
		if (n % 64 == 63)
			cond_resched();
	}
	complete(&t->finished);
	kt_sleep_until_stopped();
	return 0;
}

int klp_stop_nothing(void *data)
{
	return 0;
}

/* Stops the machine over and over while the key flips. */
int klp_stopper_fn(void *arg)
{
	struct klp_thread *t = (struct klp_thread *)arg;

	__atomic_add_fetch(&t->st->started, 1, __ATOMIC_SEQ_CST);
	while (!__atomic_load_n(&t->st->stop, __ATOMIC_ACQUIRE)) {
		if (stop_machine(klp_stop_nothing, nullptr, nullptr))
			t->stale++;
		t->calls++;
	}
	complete(&t->finished);
	kt_sleep_until_stopped();
	return 0;
}

} // namespace

/* Each flip waits, with preemption off, for every CPU to take its IPIs;
 * a CPU that stops the machine meanwhile must still take them until the
 * flipping CPU's own stopper has come, or neither ever goes on. */
KST_IN_TASK(patching_live_static_key_flips_while_the_machine_stops)
{
	static struct klp_thread t;
	static struct klp_state st;
	struct task_struct *k;
	int cpu, self;

	if (num_online_cpus() < 2) {
		KT_SKIP("needs a second CPU");
		return;
	}
	st = {};
	t = {};
	t.st = &st;
	init_completion(&t.finished);
	self = (int)get_cpu();
	put_cpu();
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of((unsigned int)self)), 0);
	cpu = (int)cpumask_any_but(cpu_online_mask, (unsigned int)self);
	k = kthread_create(klp_stopper_fn, &t, "klp-stop/%d", cpu);
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	kthread_bind(k, (unsigned int)cpu);
	wake_up_process(k);
	KT_EXPECT(kt_wait_until([&] { return __atomic_load_n(&st.started, __ATOMIC_ACQUIRE) == 1; }));

	for (int i = 0; i < KLP_FLIPS; i++) {
		if (i & 1)
			static_branch_disable(&klp_key);
		else
			static_branch_enable(&klp_key);
	}
	KT_EXPECT(!static_key_enabled(&klp_key));

	__atomic_store_n(&st.stop, true, __ATOMIC_RELEASE);
	kt_wait_for_work(&t.finished);
	kthread_stop(k);
	KT_EXPECT(t.calls > 0);
	KT_EXPECT_EQ(t.stale, 0L);
}

KST_IN_TASK(patching_live_static_key_flips_while_other_cpus_run_the_sites)
{
	static struct klp_thread th[NR_CPUS];
	static struct task_struct *k[NR_CPUS];
	static struct klp_state st;
	int n = 0, cpu, self;
	long calls = 0, stale = 0;

	if (num_online_cpus() < 2) {
		KT_SKIP("needs a second CPU");
		return;
	}
	st = {};
	self = (int)get_cpu();
	put_cpu();
	/* The flipping task stays here, so that every runner is on another CPU. */
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of((unsigned int)self)), 0);
	for_each_online_cpu(cpu) {
		if (cpu == self)
			continue;
		struct klp_thread *t = &th[n];

		*t = {};
		t->st = &st;
		init_completion(&t->finished);
		k[n] = kthread_create(klp_fn, t, "klp/%d", cpu);
		if (!KT_EXPECT(!IS_ERR(k[n])))
			break;
		kthread_bind(k[n], (unsigned int)cpu);
		n++;
	}
	for (int i = 0; i < n; i++)
		wake_up_process(k[i]);
	KT_EXPECT(kt_wait_until([&] { return __atomic_load_n(&st.started, __ATOMIC_ACQUIRE) == n; }));

	for (int i = 0; i < KLP_FLIPS; i++) {
		__atomic_store_n(&st.begun, i + 1, __ATOMIC_SEQ_CST);
		if (i & 1)
			static_branch_disable(&klp_key);
		else
			static_branch_enable(&klp_key);
		__atomic_store_n(&st.done, i + 1, __ATOMIC_RELEASE);
	}
	KT_EXPECT(!static_key_enabled(&klp_key));
	KT_EXPECT_EQ(klp_unlikely_site(), 0);
	KT_EXPECT_EQ(klp_likely_site(), 0);

	__atomic_store_n(&st.stop, true, __ATOMIC_RELEASE);
	for (int i = 0; i < n; i++) {
		kt_wait_for_work(&th[i].finished);
		kthread_stop(k[i]);
		calls += th[i].calls;
		stale += th[i].stale;
	}
	KT_EXPECT(calls > 0);
	KT_EXPECT_EQ(stale, 0L);
}

KOVRA_END_DECLS
