/*
 * Kernel virtual mappings outside the direct map: the vmalloc window.
 *
 * Ranges of the window (vmap_area) are handed out by an address-sorted
 * tree and freed lazily, so that one TLB flush covers many frees.  A
 * vm_struct describes what a range holds: pages allocated one by one and
 * mapped contiguously (vmalloc), a caller's page array (vmap), or device
 * memory (ioremap).  Short-lived small mappings (vm_map_ram) come from
 * per-CPU blocks of address space instead.
 */
#ifndef KOVRA_VMALLOC_H
#define KOVRA_VMALLOC_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/llist.h>
#include <kovra/mm_types.h>
#include <kovra/notifier.h>
#include <kovra/rbtree.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>

/* Flags of a vm_struct. */
#define VM_AREA_IOREMAP		0x00000001UL	/* device memory, never read by vread */
#define VM_AREA_ALLOC		0x00000002UL	/* pages allocated by the vmalloc family */
#define VM_AREA_MAP		0x00000004UL	/* made by a vmap caller that asks for it */
#define VM_AREA_USERMAP		0x00000008UL	/* may be mapped into user space */
#define VM_AREA_UNINITIALIZED	0x00000020UL	/* still being filled */
#define VM_AREA_NO_GUARD	0x00000040UL	/* no trailing guard page */

/* Flags of a vmap_area. */
#define VA_HAS_VM_AREA		0x4UL		/* vm is valid */

/* Protections of vmalloc'ed memory: data never executes, code may. */
#define KERNEL_DATA_PROT	__pgprot(0x8000000000000163UL)
#define KERNEL_EXEC_PROT	__pgprot(0x163UL)

/* The whole window is 32 TiB; its last byte is never handed out. */
#define VMALLOC_WINDOW_SIZE	(1UL << 45)

/* vm_map_ram requests up to this many pages come from per-CPU blocks. */
#define VMAP_BLOCK_PAGES	1024UL
#define VMAP_BLOCK_MAX_PAGES	64UL
#define VMAP_BLOCK_SIZE		(VMAP_BLOCK_PAGES * PAGE_SIZE)

struct vm_struct {
	struct vm_struct *next;		/* only on the boot-time list */
	void *addr;
	unsigned long size;		/* bytes, the guard page included */
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;		/* start of an ioremap area */
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;		/* exclusive */
	unsigned long flags;
	struct rb_node rb_node;		/* in vmap_area_root, by address */
	struct list_head list;		/* in vmap_area_list, by address */
	struct llist_node purge_list;	/* on the lazy purge list */
	struct vm_struct *vm;
	struct rcu_head rcu_head;
};

static_assert(offsetof(struct vm_struct, next) == 0);
static_assert(offsetof(struct vm_struct, addr) == 8);
static_assert(offsetof(struct vm_struct, size) == 16);
static_assert(offsetof(struct vm_struct, flags) == 24);
static_assert(offsetof(struct vm_struct, pages) == 32);
static_assert(offsetof(struct vm_struct, nr_pages) == 40);
static_assert(offsetof(struct vm_struct, phys_addr) == 48);
static_assert(offsetof(struct vm_struct, caller) == 56);
static_assert(offsetof(struct vmap_area, va_start) == 0);
static_assert(offsetof(struct vmap_area, va_end) == 8);
static_assert(offsetof(struct vmap_area, flags) == 16);
static_assert(offsetof(struct vmap_area, rb_node) == 24);
static_assert(offsetof(struct vmap_area, list) == 48);
static_assert(offsetof(struct vmap_area, purge_list) == 64);
static_assert(offsetof(struct vmap_area, vm) == 72);
static_assert(offsetof(struct vmap_area, rcu_head) == 80);

KOVRA_BEGIN_DECLS

/* ---------------------------------------------------------- address space */

extern bool vmap_initialized;

[[nodiscard]] struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align,
						unsigned long vstart, unsigned long vend,
						int node, gfp_t gfp_mask);
struct vmap_area *find_vmap_area(unsigned long addr);
void free_vmap_area_noflush(struct vmap_area *va);
void purge_vmap_area_lazy(void);
void __purge_vmap_area_lazy(unsigned long *start, unsigned long *end, int sync, int force_flush);
unsigned long lazy_max_pages(void);
void set_iounmap_nonlazy(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);

/* Kernel page tables of a range the caller owns. */
[[nodiscard]] int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot,
					   struct page **pages);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool is_vmalloc_or_module_addr(const void *addr);

/* Inside the window: base <= addr < base + 2^45 - 1. */
bool is_vmalloc_addr(const void *addr);

/* ---------------------------------------------------------- areas */

static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VM_AREA_NO_GUARD))
		return area->size - PAGE_SIZE;
	return area->size;
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags,
				       unsigned long start, unsigned long end, const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
[[nodiscard]] int map_vm_area(struct vm_struct *area, pgprot_t prot, struct page **pages);
struct vm_struct *alloc_vm_area(size_t size, pte_t **ptes);

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
			   unsigned long end, gfp_t gfp_mask, pgprot_t prot,
			   unsigned long vm_flags, int node, const void *caller);
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *vmalloc_user(unsigned long size);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmalloc_exec(unsigned long size);
void vfree(const void *addr);

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);

/* Boot: ranges mapped before vmalloc_init registers them here. */
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);
void vmalloc_init(void);

/* ---------------------------------------------------------- vm_map_ram */

void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases(void);

/* ---------------------------------------------------------- whole window */

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes,
				     int nr_vms, size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);
long vread(char *buf, char *addr, unsigned long count);
long vwrite(char *buf, char *addr, unsigned long count);

void vmalloc_sync_all(void);
KOVRA_END_DECLS

#endif
