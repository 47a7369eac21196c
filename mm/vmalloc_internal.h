/* What the pieces of the vmalloc allocator share among themselves. */
#ifndef MM_VMALLOC_INTERNAL_H
#define MM_VMALLOC_INTERNAL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/rbtree.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <kovra/vmalloc.h>
#include <asm/pgtable_64_types.h>
#include <kovra/nodemask.h>

/* The flags that say how hard an allocation may try, without the zone
 * and placement ones: what the descriptors of an area are allocated with. */
#define VMALLOC_RECLAIM_MASK                                                   \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN |      \
	 __GFP_REPEAT | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC |        \
	 __GFP_NOMEMALLOC | __GFP_ATOMIC)

#ifndef NUMA_NO_NODE
#endif

KOVRA_BEGIN_DECLS

extern spinlock_t vmap_area_lock;
extern struct list_head vmap_area_list;
extern struct rb_root vmap_area_root;
extern unsigned long vmap_area_pcpu_hole;

/* With vmap_area_lock held. */
void __insert_vmap_area(struct vmap_area *va);
struct vmap_area *__find_vmap_area(unsigned long addr);
/* Without the lazy step: for a range that was never mapped. */
void free_vmap_area(struct vmap_area *va);
void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags,
		      const void *caller);

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align,
				     unsigned long flags, unsigned long start,
				     unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller);

/* Page tables of the kernel (vmalloc_pgtable.cpp). */
[[nodiscard]] int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot,
					  struct page **pages);
[[nodiscard]] int vmap_page_range(unsigned long start, unsigned long end, pgprot_t prot,
				  struct page **pages);
void vunmap_page_range(unsigned long addr, unsigned long end);

/* Per-CPU vmap blocks (vmalloc_block.cpp). */
void purge_fragmented_blocks_allcpus(void);
void vmap_block_queues_init(void);

/* Freeing (vmalloc.cpp): the area at addr, its pages too when asked. */
void __vunmap(const void *addr, int deallocate_pages);
void vfree_deferred_init(void);
/* vfree from interrupt context: queued for this CPU's work item. */
void __vfree_deferred(const void *addr);

/* The record iterator of /proc/vmallocinfo (vmalloc_info.cpp). */
extern const struct seq_operations vmalloc_op;

/* Services of the page allocator and its neighbours. */
extern unsigned long totalram_pages;
void warn_alloc(gfp_t gfp_mask, const char *fmt, ...);
void kvfree(const void *addr);
void pagefault_disable(void);
void pagefault_enable(void);

/* Kernel TLB entries of the range, on every CPU. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);

/* Whether the kernel's message rate limit lets one more through. */

KOVRA_END_DECLS

static inline bool vmalloc_is_pow2(unsigned long n)
{
	return n && !(n & (n - 1));
}

/* log2 of n rounded up; n > 0. */
static inline unsigned int vmalloc_order_up(unsigned long n)
{
	return n <= 1 ? 0 : 64 - __builtin_clzl(n - 1);
}

#endif
