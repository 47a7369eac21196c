/* Performance events: counters that the kernel's code paths feed, and the
 * scheduler's tick. */
#ifndef KOVRA_PERF_EVENT_H
#define KOVRA_PERF_EVENT_H

#include <kovra/types.h>

struct pt_regs;
struct task_struct;

/* Breakpoint types and lengths of an event's attributes. */
#define HW_BREAKPOINT_EMPTY	0
#define HW_BREAKPOINT_R		1
#define HW_BREAKPOINT_W		2
#define HW_BREAKPOINT_RW	(HW_BREAKPOINT_R | HW_BREAKPOINT_W)
#define HW_BREAKPOINT_X		4
#define HW_BREAKPOINT_LEN_1	1
#define HW_BREAKPOINT_LEN_2	2
#define HW_BREAKPOINT_LEN_4	4
#define HW_BREAKPOINT_LEN_8	8

/* Event types and the generic hardware counters. */
#define PERF_TYPE_HARDWARE		0
#define PERF_COUNT_HW_CPU_CYCLES	0

/* What an event asks for: its type and counter, and the breakpoint
 * fields. */
struct perf_event_attr {
	u32 type;
	u64 config;
	u32 bp_type;
	u32 disabled : 1;	/* created off: not counting until enabled */
	u32 pinned : 1;		/* always on the processor while its task runs */
	u32 exclude_kernel : 1;	/* counts in user mode only */
	u64 bp_addr;
	u64 bp_len;
	u64 sample_period;
};

/* The architecture's encoding of a breakpoint event. */
struct arch_hw_breakpoint {
	unsigned long address;
	unsigned long mask;	/* address-range breakpoint: length - 1 */
	u8 len;
	u8 type;
};

struct hw_perf_event {
	struct arch_hw_breakpoint info;
	/* Overflows in the current tick, for throttling. */
	u64 interrupts;
};

struct perf_event {
	struct perf_event_attr attr;
	struct hw_perf_event hw;
};

struct perf_sample_data;
/* Called when an event fires (for a breakpoint: when it is hit). */
typedef void (*perf_overflow_handler_t)(struct perf_event *, struct perf_sample_data *,
					struct pt_regs *regs);

static inline struct arch_hw_breakpoint *counter_arch_bp(struct perf_event *bp)
{
	return &bp->hw.info;
}

struct vm_area_struct;

struct ctl_table;

KOVRA_BEGIN_DECLS
/* A counter of the kernel's own on cpu, calling handler from the
 * overflow NMI: the event, or an error pointer (-EOPNOTSUPP without a
 * local APIC performance interrupt, -ENOENT without hardware events). */
struct perf_event *perf_event_create_kernel_counter(struct perf_event_attr *attr, int cpu,
						   struct task_struct *task,
						   perf_overflow_handler_t overflow_handler,
						   void *context);
void perf_event_enable(struct perf_event *event);
void perf_event_disable(struct perf_event *event);
int perf_event_release_kernel(struct perf_event *event);
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr);
/* The performance-event tick of this CPU. */
void perf_event_task_tick(void);
/* A new executable or data mapping, for the sampling records. */
void perf_event_mmap(struct vm_area_struct *vma);
/* A breakpoint event fired at regs. */
void perf_bp_event(struct perf_event *bp, void *regs);
/* Stops or restarts every counter the calling task owns: 0. */
int perf_event_task_disable(void);
int perf_event_task_enable(void);
/* The kernel.perf_* settings and the handlers that recompute from them. */
extern int sysctl_perf_event_paranoid;
extern int sysctl_perf_event_mlock;
extern int sysctl_perf_event_sample_rate;
extern int sysctl_perf_cpu_time_max_percent;
extern int sysctl_perf_event_max_stack;
extern int sysctl_perf_event_max_contexts_per_stack;
int perf_proc_update_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int perf_cpu_time_max_percent_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
int perf_event_max_stack_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	loff_t *ppos);
KOVRA_END_DECLS

#endif
