/* Tracing framework and dynamic probes: the parts that are not built yet.
 *
 * Tracing: not built yet. Nothing records, so there is nothing to stop, and
 * no trampoline exists. */
#include <kovra/ftrace.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/bug.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <kovra/ftrace.h>
#include <kovra/uprobes.h>
#include <kovra/kprobes.h>
#include <kovra/sysctl.h>
#include <kovra/blktrace_api.h>

KOVRA_BEGIN_DECLS

/* No probe is armed. */
int kprobe_int3_handler(struct pt_regs *regs) { return 0; }

int kprobe_debug_handler(struct pt_regs *regs) { return 0; }

int kprobe_fault_handler(struct pt_regs *regs, int trapnr) { return 0; }

int kprobe_running(void) { return 0; }

/* The function tracer never modifies code or replaces return addresses. */
int modifying_ftrace_code;

int ftrace_int3_handler(struct pt_regs *regs) { return 0; }

unsigned long ftrace_graph_ret_addr(struct task_struct *task, int *idx, unsigned long ret,
				    unsigned long *retp)
{
	return ret;
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void trace_init(void) {}

void ftrace_init(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void tracing_off(void) {}

void disable_trace_on_warning(void) {}

int is_ftrace_trampoline(unsigned long addr)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No probe executes instructions out of line. */
unsigned long uprobe_get_trap_addr(struct pt_regs *regs)
{
	return regs->ip;
}

/* No function-graph tracer. */
void ftrace_graph_init_idle_task(struct task_struct *t, int cpu) {}

/* No trace buffer exists: nothing to print. */
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No user-space probe is ever set. */
int uprobe_mmap(struct vm_area_struct *vma)
{
	return 0;
}

void uprobe_munmap(struct vm_area_struct *vma, unsigned long start, unsigned long end) {}

void uprobe_start_dup_mmap(void) {}

void uprobe_end_dup_mmap(void) {}

void uprobe_dup_mmap(struct mm_struct *oldmm, struct mm_struct *newmm) {}

void uprobe_clear_state(struct mm_struct *mm) {}

KOVRA_END_DECLS

#include <kovra/uprobes.h>

KOVRA_BEGIN_DECLS

/* No probe is ever placed, so none is hit. */
void uprobe_notify_resume(struct pt_regs *regs) {}

KOVRA_END_DECLS

#include <asm/hw_breakpoint.h>

KOVRA_BEGIN_DECLS

/* No probe exists, so no address is off limits to a breakpoint. */
bool within_kprobe_blacklist(unsigned long addr)
{
	return false;
}

KOVRA_END_DECLS

#include <kovra/uprobes.h>

/* User-space probes: not built yet.  No task single-steps a probe. */
KOVRA_BEGIN_DECLS

bool uprobe_deny_signal(void)
{
	return false;
}

/* No probe can be optimized yet; the switch is kept for when it can. */
int sysctl_kprobes_optimization;

int proc_kprobes_optimization_handler(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

KOVRA_END_DECLS

#include <kovra/ftrace.h>
#include <kovra/sysctl.h>
KOVRA_BEGIN_DECLS

/* The tracer switches: kept and shown; nothing is traced, so a write only
 * stores the value. */
int ftrace_enabled = 1;
int stack_tracer_enabled;
int ftrace_dump_on_oops;
int __disable_trace_on_warning;
int tracepoint_printk;

int ftrace_enable_sysctl(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

int stack_trace_sysctl(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

int tracepoint_printk_sysctl(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

/* No block trace runs: a disk gets no "trace" directory, and a released
 * queue has no trace to stop. */
int blk_trace_init_sysfs(struct device *dev)
{
	return 0;
}

void blk_trace_remove_sysfs(struct device *dev) {}

void blk_trace_shutdown(struct request_queue *q) {}

void blk_add_trace_msg(struct request_queue *q, const char *fmt, ...) {}

/* Without the tracer no trace can be set up or run. */
int blk_trace_ioctl(struct block_device *bdev, unsigned int cmd, char __user *arg)
{
	return -ENOTTY;
}

KOVRA_END_DECLS
