/* Host stand-ins for what panic and warnings use of the rest of the
 * kernel.  A restart writes the collected log to stderr and ends the
 * process with status 7, so that death tests can check what a panic
 * printed; delays only add up their length. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <kovra/kernel.h>
#include <kovra/kmsg_dump.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/random.h>

struct task_struct;
struct pt_regs;

namespace kovra {

extern std::string runtime_log;

int console_printk[4] = { 7, 4, 1, 7 };
bool early_boot_irqs_disabled;
const struct kernel_param_ops param_ops_int = {};
const struct kernel_param_ops param_ops_bool = {};

int task_pid_nr(struct task_struct *tsk) { return 0; }
void print_modules(void) { printk("Modules linked in:\n"); }
void dump_stack_print_info(const char *log_lvl) { printk("%sCPU: 0 PID: 0 Comm: host\n", log_lvl); }
void show_stack(struct task_struct *task, unsigned long *sp) { printk("Call Trace:\n"); }
void show_regs(struct pt_regs *regs) { printk("RIP: host\n"); }
void touch_nmi_watchdog(void) {}
void touch_softlockup_watchdog(void) {}

unsigned long host_udelay_total;
void udelay(unsigned long usecs) { host_udelay_total += usecs; }

void __crash_kexec(struct pt_regs *regs) { printk("<crash_kexec>"); }
void crash_smp_send_stop(void) { printk("<crash_smp_send_stop>"); }
void smp_send_stop(void) { printk("<smp_send_stop>"); }
void nmi_panic_self_stop(struct pt_regs *regs) { _exit(9); }
void disable_trace_on_warning(void) {}
void tracing_off(void) {}

void kmsg_dump(enum kmsg_dump_reason reason) { printk("<kmsg_dump %d>", (int)reason); }
void printk_nmi_flush_on_panic(void) { printk("<nmi_flush>"); }
void console_flush_on_panic(void) { printk("<console_flush>"); }
void console_unblank(void) {}
void unblank_screen(void) {}
void wake_up_klogd(void) {}

void get_random_bytes(void *buf, int nbytes)
{
	unsigned char *p = (unsigned char *)buf;
	for (int i = 0; i < nbytes; i++)
		p[i] = (unsigned char)(0x10 + i);
}

void emergency_restart(void)
{
	fputs(runtime_log.c_str(), stderr);
	fputs("<restart>\n", stderr);
	fflush(stderr);
	_exit(7);
}

void kovra_host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

} // namespace kovra
