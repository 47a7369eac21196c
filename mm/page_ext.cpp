/*
 * Page extension records.
 *
 * Each present section gets one table of records, allocated outside the
 * descriptor array only when some client needs it, so a kernel without
 * debugging features enabled spends nothing.  The section keeps the table
 * biased by its first frame, so a frame's record is found without knowing
 * where its section starts.
 */
#include <kovra/kernel.h>
#include <kovra/alloc_exact.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/page_ext.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

/* The guard-page client keeps its bit in the fixed part and needs no
 * callbacks. */
struct page_ext_operations debug_guardpage_ops = {};

static struct page_ext_operations *const page_ext_ops[] = {
	&debug_guardpage_ops,
	&page_poisoning_ops,
};

static unsigned long extra_mem;
static unsigned long total_usage;

static size_t page_ext_size(void)
{
	return sizeof(struct page_ext) + extra_mem;
}

static bool invoke_need_callbacks(void)
{
	bool need = false;

	for (struct page_ext_operations *ops : page_ext_ops) {
		if (ops->need && ops->need()) {
			ops->offset = sizeof(struct page_ext) + extra_mem;
			extra_mem += ops->size;
			need = true;
		}
	}
	return need;
}

static void invoke_init_callbacks(void)
{
	for (struct page_ext_operations *ops : page_ext_ops)
		if (ops->init)
			ops->init();
}

void pgdat_page_ext_init(struct pglist_data *pgdat) {}

struct page_ext *lookup_page_ext(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	struct mem_section *section = __pfn_to_section(pfn);

	if (!section->page_ext)
		return nullptr;
	return (struct page_ext *)((char *)section->page_ext + pfn * page_ext_size());
}

static void *alloc_page_ext(size_t size, int nid)
{
	void *addr = alloc_pages_exact_nid(nid, size, GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN);

	if (addr)
		return addr;
	if (node_state(nid, N_HIGH_MEMORY))
		return vzalloc_node(size, nid);
	return vzalloc(size);
}

static int init_section_page_ext(unsigned long pfn, int nid)
{
	struct mem_section *section = __pfn_to_section(pfn);
	size_t table_size = page_ext_size() * PAGES_PER_SECTION;
	char *base;

	if (section->page_ext)
		return 0;
	base = (char *)alloc_page_ext(table_size, nid);
	if (!base) {
		pr_err("page ext allocation failure\n");
		return -ENOMEM;
	}
	/* Biased by the section's first frame: the record of frame p is at
	 * page_ext + p * size for every p of the section. */
	pfn &= PAGE_SECTION_MASK;
	section->page_ext = (struct page_ext *)(base - pfn * page_ext_size());
	total_usage += table_size;
	return 0;
}

static void __free_page_ext(unsigned long pfn)
{
	struct mem_section *ms = __pfn_to_section(pfn);
	size_t table_size = page_ext_size() * PAGES_PER_SECTION;
	void *base;

	if (!ms->page_ext)
		return;
	base = (char *)ms->page_ext + (pfn & PAGE_SECTION_MASK) * page_ext_size();
	if (is_vmalloc_addr(base)) {
		vfree(base);
	} else {
		BUG_ON(PageReserved(virt_to_page(base)));
		free_pages_exact(base, table_size);
	}
	ms->page_ext = nullptr;
}

static int online_page_ext(unsigned long start_pfn, unsigned long nr_pages, int nid)
{
	unsigned long start = start_pfn & PAGE_SECTION_MASK;
	unsigned long end = ALIGN(start_pfn + nr_pages, PAGES_PER_SECTION);
	unsigned long pfn;
	int fail = 0;

	if (nid == NUMA_NO_NODE)
		nid = page_to_nid(pfn_to_page(start_pfn));

	for (pfn = start; !fail && pfn < end; pfn += PAGES_PER_SECTION)
		if (pfn_present(pfn))
			fail = init_section_page_ext(pfn, nid);
	if (!fail)
		return 0;

	/* Roll back the whole range: a partial table set is no use. */
	for (pfn = start; pfn < end; pfn += PAGES_PER_SECTION)
		__free_page_ext(pfn);
	return -ENOMEM;
}

static int offline_page_ext(unsigned long start_pfn, unsigned long nr_pages, int nid)
{
	unsigned long start = start_pfn & PAGE_SECTION_MASK;
	unsigned long end = ALIGN(start_pfn + nr_pages, PAGES_PER_SECTION);

	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION)
		__free_page_ext(pfn);
	return 0;
}

int page_ext_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	struct memory_notify *mn = (struct memory_notify *)arg;
	int ret = 0;

	switch (action) {
	case MEM_GOING_ONLINE:
		ret = online_page_ext(mn->start_pfn, mn->nr_pages, mn->status_change_nid);
		break;
	case MEM_OFFLINE:
	case MEM_CANCEL_ONLINE:
		offline_page_ext(mn->start_pfn, mn->nr_pages, mn->status_change_nid);
		break;
	default:
		break;
	}
	return notifier_from_errno(ret);
}

static struct notifier_block page_ext_nb = { page_ext_callback, nullptr, 0 };

void __init page_ext_init(void)
{
	int nid;

	if (!invoke_need_callbacks())
		return;

	for_each_node_state(nid, N_MEMORY) {
		unsigned long start_pfn = NODE_DATA(nid)->node_start_pfn;
		unsigned long end_pfn = pgdat_end_pfn(NODE_DATA(nid));

		for (unsigned long pfn = start_pfn; pfn < end_pfn;
		     pfn = ALIGN(pfn + 1, PAGES_PER_SECTION)) {
			if (!pfn_valid(pfn))
				continue;
			/* Nodes may interleave: a section belongs to the node
			 * of its frames. */
			if (early_pfn_to_nid(pfn) != nid)
				continue;
			if (init_section_page_ext(pfn, nid))
				panic("Out of memory");
		}
	}
	register_memory_notifier(&page_ext_nb);
	pr_info("allocated %ld bytes of page_ext\n", (long)total_usage);
	invoke_init_callbacks();
}

KOVRA_END_DECLS
