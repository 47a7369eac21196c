/*
 * The vmalloc family: memory allocated page by page and mapped
 * contiguously in the vmalloc window, behind an unmapped guard page; vmap
 * of a caller's pages; and their freeing, which from interrupt context is
 * handed to a per-CPU work item since unmapping may sleep.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/llist.h>
#include <kovra/mm.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/workqueue.h>
#include "vmalloc_internal.h"

struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

/* ---------------------------------------------------------- freeing */

void __vunmap(const void *addr, int deallocate_pages)
{
	struct vm_struct *area;

	if (!addr)
		return;

	if (WARN(((unsigned long)addr & ~PAGE_MASK), "Trying to vfree() bad address (%p)\n", addr))
		return;

	area = remove_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];

			BUG_ON(!page);
			__free_pages(page, 0);
		}
		kvfree(area->pages);
	}
	kfree(area);
}

/* The areas this CPU's interrupt handlers freed; each area's first bytes
 * hold the link. */
static void free_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t = llist_del_all(&p->list);

	while (t) {
		struct llist_node *llnode = t;

		t = t->next;
		__vunmap(llnode, 1);
	}
}

void vfree_deferred_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct vfree_deferred *p = &per_cpu(vfree_deferred, cpu);

		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}
}

void __vfree_deferred(const void *addr)
{
	struct vfree_deferred *p = this_cpu_ptr(&vfree_deferred);

	if (llist_add((struct llist_node *)addr, &p->list))
		queue_work_on(WORK_CPU_UNBOUND, system_wq, &p->wq);
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}
EXPORT_SYMBOL(vfree);

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	cond_resched();
	if (addr)
		__vunmap(addr, 0);
}

/* ---------------------------------------------------------- vmap */

/* The pages over the area's usable size: 0 or the mapping's error. */
int map_vm_area(struct vm_struct *area, pgprot_t prot, struct page **pages)
{
	unsigned long addr = (unsigned long)area->addr;
	unsigned long end = addr + get_vm_area_size(area);
	int err = vmap_page_range(addr, end, prot, pages);

	return err > 0 ? 0 : err;
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	struct vm_struct *area;

	cond_resched();
	if (count > totalram_pages)
		return nullptr;

	area = get_vm_area_caller((unsigned long)count << PAGE_SHIFT, flags,
				  __builtin_return_address(0));
	if (!area)
		return nullptr;

	if (map_vm_area(area, prot, pages)) {
		vunmap(area->addr);
		return nullptr;
	}
	return area->addr;
}

/* ---------------------------------------------------------- vmalloc */

static void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node)
{
	const gfp_t nested_gfp = (gfp_mask & VMALLOC_RECLAIM_MASK) | __GFP_ZERO;
	const gfp_t alloc_mask = gfp_mask | __GFP_NOWARN;
	unsigned long nr_pages = get_vm_area_size(area) >> PAGE_SHIFT;
	unsigned long array_size = nr_pages * sizeof(struct page *);
	struct page **pages;

	area->nr_pages = (unsigned int)nr_pages;
	/* A page array larger than a page is itself vmalloc'ed. */
	if (array_size > PAGE_SIZE)
		pages = (struct page **)__vmalloc_node_range(array_size, 1, VMALLOC_START,
							     VMALLOC_END,
							     nested_gfp | __GFP_HIGHMEM,
							     KERNEL_DATA_PROT, 0, node,
							     area->caller);
	else
		pages = (struct page **)kmalloc_node(array_size, nested_gfp, node);
	area->pages = pages;
	if (!area->pages) {
		remove_vm_area(area->addr);
		kfree(area);
		return nullptr;
	}

	for (unsigned int i = 0; i < area->nr_pages; i++) {
		struct page *page;

		if (node == NUMA_NO_NODE)
			page = alloc_page(alloc_mask);
		else
			page = alloc_pages_node(node, alloc_mask, 0);
		if (unlikely(!page)) {
			/* Only what was obtained is freed. */
			area->nr_pages = i;
			goto fail;
		}
		area->pages[i] = page;
		if (gfpflags_allow_blocking(gfp_mask))
			cond_resched();
	}

	if (map_vm_area(area, prot, pages))
		goto fail;
	return area->addr;

fail:
	warn_alloc(gfp_mask, "vmalloc: allocation failure, allocated %ld of %ld bytes",
		   (long)((unsigned long)area->nr_pages * PAGE_SIZE), (long)area->size);
	vfree(area->addr);
	return nullptr;
}

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
			   unsigned long end, gfp_t gfp_mask, pgprot_t prot,
			   unsigned long vm_flags, int node, const void *caller)
{
	unsigned long real_size = size;
	struct vm_struct *area;
	void *addr;

	size = PAGE_ALIGN(size);
	if (!size || (size >> PAGE_SHIFT) > totalram_pages)
		goto fail;

	area = __get_vm_area_node(size, align, VM_AREA_ALLOC | VM_AREA_UNINITIALIZED | vm_flags,
				  start, end, node, gfp_mask, caller);
	if (!area)
		goto fail;

	addr = __vmalloc_area_node(area, gfp_mask, prot, node);
	if (!addr)
		return nullptr;

	/* /proc/vmallocinfo reads the page array once the flag is clear. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(area->flags, area->flags & ~VM_AREA_UNINITIALIZED);
	return addr;

fail:
	warn_alloc(gfp_mask, "vmalloc: allocation failure: %lu bytes", real_size);
	return nullptr;
}

static void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask,
			    pgprot_t prot, unsigned long vm_flags, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, prot,
				    vm_flags, node, caller);
}

#define VMALLOC_GFP	(GFP_KERNEL | __GFP_HIGHMEM)
#define VMALLOC32_GFP	(GFP_KERNEL | GFP_DMA32)

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	return __vmalloc_node(size, 1, gfp_mask, prot, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, VMALLOC_GFP, KERNEL_DATA_PROT, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, VMALLOC_GFP | __GFP_ZERO, KERNEL_DATA_PROT, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}
EXPORT_SYMBOL(vzalloc);

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, VMALLOC_GFP, KERNEL_DATA_PROT, 0, node,
			      __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, VMALLOC_GFP | __GFP_ZERO, KERNEL_DATA_PROT, 0, node,
			      __builtin_return_address(0));
}

/* Page-aligned and zeroed, since it may be mapped into user space. */
void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node(size, PAGE_SIZE, VMALLOC_GFP | __GFP_ZERO, KERNEL_DATA_PROT,
			      VM_AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, VMALLOC32_GFP, KERNEL_DATA_PROT, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node(size, 1, VMALLOC32_GFP | __GFP_ZERO, KERNEL_DATA_PROT,
			      VM_AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_exec(unsigned long size)
{
	return __vmalloc_node(size, 1, VMALLOC_GFP, KERNEL_EXEC_PROT, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

KOVRA_END_DECLS
