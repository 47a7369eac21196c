/* Kernel runtime services (parameters aside) that are not built yet:
 * static keys, the exception-table sort, NMI printk buffers, profiling,
 * lockup detection, user-mode helpers, crash-kernel options, notifier
 * chains, panic and warnings. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/ioport.h>
#include <kovra/kstrtox.h>
#include <asm/io.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

void jump_label_init(void) {}
void sort_main_extable(void) {}
void printk_nmi_init(void) {}
int profile_init(void) { return 0; }
void lockup_detector_init(void) {}
void usermodehelper_enable(void) {}

/* No crash kernel can be loaded yet: the option is treated as absent. */
int parse_crashkernel(char *cmdline, unsigned long long system_ram,
		      unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}
int parse_crashkernel_high(char *cmdline, unsigned long long system_ram,
			   unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}
int parse_crashkernel_low(char *cmdline, unsigned long long system_ram,
			  unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}
struct resource crashk_res = {
	.start = 0, .end = 0, .name = "Crash kernel",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM, .desc = IORES_DESC_CRASH_KERNEL,
};
struct resource crashk_low_res = {
	.start = 0, .end = 0, .name = "Crash kernel",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM, .desc = IORES_DESC_CRASH_KERNEL,
};

/* One CPU with interrupts off: the chain needs no lock yet. */
struct atomic_notifier_head panic_notifier_list;

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	struct notifier_block **nl = &nh->head;
	while (*nl && (*nl)->priority >= n->priority)
		nl = &(*nl)->next;
	n->next = *nl;
	*nl = n;
	return 0;
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	for (struct notifier_block **nl = &nh->head; *nl; nl = &(*nl)->next) {
		if (*nl == n) {
			*nl = n->next;
			return 0;
		}
	}
	return -ENOENT;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	for (struct notifier_block *nb = nh->head; nb; nb = nb->next) {
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

/* Compiled code calls this when a function's stack canary was overwritten. */
__visible __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
}

int panic_timeout;

static int __init panic_setup(char *str)
{
	panic_timeout = (int)simple_strtol(str, nullptr, 0);
	return 1;
}
__setup("panic=", panic_setup);

/* Reset through the chipset, then the keyboard controller. */
static void placeholder_restart(void)
{
	outb(0x06, 0xcf9);
	for (int i = 0; i < 0x10000; i++)
		cpu_relax();
	outb(0xfe, 0x64);
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;

	local_irq_disable();
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	if (panic_timeout != 0)
		placeholder_restart();
	pr_emerg("---[ end Kernel panic - not syncing: %s\n", buf);
	for (;;)
		native_halt();
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list args;
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d\n", 0, 0, file, line);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	printk(KERN_WARNING "---[ end trace ]---\n");
}

void warn_slowpath_null(const char *file, int line)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d\n", 0, 0, file, line);
	printk(KERN_WARNING "---[ end trace ]---\n");
}

KOVRA_END_DECLS
