/* Host stand-ins for the statistics and watermark tests: the node and CPU
 * maps (tests fill them), per-CPU allocation from the host heap, locks
 * that only count, a work queue that records, the integer sysctl parser
 * over plain buffers, and the page-allocator calls these files make,
 * recorded so that tests can check them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/start.h>
#include <kovra/sysctl.h>
#include <kovra/workqueue.h>
#include "vmstat_env.h"

struct workqueue_struct {
	int unused;
};

namespace kovra {

struct pglist_data *node_data[MAX_NUMNODES];
nodemask_t node_states[NR_NODE_STATES];
int nr_node_ids = MAX_NUMNODES;
int nr_online_nodes = 1;
int numa_node;

int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];

unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	while ((n = (int)cpumask_next(n, src1p)) < nr_cpu_ids)
		if (cpumask_test_cpu(n, src2p))
			break;
	return (unsigned int)n;
}

enum system_states system_state = SYSTEM_BOOTING;

DEFINE_MUTEX(zonelists_mutex);
void mutex_lock(struct mutex *lock) {}
void mutex_unlock(struct mutex *lock) {}
void __mutex_init(struct mutex *lock, const char *name, void *key) {}

void get_online_cpus(void) {}
void put_online_cpus(void) {}
void cpu_maps_update_begin(void) {}
void cpu_maps_update_done(void) {}
int register_cpu_notifier(struct notifier_block *nb)
{
	vmstat_host.cpu_notifiers++;
	return 0;
}
int __register_cpu_notifier(struct notifier_block *nb)
{
	vmstat_host.cpu_notifiers++;
	return 0;
}

int _cond_resched(void)
{
	return 0;
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return j;
}

static struct workqueue_struct host_wq;
struct workqueue_struct *system_wq = &host_wq;

struct workqueue_struct *__alloc_workqueue_key(const char *fmt, unsigned int flags,
					       int max_active, void *key, const char *lock_name, ...)
{
	return &host_wq;
}
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	return false;
}
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	if (work_pending(&dwork->work))
		return false;
	dwork->work.data |= 1;
	vmstat_host.queued++;
	vmstat_host.last_delay = delay;
	return true;
}
/* Delayed items are only counted: their timers are never armed. */
void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key)
{
	timer->entry.next = nullptr;
	timer->entry.pprev = nullptr;
	timer->flags = flags;
}
void delayed_work_timer_fn(unsigned long data) {}
bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	bool was = work_pending(&dwork->work);

	dwork->work.data &= ~1UL;
	return was;
}
int schedule_on_each_cpu(work_func_t func)
{
	struct work_struct w;

	if (vmstat_host.schedule_error)
		return vmstat_host.schedule_error;
	INIT_WORK(&w, func);
	func(&w);
	return 0;
}

void *__alloc_percpu(size_t size, size_t align)
{
	if (vmstat_host.fail_percpu)
		return nullptr;
	return calloc(1, size);
}
void free_percpu(void *ptr)
{
	free(ptr);
}

void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	vmstat_host.drained++;
	vmstat_host.drained_zone = zone;
	pcp->count = 0;
}
int page_alloc_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	return NOTIFY_OK;
}
unsigned long nr_free_buffer_pages(void)
{
	return vmstat_host.free_buffer_pages;
}
void set_zone_contiguous(struct zone *zone)
{
	zone->contiguous = true;
}

/* Integer vectors: decimal numbers separated by blanks, each within
 * extra1..extra2 when given. */
int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	int *data = (int *)table->data;
	int n = table->maxlen / (int)sizeof(int);
	const int *lo = (const int *)table->extra1, *hi = (const int *)table->extra2;

	vmstat_host.parser_calls++;
	if (!write) {
		char out[256];
		int len = 0;

		for (int i = 0; i < n; i++)
			len += snprintf(out + len, sizeof(out) - len, "%s%d", i ? "\t" : "", data[i]);
		len += snprintf(out + len, sizeof(out) - len, "\n");
		if ((size_t)len > *lenp)
			len = (int)*lenp;
		memcpy(buffer, out, len);
		*lenp = len;
		*ppos += len;
		return 0;
	}

	char in[256];
	size_t len = *lenp < sizeof(in) - 1 ? *lenp : sizeof(in) - 1;
	memcpy(in, buffer, len);
	in[len] = 0;
	char *p = in;
	int vals[16];
	int count = 0;
	while (*p && count < n) {
		char *end;
		long v = strtol(p, &end, 10);

		if (end == p)
			break;
		if ((lo && v < *lo) || (hi && v > *hi))
			return -EINVAL;
		vals[count++] = (int)v;
		p = end;
		while (*p == ' ' || *p == '\t' || *p == '\n')
			p++;
	}
	if (!count || *p)
		return -EINVAL;
	for (int i = 0; i < count; i++)
		data[i] = vals[i];
	*ppos += (loff_t)*lenp;
	return 0;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	return -EINVAL;
}

/* The direct map and descriptor array the tests point at their own
 * buffers. */
unsigned long page_offset_base;
unsigned long phys_base;
unsigned long vmemmap_base;

void __free_pages(struct page *page, unsigned int order)
{
	vmstat_host.freed_pages++;
	vmstat_host.last_freed_refcount = page->_refcount.read();
	vmstat_host.last_freed_reserved = PageReserved(page);
}

struct vmstat_host_state vmstat_host;

/* The statistics files need the proc file system, which no host test has. */
void vmstat_proc_init(void) {}

} // namespace kovra
