/*
 * Per-CPU tag allocation.  Most allocations and frees touch only this
 * CPU's cache under its own lock; an empty cache refills a batch from the
 * global free stack, or steals the whole cache of another CPU, and a full
 * one spills a batch back.  Callers that may sleep wait on the pool's
 * queue, entered before stealing so that a free's wake-up is not missed.
 */
#include <kovra/percpu_ida.h>
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/gfp.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/irqflags.h>
#include <kovra/export.h>
#include <asm/page.h>
#include <limits.h>

struct percpu_ida_cpu {
	spinlock_t lock;
	unsigned int nr_free;
	unsigned int freelist[];
};

KOVRA_BEGIN_DECLS

/* Moves nr tags from the top of one stack to the top of the other. */
static inline void move_tags(unsigned int *dst, unsigned int *dst_nr, unsigned int *src,
			     unsigned int *src_nr, unsigned int nr)
{
	*src_nr -= nr;
	memcpy(dst + *dst_nr, src + *src_nr, sizeof(unsigned int) * nr);
	*dst_nr += nr;
}

/* With the pool lock held: take another CPU's whole cache. */
static inline void steal_tags(struct percpu_ida *pool, struct percpu_ida_cpu *tags)
{
	unsigned int cpus_have_tags, cpu = pool->cpu_last_stolen;
	struct percpu_ida_cpu *remote;

	for (cpus_have_tags = cpumask_weight(&pool->cpus_have_tags); cpus_have_tags; cpus_have_tags--) {
		cpu = cpumask_next(cpu, &pool->cpus_have_tags);
		if (cpu >= (unsigned int)nr_cpu_ids) {
			cpu = cpumask_first(&pool->cpus_have_tags);
			BUG_ON(cpu >= (unsigned int)nr_cpu_ids);
		}
		pool->cpu_last_stolen = cpu;
		remote = per_cpu_ptr(pool->tag_cpu, cpu);
		cpumask_clear_cpu(cpu, &pool->cpus_have_tags);
		if (remote == tags)
			continue;
		spin_lock(&remote->lock);
		if (remote->nr_free) {
			memcpy(tags->freelist, remote->freelist, sizeof(unsigned int) * remote->nr_free);
			tags->nr_free = remote->nr_free;
			remote->nr_free = 0;
		}
		spin_unlock(&remote->lock);
		if (tags->nr_free)
			break;
	}
}

static inline void alloc_global_tags(struct percpu_ida *pool, struct percpu_ida_cpu *tags)
{
	move_tags(tags->freelist, &tags->nr_free, pool->freelist, &pool->nr_free,
		  min(pool->nr_free, pool->percpu_batch_size));
}

static inline int alloc_local_tag(struct percpu_ida_cpu *tags)
{
	int tag = -ENOSPC;

	spin_lock(&tags->lock);
	if (tags->nr_free)
		tag = (int)tags->freelist[--tags->nr_free];
	spin_unlock(&tags->lock);
	return tag;
}

int percpu_ida_alloc(struct percpu_ida *pool, int state)
{
	DEFINE_WAIT(wait);
	struct percpu_ida_cpu *tags;
	unsigned long flags;
	int tag;

	local_irq_save(flags);
	tags = this_cpu_ptr(pool->tag_cpu);
	tag = alloc_local_tag(tags);
	if (likely(tag >= 0)) {
		local_irq_restore(flags);
		return tag;
	}

	for (;;) {
		spin_lock(&pool->lock);
		/* queued before looking, so that a free on another CPU that
		 * fills its cache wakes us */
		if (state != TASK_RUNNING)
			prepare_to_wait(&pool->wait, &wait, state);
		if (!tags->nr_free)
			alloc_global_tags(pool, tags);
		if (!tags->nr_free)
			steal_tags(pool, tags);
		if (tags->nr_free) {
			tag = (int)tags->freelist[--tags->nr_free];
			if (tags->nr_free)
				cpumask_set_cpu(smp_processor_id(), &pool->cpus_have_tags);
		}
		spin_unlock(&pool->lock);
		local_irq_restore(flags);

		if (tag >= 0 || state == TASK_RUNNING)
			break;
		if (signal_pending_state(state, current)) {
			tag = -ERESTARTSYS;
			break;
		}
		schedule();
		local_irq_save(flags);
		tags = this_cpu_ptr(pool->tag_cpu);
	}
	if (state != TASK_RUNNING)
		finish_wait(&pool->wait, &wait);
	return tag;
}
EXPORT_SYMBOL_GPL(percpu_ida_alloc);

void percpu_ida_free(struct percpu_ida *pool, unsigned int tag)
{
	struct percpu_ida_cpu *tags;
	unsigned long flags;
	unsigned int nr_free;

	BUG_ON(tag >= pool->nr_tags);
	local_irq_save(flags);
	tags = this_cpu_ptr(pool->tag_cpu);
	spin_lock(&tags->lock);
	tags->freelist[tags->nr_free++] = tag;
	nr_free = tags->nr_free;
	spin_unlock(&tags->lock);

	if (nr_free == 1) {
		cpumask_set_cpu(smp_processor_id(), &pool->cpus_have_tags);
		wake_up(&pool->wait);
	}
	if (nr_free == pool->percpu_max_size) {
		spin_lock(&pool->lock);
		/* the cache lock is not needed: the pool lock and disabled
		 * interrupts keep everyone else out */
		if (tags->nr_free == pool->percpu_max_size) {
			move_tags(pool->freelist, &pool->nr_free, tags->freelist, &tags->nr_free,
				  pool->percpu_batch_size);
			wake_up(&pool->wait);
		}
		spin_unlock(&pool->lock);
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL_GPL(percpu_ida_free);

static unsigned int freelist_order(unsigned long nr_tags)
{
	unsigned long bytes = nr_tags * sizeof(unsigned int);
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < bytes)
		order++;
	return order;
}

void percpu_ida_destroy(struct percpu_ida *pool)
{
	free_percpu(pool->tag_cpu);
	free_pages((unsigned long)pool->freelist, freelist_order(pool->nr_tags));
}
EXPORT_SYMBOL_GPL(percpu_ida_destroy);

int __percpu_ida_init(struct percpu_ida *pool, unsigned long nr_tags, unsigned long max_size,
		      unsigned long batch_size)
{
	unsigned int cpu;

	memset(pool, 0, sizeof(*pool));
	init_waitqueue_head(&pool->wait);
	spin_lock_init(&pool->lock);
	pool->nr_tags = (unsigned int)nr_tags;
	pool->percpu_max_size = (unsigned int)max_size;
	pool->percpu_batch_size = (unsigned int)batch_size;

	if (nr_tags > (unsigned long)INT_MAX + 1) {
		printk(KERN_ERR "percpu_ida_init(): nr_tags too large\n");
		return -EINVAL;
	}
	pool->freelist = (unsigned int *)__get_free_pages(GFP_KERNEL, freelist_order(nr_tags));
	if (!pool->freelist)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr_tags; i++)
		pool->freelist[i] = i;
	pool->nr_free = (unsigned int)nr_tags;

	pool->tag_cpu = (struct percpu_ida_cpu *)__alloc_percpu(
		sizeof(struct percpu_ida_cpu) + pool->percpu_max_size * sizeof(unsigned int),
		sizeof(unsigned int));
	if (!pool->tag_cpu)
		goto err;
	for_each_cpu(cpu, cpu_possible_mask)
		spin_lock_init(&per_cpu_ptr(pool->tag_cpu, cpu)->lock);
	return 0;
err:
	percpu_ida_destroy(pool);
	return -ENOMEM;
}
EXPORT_SYMBOL_GPL(__percpu_ida_init);

int percpu_ida_for_each_free(struct percpu_ida *pool, percpu_ida_cb fn, void *data)
{
	unsigned long flags;
	struct percpu_ida_cpu *remote;
	unsigned int cpu, i;
	int err = 0;

	local_irq_save(flags);
	for_each_cpu(cpu, cpu_possible_mask) {
		remote = per_cpu_ptr(pool->tag_cpu, cpu);
		spin_lock(&remote->lock);
		for (i = 0; i < remote->nr_free; i++) {
			err = fn(remote->freelist[i], data);
			if (err)
				break;
		}
		spin_unlock(&remote->lock);
		if (err)
			goto out;
	}
	spin_lock(&pool->lock);
	for (i = 0; i < pool->nr_free; i++) {
		err = fn(pool->freelist[i], data);
		if (err)
			break;
	}
	spin_unlock(&pool->lock);
out:
	local_irq_restore(flags);
	return err;
}
EXPORT_SYMBOL_GPL(percpu_ida_for_each_free);

unsigned int percpu_ida_free_tags(struct percpu_ida *pool, int cpu)
{
	return per_cpu_ptr(pool->tag_cpu, cpu)->nr_free;
}
EXPORT_SYMBOL_GPL(percpu_ida_free_tags);

KOVRA_END_DECLS
