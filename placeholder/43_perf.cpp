/* Performance events: the parts that are not built yet. */
#include <asm/perf_event.h>
#include <kovra/perf_event.h>
#include <kovra/hw_breakpoint.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/perf_event.h>

KOVRA_BEGIN_DECLS

void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr) {}

/* No hardware event is available before the event layer exists, so no
 * kernel counter is ever made, and none is handed back to be switched or
 * released. */
struct perf_event *perf_event_create_kernel_counter(struct perf_event_attr *attr, int cpu,
						   struct task_struct *task,
						   perf_overflow_handler_t overflow_handler,
						   void *context)
{
	return (struct perf_event *)ERR_PTR(-ENOENT);
}

void perf_event_enable(struct perf_event *event) {}

void perf_event_disable(struct perf_event *event) {}

int perf_event_release_kernel(struct perf_event *event)
{
	return 0;
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void perf_event_init(void) {}

/* No counter is programmed, so the APIC's counter entry stays masked. */
void perf_events_lapic_init(void) {}
/* No performance events. */
void perf_event_task_tick(void) {}

/* No task owns a counter, so there is nothing to stop or restart. */
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No sampling event records mappings. */
void perf_event_mmap(struct vm_area_struct *vma) {}

KOVRA_END_DECLS

#include <kovra/perf_event.h>

KOVRA_BEGIN_DECLS

/* No breakpoint event has a reader yet. */
void perf_bp_event(struct perf_event *bp, void *regs) {}

/* No breakpoint event can be registered before the event layer exists:
 * no layer claims the event, so registering fails as for an event type
 * nobody provides, and none is ever handed here to be changed or
 * released. */
struct perf_event *register_user_hw_breakpoint(struct perf_event_attr *attr,
					       perf_overflow_handler_t triggered, void *context,
					       struct task_struct *tsk)
{
	return (struct perf_event *)ERR_PTR(-ENOENT);
}

int modify_user_hw_breakpoint(struct perf_event *bp, struct perf_event_attr *attr)
{
	return -ENOENT;
}

void unregister_hw_breakpoint(struct perf_event *bp) {}

KOVRA_END_DECLS

#include <kovra/sysctl.h>
KOVRA_BEGIN_DECLS

/* The perf settings: kept and bounded; no event samples yet, so nothing is
 * recomputed from them. */
int sysctl_perf_event_paranoid = 3;
int sysctl_perf_event_mlock = 516;
int sysctl_perf_event_sample_rate = 100000;
int sysctl_perf_cpu_time_max_percent = 25;
int sysctl_perf_event_max_stack = 127;
int sysctl_perf_event_max_contexts_per_stack = 8;

int perf_proc_update_handler(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (err || !write)
		return err;
	/* With the time limit off (0 or 100) the rate is stored but nothing
	 * derived from it follows. */
	if (sysctl_perf_cpu_time_max_percent == 0 || sysctl_perf_cpu_time_max_percent == 100)
		return -EINVAL;
	return 0;
}

int perf_cpu_time_max_percent_handler(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

int perf_event_max_stack_handler(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

KOVRA_END_DECLS

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The perf_event controller: not built yet.  Its descriptor only makes
 * and frees empty per-group records. */
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *perf_event_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void perf_event_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

struct cgroup_subsys perf_event_cgrp_subsys = {
	.css_alloc = perf_event_css_alloc,
	.css_free = perf_event_css_free,
};

KOVRA_END_DECLS
