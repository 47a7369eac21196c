/* Address spaces, page faults and x86 memory management: the parts that are
 * not built yet.
 *
 * Program execution for 32-bit processes: not built yet. The personality bits
 * forced on such processes are kept here for the option that sets them.
 *
 * NUMA memory policies: not built yet. Every task has the default policy: the
 * zone list of the node it runs on.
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
 * Memory policies of areas, remote access and raw-frame memory types: not
 * built yet.  Every area and file has the default policy (no policy text
 * can be parsed): a user page comes from the node the task runs on and is
 * never misplaced; another task's memory cannot be read; no raw-frame area
 * exists.
 *
 * MPX bounds-table management: not built yet.  Asking for managed bounds
 * tables is refused as on a processor without MPX.
 *
 * Areas of files in their file's tree of areas: not built yet.  Files are
 * not mapped through mmap yet, so no file's tree holds an area and there
 * is nothing to unmap from a file range. */
#include <asm/elf.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/gfp.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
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

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, node_zonelist(numa_node_id(), gfp_mask),
				      nullptr);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The boot task has the default memory policy and spreads nothing. */
struct mempolicy *task_mempolicy(struct task_struct *tsk)
{
	return tsk->mempolicy;
}

/* The default policy's node: where the task runs. */
int mempolicy_slab_node(void)
{
	return numa_node_id();
}

/* The default policy names no nodes: there is nothing to rebind. */
void mpol_rebind_task(struct task_struct *tsk, const nodemask_t *newmask,
		      enum mpol_rebind_step step)
{
}

void mpol_rebind_mm(struct mm_struct *mm, nodemask_t *newmask) {}

/* Nothing moves pages between nodes yet: every page stays. */
int do_migrate_pages(struct mm_struct *mm, const nodemask_t *from, const nodemask_t *to,
		     int flags)
{
	return 0;
}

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

void numa_policy_init(void) {}

void numa_default_policy(void) {}


KOVRA_END_DECLS



KOVRA_BEGIN_DECLS

int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst)
{
	dst->vm_policy = nullptr;
	return 0;
}

bool __mpol_equal(struct mempolicy *a, struct mempolicy *b)
{
	return false;
}

void __mpol_put(struct mempolicy *pol) {}

/* No policy can be built yet: every text is refused, as an unknown one
 * would be; no file keeps a policy of its own. */
int mpol_parse_str(char *str, struct mempolicy **mpol)
{
	return 1;
}

void mpol_to_str(char *buffer, int maxlen, struct mempolicy *pol)
{
	if (maxlen > 0)
		strscpy(buffer, "default", (size_t)maxlen);
}

void mpol_shared_policy_init(struct rb_root *sp, struct mempolicy *mpol)
{
	mpol_put(mpol);
}

struct mempolicy *mpol_shared_policy_lookup(struct rb_root *sp, unsigned long idx)
{
	return nullptr;
}

int mpol_set_shared_policy(struct rb_root *sp, struct vm_area_struct *vma, struct mempolicy *new_)
{
	return -EINVAL;
}

void mpol_free_shared_policy(struct rb_root *sp) {}

/* No task sets a policy yet, so there is none to copy. */
struct mempolicy *__mpol_dup(struct mempolicy *pol)
{
	return (struct mempolicy *)ERR_PTR(-ENOMEM);
}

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

KOVRA_BEGIN_DECLS

struct page *alloc_pages_vma(gfp_t gfp, int order, struct vm_area_struct *vma,
			     unsigned long addr, int node, bool hugepage)
{
	return alloc_pages(gfp, order);
}

int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr)
{
	return -1;
}

/* Memory-error handling: not built yet, so no page is ever poisoned. */
unsigned long num_poisoned_pages(void) { return 0; }


KOVRA_END_DECLS
