/* Per-CPU reference counts.  While its object is alive a reference is one
 * unsigned long per CPU: gets and puts touch only this CPU's counter.
 * Killing it switches it, through an RCU-sched grace period, to the one
 * shared atomic count, where reaching zero can be seen and calls release.
 *
 * In per-CPU mode count carries a bias of 2^63 so that it never reads
 * zero; the switch adds the per-CPU sum minus the bias in one addition.
 */
#ifndef KOVRA_PERCPU_REFCOUNT_H
#define KOVRA_PERCPU_REFCOUNT_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

/* Flag bits in the low bits of percpu_count_ptr. */
enum {
	__PERCPU_REF_ATOMIC = 1UL << 0,	/* gets and puts use count */
	__PERCPU_REF_DEAD = 1UL << 1,	/* killed */
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

/* percpu_ref_init flags. */
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0,	/* start in atomic mode, and stay there */
	PERCPU_REF_INIT_DEAD = 1 << 1,		/* start killed, with no reference */
};

struct percpu_ref {
	atomic_long_t count;
	unsigned long percpu_count_ptr;		/* per-CPU counters | flag bits */
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch;	/* non-null while a switch is in flight */
	bool force_atomic : 1;
	struct rcu_head rcu;
};

KOVRA_BEGIN_DECLS
/* 0, or -ENOMEM with nothing allocated. */
[[nodiscard]] int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release,
				  unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
/* confirm_switch (may be null) runs once the reference is in atomic mode. */
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
/* Drops the initial reference; confirm_kill (may be null) runs once no
 * CPU takes the per-CPU path any more. */
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
/* Makes a reference that reached zero live again with one reference. */
void percpu_ref_reinit(struct percpu_ref *ref);

static inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

/* The per-CPU counters while neither flag is set.  The caller is in an
 * RCU-sched read section, so the switch's grace period waits for it. */
static inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long **percpu_countp)
{
	unsigned long percpu_ptr = __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_ACQUIRE);

	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long *)percpu_ptr;
	return true;
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock_sched();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		ref->count.add_relaxed((long)nr);
	rcu_read_unlock_sched();
}

static inline void percpu_ref_get(struct percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

/* Adds one to a count that is not zero; false when it is. */
static inline bool __percpu_ref_inc_not_zero(struct percpu_ref *ref)
{
	long c = ref->count.read_relaxed();

	do {
		if (!c)
			return false;
	} while (!ref->count.try_cmpxchg(&c, c + 1));
	return true;
}

/* A reference unless the count reached zero, or with live also unless
 * the reference was killed. */
static inline bool __percpu_ref_tryget(struct percpu_ref *ref, bool live)
{
	unsigned long *percpu_count;
	bool ret = false;

	rcu_read_lock_sched();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_inc(*percpu_count);
		ret = true;
	} else if (!live ||
		   !(__atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED) & __PERCPU_REF_DEAD)) {
		ret = __percpu_ref_inc_not_zero(ref);
	}
	rcu_read_unlock_sched();
	return ret;
}

/* A dead reference may still be taken while others hold it. */
static inline bool percpu_ref_tryget(struct percpu_ref *ref) { return __percpu_ref_tryget(ref, false); }

/* Only while the object is alive (never once killed). */
static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	return __percpu_ref_tryget(ref, true);
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock_sched();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(ref->count.sub_and_test((long)nr)))
		ref->release(ref);
	rcu_read_unlock_sched();
}

static inline void percpu_ref_put(struct percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED) & __PERCPU_REF_DEAD;
}

/* Zero: in atomic mode with nothing counted. */
static inline bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long *percpu_count;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;
	return !ref->count.read_relaxed();
}
KOVRA_END_DECLS

#endif
