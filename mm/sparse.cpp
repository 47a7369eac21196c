/*
 * The sparse memory model: a record per 128 MiB section of physical
 * memory saying whether it holds memory, and where its page descriptors
 * (in the virtual memory map) and its page-block flags are.  Start-up
 * marks the present sections and then gives them descriptors and flags,
 * node by node.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/memory_hotplug.h>
#include <kovra/spinlock.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <asm/page.h>
#include <kovra/cache.h>


KOVRA_BEGIN_DECLS

struct mem_section *mem_section[NR_SECTION_ROOTS];

/* A zeroed page of 128 section records. */
static struct mem_section *sparse_index_alloc(int nid)
{
	const size_t size = SECTIONS_PER_ROOT * sizeof(struct mem_section);

	if (slab_is_available())
		return (struct mem_section *)kzalloc(size, GFP_KERNEL);
	return (struct mem_section *)memblock_virt_alloc_try_nid(size, 0, BOOTMEM_LOW_LIMIT,
								 BOOTMEM_ALLOC_ACCESSIBLE, nid);
}

static int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = section_nr / SECTIONS_PER_ROOT;
	struct mem_section *section;

	if (mem_section[root])
		return -EEXIST;
	section = sparse_index_alloc(nid);
	if (!section)
		return -ENOMEM;
	mem_section[root] = section;
	return 0;
}

/* The number of a record, found by the root page that holds it. */
unsigned long __section_nr(struct mem_section *ms)
{
	for (unsigned long root = 0; root < NR_SECTION_ROOTS; root++) {
		struct mem_section *r = mem_section[root];

		if (r && ms >= r && ms < r + SECTIONS_PER_ROOT)
			return root * SECTIONS_PER_ROOT + (ms - r);
	}
	BUG();
}

static unsigned long sparse_encode_early_nid(int nid)
{
	return (unsigned long)nid << SECTION_NID_SHIFT;
}

static int sparse_early_nid(struct mem_section *section)
{
	return (int)(section->section_mem_map >> SECTION_NID_SHIFT);
}

/* Frame numbers stop at 2^34 (46-bit physical addresses). */
void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long max_sparsemem_pfn = 1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT);

	if (*start_pfn > max_sparsemem_pfn) {
		WARN_ON_ONCE(1);
		*start_pfn = max_sparsemem_pfn;
		*end_pfn = max_sparsemem_pfn;
	} else if (*end_pfn > max_sparsemem_pfn) {
		WARN_ON_ONCE(1);
		*end_pfn = max_sparsemem_pfn;
	}
}

/* Marks the sections of [start, end) present on nid; a section keeps the
 * first node that names it. */
void memory_present(int nid, unsigned long start, unsigned long end)
{
	start &= PAGE_SECTION_MASK;
	mminit_validate_memmodel_limits(&start, &end);
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section = pfn_to_section_nr(pfn);
		struct mem_section *ms;

		if (sparse_index_init(section, nid) == -ENOMEM)
			panic("%s: Failed to allocate section root\n", "memory_present");
		ms = __nr_to_section(section);
		if (!ms->section_mem_map)
			ms->section_mem_map = sparse_encode_early_nid(nid) | SECTION_MARKED_PRESENT;
	}
}

/* Descriptor bytes for the present sections of the range whose first
 * frame is on nid. */
unsigned long node_memmap_size_bytes(int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long nr_pages = 0;

	mminit_validate_memmodel_limits(&start_pfn, &end_pfn);
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		if (nid != early_pfn_to_nid(pfn))
			continue;
		if (pfn_present(pfn))
			nr_pages += PAGES_PER_SECTION;
	}
	return nr_pages * sizeof(struct page);
}

/* The stored value is where frame 0's descriptor would be if the
 * section's descriptors started there, so that decoding is one add. */
static unsigned long sparse_encode_mem_map(struct page *mem_map, unsigned long pnum)
{
	return (unsigned long)(mem_map - section_nr_to_pfn(pnum));
}

struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum)
{
	coded_mem_map &= SECTION_MAP_MASK;
	return ((struct page *)coded_mem_map) + section_nr_to_pfn(pnum);
}

static int sparse_init_one_section(struct mem_section *ms, unsigned long pnum,
				   struct page *mem_map, unsigned long *pageblock_bitmap)
{
	if (!present_section(ms))
		return -EINVAL;
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(mem_map, pnum) | SECTION_HAS_MEM_MAP;
	ms->pageblock_flags = pageblock_bitmap;
	return 1;
}

unsigned long usemap_size(void)
{
	return SECTION_BLOCKFLAGS_BITS / 8;
}
static_assert(SECTION_BLOCKFLAGS_BITS / 8 == 32);

/* Usemaps next to the node's pglist_data, so that removing another
 * section never has to wait for this one. */
static void *sparse_early_usemaps_alloc_pgdat_section(struct pglist_data *pgdat, unsigned long size)
{
	unsigned long goal, limit;
	void *p;
	int nid;

	goal = __pa(pgdat) & (PAGE_SECTION_MASK << PAGE_SHIFT);
	limit = goal + (1UL << SECTION_SIZE_BITS);
	nid = early_pfn_to_nid(goal >> PAGE_SHIFT);
again:
	p = memblock_virt_alloc_try_nid_nopanic(size, SMP_CACHE_BYTES, goal, limit, nid);
	if (!p && limit) {
		limit = 0;
		goto again;
	}
	return p;
}

static void check_usemap_section_nr(int nid, unsigned long *usemap)
{
	/* The last pair reported, so that each is reported once. */
	static unsigned long old_usemap_snr = NR_MEM_SECTIONS;
	static unsigned long old_pgdat_snr = NR_MEM_SECTIONS;
	unsigned long usemap_snr, pgdat_snr;
	struct pglist_data *pgdat = NODE_DATA(nid);
	int usemap_nid;

	usemap_snr = pfn_to_section_nr(__pa(usemap) >> PAGE_SHIFT);
	pgdat_snr = pfn_to_section_nr(__pa(pgdat) >> PAGE_SHIFT);
	if (usemap_snr == pgdat_snr)
		return;
	if (old_usemap_snr == usemap_snr && old_pgdat_snr == pgdat_snr)
		return;

	old_usemap_snr = usemap_snr;
	old_pgdat_snr = pgdat_snr;

	usemap_nid = sparse_early_nid(__nr_to_section(usemap_snr));
	if (usemap_nid != nid) {
		pr_info("node %d must be removed before remove section %ld\n", nid, (long)usemap_snr);
		return;
	}
	pr_info("Section %ld and %ld (node %d) have a circular dependency on usemap and pgdat allocations\n",
		(long)usemap_snr, (long)pgdat_snr, nid);
}

static void sparse_early_usemaps_alloc_node(void *data, unsigned long pnum_begin,
					    unsigned long pnum_end, unsigned long usemap_count,
					    int nodeid)
{
	unsigned long **usemap_map = (unsigned long **)data;
	unsigned long size = usemap_size();
	char *usemap;

	usemap = (char *)sparse_early_usemaps_alloc_pgdat_section(NODE_DATA(nodeid),
								  size * usemap_count);
	if (!usemap) {
		pr_warn("%s: allocation failed\n", "sparse_early_usemaps_alloc_node");
		return;
	}

	unsigned long pnum;

	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		usemap_map[pnum] = (unsigned long *)usemap;
		usemap += size;
		check_usemap_section_nr(nodeid, usemap_map[pnum]);
	}
}

static void sparse_early_mem_maps_alloc_node(void *data, unsigned long pnum_begin,
					     unsigned long pnum_end, unsigned long map_count,
					     int nodeid)
{
	sparse_mem_maps_populate_node((struct page **)data, pnum_begin, pnum_end, map_count, nodeid);
}

/* Calls alloc_func for each run of present sections of one node. */
static void alloc_usemap_and_memmap(void (*alloc_func)(void *, unsigned long, unsigned long,
						       unsigned long, int),
				    void *data)
{
	unsigned long pnum, map_count, pnum_begin = 0;
	int nodeid_begin = 0;

	pnum = next_present_section_nr(0);
	if (pnum == NR_MEM_SECTIONS)
		return;
	nodeid_begin = sparse_early_nid(__nr_to_section(pnum));
	pnum_begin = pnum;

	map_count = 1;
	for_each_present_section_nr(pnum_begin + 1, pnum) {
		int nodeid;

		nodeid = sparse_early_nid(__nr_to_section(pnum));
		if (nodeid == nodeid_begin) {
			map_count++;
			continue;
		}
		alloc_func(data, pnum_begin, pnum, map_count, nodeid_begin);
		nodeid_begin = nodeid;
		pnum_begin = pnum;
		map_count = 1;
	}
	alloc_func(data, pnum_begin, NR_MEM_SECTIONS, map_count, nodeid_begin);
}

/* Gives every present section its usemap and descriptors; a section that
 * gets only one of them stays without descriptors. */
void sparse_init(void)
{
	unsigned long **usemap_map;
	struct page **map_map;
	const unsigned long size = sizeof(unsigned long *) * NR_MEM_SECTIONS;
	const unsigned long size2 = sizeof(struct page *) * NR_MEM_SECTIONS;

	usemap_map = (unsigned long **)memblock_virt_alloc(size, 0);
	alloc_usemap_and_memmap(sparse_early_usemaps_alloc_node, usemap_map);

	map_map = (struct page **)memblock_virt_alloc(size2, 0);
	alloc_usemap_and_memmap(sparse_early_mem_maps_alloc_node, map_map);

	unsigned long pnum;

	for_each_present_section_nr(0, pnum) {
		if (!usemap_map[pnum] || !map_map[pnum])
			continue;
		sparse_init_one_section(__nr_to_section(pnum), pnum, map_map[pnum], usemap_map[pnum]);
	}

	vmemmap_populate_print_last();

	__memblock_free_early(__pa(map_map), size2);
	__memblock_free_early(__pa(usemap_map), size);
}

/* ------------------------------------------------------------ hot-plug */

static void free_section_memmap(struct page *memmap)
{
	unsigned long start = (unsigned long)memmap;
	unsigned long end = (unsigned long)(memmap + PAGES_PER_SECTION);

	vmemmap_free(start, end);
}

int sparse_add_one_section(struct zone *zone, unsigned long start_pfn)
{
	unsigned long section_nr = pfn_to_section_nr(start_pfn);
	struct pglist_data *pgdat = zone->zone_pgdat;
	struct mem_section *ms;
	struct page *memmap;
	unsigned long *usemap;
	unsigned long flags;
	int ret;

	ret = sparse_index_init(section_nr, pgdat->node_id);
	if (ret < 0 && ret != -EEXIST)
		return ret;
	memmap = sparse_mem_map_populate(section_nr, pgdat->node_id);
	if (!memmap)
		return -ENOMEM;
	usemap = (unsigned long *)kmalloc(usemap_size(), GFP_KERNEL);
	if (!usemap) {
		free_section_memmap(memmap);
		return -ENOMEM;
	}

	spin_lock_irqsave(&pgdat->node_size_lock, flags);
	ms = __pfn_to_section(start_pfn);
	if (ms->section_mem_map & SECTION_MARKED_PRESENT) {
		ret = -EEXIST;
	} else {
		memset(memmap, 0, sizeof(struct page) * PAGES_PER_SECTION);
		ms->section_mem_map |= SECTION_MARKED_PRESENT;
		ret = sparse_init_one_section(ms, section_nr, memmap, usemap);
	}
	spin_unlock_irqrestore(&pgdat->node_size_lock, flags);
	if (ret <= 0) {
		kfree(usemap);
		free_section_memmap(memmap);
	}
	return ret;
}

void sparse_remove_one_section(struct zone *zone, struct mem_section *ms, unsigned long map_offset)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	struct page *memmap = nullptr;
	unsigned long *usemap = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&pgdat->node_size_lock, flags);
	if (ms->section_mem_map) {
		usemap = ms->pageblock_flags;
		memmap = sparse_decode_mem_map(ms->section_mem_map, __section_nr(ms));
		ms->section_mem_map = 0;
		ms->pageblock_flags = nullptr;
	}
	spin_unlock_irqrestore(&pgdat->node_size_lock, flags);

	if (!usemap)
		return;
	/* A usemap from start-up lies in boot memory that stays. */
	struct page *usemap_page = virt_to_head_page(usemap);

	if (PageSlab(usemap_page) || PageCompound(usemap_page))
		kfree(usemap);
	if (memmap)
		free_section_memmap(memmap);
}

KOVRA_END_DECLS
