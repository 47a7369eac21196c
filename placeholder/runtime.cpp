/* Kernel runtime services (parameters aside) that are not built yet:
 * static keys, profiling, lockup detection, user-mode helpers, crash
 * kernels, log dumpers, module lookups and the stack-dump header. */
#include <kovra/module.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/ioport.h>
#include <kovra/kmsg_dump.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/taint.h>
#include <generated/version.h>

struct pt_regs;

KOVRA_BEGIN_DECLS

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

/* No module can be loaded yet: no module holds code or an exception
 * table, and the crash-report line lists none. */
const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	return nullptr;
}

bool is_module_text_address(unsigned long addr)
{
	return false;
}

void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}

/* No crash kernel can be loaded yet. */
void __crash_kexec(struct pt_regs *regs) {}

/* No log dumper can register yet. */
void kmsg_dump(enum kmsg_dump_reason reason) {}

/* The soft-lockup detector does not run yet. */
void touch_softlockup_watchdog(void) {}

/* The header line of a stack dump.  Until processes exist the boot task
 * (pid 0) is the only one; the build has no identification string. */
void dump_stack_print_info(const char *log_lvl)
{
	printk("%sCPU: %d PID: %d Comm: %.20s %s %s %.*s%s\n", log_lvl, raw_smp_processor_id(), 0,
	       "swapper/0", print_tainted(), KOVRA_RELEASE, 2, "#1 SMP", "");
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

/* No module is loaded: every record belongs to the image, which stays. */
bool try_module_get(struct module *module)
{
	return true;
}

void module_put(struct module *module) {}

KOVRA_END_DECLS
