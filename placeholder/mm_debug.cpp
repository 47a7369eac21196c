/* Flag-name tables of memory management: its debugging code is not built
 * yet.  The page-flag names are fixed; the memory-area and allocation flag
 * tables are still empty, so those flags print as hexadecimal. */
#include <kovra/printk.h>
#include <kovra/mm_types.h>
#include <kovra/mmdebug.h>

KOVRA_BEGIN_DECLS

const struct trace_print_flags pageflag_names[] = {
	{ 0x1, "locked" },
	{ 0x2, "error" },
	{ 0x4, "referenced" },
	{ 0x8, "uptodate" },
	{ 0x10, "dirty" },
	{ 0x20, "lru" },
	{ 0x40, "active" },
	{ 0x80, "slab" },
	{ 0x100, "owner_priv_1" },
	{ 0x200, "arch_1" },
	{ 0x400, "reserved" },
	{ 0x800, "private" },
	{ 0x1000, "private_2" },
	{ 0x2000, "writeback" },
	{ 0x4000, "head" },
	{ 0x8000, "swapcache" },
	{ 0x10000, "mappedtodisk" },
	{ 0x20000, "reclaim" },
	{ 0x40000, "swapbacked" },
	{ 0x80000, "unevictable" },
	{ 0x100000, "mlocked" },
	{ 0x200000, "uncached" },
	{ 0x400000, "hwpoison" },
	{ 0, nullptr },
};

const struct trace_print_flags vmaflag_names[] = {
	{ 0, nullptr },
};

const struct trace_print_flags gfpflag_names[] = {
	{ 0, nullptr },
};

/* Page poisoning is off until it is built: nothing to fill or check. */
void kernel_poison_pages(struct page *page, int numpages, int enable) {}

/* Until page dumps are built: the descriptor's words and the reason. */
void __dump_page(struct page *page, const char *reason)
{
	pr_alert("page:%px count:%d mapcount:%d mapping:%px index:%#lx flags:%#lx\n", page,
		 page->_refcount.counter, page->_mapcount.counter, page->mapping, page->index,
		 page->flags);
	if (reason)
		pr_alert("page dumped because: %s\n", reason);
}

KOVRA_END_DECLS
