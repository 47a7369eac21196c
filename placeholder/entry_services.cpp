/* Services the exception and oops paths use whose owners are not built
 * yet: kprobes, the function tracer and tracepoints, perf events, MMIO
 * tracing, RCU's NMI hooks, the rate limit of printk, crash kernels, the
 * scheduler's text range and the register-dump header. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>

KOVRA_BEGIN_DECLS

void dump_stack_print_info(const char *log_lvl);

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

/* Tracepoints and perf events record nothing yet. */
void trace_page_fault_user(unsigned long address, struct pt_regs *regs, unsigned long error_code) {}
void trace_page_fault_kernel(unsigned long address, struct pt_regs *regs,
			     unsigned long error_code) {}
void trace_x86_platform_ipi_entry(int vector) {}
void trace_x86_platform_ipi_exit(int vector) {}
void trace_irq_work_entry(int vector) {}
void trace_irq_work_exit(int vector) {}
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr) {}

/* MMIO tracing is never armed. */
int kmmio_count;
int kmmio_handler(struct pt_regs *regs, unsigned long addr) { return 0; }

/* RCU has no NMI-time state to track while one CPU runs. */
void rcu_nmi_enter(void) {}
void rcu_nmi_exit(void) {}

/* Every rate-limited message is printed. */
int __printk_ratelimit(const char *func) { return 1; }

/* No crash kernel can be loaded. */
int kexec_should_crash(struct task_struct *p) { return 0; }
void crash_kexec(struct pt_regs *regs) {}

/* No scheduler functions exist to leave out of traces. */
int in_sched_functions(unsigned long addr) { return 0; }

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

KOVRA_END_DECLS
