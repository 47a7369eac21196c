/* Address-space management and MMIO tracing: not built yet. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

struct pt_regs;

KOVRA_BEGIN_DECLS

/* No MMIO tracer: mappings are not reported. */
void mmiotrace_ioremap(resource_size_t offset, unsigned long size, void *addr) {}
void mmiotrace_iounmap(volatile void *addr) {}

unsigned long kaslr_offset(void)
{
	return (unsigned long)_text - __START_KERNEL;
}

void numa_policy_init(void) {}
void numa_default_policy(void) {}
void anon_vma_init(void) {}

/* No process has a command line yet. */
int get_cmdline(struct task_struct *task, char *buffer, int buflen) { return 0; }

/* Until init_mem_mapping builds the direct mapping, the boot CPU stays on
 * the early page tables, which map any direct-map address on demand: a
 * kernel fault there is served from them; afterwards the start-up code
 * that serves it may be gone. */
int early_make_pgtable(unsigned long address);

bool direct_map_fault(unsigned long address)
{
	return address >= page_offset_base && read_cr3() == __pa_symbol(early_level4_pgt) &&
	       early_make_pgtable(address) == 0;
}

KOVRA_END_DECLS
