/* Address spaces, page faults and x86 memory management: the parts that are
 * not built yet.
 *
 * Program execution for 32-bit processes: not built yet. The personality bits
 * forced on such processes are kept here for the option that sets them.
 *
 * Mapping ranges into a separate top-level table (firmware mappings): not
 * built yet. No request carries a table of its own until it is, so a missing
 * entry there cannot be asked to be filled.
 *
 * Address-space management and MMIO tracing: not built yet.
 *
 * Pinning user pages: not built yet.  No user page can be pinned; every
 * attempt fails as a fault would.
 *
 * Remote access and raw-frame memory types: not built yet.  Another task's
 * memory cannot be read; no raw-frame area exists.
 *
 * MPX bounds-table management: not built yet.  Asking for managed bounds
 * tables is refused as on a processor without MPX.
 *
 * Areas of files in their file's tree of areas: not built yet.  Files are
 * not mapped through mmap yet, so no file's tree holds an area and there
 * is nothing to unmap from a file range. */
#include <asm/elf.h>
#include <kovra/mm.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/gfp.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/mm_types.h>
#include <asm/pgtable_types.h>
#include <asm/set_memory.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <kovra/bug.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <kovra/mmiotrace.h>
#include <kovra/vmalloc.h>
#include <kovra/mm.h>
#include <kovra/capability.h>
#include <kovra/resource.h>
#include <kovra/rmap.h>
#include <asm/mmu_context.h>
#include <asm/pat.h>
#include <asm/pkeys.h>
#include <kovra/memory_remap.h>

KOVRA_BEGIN_DECLS

/* MMIO tracing is never armed. */
int kmmio_count;

int kmmio_handler(struct pt_regs *regs, unsigned long addr) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned int force_personality32;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int populate_pgd(struct cpa_data *cpa, unsigned long addr)
{
	return -EINVAL;
}

KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

/* No MMIO tracer: mappings are not reported. */
void mmiotrace_ioremap(resource_size_t offset, unsigned long size, void *addr) {}

void mmiotrace_iounmap(volatile void *addr) {}



KOVRA_END_DECLS



KOVRA_BEGIN_DECLS


int track_pfn_copy(struct vm_area_struct *vma)
{
	return 0;
}

/* Frames are mapped with the cache mode their protection asks, untracked. */
int track_pfn_remap(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn,
		    unsigned long addr, unsigned long size)
{
	return 0;
}

int track_pfn_insert(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn)
{
	return 0;
}

void untrack_pfn(struct vm_area_struct *vma, unsigned long pfn, unsigned long size) {}

KOVRA_END_DECLS
