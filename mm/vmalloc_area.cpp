/*
 * The vmalloc window's address space: ranges handed out first-fit from an
 * address-sorted tree (with a cache that lets consecutive requests carry
 * on above the last one), and taken back lazily: an unmapped range stays
 * reserved until enough pages have piled up, then a single kernel TLB
 * flush over their union releases them all.
 *
 * Also the descriptors of what a range holds (vm_struct): reserving an
 * area with its guard page, finding and detaching it, and the boot-time
 * list of areas mapped before the allocator runs.
 */
#include <limits.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/llist.h>
#include <kovra/notifier.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include "vmalloc_internal.h"

KOVRA_BEGIN_DECLS

DEFINE_SPINLOCK(vmap_area_lock);
LIST_HEAD(vmap_area_list);
struct rb_root vmap_area_root = RB_ROOT;
/* The per-CPU area search starts below the highest freed end. */
unsigned long vmap_area_pcpu_hole;
bool vmap_initialized;

/* The free-area cache: a search continues above this area; no hole below
 * it is larger than cached_hole_size, for searches that start no lower
 * and align no finer than the one that built it. */
static struct rb_node *free_vmap_cache;
static unsigned long cached_hole_size;
static unsigned long cached_vstart;
static unsigned long cached_align;

/* Ranges unmapped but not yet released, and their pages. */
static LLIST_HEAD(vmap_purge_list);
static atomic_t vmap_lazy_nr;
/* Set to make the next lazy free purge whatever the count. */
static bool vmap_purge_next;
static DEFINE_SPINLOCK(purge_lock);
static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

/* Areas mapped before vmalloc_init, in address order. */
static struct vm_struct *vmlist;

/* ---------------------------------------------------------- the window */

bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	if (addr >= MODULES_VADDR && addr < MODULES_END)
		return true;
	return is_vmalloc_addr(x);
}

/* 32 MiB of lazily freed space per doubling of the CPU count. */
#define LAZY_MIN_PAGES (32UL * 1024 * 1024 / PAGE_SIZE)

unsigned long lazy_max_pages(void)
{
	unsigned int log = (unsigned int)fls((unsigned int)num_online_cpus());

	return log * LAZY_MIN_PAGES;
}

/* ---------------------------------------------------------- tree and list */

struct vmap_area *__find_vmap_area(unsigned long addr)
{
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

/*
 * A new range goes left of every area it lies wholly below and right of
 * every area it lies wholly above; anything else is an overlap, which
 * would hand one address to two owners.
 */
void __insert_vmap_area(struct vmap_area *va)
{
	struct rb_node **p = &vmap_area_root.rb_node;
	struct rb_node *parent = nullptr;
	struct rb_node *prev;

	while (*p) {
		struct vmap_area *tmp;

		parent = *p;
		tmp = rb_entry(parent, struct vmap_area, rb_node);
		if (va->va_end <= tmp->va_start)
			p = &(*p)->rb_left;
		else if (va->va_start >= tmp->va_end)
			p = &(*p)->rb_right;
		else
			BUG();
	}
	rb_link_node(&va->rb_node, parent, p);
	rb_insert_color(&va->rb_node, &vmap_area_root);

	/* The list follows the tree's order. */
	prev = rb_prev(&va->rb_node);
	if (prev)
		list_add_rcu(&va->list, &rb_entry(prev, struct vmap_area, rb_node)->list);
	else
		list_add_rcu(&va->list, &vmap_area_list);
}

/*
 * Insertion between known neighbours, prev and next consecutive in
 * address order (either may be null): the empty link the descent of
 * __insert_vmap_area would reach is prev's right one when prev has none,
 * else next's left one (next is then the leftmost area right of prev),
 * so the tree and the list come out the same, without the descent.
 */
static void insert_vmap_area_between(struct vmap_area *va, struct vmap_area *prev,
				     struct vmap_area *next)
{
	struct rb_node *parent = nullptr;
	struct rb_node **link = &vmap_area_root.rb_node;

	BUG_ON(prev && prev->va_end > va->va_start);
	BUG_ON(next && va->va_end > next->va_start);
	if (prev && !prev->rb_node.rb_right) {
		parent = &prev->rb_node;
		link = &parent->rb_right;
	} else if (next) {
		parent = &next->rb_node;
		link = &parent->rb_left;
	}
	rb_link_node(&va->rb_node, parent, link);
	rb_insert_color(&va->rb_node, &vmap_area_root);
	list_add_rcu(&va->list, prev ? &prev->list : &vmap_area_list);
}

static void __free_vmap_area(struct vmap_area *va)
{
	BUG_ON(RB_EMPTY_NODE(&va->rb_node));

	if (free_vmap_cache) {
		if (va->va_end < cached_vstart) {
			free_vmap_cache = nullptr;
		} else {
			struct vmap_area *cache = rb_entry(free_vmap_cache, struct vmap_area, rb_node);

			if (va->va_start <= cache->va_start)
				free_vmap_cache = rb_prev(&va->rb_node);
		}
	}
	rb_erase(&va->rb_node, &vmap_area_root);
	RB_CLEAR_NODE(&va->rb_node);
	list_del_rcu(&va->list);

	if (va->va_end > VMALLOC_START && va->va_end <= VMALLOC_END)
		vmap_area_pcpu_hole = max(vmap_area_pcpu_hole, va->va_end);

	/* List readers may still stand on it. */
	kfree_call_rcu(&va->rcu_head, offsetof(struct vmap_area, rcu_head));
}

/* ALIGN that reports wrapping past the top of the address space. */
static bool align_up(unsigned long addr, unsigned long align, unsigned long *res)
{
	unsigned long r = (addr + align - 1) & ~(align - 1);

	if (r < addr)
		return false;
	*res = r;
	return true;
}

/* ---------------------------------------------------------- allocation */

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align,
				  unsigned long vstart, unsigned long vend,
				  int node, gfp_t gfp_mask)
{
	struct vmap_area *va, *first, *prev, *next;
	unsigned long addr;
	bool purged = false;

	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!vmalloc_is_pow2(align));

	if (gfpflags_allow_blocking(gfp_mask))
		cond_resched();

	va = (struct vmap_area *)kmalloc_node(sizeof(*va), gfp_mask & VMALLOC_RECLAIM_MASK, node);
	if (unlikely(!va))
		return (struct vmap_area *)ERR_PTR(-ENOMEM);

retry:
	spin_lock(&vmap_area_lock);
	if (!free_vmap_cache || size < cached_hole_size || vstart < cached_vstart ||
	    align < cached_align) {
nocache:
		cached_hole_size = 0;
		free_vmap_cache = nullptr;
	}
	cached_vstart = vstart;
	cached_align = align;

	if (free_vmap_cache) {
		first = rb_entry(free_vmap_cache, struct vmap_area, rb_node);
		if (!align_up(first->va_end, align, &addr))
			goto overflow;
		if (addr < vstart)
			goto nocache;
		if (addr + size < addr)
			goto overflow;
	} else {
		struct rb_node *n = vmap_area_root.rb_node;

		if (!align_up(vstart, align, &addr) || addr + size < addr)
			goto overflow;

		/* The lowest area ending at or above addr. */
		first = nullptr;
		while (n) {
			struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);

			if (tmp->va_end >= addr) {
				first = tmp;
				if (tmp->va_start <= addr)
					break;
				n = n->rb_left;
			} else {
				n = n->rb_right;
			}
		}
		if (!first) {
			/* Above every area. */
			next = nullptr;
			prev = list_empty(&vmap_area_list) ?
				nullptr : list_last_entry(&vmap_area_list, struct vmap_area, list);
			goto found;
		}
	}

	/* Step over every area in the way, noting the largest hole passed. */
	while (addr + size > first->va_start && addr + size <= vend) {
		if (addr + cached_hole_size < first->va_start)
			cached_hole_size = first->va_start - addr;
		if (!align_up(first->va_end, align, &addr) || addr + size < addr)
			goto overflow;
		if (list_is_last(&first->list, &vmap_area_list)) {
			prev = first;
			next = nullptr;
			goto found;
		}
		first = list_next_entry(first, list);
	}
	/* The range ends at or below first's start. */
	next = first;
	prev = first->list.prev == &vmap_area_list ? nullptr : list_prev_entry(first, list);

found:
	if (addr + size > vend)
		goto overflow;

	va->va_start = addr;
	va->va_end = addr + size;
	va->flags = 0;
	va->vm = nullptr;
	insert_vmap_area_between(va, prev, next);
	free_vmap_cache = &va->rb_node;
	spin_unlock(&vmap_area_lock);

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;

overflow:
	spin_unlock(&vmap_area_lock);
	if (!purged) {
		purge_vmap_area_lazy();
		purged = true;
		goto retry;
	}
	if (gfpflags_allow_blocking(gfp_mask)) {
		unsigned long freed = 0;

		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}
	}
	if (__printk_ratelimit(__func__))
		pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n",
			size);
	kfree(va);
	return (struct vmap_area *)ERR_PTR(-EBUSY);
}

/* Released at once: only for a range that was never mapped. */
void free_vmap_area(struct vmap_area *va)
{
	spin_lock(&vmap_area_lock);
	__free_vmap_area(va);
	spin_unlock(&vmap_area_lock);
}

struct vmap_area *find_vmap_area(unsigned long addr)
{
	struct vmap_area *va;

	spin_lock(&vmap_area_lock);
	va = __find_vmap_area(addr);
	spin_unlock(&vmap_area_lock);
	return va;
}

/* ---------------------------------------------------------- lazy release */

void __purge_vmap_area_lazy(unsigned long *start, unsigned long *end, int sync, int force_flush)
{
	struct llist_node *valist;
	struct vmap_area *va, *n_va;
	unsigned long nr = 0;

	/* An opportunistic purge gives way to one that is running. */
	if (!sync && !force_flush) {
		if (!spin_trylock(&purge_lock))
			return;
	} else {
		spin_lock(&purge_lock);
	}

	if (sync)
		purge_fragmented_blocks_allcpus();

	valist = llist_del_all(&vmap_purge_list);
	llist_for_each_entry(va, valist, purge_list) {
		if (va->va_start < *start)
			*start = va->va_start;
		if (va->va_end > *end)
			*end = va->va_end;
		nr += (va->va_end - va->va_start) >> PAGE_SHIFT;
	}

	if (nr)
		vmap_lazy_nr.sub((int)nr);

	if (nr || force_flush)
		flush_tlb_kernel_range(*start, *end);

	if (nr) {
		spin_lock(&vmap_area_lock);
		llist_for_each_entry_safe(va, n_va, valist, purge_list)
			__free_vmap_area(va);
		spin_unlock(&vmap_area_lock);
	}
	spin_unlock(&purge_lock);
}

static void try_purge_vmap_area_lazy(void)
{
	unsigned long start = ULONG_MAX, end = 0;

	__purge_vmap_area_lazy(&start, &end, 0, 0);
}

void purge_vmap_area_lazy(void)
{
	unsigned long start = ULONG_MAX, end = 0;

	__purge_vmap_area_lazy(&start, &end, 1, 0);
}

/* The range must already be unmapped; it stays reserved until purged. */
void free_vmap_area_noflush(struct vmap_area *va)
{
	int nr_lazy = vmap_lazy_nr.add_return((int)((va->va_end - va->va_start) >> PAGE_SHIFT));
	bool now;

	llist_add(&va->purge_list, &vmap_purge_list);
	now = __atomic_exchange_n(&vmap_purge_next, false, __ATOMIC_SEQ_CST);
	/* The limit is never below that of one CPU: counting the online
	 * CPUs waits until the queue could reach it. */
	if (unlikely(((unsigned long)nr_lazy > LAZY_MIN_PAGES &&
		      (unsigned long)nr_lazy > lazy_max_pages()) || now))
		try_purge_vmap_area_lazy();
}

/*
 * The next lazy free purges at once.  A flag rather than a raised count:
 * a count raised past what is really queued would stay raised after the
 * purge subtracts the real pages, and every later free would purge too.
 */
void set_iounmap_nonlazy(void)
{
	__atomic_store_n(&vmap_purge_next, true, __ATOMIC_SEQ_CST);
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

/* ---------------------------------------------------------- vm_struct */

void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags,
		      const void *caller)
{
	spin_lock(&vmap_area_lock);
	vm->flags = flags;
	vm->addr = (void *)va->va_start;
	vm->size = va->va_end - va->va_start;
	vm->caller = caller;
	va->vm = vm;
	va->flags |= VA_HAS_VM_AREA;
	spin_unlock(&vmap_area_lock);
}

/* Device mappings are aligned to their size rounded up to a power of
 * two, between a page and 1 GiB, so that large pages can map them. */
static unsigned long ioremap_align(unsigned long size)
{
	unsigned int order = vmalloc_order_up(size);

	if (order < PAGE_SHIFT)
		order = PAGE_SHIFT;
	if (order > 30)
		order = 30;
	return 1UL << order;
}

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align,
				     unsigned long flags, unsigned long start,
				     unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller)
{
	struct vmap_area *va;
	struct vm_struct *area;

	BUG_ON(in_interrupt());
	size = PAGE_ALIGN(size);
	if (unlikely(!size))
		return nullptr;

	if (flags & VM_AREA_IOREMAP)
		align = ioremap_align(size);

	area = (struct vm_struct *)kzalloc_node(sizeof(*area), gfp_mask & VMALLOC_RECLAIM_MASK, node);
	if (unlikely(!area))
		return nullptr;

	/* The guard page stays unmapped, so that an overrun faults. */
	if (!(flags & VM_AREA_NO_GUARD))
		size += PAGE_SIZE;

	va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	setup_vmalloc_vm(area, va, flags, caller);
	return area;
}

struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags,
				       unsigned long start, unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_KERNEL, __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_KERNEL, caller);
}

struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area((unsigned long)addr);

	if (va && (va->flags & VA_HAS_VM_AREA))
		return va->vm;
	return nullptr;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm;

	spin_lock(&vmap_area_lock);
	va = __find_vmap_area((unsigned long)addr);
	if (!va || !(va->flags & VA_HAS_VM_AREA)) {
		spin_unlock(&vmap_area_lock);
		return nullptr;
	}
	vm = va->vm;
	va->vm = nullptr;
	va->flags &= ~VA_HAS_VM_AREA;
	spin_unlock(&vmap_area_lock);

	vunmap_page_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);

	BUG_ON(ret != area);
	kfree(area);
}

/* ---------------------------------------------------------- boot areas */

void vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if ((unsigned long)tmp->addr >= (unsigned long)vm->addr) {
			BUG_ON((unsigned long)tmp->addr < (unsigned long)vm->addr + vm->size);
			break;
		}
		BUG_ON((unsigned long)tmp->addr + tmp->size > (unsigned long)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	static unsigned long vm_init_off;
	unsigned long addr = ALIGN(VMALLOC_START + vm_init_off, align);

	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm->addr = (void *)addr;
	vm_area_add_early(vm);
}

/*
 * Every boot area becomes a range of the tree.  This runs so early that a
 * descriptor allocation can only fail when memory is already gone; going
 * on would leave the area's range free to be handed out a second time.
 */
void vmalloc_init(void)
{
	vmap_block_queues_init();
	vfree_deferred_init();

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		struct vmap_area *va = (struct vmap_area *)kzalloc(sizeof(*va), GFP_NOWAIT);

		if (!va)
			panic("vmalloc: no memory for the boot area at %p\n", tmp->addr);
		va->flags = VA_HAS_VM_AREA;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		spin_lock(&vmap_area_lock);
		__insert_vmap_area(va);
		spin_unlock(&vmap_area_lock);
	}
	vmap_area_pcpu_hole = VMALLOC_END;
	vmap_initialized = true;
}

KOVRA_END_DECLS
