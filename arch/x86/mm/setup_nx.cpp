/*
 * Whether entries may carry the no-execute bit: the processor must have
 * it and the command line must not turn it off.  The user protections of
 * protection_map follow the same decision.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/setup_arch.h>
#include <asm/pgtable_64_types.h>
#include <asm/processor.h>
#include <uapi/kovra/personality.h>


KOVRA_BEGIN_DECLS

pteval_t __supported_pte_mask = ~0UL;

/* Indexed by an area's read, write, execute and shared flags.  Private
 * writable areas start read-only: the first write faults and copies. */
static const pgprot_t protection_map_nx[16] = {
	PAGE_NONE, PAGE_READONLY, PAGE_COPY, PAGE_COPY,
	PAGE_READONLY_EXEC, PAGE_READONLY_EXEC, PAGE_COPY_EXEC, PAGE_COPY_EXEC,
	PAGE_NONE, PAGE_READONLY, PAGE_SHARED, PAGE_SHARED,
	PAGE_READONLY_EXEC, PAGE_READONLY_EXEC, PAGE_SHARED_EXEC, PAGE_SHARED_EXEC,
};

pgprot_t protection_map[16] = {
	PAGE_NONE, PAGE_READONLY, PAGE_COPY, PAGE_COPY,
	PAGE_READONLY_EXEC, PAGE_READONLY_EXEC, PAGE_COPY_EXEC, PAGE_COPY_EXEC,
	PAGE_NONE, PAGE_READONLY, PAGE_SHARED, PAGE_SHARED,
	PAGE_READONLY_EXEC, PAGE_READONLY_EXEC, PAGE_SHARED_EXEC, PAGE_SHARED_EXEC,
};

static int disable_nx;

static int __init noexec_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strncmp(str, "on", 2))
		disable_nx = 0;
	else if (!strncmp(str, "off", 3))
		disable_nx = 1;
	x86_configure_nx();
	return 0;
}
early_param("noexec", noexec_setup);

void x86_configure_nx(void)
{
	bool nx = boot_cpu_has(X86_FEATURE_NX) && !disable_nx;

	if (nx)
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;

	for (unsigned int i = 0; i < ARRAY_SIZE(protection_map); i++) {
		pgprotval_t v = pgprot_val(protection_map_nx[i]);

		protection_map[i] = __pgprot(nx ? v : v & ~_PAGE_NX);
	}
}

void x86_report_nx(void)
{
	if (!boot_cpu_has(X86_FEATURE_NX)) {
		printk(KERN_NOTICE "Notice: NX (Execute Disable) protection missing in CPU!\n");
	} else if (disable_nx) {
		printk(KERN_INFO "NX (Execute Disable) protection: disabled by kernel command line option\n");
	} else {
		printk(KERN_INFO "NX (Execute Disable) protection: active\n");
	}
}

/* 32-bit processes: "on" keeps their data non-executable, "off" lets
 * everything readable execute, as old programs expect. */
static int __init nonx32_setup(char *str)
{
	if (str && !strcmp(str, "on"))
		force_personality32 &= ~READ_IMPLIES_EXEC;
	else if (str && !strcmp(str, "off"))
		force_personality32 |= READ_IMPLIES_EXEC;
	return 1;
}
__setup("noexec32=", nonx32_setup);

KOVRA_END_DECLS
