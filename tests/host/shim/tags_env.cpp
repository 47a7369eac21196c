/* Host stand-ins for the tag allocator tests: per-CPU areas that are
 * heap blocks (there is one CPU on the host), a predictable random source, wait queues
 * that really queue entries and count wake-ups, and a scheduler whose
 * schedule() runs a hook playing another task. */
#include <string>
#include <kovra/sched.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/random.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

u32 tags_host_random;
int tags_host_wakeups, tags_host_sleeps;
void (*tags_host_other_task)(void);
static struct task_struct tags_host_task;

struct task_struct *get_current(void) { return &tags_host_task; }

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp) { return ::calloc(1, size); }
void *__alloc_percpu(size_t size, size_t align) { return ::calloc(1, size); }
void free_percpu(void *ptr) { ::free(ptr); }

/* The kernel's size-class caches give these cache-line-sized records
 * cache-line alignment; the host's malloc does not. */
void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	size_t rounded = (size + 63) & ~(size_t)63;
	void *p = ::aligned_alloc(64, rounded ? rounded : 64);

	if (p)
		::memset(p, 0, rounded);
	return p;
}

int printk(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	int n = ::vfprintf(stderr, fmt, ap);
	va_end(ap);
	return n;
}

u32 prandom_u32(void) { return tags_host_random++; }

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	INIT_LIST_HEAD(&q->task_list);
}

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
	get_current()->state = state;
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	get_current()->state = TASK_RUNNING;
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	return 1;
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	tags_host_wakeups++;
}

void schedule(void)
{
	tags_host_sleeps++;
	if (!tags_host_other_task) {
		fprintf(stderr, "schedule: nobody else to run\n");
		abort();
	}
	void (*fn)(void) = tags_host_other_task;
	tags_host_other_task = nullptr;
	fn();
}

} // namespace kovra
