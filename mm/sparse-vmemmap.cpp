/*
 * The virtual memory map: page descriptors of all sections in one
 * virtually contiguous array, of which only the slots of present sections
 * are mapped.  Blocks come from the boot allocator (a node's descriptors
 * from one buffer, so that each section's 2 MiB can be one large page)
 * until the page allocator is up.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/memremap.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <kovra/slab.h>
#include <asm/topology.h>

/* Descriptor blocks prefer memory above the ISA DMA range. */
#define MAX_DMA_ADDRESS_PA (16UL << 20)

KOVRA_BEGIN_DECLS

/* The current buffer of a node's descriptor blocks, at start-up. */
static char *vmemmap_buf;
static char *vmemmap_buf_end;

static void *earlyonly_bootmem_alloc(int node, unsigned long size, unsigned long align,
				     unsigned long goal)
{
	return memblock_virt_alloc_try_nid(size, align, goal, BOOTMEM_ALLOC_ACCESSIBLE, node);
}

static unsigned int order_of(unsigned long size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

/* A zeroed block of size bytes (a power-of-two number of pages). */
void *vmemmap_alloc_block(unsigned long size, int node)
{
	if (slab_is_available())
		return (void *)__get_free_pages(GFP_KERNEL | __GFP_ZERO | __GFP_REPEAT | __GFP_NOWARN,
						order_of(size));
	return earlyonly_bootmem_alloc(node, size, size, MAX_DMA_ADDRESS_PA);
}

/* From the node's buffer while it lasts. */
static void *vmemmap_alloc_block_buf(unsigned long size, int node)
{
	char *ptr;

	if (!vmemmap_buf)
		return vmemmap_alloc_block(size, node);

	ptr = (char *)ALIGN((unsigned long)vmemmap_buf, size);
	if (ptr + size > vmemmap_buf_end)
		return vmemmap_alloc_block(size, node);
	vmemmap_buf = ptr + size;
	return ptr;
}

static unsigned long vmem_altmap_next_pfn(const struct vmem_altmap *altmap)
{
	return altmap->base_pfn + altmap->reserve + altmap->alloc + altmap->align;
}

static unsigned long vmem_altmap_nr_free(const struct vmem_altmap *altmap)
{
	unsigned long allocated = altmap->alloc + altmap->align;

	return altmap->free > allocated ? altmap->free - allocated : 0;
}

/* nr_pfns frames aligned to the lowest set bit of nr_pfns (a 2 MiB block
 * starts on a 2 MiB frame), or ~0. */
static unsigned long vmem_altmap_alloc(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	unsigned long pfn = vmem_altmap_next_pfn(altmap);
	unsigned long nr_align = nr_pfns & -nr_pfns;

	nr_align = ALIGN(pfn, nr_align) - pfn;
	if (nr_pfns + nr_align > vmem_altmap_nr_free(altmap))
		return ~0UL;
	altmap->alloc += nr_pfns;
	altmap->align += nr_align;
	return pfn + nr_align;
}

void *altmap_alloc_block_buf(unsigned long size, struct vmem_altmap *altmap)
{
	static bool warned;
	unsigned long pfn, nr_pfns;

	if (size & ~PAGE_MASK) {
		if (!warned) {
			warned = true;
			pr_warn("%s: allocations must be multiple of PAGE_SIZE (%ld)\n",
				"altmap_alloc_block_buf", (long)size);
		}
		return nullptr;
	}
	nr_pfns = size >> PAGE_SHIFT;
	pfn = vmem_altmap_alloc(altmap, nr_pfns);
	pr_debug("%s: pfn: %#lx alloc: %ld align: %ld nr: %#lx\n", "altmap_alloc_block_buf", pfn,
		 (long)altmap->alloc, (long)altmap->align, nr_pfns);
	return pfn != ~0UL ? __va(PFN_PHYS(pfn)) : nullptr;
}

void *__vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap)
{
	if (altmap)
		return altmap_alloc_block_buf(size, altmap);
	return vmemmap_alloc_block_buf(size, node);
}

/* Descriptors far from the memory they describe cost on every access. */
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end)
{
	int actual_node = early_pfn_to_nid(pte_pfn(*pte));

	if (__node_distance(actual_node, node) > LOCAL_DISTANCE)
		pr_warn("[%lx-%lx] potential offnode page_structs\n", start, end - 1);
}

pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	if (pte_none(*pte)) {
		void *p = vmemmap_alloc_block_buf(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		set_pte(pte, pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL));
	}
	return pte;
}

pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node)
{
	pmd_t *pmd = pmd_offset(pud, addr);

	if (pmd_none(*pmd)) {
		void *p = vmemmap_alloc_block(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		paravirt_alloc_pte(&init_mm, __pa(p) >> PAGE_SHIFT);
		pmd_populate_kernel(pmd, (pte_t *)p);
	}
	return pmd;
}

pud_t *vmemmap_pud_populate(pgd_t *pgd, unsigned long addr, int node)
{
	pud_t *pud = pud_offset(pgd, addr);

	if (pud_none(*pud)) {
		void *p = vmemmap_alloc_block(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		paravirt_alloc_pmd(&init_mm, __pa(p) >> PAGE_SHIFT);
		pud_populate(pud, (pmd_t *)p);
	}
	return pud;
}

pgd_t *vmemmap_pgd_populate(unsigned long addr, int node)
{
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd)) {
		void *p = vmemmap_alloc_block(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		paravirt_alloc_pud(&init_mm, __pa(p) >> PAGE_SHIFT);
		pgd_populate(pgd, (pud_t *)p);
	}
	return pgd;
}

int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node)
{
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		pgd_t *pgd = vmemmap_pgd_populate(addr, node);
		pud_t *pud;
		pmd_t *pmd;
		pte_t *pte;

		if (!pgd)
			return -ENOMEM;
		pud = vmemmap_pud_populate(pgd, addr, node);
		if (!pud)
			return -ENOMEM;
		pmd = vmemmap_pmd_populate(pud, addr, node);
		if (!pmd)
			return -ENOMEM;
		pte = vmemmap_pte_populate(pmd, addr, node);
		if (!pte)
			return -ENOMEM;
		vmemmap_verify(pte, node, addr, addr + PAGE_SIZE);
	}
	return 0;
}

/* Maps the section's slot of the virtual memory map; its first
 * descriptor, or null. */
struct page *sparse_mem_map_populate(unsigned long pnum, int nid)
{
	struct page *map = pfn_to_page(pnum * PAGES_PER_SECTION);
	unsigned long start = (unsigned long)map;
	unsigned long end = (unsigned long)(map + PAGES_PER_SECTION);

	if (vmemmap_populate(start, end, nid))
		return nullptr;
	return map;
}

void sparse_mem_maps_populate_node(struct page **map_map, unsigned long pnum_begin,
				   unsigned long pnum_end, unsigned long map_count, int nodeid)
{
	unsigned long size = ALIGN(sizeof(struct page) * PAGES_PER_SECTION, PMD_SIZE);
	char *vmemmap_buf_start;

	vmemmap_buf_start = (char *)earlyonly_bootmem_alloc(nodeid, size * map_count, PMD_SIZE,
							    MAX_DMA_ADDRESS_PA);
	if (vmemmap_buf_start) {
		vmemmap_buf = vmemmap_buf_start;
		vmemmap_buf_end = vmemmap_buf_start + size * map_count;
	}

	unsigned long pnum;

	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		map_map[pnum] = sparse_mem_map_populate(pnum, nodeid);
		if (map_map[pnum])
			continue;
		pr_err("%s: sparsemem memory map backing failed some memory will not be available\n",
		       "sparse_mem_maps_populate_node");
		__nr_to_section(pnum)->section_mem_map = 0;
	}

	if (vmemmap_buf_start) {
		/* What the sections did not use goes back. */
		if (vmemmap_buf_end > vmemmap_buf)
			__memblock_free_early(__pa(vmemmap_buf), vmemmap_buf_end - vmemmap_buf);
		vmemmap_buf = nullptr;
		vmemmap_buf_end = nullptr;
	}
}

KOVRA_END_DECLS
