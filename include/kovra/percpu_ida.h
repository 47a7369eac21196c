/* Tag allocation with a per-CPU cache of free tags, refilled in batches
 * from a global list and stolen from other CPUs when that is empty. */
#ifndef KOVRA_PERCPU_IDA_H
#define KOVRA_PERCPU_IDA_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/cpumask.h>

struct percpu_ida_cpu;

struct percpu_ida {
	unsigned int nr_tags;
	unsigned int percpu_max_size;
	unsigned int percpu_batch_size;
	struct percpu_ida_cpu *tag_cpu;
	struct cpumask cpus_have_tags;

	/* the global list, on a cache line of its own */
	struct {
		spinlock_t lock;
		unsigned int cpu_last_stolen;
		wait_queue_head_t wait;
		unsigned int nr_free;
		unsigned int *freelist;
	} __attribute__((aligned(64)));
};

/* The number of tags a CPU may cache and moves at a time, by default. */
#define IDA_DEFAULT_PCPU_BATCH_MOVE	32U
#define IDA_DEFAULT_PCPU_SIZE		((IDA_DEFAULT_PCPU_BATCH_MOVE * 3) / 2)

typedef int (*percpu_ida_cb)(unsigned int tag, void *data);

KOVRA_BEGIN_DECLS
int percpu_ida_alloc(struct percpu_ida *pool, int state);
void percpu_ida_free(struct percpu_ida *pool, unsigned int tag);
void percpu_ida_destroy(struct percpu_ida *pool);
int __percpu_ida_init(struct percpu_ida *pool, unsigned long nr_tags, unsigned long max_size,
		      unsigned long batch_size);
static inline int percpu_ida_init(struct percpu_ida *pool, unsigned long nr_tags)
{
	return __percpu_ida_init(pool, nr_tags, IDA_DEFAULT_PCPU_SIZE, IDA_DEFAULT_PCPU_BATCH_MOVE);
}
int percpu_ida_for_each_free(struct percpu_ida *pool, percpu_ida_cb fn, void *data);
unsigned int percpu_ida_free_tags(struct percpu_ida *pool, int cpu);
KOVRA_END_DECLS

#endif
