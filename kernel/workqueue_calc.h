/* The arithmetic of workqueues that needs no pool or thread: flush
 * colours, limits, the idle-worker rule and worker names.  Kept apart so
 * that it can be checked on its own. */
#ifndef KERNEL_WORKQUEUE_CALC_H
#define KERNEL_WORKQUEUE_CALC_H

#include <kovra/types.h>
#include <kovra/sprintf.h>
#include <kovra/workqueue.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

enum {
	/* Idle workers kept per busy worker, plus two. */
	MAX_IDLE_WORKERS_RATIO = 4,
};

static inline int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

/* The highest max_active of a workqueue with these flags. */
static inline int wq_max_active_limit(unsigned int flags, unsigned int possible_cpus)
{
	if (!(flags & WQ_UNBOUND))
		return WQ_MAX_ACTIVE;
	return (int)(possible_cpus * WQ_MAX_UNBOUND_PER_CPU) > WQ_MAX_ACTIVE
		       ? (int)(possible_cpus * WQ_MAX_UNBOUND_PER_CPU)
		       : WQ_MAX_ACTIVE;
}

/* max_active 0 asks for the default; anything outside [1, limit] is cut
 * to it. */
static inline int wq_clamp_active(int max_active, int limit)
{
	if (max_active < 1)
		return 1;
	return max_active > limit ? limit : max_active;
}

/* No colour is left for a new flusher: the next colour to hand out is
 * the one still being flushed. */
static inline bool wq_colors_full(int work_color, int flush_color)
{
	return work_next_color(work_color) == flush_color;
}

/* Idle workers (the manager counted as idle) beyond two may be trimmed
 * while they are at least a quarter of the busy ones. */
static inline bool wq_too_many_workers(int nr_idle, int nr_workers, bool managing)
{
	int idle = nr_idle + (managing ? 1 : 0);
	int busy = nr_workers - idle;

	return idle > 2 && (idle - 2) * MAX_IDLE_WORKERS_RATIO >= busy;
}

/* The part of a worker's name after "kworker/": CPU and worker id (with
 * "H" for a high-priority pool), or "u", pool id and worker id for an
 * unbound pool (cpu < 0). */
static inline void wq_worker_name(char *buf, size_t size, int cpu, int pool_id, int worker_id,
				  bool highpri)
{
	if (cpu >= 0)
		snprintf(buf, size, "%d:%d%s", cpu, worker_id, highpri ? "H" : "");
	else
		snprintf(buf, size, "u%d:%d", pool_id, worker_id);
}

/* Bucket of an item's address in a pool's busy hash of 2^bits buckets. */
static inline unsigned int wq_busy_hash(const void *work, unsigned int bits)
{
	return (unsigned int)hash_64((u64)(unsigned long)work, bits);
}

/* Bucket of an attribute hash in the unbound pool hash of 2^bits buckets. */
static inline unsigned int wq_attrs_bucket(u32 hash, unsigned int bits)
{
	return hash_32(hash, bits);
}
KOVRA_END_DECLS

#endif
