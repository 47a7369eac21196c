/*
 * The per-CPU allocator's back end: memory for chunk records and maps,
 * dynamic chunks as congruent areas of the vmalloc window (one per unit
 * group) whose pages are allocated and mapped on demand, the page-mapped
 * form of the first chunk, and the translation of per-CPU addresses.
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/tlbflush.h>
#include "percpu-internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------ chunk memory */

/* Zeroed memory for chunk records and maps: small pieces from kmalloc,
 * larger ones from vmalloc.  Nothing before the slab allocator works. */
void *pcpu_mem_zalloc(size_t size)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, GFP_KERNEL);
	return vzalloc(size);
}

void pcpu_mem_free(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

/* ----------------------------------------------------- chunk pages */

/* A chunk records itself in each of its pages, so that a per-CPU address
 * leads back to its chunk. */
static void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *chunk)
{
	page->index = (unsigned long)chunk;
}

static struct pcpu_chunk *pcpu_get_page_chunk(struct page *page)
{
	return (struct pcpu_chunk *)page->index;
}

struct pcpu_chunk *pcpu_addr_to_chunk(unsigned long addr)
{
	struct page *page = vmalloc_to_page((void *)addr);

	/* Only an address of an allocated object can come here. */
	BUG_ON(!page);
	return pcpu_get_page_chunk(page);
}

/* The page-pointer array of a whole chunk, reused by every population and
 * depopulation (they run under pcpu_alloc_mutex). */
static struct page **pcpu_get_pages(void)
{
	static struct page **pages;
	size_t pages_size = pcpu_nr_units * pcpu_unit_pages * sizeof(pages[0]);

	if (!pages)
		pages = (struct page **)pcpu_mem_zalloc(pages_size);
	return pages;
}

static struct page *pcpu_chunk_page(struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	/* The first chunk's pages are never looked up this way. */
	WARN_ON(chunk->immutable);
	return vmalloc_to_page((void *)pcpu_chunk_addr(chunk, cpu, page_idx));
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];

			if (page)
				__free_page(page);
		}
	}
}

/* One page per possible CPU and page of [page_start, page_end), each on its
 * CPU's node; all or nothing. */
static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_HIGHMEM | __GFP_COLD;
	int cpu, tcpu;
	int i;

	for_each_possible_cpu(cpu) {
		int nid = cpu_to_node(cpu);

		if (nid == NUMA_NO_NODE)
			nid = numa_node_id();
		for (i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];

			*pagep = alloc_pages_node(nid, gfp, 0);
			if (!*pagep)
				goto err;
		}
	}
	return 0;

err:
	while (--i >= page_start)
		__free_page(pages[pcpu_page_idx(cpu, i)]);
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		for (i = page_start; i < page_end; i++)
			__free_page(pages[pcpu_page_idx(tcpu, i)]);
	}
	return -ENOMEM;
}

/* The whole range from the lowest to the highest unit's pages. */
static void pcpu_flush_tlb(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static int __pcpu_map_pages(unsigned long addr, struct page **pages, int nr_pages)
{
	return map_kernel_range_noflush(addr, (unsigned long)nr_pages << PAGE_SHIFT,
					KERNEL_DATA_PROT, pages);
}

static void __pcpu_unmap_pages(unsigned long addr, int nr_pages)
{
	unmap_kernel_range_noflush(addr, (unsigned long)nr_pages << PAGE_SHIFT);
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start,
			  int page_end)
{
	int cpu, tcpu;
	int err;

	for_each_possible_cpu(cpu) {
		err = __pcpu_map_pages(pcpu_chunk_addr(chunk, cpu, page_start),
				       &pages[pcpu_page_idx(cpu, page_start)], page_end - page_start);
		if (err < 0)
			goto err;
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;

err:
	/* The failing CPU's range may be mapped in part: it goes too, so no
	 * mapping outlives the pages that are about to be freed. */
	for_each_possible_cpu(tcpu) {
		__pcpu_unmap_pages(pcpu_chunk_addr(chunk, tcpu, page_start), page_end - page_start);
		if (tcpu == cpu)
			break;
	}
	pcpu_flush_tlb(chunk, page_start, page_end);
	return err;
}

int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	/* Caches on this architecture need no flush after mapping. */
	return 0;
}

/* Unmaps and frees pages of a chunk that is about to be destroyed; the
 * TLB is flushed when its virtual areas are released. */
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();
	int cpu;

	BUG_ON(!pages);

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pcpu_chunk_page(chunk, cpu, i);

			WARN_ON(!page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		__pcpu_unmap_pages(pcpu_chunk_addr(chunk, cpu, page_start), page_end - page_start);
	}
	pcpu_free_pages(pages, page_start, page_end);
}

/* ------------------------------------------------------ dynamic chunks */

struct pcpu_chunk *pcpu_create_chunk(void)
{
	struct pcpu_chunk *chunk;
	struct vm_struct **vms;

	chunk = pcpu_alloc_chunk();
	if (!chunk)
		return nullptr;

	vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
				pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (chunk && chunk->data)
		pcpu_free_vm_areas((struct vm_struct **)chunk->data, pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

/* ------------------------------------------------ page-mapped first chunk */

/*
 * Builds the first chunk from single pages of alloc_fn mapped into an
 * early area of the vmalloc window, one unit per possible CPU.
 */
int __init pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_alloc_fn_t alloc_fn,
				 pcpu_fc_free_fn_t free_fn,
				 pcpu_fc_populate_pte_fn_t populate_pte_fn)
{
	static struct vm_struct vm;
	struct pcpu_alloc_info *ai;
	char psize_str[16];
	int unit_pages, nr_units;
	size_t pages_size;
	struct page **pages;
	int unit, i, j, rc, upa;

	snprintf(psize_str, sizeof(psize_str), "%luK", PAGE_SIZE >> 10);

	ai = pcpu_build_alloc_info(reserved_size, 0, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return PTR_ERR(ai);
	BUG_ON(ai->nr_groups != 1);
	upa = ai->alloc_size / ai->unit_size;
	nr_units = num_possible_cpus();
	if (WARN_ON(upa != 1 || ai->groups[0].nr_units != nr_units)) {
		pcpu_free_alloc_info(ai);
		return -EINVAL;
	}

	unit_pages = ai->unit_size >> PAGE_SHIFT;

	pages_size = PAGE_ALIGN(unit_pages * nr_units * sizeof(pages[0]));
	pages = (struct page **)memblock_virt_alloc(pages_size, 0);

	j = 0;
	for (unit = 0; unit < nr_units; unit++) {
		unsigned int cpu = ai->groups[0].cpu_map[unit];

		for (i = 0; i < unit_pages; i++) {
			void *ptr = alloc_fn(cpu, PAGE_SIZE, PAGE_SIZE);

			if (!ptr) {
				pr_warn("failed to allocate %s page for cpu%u\n", psize_str, cpu);
				goto enomem;
			}
			pages[j++] = virt_to_page(ptr);
		}
	}

	vm.flags = VM_AREA_ALLOC;
	vm.size = nr_units * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (unit = 0; unit < nr_units; unit++) {
		unsigned long unit_addr = (unsigned long)vm.addr + unit * ai->unit_size;

		for (i = 0; i < unit_pages; i++)
			populate_pte_fn(unit_addr + ((unsigned long)i << PAGE_SHIFT));

		/* The page tables exist now: mapping cannot fail. */
		rc = __pcpu_map_pages(unit_addr, &pages[unit * unit_pages], unit_pages);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);

		memcpy((void *)unit_addr, __per_cpu_load, ai->static_size);
	}

	pr_info("%d %s pages/cpu @%p s%zu r%zu d%zu\n", unit_pages, psize_str, vm.addr,
		ai->static_size, ai->reserved_size, ai->dyn_size);

	rc = pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--j >= 0)
		free_fn(page_address(pages[j]), PAGE_SIZE);
	rc = -ENOMEM;
out_free_ar:
	__memblock_free_early(__pa(pages), pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}

/* ----------------------------------------------------- address queries */

static phys_addr_t pcpu_page_phys(struct page *page, unsigned long addr)
{
	return PFN_PHYS(page_to_pfn(page)) + (addr & ~PAGE_MASK);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	unsigned long a = (unsigned long)addr;
	unsigned long first_low, first_high;
	bool in_first_chunk = false;
	int cpu;

	first_low = pcpu_chunk_addr(pcpu_first_chunk, pcpu_low_unit_cpu, 0);
	first_high = pcpu_chunk_addr(pcpu_first_chunk, pcpu_high_unit_cpu, pcpu_unit_pages);
	if (a >= first_low && a < first_high) {
		for_each_possible_cpu(cpu) {
			unsigned long start = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu];

			if (a >= start && a < start + pcpu_unit_size) {
				in_first_chunk = true;
				break;
			}
		}
	}

	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	return pcpu_page_phys(vmalloc_to_page(addr), a);
}

KOVRA_END_DECLS
