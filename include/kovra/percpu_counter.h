/* Approximate 64-bit counters for counts that many CPUs change at once:
 * each CPU keeps a small delta of its own and folds it into the shared
 * value, under the counter's lock, only when it reaches the batch.  A
 * rough read is the shared value alone; an exact sum adds every delta. */
#ifndef KOVRA_PERCPU_COUNTER_H
#define KOVRA_PERCPU_COUNTER_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>

struct notifier_block;

struct percpu_counter {
	raw_spinlock_t lock;
	s64 count;			/* the folded value */
	struct list_head list;		/* on percpu_counters, for CPU hot-plug */
	s32 *counters;			/* per-CPU deltas; null until initialised */
};

KOVRA_BEGIN_DECLS
/* max(32, 2 x online CPUs), kept up to date across CPU hot-plug. */
extern int percpu_counter_batch;

/* 0, or -ENOMEM with nothing allocated.  key is accepted for the callers'
 * sake; nothing checks it. */
[[nodiscard]] int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
					void *key);
/* A counter that was never initialised (zero-filled) may be destroyed too. */
void percpu_counter_destroy(struct percpu_counter *fbc);
void percpu_counter_set(struct percpu_counter *fbc, s64 amount);
void __percpu_counter_add(struct percpu_counter *fbc, s64 amount, s32 batch);
/* The exact value: the shared value plus every online CPU's delta. */
s64 __percpu_counter_sum(struct percpu_counter *fbc);
/* 1, 0 or -1 as the counter is above, equal to or below rhs; the rough
 * value decides when it is further from rhs than the deltas can reach. */
int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch);
/* The CPU notifier: keeps the batch up to date and folds a dead CPU's
 * deltas into every counter. */
int percpu_counter_hotcpu_callback(struct notifier_block *nb, unsigned long action, void *hcpu);

#define percpu_counter_init(fbc, value, gfp) __percpu_counter_init((fbc), (value), (gfp), nullptr)

static inline int percpu_counter_compare(struct percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}

static inline void percpu_counter_add(struct percpu_counter *fbc, s64 amount)
{
	__percpu_counter_add(fbc, amount, percpu_counter_batch);
}

static inline void percpu_counter_inc(struct percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
static inline void percpu_counter_dec(struct percpu_counter *fbc) { percpu_counter_add(fbc, -1); }
static inline void percpu_counter_sub(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add(fbc, -amount);
}

static inline s64 percpu_counter_sum(struct percpu_counter *fbc) { return __percpu_counter_sum(fbc); }

static inline s64 percpu_counter_sum_positive(struct percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);

	return ret < 0 ? 0 : ret;
}

/* The rough value: off by at most batch x online CPUs. */
static inline s64 percpu_counter_read(struct percpu_counter *fbc)
{
	return __atomic_load_n(&fbc->count, __ATOMIC_RELAXED);
}

/* The rough value, never below 0: deltas not folded yet may make the
 * shared value of a count that cannot be negative read below zero. */
static inline s64 percpu_counter_read_positive(struct percpu_counter *fbc)
{
	s64 ret = percpu_counter_read(fbc);

	return ret < 0 ? 0 : ret;
}

static inline bool percpu_counter_initialized(struct percpu_counter *fbc)
{
	return fbc->counters != nullptr;
}
KOVRA_END_DECLS

#endif
