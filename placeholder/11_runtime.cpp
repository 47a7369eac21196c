/* Kernel runtime services: the parts that are not built yet.
 *
 * Services the exception and oops paths use whose owners are not built yet:
 * kprobes, the function tracer and tracepoints, perf events, MMIO tracing,
 * RCU's NMI hooks, the rate limit of printk, crash kernels, the scheduler's
 * text range and the register-dump header.
 *
 * Crash-dump information note: not built yet, so lines for it are dropped.
 *
 * Kernel runtime services (parameters aside) that are not built yet: static
 * keys, profiling, crash kernels,
 * module lookups and the stack-dump header.
 *
 * Profiling requests: not built yet.  A request is read and nothing is
 * switched on, so profiling stays off and there is no /proc file to make.
 *
 * Crash kernels and their reservation: not built yet.  None is loaded,
 * no memory is reserved (so only shrinking to nothing succeeds) and the
 * crash-information note has no address.  Each CPU still has its crash
 * note buffer, so that a CPU device shows a real address.
 */
#include <kovra/fs.h>
#include <kovra/nmi.h>
#include <kovra/pm_runtime.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/device.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/sprintf.h>
#include <kovra/jump_label.h>
#include <kovra/kmsg_dump.h>
#include <kovra/reboot.h>
#include <kovra/kmod.h>
#include <kovra/nmi.h>
#include <asm/io.h>
#include <asm/special_insns.h>
#include <kovra/kobject.h>
#include <kovra/gfp.h>
#include <asm/page.h>
#include <kovra/module.h>
#include <kovra/extable.h>
#include <kovra/percpu.h>
#include <kovra/start.h>
#include <kovra/taint.h>
#include <generated/version.h>
#include <kovra/nmi.h>
#include <kovra/kexec.h>
#include <kovra/sysctl.h>
#include <kovra/profile.h>

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Never started as a crash-dump capture kernel. */
bool is_kdump_kernel(void) { return false; }

/* No crash kernel can be loaded. */
int kexec_should_crash(struct task_struct *p) { return 0; }

void crash_kexec(struct pt_regs *regs) {}

/* No kernel can be loaded yet. */
int kernel_kexec(void) { return -EINVAL; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void vmcoreinfo_append_str(const char *fmt, ...) {}

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

int profile_init(void) { return 0; }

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

/* No crash kernel can be loaded yet. */
void __crash_kexec(struct pt_regs *regs) {}

struct kimage *kexec_image;
int kexec_load_disabled;
struct kimage *kexec_crash_image;

size_t crash_get_memory_size(void)
{
	return 0;
}

int crash_shrink_memory(unsigned long new_size)
{
	return new_size ? -EINVAL : 0;
}

phys_addr_t paddr_vmcoreinfo_note(void)
{
	return 0;
}

int prof_on;

int profile_setup(char *str)
{
	return 1;
}

int create_proc_profile(void)
{
	return 0;
}



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* CPU profiling: not built yet; no profile is kept. */
void profile_tick(int type) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No profiling handler listens. */
void profile_munmap(unsigned long addr) {}

KOVRA_END_DECLS

#include <kovra/kexec.h>
#include <kovra/module.h>

KOVRA_BEGIN_DECLS

/* Crash kernels: not built yet.  Each CPU still has its note buffer, so
 * that the address a CPU device shows is a real one. */
DEFINE_PER_CPU(note_buf_t, crash_notes);


KOVRA_END_DECLS
