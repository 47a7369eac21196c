/*
 * The page attribute table: programming the PAT register so that the
 * caching bits of an entry select write-back, write-combining, UC-, UC and
 * write-through, and the boot choices that turn it off.
 *
 * The MTRR set-up calls pat_init inside its cache-disable sequence, on the
 * boot processor first and then on every other one.  PAT can be turned off
 * only before the boot processor is set up; the cache-mode tables are
 * filled exactly once, from the programmed value or, without PAT, from
 * what PWT and PCD mean on their own.
 */
#define pr_fmt(fmt) "x86/PAT: " fmt

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/pat.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include "pat_internal.h"
#include <kovra/debugfs.h>
#include <kovra/sysfs.h>
#include <uapi/kovra/openflags.h>

#define MSR_IA32_CR_PAT		0x00000277

struct dentry;

KOVRA_BEGIN_DECLS

int __pat_enabled = 1;
static bool boot_cpu_done;
static int init_cm_done;
int pat_debug_enable;

bool pat_enabled(void)
{
	return !!__pat_enabled;
}
EXPORT_SYMBOL(pat_enabled);

static int __init pat_debug_setup(char *str)
{
	pat_debug_enable = 1;
	return 0;
}
__setup("debugpat", pat_debug_setup);

/* Without PAT the tables describe PWT and PCD alone: whatever the register
 * holds if the processor has one and it is not zero, else the power-on
 * meaning. */
void init_cache_modes(void)
{
	u64 pat = 0;

	if (init_cm_done)
		return;

	if (boot_cpu_has(X86_FEATURE_PAT))
		rdmsrl(MSR_IA32_CR_PAT, pat);
	if (!pat)
		pat = PAT_VALUE_NONE;

	__init_cache_modes(pat);
	init_cm_done = 1;
}

void pat_disable(const char *reason)
{
	if (!__pat_enabled)
		return;

	if (boot_cpu_done) {
		WARN_ONCE(1, "x86/PAT: PAT cannot be disabled after initialization\n");
		return;
	}

	__pat_enabled = 0;
	pr_info("%s\n", reason);
	init_cache_modes();
}

static int __init nopat(char *str)
{
	pat_disable("PAT support disabled.");
	return 0;
}
early_param("nopat", nopat);

/* Early Intel processors cannot use slot 7 reliably. */
static u64 pat_value_for_cpu(void)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	if (c->x86_vendor == X86_VENDOR_INTEL &&
	    ((c->x86 == 0x6 && c->x86_model <= 0xd) || (c->x86 == 0xf && c->x86_model <= 0x6)))
		return PAT_VALUE_ERRATA;
	return PAT_VALUE_DEFAULT;
}

static void pat_bsp_init(u64 pat)
{
	u64 tmp_pat;

	if (!boot_cpu_has(X86_FEATURE_PAT)) {
		pat_disable("PAT not supported by CPU.");
		return;
	}

	rdmsrl(MSR_IA32_CR_PAT, tmp_pat);
	if (!tmp_pat) {
		pat_disable("PAT MSR is 0, disabled.");
		return;
	}

	wrmsrl(MSR_IA32_CR_PAT, pat);
	__init_cache_modes(pat);
}

/* The running processor's own capability, not the boot processor's. */
static void pat_ap_init(u64 pat)
{
	if (!(cpuid_edx(1) & (1U << (X86_FEATURE_PAT % 32))))
		panic("x86/PAT: PAT enabled, but not supported by secondary CPU\n");

	wrmsrl(MSR_IA32_CR_PAT, pat);
}

void pat_init(void)
{
	u64 pat;

	if (!pat_enabled()) {
		init_cache_modes();
		return;
	}

	pat = pat_value_for_cpu();
	if (!boot_cpu_done) {
		pat_bsp_init(pat);
		boot_cpu_done = true;
	} else {
		pat_ap_init(pat);
	}
}

/* ------------------------------------------------ /dev/mem */

pgprot_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size,
			      pgprot_t vma_prot)
{
	return vma_prot;
}

/* /dev/mem maps uncached when opened for synchronous writes, write-back
 * otherwise. */
int phys_mem_access_prot_allowed(struct file *file, unsigned long pfn, unsigned long size,
				 pgprot_t *vma_prot)
{
	enum page_cache_mode pcm = _PAGE_CACHE_MODE_WB;

	if (file->f_flags & O_DSYNC)
		pcm = _PAGE_CACHE_MODE_UC_MINUS;

	*vma_prot = __pgprot((pgprot_val(*vma_prot) & ~_PAGE_CACHE_MASK) | cachemode2protval(pcm));
	return 1;
}

/* ------------------------------------------------ debugfs */

static const struct seq_operations memtype_seq_ops = {
	memtype_seq_start, memtype_seq_stop, memtype_seq_next, memtype_seq_show,
};

static int memtype_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &memtype_seq_ops);
}

static const struct file_operations memtype_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = memtype_seq_open,
	.release = seq_release,
};

static int __init pat_memtype_list_init(void)
{
	if (pat_enabled())
		debugfs_create_file("pat_memtype_list", S_IRUSR, arch_debugfs_dir, nullptr,
				    &memtype_fops);
	return 0;
}
late_initcall(pat_memtype_list_init);

KOVRA_END_DECLS
