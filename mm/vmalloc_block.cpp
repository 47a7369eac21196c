/*
 * Short-lived mappings of a few pages (vm_map_ram): pieces carved in order
 * from 4 MiB blocks of address space that each CPU owns, so that a small
 * mapping costs one lock on the local CPU's block and no TLB flush on
 * unmap.  A freed piece is not reused: its block's address space comes
 * back only when every piece is freed, and the stale translations of
 * freed pieces are flushed lazily, with the lazily freed areas.
 */
#include <limits.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/radix-tree.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/vmalloc.h>
#include "vmalloc_internal.h"

struct vmap_block_queue {
	spinlock_t lock;
	struct list_head free;		/* blocks with space never handed out */
};

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free;		/* pages never handed out, at the block's end */
	unsigned long dirty;		/* pages handed out and freed again */
	unsigned long dirty_min;	/* [dirty_min, dirty_max): the freed pieces */
	unsigned long dirty_max;
	struct list_head free_list;	/* in its CPU's queue while free > 0 */
	struct rcu_head rcu_head;
	struct list_head purge;		/* on a list of blocks being retired */
};

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct vmap_block_queue, vmap_block_queue);

/* Block index -> block; looked up under RCU, changed under the lock. */
static DEFINE_SPINLOCK(vmap_block_tree_lock);
static RADIX_TREE(vmap_block_tree, GFP_ATOMIC);

static unsigned long addr_to_vb_idx(unsigned long addr)
{
	addr -= VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1);
	return addr / VMAP_BLOCK_SIZE;
}

/* A piece never reaches into the next block. */
static void *vmap_block_vaddr(unsigned long va_start, unsigned long pages_off)
{
	unsigned long addr = va_start + (pages_off << PAGE_SHIFT);

	BUG_ON(addr_to_vb_idx(addr) != addr_to_vb_idx(va_start));
	return (void *)addr;
}

void vmap_block_queues_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);

		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
	}
}

/* A new block whose first piece, of 2^order pages, is handed out at once. */
static void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	struct vmap_block *vb;
	struct vmap_area *va;
	unsigned long vb_idx;
	int node = numa_node_id(), err;
	void *vaddr;

	vb = (struct vmap_block *)kmalloc_node(sizeof(*vb), gfp_mask & VMALLOC_RECLAIM_MASK, node);
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, node,
			     gfp_mask);
	if (IS_ERR(va)) {
		kfree(vb);
		return (void *)va;
	}

	err = radix_tree_preload(gfp_mask);
	if (unlikely(err)) {
		kfree(vb);
		free_vmap_area(va);
		return ERR_PTR(err);
	}

	vaddr = vmap_block_vaddr(va->va_start, 0);
	spin_lock_init(&vb->lock);
	vb->va = va;
	BUG_ON(VMAP_BLOCK_PAGES <= (1UL << order));
	vb->free = VMAP_BLOCK_PAGES - (1UL << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BLOCK_PAGES;
	vb->dirty_max = 0;
	INIT_LIST_HEAD(&vb->free_list);
	INIT_LIST_HEAD(&vb->purge);

	vb_idx = addr_to_vb_idx(va->va_start);
	spin_lock(&vmap_block_tree_lock);
	err = radix_tree_insert(&vmap_block_tree, vb_idx, vb);
	spin_unlock(&vmap_block_tree_lock);
	BUG_ON(err);
	radix_tree_preload_end();

	preempt_disable();
	vbq = this_cpu_ptr(&vmap_block_queue);
	spin_lock(&vbq->lock);
	list_add_tail_rcu(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	preempt_enable();
	return vaddr;
}

/* Every piece is unmapped: the block's range goes to the lazy purge. */
static void free_vmap_block(struct vmap_block *vb)
{
	struct vmap_block *tmp;

	spin_lock(&vmap_block_tree_lock);
	tmp = (struct vmap_block *)radix_tree_delete(&vmap_block_tree,
						     addr_to_vb_idx(vb->va->va_start));
	spin_unlock(&vmap_block_tree_lock);
	BUG_ON(tmp != vb);

	free_vmap_area_noflush(vb->va);
	kfree_call_rcu(&vb->rcu_head, offsetof(struct vmap_block, rcu_head));
}

/* Nothing in use but space left that will never be handed out. */
static bool vb_fragmented(const struct vmap_block *vb)
{
	return vb->free + vb->dirty == VMAP_BLOCK_PAGES && vb->dirty != VMAP_BLOCK_PAGES;
}

static void purge_fragmented_blocks(int cpu)
{
	struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
	struct vmap_block *vb, *n_vb;
	LIST_HEAD(purge);

	rcu_read_lock();
	list_for_each_entry_rcu(vb, &vbq->free, free_list) {
		if (!vb_fragmented(vb))
			continue;
		spin_lock(&vb->lock);
		if (vb_fragmented(vb)) {
			vb->free = 0;
			vb->dirty = VMAP_BLOCK_PAGES;
			vb->dirty_min = 0;
			vb->dirty_max = VMAP_BLOCK_PAGES;
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
			spin_unlock(&vb->lock);
			list_add_tail(&vb->purge, &purge);
		} else {
			spin_unlock(&vb->lock);
		}
	}
	rcu_read_unlock();

	list_for_each_entry_safe(vb, n_vb, &purge, purge) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void purge_fragmented_blocks_allcpus(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		purge_fragmented_blocks(cpu);
}

static void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	struct vmap_block *vb;
	void *vaddr = nullptr;
	unsigned int order;

	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!size || size > PAGE_SIZE * VMAP_BLOCK_MAX_PAGES);
	order = vmalloc_order_up(size >> PAGE_SHIFT);

	rcu_read_lock();
	preempt_disable();
	vbq = this_cpu_ptr(&vmap_block_queue);
	list_for_each_entry_rcu(vb, &vbq->free, free_list) {
		unsigned long pages_off;

		spin_lock(&vb->lock);
		if (vb->free < (1UL << order)) {
			spin_unlock(&vb->lock);
			continue;
		}
		pages_off = VMAP_BLOCK_PAGES - vb->free;
		vaddr = vmap_block_vaddr(vb->va->va_start, pages_off);
		vb->free -= 1UL << order;
		if (vb->free == 0) {
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
		}
		spin_unlock(&vb->lock);
		break;
	}
	preempt_enable();
	rcu_read_unlock();

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

static void vb_free(const void *addr, unsigned long size)
{
	unsigned long offset, vb_idx;
	struct vmap_block *vb;
	unsigned int order;

	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!size || size > PAGE_SIZE * VMAP_BLOCK_MAX_PAGES);
	order = vmalloc_order_up(size >> PAGE_SHIFT);

	offset = ((unsigned long)addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	vb_idx = addr_to_vb_idx((unsigned long)addr);
	rcu_read_lock();
	vb = (struct vmap_block *)radix_tree_lookup(&vmap_block_tree, vb_idx);
	rcu_read_unlock();
	BUG_ON(!vb);

	vunmap_page_range((unsigned long)addr, (unsigned long)addr + size);

	spin_lock(&vb->lock);
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1UL << order));
	vb->dirty += 1UL << order;
	if (vb->dirty == VMAP_BLOCK_PAGES) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

/*
 * Every lazily kept alias goes, with one flush: the freed pieces of every
 * block and every lazily freed area.  The blocks are found through the
 * block tree rather than the CPUs' queues, since a block whose space is
 * all handed out has left its queue but may still hold freed pieces.
 */
void vm_unmap_aliases(void)
{
	unsigned long start = ULONG_MAX, end = 0, index = 0;
	int flush = 0;

	if (unlikely(!vmap_initialized))
		return;
	cond_resched();

	rcu_read_lock();
	for (;;) {
		void *batch[16];
		unsigned int n = radix_tree_gang_lookup(&vmap_block_tree, batch, index,
							ARRAY_SIZE(batch));

		if (!n)
			break;
		for (unsigned int i = 0; i < n; i++) {
			struct vmap_block *vb = (struct vmap_block *)batch[i];

			spin_lock(&vb->lock);
			if (vb->dirty) {
				unsigned long va_start = vb->va->va_start;

				start = min(start, va_start + (vb->dirty_min << PAGE_SHIFT));
				end = max(end, va_start + (vb->dirty_max << PAGE_SHIFT));
				flush = 1;
			}
			index = addr_to_vb_idx(vb->va->va_start) + 1;
			spin_unlock(&vb->lock);
		}
		if (n < ARRAY_SIZE(batch))
			break;
	}
	rcu_read_unlock();

	__purge_vmap_area_lazy(&start, &end, 1, flush);
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr = (unsigned long)mem;
	struct vmap_area *va;

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(addr & ~PAGE_MASK);

	if (likely(count <= VMAP_BLOCK_MAX_PAGES)) {
		vb_free(mem, size);
		return;
	}

	va = find_vmap_area(addr);
	BUG_ON(!va);
	vunmap_page_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	if (WARN_ON(count == 0))
		return nullptr;

	if (likely(count <= VMAP_BLOCK_MAX_PAGES)) {
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR(mem))
			return nullptr;
		addr = (unsigned long)mem;
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
						       node, GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = (void *)addr;
	}
	if (vmap_page_range(addr, addr + size, prot, pages) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}

KOVRA_END_DECLS
