/* Self-test of the queued spinlock's halting variant on every online CPU.
 * No hypervisor halts these CPUs, so the test stands in for the guest's
 * set-up: a hash table of the boot size, and wait and kick hooks that
 * emulate a halt (the CPU waits for its kick, which is kept when it comes
 * first, as a hypervisor keeps it) and a kick.  One thread per CPU takes
 * a test lock through the variant's slow path and unlock; now and then a
 * holder stays until some waiter ran out of spins and halted.  Judged by
 * the count, by no halt left without its kick, and by the table and the
 * lock ending empty. */
#include <kovra/kernel.h>
#include <kovra/completion.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/qspinlock_paravirt.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/timekeeping.h>
#include <asm/paravirt_types.h>
#include <asm/processor.h>
#include "kthread_wait.h"

KOVRA_BEGIN_DECLS

namespace {

constexpr int KPV_ITERS = 3000;
/* A halt whose kick has not come after this long is taken as lost. */
constexpr s64 KPV_LOST_NS = 30 * NSEC_PER_SEC;
/* How long a holder waits for a waiter to halt before it goes on. */
constexpr s64 KPV_HOLD_NS = 5 * NSEC_PER_SEC;

struct kpv_state {
	struct qspinlock lock;
	long count;
	int kicked[NR_CPUS];
	long halts, kicks, lost;
	int started;
};

struct kpv_state *kpv;

void kpv_wait(u8 *ptr, u8 val)
{
	int cpu = smp_processor_id();
	ktime_t end;

	if (READ_ONCE(*ptr) != val)
		return;
	__atomic_add_fetch(&kpv->halts, 1, __ATOMIC_SEQ_CST);
	end = ktime_add_ns(ktime_get(), KPV_LOST_NS);
	while (!__atomic_exchange_n(&kpv->kicked[cpu], 0, __ATOMIC_SEQ_CST)) {
		if (ktime_get() > end) {
			__atomic_add_fetch(&kpv->lost, 1, __ATOMIC_SEQ_CST);
			return;
		}
		cpu_relax();
	}
}

void kpv_kick(int cpu)
{
	__atomic_add_fetch(&kpv->kicks, 1, __ATOMIC_SEQ_CST);
	__atomic_store_n(&kpv->kicked[cpu], 1, __ATOMIC_SEQ_CST);
}

void kpv_lock(struct qspinlock *l)
{
	u32 val = 0;

	if (!__atomic_compare_exchange_n(&l->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					 __ATOMIC_RELAXED))
		__pv_queued_spin_lock_slowpath(l, val);
}

struct kpv_thread {
	int idx, nthreads;
	long done;
	struct completion finished;
};

int kpv_fn(void *arg)
{
	struct kpv_thread *t = (struct kpv_thread *)arg;

	/* Everybody starts together, so that they contend. */
	__atomic_add_fetch(&kpv->started, 1, __ATOMIC_SEQ_CST);
	while (READ_ONCE(kpv->started) < t->nthreads)
		cpu_relax();
	for (int i = 0; i < KPV_ITERS; i++) {
		kpv_lock(&kpv->lock);
		long v = kpv->count;

		if (t->nthreads > 1 && i == 100 * (t->idx + 1)) {
			long halts = READ_ONCE(kpv->halts);
			ktime_t end = ktime_add_ns(ktime_get(), KPV_HOLD_NS);

			while (READ_ONCE(kpv->halts) == halts && ktime_get() < end)
				cpu_relax();
		}
		WRITE_ONCE(kpv->count, v + 1);
		t->done++;
		__pv_queued_spin_unlock(&kpv->lock);
		if (i % 128 == 127)
			cond_resched();
	}
	complete(&t->finished);
	kt_sleep_until_stopped();
	return 0;
}

/* Every entry of the table is free. */
bool kpv_hash_empty(void)
{
	const void *const *e = (const void *const *)pv_lock_hash;

	for (unsigned long i = 0; i < (2UL << pv_lock_hash_bits); i += 2)
		if (e[i])
			return false;
	return true;
}

} // namespace

KST_IN_TASK(pv_qspinlock_halt_and_kick_keep_count_exact)
{
	static struct kpv_thread th[NR_CPUS];
	static struct task_struct *k[NR_CPUS];
	struct pv_hash_entry *saved_hash = pv_lock_hash;
	unsigned int saved_bits = pv_lock_hash_bits;
	void (*saved_wait)(u8 *, u8) = pv_lock_ops.wait;
	void (*saved_kick)(int) = pv_lock_ops.kick;
	int n = 0, cpu;
	long want = 0;

	kpv = (struct kpv_state *)kzalloc(sizeof(*kpv), GFP_KERNEL);
	/* One page of entries, the size the boot gives a small guest. */
	void *table = kzalloc(4096, GFP_KERNEL);
	if (!KT_EXPECT(kpv && table)) {
		kfree(kpv);
		kfree(table);
		return;
	}
	pv_lock_hash = (struct pv_hash_entry *)table;
	pv_lock_hash_bits = 8;
	pv_lock_ops.wait = kpv_wait;
	pv_lock_ops.kick = kpv_kick;

	for_each_online_cpu(cpu) {
		struct kpv_thread *t = &th[n];

		*t = {};
		t->idx = n;
		t->nthreads = (int)num_online_cpus();
		init_completion(&t->finished);
		k[n] = kthread_create(kpv_fn, t, "kpv/%d", cpu);
		if (!KT_EXPECT(!IS_ERR(k[n])))
			break;
		kthread_bind(k[n], (unsigned int)cpu);
		n++;
	}
	if (n == (int)num_online_cpus()) {
		for (int i = 0; i < n; i++)
			wake_up_process(k[i]);
		for (int i = 0; i < n; i++) {
			kt_wait_for_work(&th[i].finished);
			kthread_stop(k[i]);
			want += th[i].done;
		}
		KT_EXPECT_EQ(want, (long)n * KPV_ITERS);
		KT_EXPECT_EQ(kpv->count, want);
		KT_EXPECT_EQ(kpv->lock.val, 0u);
		KT_EXPECT_EQ(kpv->lost, 0L);
		KT_EXPECT(kpv_hash_empty());
		/* Each forced hold ends on a halt (or its generous bound):
		 * with two CPUs or more, waiters did halt and were kicked. */
		if (n > 1) {
			KT_EXPECT(kpv->halts > 0);
			KT_EXPECT(kpv->kicks > 0);
		}
	} else {
		/* Threads that never ran are freed by stopping them. */
		for (int i = 0; i < n; i++)
			kthread_stop(k[i]);
	}

	pv_lock_ops.wait = saved_wait;
	pv_lock_ops.kick = saved_kick;
	pv_lock_hash = saved_hash;
	pv_lock_hash_bits = saved_bits;
	kfree(table);
	kfree(kpv);
	kpv = nullptr;
}

KOVRA_END_DECLS
