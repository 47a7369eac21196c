/*
 * Page dumps and the flag-name tables behind "%pGp", "%pGg" and "%pGv".
 *
 * The printer takes the first row whose whole mask is set, so the composite
 * allocation names come before the single bits they are made of: a
 * GFP_KERNEL request prints as one name instead of four.
 */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/migrate.h>
#include <kovra/mmdebug.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

const char *const migrate_reason_names[MR_TYPES] = {
	"compaction",	     "memory_failure",	"memory_hotplug", "syscall_or_cpuset",
	"mempolicy_mbind", "numa_misplaced", "cma",
};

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

const struct trace_print_flags gfpflag_names[] = {
	{ GFP_TRANSHUGE, "GFP_TRANSHUGE" },
	{ GFP_TRANSHUGE_LIGHT, "GFP_TRANSHUGE_LIGHT" },
	{ GFP_HIGHUSER_MOVABLE, "GFP_HIGHUSER_MOVABLE" },
	{ GFP_HIGHUSER, "GFP_HIGHUSER" },
	{ GFP_USER, "GFP_USER" },
	{ GFP_TEMPORARY, "GFP_TEMPORARY" },
	{ GFP_KERNEL_ACCOUNT, "GFP_KERNEL_ACCOUNT" },
	{ GFP_KERNEL, "GFP_KERNEL" },
	{ GFP_NOFS, "GFP_NOFS" },
	{ GFP_ATOMIC, "GFP_ATOMIC" },
	{ GFP_NOIO, "GFP_NOIO" },
	{ GFP_NOWAIT, "GFP_NOWAIT" },
	{ GFP_DMA, "GFP_DMA" },
	{ __GFP_HIGHMEM, "__GFP_HIGHMEM" },
	{ GFP_DMA32, "GFP_DMA32" },
	{ __GFP_HIGH, "__GFP_HIGH" },
	{ __GFP_ATOMIC, "__GFP_ATOMIC" },
	{ __GFP_IO, "__GFP_IO" },
	{ __GFP_FS, "__GFP_FS" },
	{ __GFP_COLD, "__GFP_COLD" },
	{ __GFP_NOWARN, "__GFP_NOWARN" },
	{ __GFP_REPEAT, "__GFP_REPEAT" },
	{ __GFP_NOFAIL, "__GFP_NOFAIL" },
	{ __GFP_NORETRY, "__GFP_NORETRY" },
	{ __GFP_COMP, "__GFP_COMP" },
	{ __GFP_ZERO, "__GFP_ZERO" },
	{ __GFP_NOMEMALLOC, "__GFP_NOMEMALLOC" },
	{ __GFP_MEMALLOC, "__GFP_MEMALLOC" },
	{ __GFP_HARDWALL, "__GFP_HARDWALL" },
	{ __GFP_THISNODE, "__GFP_THISNODE" },
	{ __GFP_RECLAIMABLE, "__GFP_RECLAIMABLE" },
	{ __GFP_MOVABLE, "__GFP_MOVABLE" },
	{ __GFP_ACCOUNT, "__GFP_ACCOUNT" },
	{ __GFP_NOTRACK, "__GFP_NOTRACK" },
	{ __GFP_WRITE, "__GFP_WRITE" },
	{ __GFP_RECLAIM, "__GFP_RECLAIM" },
	{ __GFP_DIRECT_RECLAIM, "__GFP_DIRECT_RECLAIM" },
	{ __GFP_KSWAPD_RECLAIM, "__GFP_KSWAPD_RECLAIM" },
	{ __GFP_OTHER_NODE, "__GFP_OTHER_NODE" },
	{ 0, nullptr },
};
static_assert(sizeof(gfpflag_names) / sizeof(gfpflag_names[0]) == 40);

const struct trace_print_flags vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0x8, "shared" },
	{ 0x10, "mayread" },
	{ 0x20, "maywrite" },
	{ 0x40, "mayexec" },
	{ 0x80, "mayshare" },
	{ 0x100, "growsdown" },
	{ 0x200, "uffd_missing" },
	{ 0x400, "pfnmap" },
	{ 0x800, "denywrite" },
	{ 0x1000, "uffd_wp" },
	{ 0x2000, "locked" },
	{ 0x4000, "io" },
	{ 0x8000, "seqread" },
	{ 0x10000, "randread" },
	{ 0x20000, "dontcopy" },
	{ 0x40000, "dontexpand" },
	{ 0x80000, "lockonfault" },
	{ 0x100000, "account" },
	{ 0x200000, "noreserve" },
	{ 0x400000, "hugetlb" },
	{ 0x1000000, "pat" },
	{ 0x2000000, "mpx" },
	{ 0x4000000, "dontdump" },
	{ 0x8000000, "softdirty" },
	{ 0x10000000, "mixedmap" },
	{ 0x20000000, "hugepage" },
	{ 0x40000000, "nohugepage" },
	{ 0x80000000UL, "mergeable" },
	{ 0, nullptr },
};
static_assert(sizeof(vmaflag_names) / sizeof(vmaflag_names[0]) == 32);

void __dump_page(struct page *page, const char *reason)
{
	struct page *head = compound_head(page);
	int mapcount;
	unsigned long index;

	/* A slab reuses the map count for its own bookkeeping. */
	if (PageSlab(head))
		mapcount = 0;
	else if (PageCompound(page))
		mapcount = __page_mapcount(page);
	else
		mapcount = page->_mapcount.read_relaxed() + 1;

	if (PageHead(page) && PageHuge(page))
		index = page->index << compound_order(page);
	else if (PageTail(page))
		index = head->index + (unsigned long)(page - head);
	else
		index = page->index;

	pr_emerg("page:%px count:%d mapcount:%d mapping:%px index:%#lx", page,
		 page->_refcount.read_relaxed(), mapcount, page->mapping, index);
	if (PageCompound(page))
		pr_cont(" compound_mapcount: %d", compound_mapcount_ptr(head)->read_relaxed() + 1);
	pr_cont("\n");
	pr_emerg("flags: %#lx(%pGp)\n", page->flags, &page->flags);
	if (reason)
		pr_alert("page dumped because: %s\n", reason);
	if (page->mem_cgroup)
		pr_alert("page->mem_cgroup:%px\n", page->mem_cgroup);
}

void dump_page(struct page *page, const char *reason)
{
	__dump_page(page, reason);
}
EXPORT_SYMBOL(dump_page);

KOVRA_END_DECLS
