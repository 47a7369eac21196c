/* The TSC synchronisation check: as each processor comes up it and the
 * boot processor read the TSC in turns under one lock for a few
 * milliseconds; a value smaller than the other CPU's previous one is a
 * warp, and any warp turns the TSC clock off. */
#include <asm/tsc.h>
#include <asm/topology.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/nmi.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

/* The two CPUs' rendezvous counters. */
static int start_count;
static int stop_count;

static inline int count_read(int *c) { return __atomic_load_n(c, __ATOMIC_SEQ_CST); }
static inline void count_set(int *c, int v) { __atomic_store_n(c, v, __ATOMIC_SEQ_CST); }
static inline void count_inc(int *c) { __atomic_fetch_add(c, 1, __ATOMIC_SEQ_CST); }

static DEFINE_RAW_SPINLOCK(sync_lock);

static u64 last_tsc;
static u64 max_warp;
static int nr_warps;

static void check_tsc_warp(unsigned int timeout)
{
	u64 start, now, prev, end;
	int i;

	start = rdtsc_ordered();
	end = start + (u64)tsc_khz * timeout;
	now = start;

	for (i = 0; ; i++) {
		/* The previous value and this one are read under the lock, so
		 * they are ordered across both CPUs. */
		raw_spin_lock(&sync_lock);
		prev = last_tsc;
		now = rdtsc_ordered();
		last_tsc = now;
		raw_spin_unlock(&sync_lock);

		/* The pass counter bounds the loop even when the TSC does
		 * not advance. */
		if (unlikely(!(i & 7))) {
			if (now > end || i > 10000000)
				break;
			cpu_relax();
			touch_nmi_watchdog();
		}
		if (unlikely(prev > now)) {
			raw_spin_lock(&sync_lock);
			max_warp = max(max_warp, prev - now);
			nr_warps++;
			raw_spin_unlock(&sync_lock);
		}
	}
	WARN(!(now - start), "Warning: zero tsc calibration delta: %Ld [max: %Ld]\n",
	     (long long)(now - start), (long long)(end - start));
}

/* A core's threads share one counter: a short test suffices. */
static inline unsigned int loop_timeout(int cpu)
{
	return (cpumask_weight(topology_core_cpumask(cpu)) > 1) ? 2 : 20;
}

void check_tsc_sync_source(int cpu)
{
	int cpus = 2;

	if (unsynchronized_tsc())
		return;

	if (tsc_clocksource_reliable) {
		if (cpu == (nr_cpu_ids - 1) || system_state != SYSTEM_BOOTING)
			pr_info("Skipped synchronization checks as TSC is reliable.\n");
		return;
	}

	count_set(&stop_count, 0);

	while (count_read(&start_count) != cpus - 1)
		cpu_relax();
	count_inc(&start_count);

	check_tsc_warp(loop_timeout(cpu));

	while (count_read(&stop_count) != cpus - 1)
		cpu_relax();

	if (nr_warps) {
		pr_warn("TSC synchronization [CPU#%d -> CPU#%d]:\n", smp_processor_id(), cpu);
		pr_warn("Measured %Ld cycles TSC warp between CPUs, turning off TSC clock.\n",
			(long long)max_warp);
		mark_tsc_unstable("check_tsc_sync_source failed");
	} else {
		pr_debug("TSC synchronization [CPU#%d -> CPU#%d]: passed\n", smp_processor_id(), cpu);
	}

	count_set(&start_count, 0);
	nr_warps = 0;
	max_warp = 0;
	last_tsc = 0;

	count_inc(&stop_count);
}

void check_tsc_sync_target(void)
{
	int cpus = 2;

	if (unsynchronized_tsc() || tsc_clocksource_reliable)
		return;

	count_inc(&start_count);
	while (count_read(&start_count) != cpus)
		cpu_relax();

	check_tsc_warp(loop_timeout(smp_processor_id()));

	count_inc(&stop_count);
	while (count_read(&stop_count) != cpus)
		cpu_relax();
}

KOVRA_END_DECLS
