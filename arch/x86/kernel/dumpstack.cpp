/*
 * The oops report: header, registers, stack words, code bytes and call
 * trace, serialised between CPUs; then the task dies on a fresh stack or
 * the kernel panics.  Every read of memory the report has not checked is
 * fault-safe.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kdebug.h>
#include <kovra/kstrtox.h>
#include <kovra/panic.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/taint.h>
#include <kovra/uaccess.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <kovra/signal.h>
#include <asm/uaccess.h>
#include <kovra/module.h>
#include <kovra/nmi.h>
#include <kovra/kexec.h>

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(unsigned long *, irq_stack_ptr);

int kstack_depth_to_print = 3 * 4;
unsigned int code_bytes = 64;

static int die_lock;		/* a raw lock: 0 free, 1 held */
static int die_owner = -1;
static unsigned int die_nest_count;
static int die_counter;

void printk_address(unsigned long address)
{
	printk(KERN_CONT " [<%p>] %pS", (void *)address, (void *)address);
}

static void printk_stack_address(unsigned long address, int reliable, const char *log_lvl)
{
	touch_nmi_watchdog();
	printk("%s [<%p>] %s%pB\n", log_lvl, (void *)address, reliable ? "" : "? ",
	       (void *)address);
}

static unsigned long *get_stack_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return (unsigned long *)kernel_stack_pointer(regs);
	if (task == current)
		return (unsigned long *)__builtin_frame_address(0);
	return (unsigned long *)task_thread(task)->sp;
}

void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl)
{
	struct unwind_state state;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;
	int graph_idx = 0;

	printk("%sCall Trace:\n", log_lvl);

	if (!task)
		task = current;
	if (!stack)
		stack = get_stack_pointer(task, regs);
	__unwind_start(&state, task, regs, stack);

	for (; stack; stack = (unsigned long *)((unsigned long)stack_info.next_sp & ~7UL)) {
		const char *begin_str, *end_str;
		unsigned long base = (unsigned long)task_stack_page(task);

		/* An overflow into the guard page: walk from the stack's base. */
		if ((unsigned long)stack < base && base - (unsigned long)stack <= PAGE_SIZE)
			stack = (unsigned long *)base;

		if (get_stack_info(stack, task, &stack_info, &visit_mask))
			break;

		stack_type_str(stack_info.type, &begin_str, &end_str);
		if (begin_str)
			printk("%s <%s> \n", log_lvl, begin_str);

		for (; stack < stack_info.end; stack++) {
			unsigned long addr = *stack;
			unsigned long real_addr;

			if (!__kernel_text_address(addr))
				continue;
			/* No return-address slot is known: nothing is reliable. */
			real_addr = ftrace_graph_ret_addr(task, &graph_idx, addr, stack);
			if (real_addr != addr)
				printk_stack_address(addr, 0, log_lvl);
			printk_stack_address(real_addr, 0, log_lvl);
		}

		if (end_str)
			printk("%s <%s> \n", log_lvl, end_str);
	}
}

void show_stack_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *sp,
			const char *log_lvl)
{
	unsigned long *irq_stack_end = this_cpu_read(irq_stack_ptr);
	unsigned long *irq_stack = irq_stack_end - IRQ_STACK_SIZE / sizeof(long);
	unsigned long *stack;
	int i;

	if (!task)
		task = current;
	if (!try_get_task_stack(task))
		return;

	if (!sp)
		sp = get_stack_pointer(task, regs);
	stack = sp;

	for (i = 0; i < kstack_depth_to_print; i++) {
		unsigned long word;

		if (stack >= irq_stack && stack <= irq_stack_end) {
			if (stack == irq_stack_end) {
				stack = (unsigned long *)irq_stack_end[-1];
				printk(KERN_CONT " <EOI> ");
			}
		} else if (i && ((unsigned long)stack & (THREAD_SIZE - 1)) == 0) {
			/* The end of the stack area. */
			break;
		}

		if (probe_kernel_read(&word, stack, sizeof(word)))
			break;
		if (i % 4 == 0) {
			if (i)
				printk(KERN_CONT "\n");
			printk("%s %016lx", log_lvl, word);
		} else {
			printk(KERN_CONT " %016lx", word);
		}
		stack++;
		touch_nmi_watchdog();
	}
	printk(KERN_CONT "\n");
	show_trace_log_lvl(task, regs, sp, log_lvl);
	put_task_stack(task);
}

void show_stack(struct task_struct *task, unsigned long *sp)
{
	show_stack_log_lvl(task, nullptr, sp, KERN_DEFAULT);
}

void show_stack_regs(struct pt_regs *regs)
{
	show_stack_log_lvl(current, regs, nullptr, KERN_DEFAULT);
}

void show_regs(struct pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, 1);

	if (!user_mode(regs)) {
		unsigned int code_prologue = code_bytes * 43 / 64;
		unsigned int code_len = code_bytes;
		unsigned char c;
		u8 *ip;

		printk(KERN_DEFAULT "Stack:\n");
		show_stack_log_lvl(current, regs, nullptr, KERN_DEFAULT);

		printk(KERN_DEFAULT "Code: ");
		ip = (u8 *)regs->ip - code_prologue;
		if ((unsigned long)ip < page_offset_base || probe_kernel_read(&c, ip, 1)) {
			/* Start at the faulting instruction instead. */
			ip = (u8 *)regs->ip;
			code_len = code_len - code_prologue + 1;
		}
		for (unsigned int i = 0; i < code_len; i++, ip++) {
			if ((unsigned long)ip < page_offset_base || probe_kernel_read(&c, ip, 1)) {
				printk(KERN_CONT " Bad RIP value.");
				break;
			}
			if (ip == (u8 *)regs->ip)
				printk(KERN_CONT "<%02x> ", c);
			else
				printk(KERN_CONT "%02x ", c);
		}
	}
	printk(KERN_CONT "\n");
}

/* UD2: the instruction of a BUG site. */
int is_valid_bugaddr(unsigned long addr)
{
	unsigned short ud;

	if (probe_kernel_read(&ud, (const void *)addr, sizeof(ud)))
		return 0;
	return ud == 0x0b0f;
}

unsigned long oops_begin(void)
{
	unsigned long flags;
	int cpu;

	oops_enter();

	local_irq_save(flags);
	cpu = smp_processor_id();
	if (__atomic_exchange_n(&die_lock, 1, __ATOMIC_ACQUIRE)) {
		/* An oops inside an oops on this CPU goes on without the lock. */
		if (cpu != __atomic_load_n(&die_owner, __ATOMIC_RELAXED)) {
			while (__atomic_exchange_n(&die_lock, 1, __ATOMIC_ACQUIRE))
				__asm__ __volatile__("pause" ::: "memory");
		}
	}
	die_nest_count++;
	__atomic_store_n(&die_owner, cpu, __ATOMIC_RELAXED);
	if (console_loglevel)
		console_loglevel = 15;
	bust_spinlocks(1);
	return flags;
}

void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	if (regs && kexec_should_crash(current))
		crash_kexec(regs);

	bust_spinlocks(0);
	__atomic_store_n(&die_owner, -1, __ATOMIC_RELAXED);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	if (!die_nest_count)
		__atomic_store_n(&die_lock, 0, __ATOMIC_RELEASE);
	local_irq_restore(flags);
	oops_exit();

	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	rewind_stack_do_exit(signr);
}

int __die(const char *str, struct pt_regs *regs, long err)
{
	printk(KERN_DEFAULT "%s: %04lx [#%d]%s%s%s%s\n", str, err & 0xffff, ++die_counter,
	       "", " SMP", "", "");

	if (notify_die(DIE_OOPS, str, regs, err, current_thread()->trap_nr, SIGSEGV) == NOTIFY_STOP)
		return 1;

	print_modules();
	show_regs(regs);
	printk(KERN_ALERT "RIP ");
	printk_address(regs->ip);
	printk(KERN_CONT " RSP <%016lx>\n", regs->sp);
	return 0;
}

void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (!user_mode(regs))
		report_bug(regs->ip, regs);
	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

static int __init kstack_setup(char *s)
{
	unsigned int val;
	int ret;

	if (!s)
		return -EINVAL;
	ret = kstrtouint(s, 0, &val);
	if (ret)
		return ret;
	kstack_depth_to_print = val;
	return 0;
}
early_param("kstack", kstack_setup);

static int __init code_bytes_setup(char *s)
{
	unsigned long val;

	if (!s || kstrtoul(s, 0, &val))
		return 1;
	code_bytes = val > 8192 ? 8192 : val;
	return 1;
}
__setup("code_bytes=", code_bytes_setup);

KOVRA_END_DECLS
