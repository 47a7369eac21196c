/* Panics, oopses, warnings and the taint mask.
 *
 * panic() is the end of the line: it reports, hands over to a crash kernel
 * if one is loaded, stops the other CPUs, tells the panic notifiers, dumps
 * the log, flushes the consoles and then restarts after the configured
 * timeout or spins forever.  It runs with interrupts off, takes no
 * sleeping lock, and keeps its buffers static: they belong to the CPU that
 * won panic_cpu.
 */
#include <asm/delay.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/console.h>
#include <kovra/debug_locks.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kmsg_dump.h>
#include <kovra/moduleparam.h>
#include <kovra/nmi.h>
#include <kovra/notifier.h>
#include <kovra/panic.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/printk_nmi.h>
#include <kovra/random.h>
#include <kovra/reboot.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/taint.h>
#include <asm/special_insns.h>
#include <asm/processor.h>
#include <kovra/nmi.h>
#include <kovra/kexec.h>
#include <asm/traps.h>
#include <kovra/smp.h>
#include <kovra/cred.h>
#include <kovra/module.h>
#include <asm/x86_init_defaults.h>
#include <kovra/ftrace.h>

#define PANIC_TIMER_STEP   100 /* milliseconds per step of the waits */
#define PANIC_BLINK_PERIOD 200 /* milliseconds between LED toggles */

struct task_struct;

KOVRA_BEGIN_DECLS

unsigned long tainted_mask;
atomic_t panic_cpu = { PANIC_CPU_INVALID };
int panic_timeout;
int panic_on_oops;
int panic_on_warn;
int pause_on_oops;
bool crash_kexec_post_notifiers;
u64 oops_id;

static int pause_on_oops_flag;
static DEFINE_SPINLOCK(pause_on_oops_lock);

ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

static long no_blink(int state)
{
	return 0;
}

long (*panic_blink)(int state);

core_param(panic, panic_timeout, int, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

static void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}

/* Everything that follows reaches the console. */
static void console_verbose(void)
{
	if (console_loglevel)
		console_loglevel = 15;
}

/* ----------------------------------------------------------------- panic */

void panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	long i, i_next = 0;
	int state = 0;
	int old_cpu, this_cpu;

	local_irq_disable();

	/* Only one CPU runs the panic path; a second one parks for good,
	 * while the owner itself may panic again from inside it. */
	this_cpu = raw_smp_processor_id();
	old_cpu = PANIC_CPU_INVALID;
	if (!panic_cpu.try_cmpxchg(&old_cpu, this_cpu) &&
	    old_cpu != this_cpu)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);

	/* An oops printed its own stack already. */
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	if (!crash_kexec_post_notifiers) {
		printk_nmi_flush_on_panic();
		__crash_kexec(nullptr);
		smp_send_stop();
	} else {
		crash_smp_send_stop();
	}

	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);

	printk_nmi_flush_on_panic();
	kmsg_dump(KMSG_DUMP_PANIC);

	if (crash_kexec_post_notifiers)
		__crash_kexec(nullptr);

	bust_spinlocks(0);
	debug_locks_off();
	console_flush_on_panic();

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..", panic_timeout);

		for (i = 0; i < (long)panic_timeout * 1000; i += PANIC_TIMER_STEP) {
			touch_nmi_watchdog();
			if (i >= i_next) {
				i += panic_blink(state ^= 1);
				i_next = i + PANIC_BLINK_PERIOD;
			}
			mdelay(PANIC_TIMER_STEP);
		}
	}
	if (panic_timeout != 0)
		emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s\n", buf);
	/* Start-up keeps interrupts off until something can take them (no
	 * tick, softirqs or scheduler yet): turning them on here would only
	 * invite an interrupt nothing handles. */
	if (!early_boot_irqs_disabled)
		local_irq_enable();
	for (i = 0;; i += PANIC_TIMER_STEP) {
		touch_softlockup_watchdog();
		if (i >= i_next) {
			i += panic_blink(state ^= 1);
			i_next = i + PANIC_BLINK_PERIOD;
		}
		mdelay(PANIC_TIMER_STEP);
	}
}
EXPORT_SYMBOL(panic);

void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int old_cpu = PANIC_CPU_INVALID;
	int cpu = raw_smp_processor_id();

	if (panic_cpu.try_cmpxchg(&old_cpu, cpu))
		panic("%s", msg);
	else if (old_cpu != cpu)
		nmi_panic_self_stop(regs);
}

/* ----------------------------------------------------------------- taints */

struct tnt {
	u8 bit;
	char true_;
	char false_;
};

static const struct tnt tnts[] = {
	{ TAINT_FORCED_MODULE, 'F', ' ' },
	{ TAINT_UNSAFE_SMP, 'S', ' ' },
	{ TAINT_FORCED_RMMOD, 'R', ' ' },
	{ TAINT_MACHINE_CHECK, 'M', ' ' },
	{ TAINT_BAD_PAGE, 'B', ' ' },
	{ TAINT_USER, 'U', ' ' },
	{ TAINT_DIE, 'D', ' ' },
	{ TAINT_OVERRIDDEN_ACPI_TABLE, 'A', ' ' },
	{ TAINT_WARN, 'W', ' ' },
	{ TAINT_CRAP, 'C', ' ' },
	{ TAINT_FIRMWARE_WORKAROUND, 'I', ' ' },
	{ TAINT_OOT_MODULE, 'O', ' ' },
	{ TAINT_UNSIGNED_MODULE, 'E', ' ' },
	{ TAINT_SOFTLOCKUP, 'L', ' ' },
	{ TAINT_LIVEPATCH, 'K', ' ' },
};

const char *print_tainted(void)
{
	static char buf[ARRAY_SIZE(tnts) + sizeof("Tainted: ")];
	unsigned long mask = get_taint();

	if (!mask) {
		snprintf(buf, sizeof(buf), "Not tainted");
		return buf;
	}

	char *s = buf + sprintf(buf, "Tainted: ");
	for (const struct tnt &t : tnts)
		*s++ = (mask & (1UL << t.bit)) ? t.true_ : t.false_;
	*s = '\0';
	return buf;
}

int test_taint(unsigned int flag)
{
	return (__atomic_load_n(&tainted_mask, __ATOMIC_RELAXED) >> flag) & 1;
}

unsigned long get_taint(void)
{
	return __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);
}

void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && __debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");

	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);
}

/* ------------------------------------------------------------------ oops */

static void spin_msec(int msecs)
{
	for (int i = 0; i < msecs; i++) {
		touch_nmi_watchdog();
		mdelay(1);
	}
}

/* With pause_on_oops set, the first oopsing CPU prints while any other
 * one waits: the second one counts pause_on_oops seconds, a third waits
 * for that count to run out. */
static void do_oops_enter_exit(void)
{
	unsigned long flags;
	static int spin_counter;

	if (!pause_on_oops)
		return;

	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

int oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

void oops_enter(void)
{
	tracing_off();
	/* Lock state can no longer be trusted. */
	debug_locks_off();
	do_oops_enter_exit();
}

/* Random the first time, then counting, so that reports of one boot can
 * be told apart from those of another. */
static int init_oops_id(void)
{
	if (!oops_id)
		get_random_bytes(&oops_id, sizeof(oops_id));
	else
		oops_id++;
	return 0;
}
late_initcall(init_oops_id);

void print_oops_end_marker(void)
{
	init_oops_id();
	pr_warn("---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
	kmsg_dump(KMSG_DUMP_OOPS);
}

static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

/* --------------------------------------------------------------- warnings */

/* The source tree's root as this file was compiled: the prefix that a
 * reported path loses. */
static size_t source_root_len(const char *file)
{
	static const char self[] = __FILE__;
	static const char tail[] = "kernel/panic.cpp";
	size_t root = sizeof(self) - sizeof(tail);

	if (sizeof(self) < sizeof(tail) || strcmp(self + root, tail) != 0)
		return 0;
	return strncmp(file, self, root) == 0 ? root : 0;
}

void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	disable_trace_on_warning();

	pr_warn("------------[ cut here ]------------\n");

	if (file) {
		/* The path within the tree, without its extension. */
		const char *name = file + source_root_len(file);
		const char *slash = strrchr(name, '/');
		const char *dot = strrchr(slash ? slash : name, '.');
		int len = dot ? (int)(dot - name) : (int)strlen(name);

		pr_warn("WARNING: CPU: %d PID: %d at %.*s:%d %pS\n", raw_smp_processor_id(),
			task_pid_nr(get_current()), len, name, line, caller);
	} else {
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(),
			task_pid_nr(get_current()), caller);
	}

	if (args) {
		struct va_format vaf = { args->fmt, &args->args };
		printk(KERN_CONT "%pV", &vaf);
	}

	if (panic_on_warn) {
		/* A warning on the way down must not panic again. */
		panic_on_warn = 0;
		panic("panic_on_warn set ...\n");
	}

	print_modules();

	if (regs)
		show_regs(regs);
	else
		dump_stack();

	print_oops_end_marker();

	add_taint(taint, LOCKDEP_STILL_OK);
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	struct warn_args args;

	args.fmt = fmt;
	va_start(args.args, fmt);
	__warn(file, line, __builtin_return_address(0), TAINT_WARN, nullptr, &args);
	va_end(args.args);
}
EXPORT_SYMBOL(warn_slowpath_fmt);

void warn_slowpath_fmt_taint(const char *file, int line, unsigned int taint, const char *fmt, ...)
{
	struct warn_args args;

	args.fmt = fmt;
	va_start(args.args, fmt);
	__warn(file, line, __builtin_return_address(0), taint, nullptr, &args);
	va_end(args.args);
}
EXPORT_SYMBOL(warn_slowpath_fmt_taint);

void warn_slowpath_null(const char *file, int line)
{
	__warn(file, line, __builtin_return_address(0), TAINT_WARN, nullptr, nullptr);
}
EXPORT_SYMBOL(warn_slowpath_null);

/* --------------------------------------------------------- stack guard */

__visible void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p\n", __builtin_return_address(0));
}
/* Every module built with the stack protector calls it. */
EXPORT_SYMBOL(__stack_chk_fail);

KOVRA_END_DECLS
