/* Sequence counters and sequence locks: readers never block, they retry
 * while a writer is (or was) in the middle of a change. */
#ifndef KOVRA_SEQLOCK_H
#define KOVRA_SEQLOCK_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/spinlock.h>

typedef struct seqcount {
	unsigned sequence;
} seqcount_t;

#define SEQCNT_ZERO(name) { 0 }

/* A capability: its writers hold it, its retrying readers hold it shared
 * from read_seqbegin to read_seqretry. */
typedef struct __capability("seqlock") {
	struct seqcount seqcount;
	spinlock_t lock;
} seqlock_t;

#define __SEQLOCK_UNLOCKED(name) { SEQCNT_ZERO(name), __SPIN_LOCK_UNLOCKED(name.lock) }
#define DEFINE_SEQLOCK(x) seqlock_t x = __SEQLOCK_UNLOCKED(x)

/* The value of an even (stable) count; spins while a writer is active. */
static __always_inline unsigned read_seqcount_begin(const seqcount_t *s)
{
	unsigned ret;

	while ((ret = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		cpu_relax();
	return ret;
}

/* The count as it stands, odd or not; for latch readers that pick the copy
 * by its low bit. */
static __always_inline unsigned raw_read_seqcount_latch(const seqcount_t *s)
{
	return __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE);
}

static __always_inline int read_seqcount_retry(const seqcount_t *s, unsigned start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

static __always_inline void raw_write_seqcount_begin(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static __always_inline void raw_write_seqcount_end(seqcount_t *s)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
}

#define write_seqcount_begin(s) raw_write_seqcount_begin(s)
#define write_seqcount_end(s) raw_write_seqcount_end(s)

/* A latch step: flips which of the two copies readers use. */
static __always_inline void raw_write_seqcount_latch(seqcount_t *s)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static __always_inline unsigned read_seqbegin(const seqlock_t *sl) __acquires_shared(sl) __no_thread_safety_analysis
{
	return read_seqcount_begin(&sl->seqcount);
}

static __always_inline int read_seqretry(const seqlock_t *sl, unsigned start)
	__releases_shared(sl) __no_thread_safety_analysis
{
	return read_seqcount_retry(&sl->seqcount, start);
}

static __always_inline void write_seqlock(seqlock_t *sl) __acquires(sl) __no_thread_safety_analysis
{
	spin_lock(&sl->lock);
	raw_write_seqcount_begin(&sl->seqcount);
}

static __always_inline void write_sequnlock(seqlock_t *sl) __releases(sl) __no_thread_safety_analysis
{
	raw_write_seqcount_end(&sl->seqcount);
	spin_unlock(&sl->lock);
}

/* Readers that exclude writers (and each other) instead of retrying. */
static __always_inline void read_seqlock_excl(seqlock_t *sl) __acquires(sl) __no_thread_safety_analysis
{
	spin_lock(&sl->lock);
}

static __always_inline void read_sequnlock_excl(seqlock_t *sl) __releases(sl) __no_thread_safety_analysis
{
	spin_unlock(&sl->lock);
}

/* An optimistic pass first (*seq even), a locked one when *seq is odd:
 * the caller sets it to 1 after need_seqretry asks for a second pass.
 * The hold depends on *seq, which the analysis cannot follow: these
 * three leave the lock unchecked. */
static __always_inline void read_seqbegin_or_lock(seqlock_t *lock, unsigned *seq) __no_thread_safety_analysis
{
	if (!(*seq & 1))
		*seq = read_seqbegin(lock);
	else
		read_seqlock_excl(lock);
}

static __always_inline int need_seqretry(seqlock_t *lock, unsigned seq) __no_thread_safety_analysis
{
	return !(seq & 1) && read_seqretry(lock, seq);
}

static __always_inline void done_seqretry(seqlock_t *lock, unsigned seq) __no_thread_safety_analysis
{
	if (seq & 1)
		read_sequnlock_excl(lock);
}

#endif
