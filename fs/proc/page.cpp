/* /proc/kpagecount, /proc/kpageflags and /proc/kpagecgroup: one 64-bit
 * entry per physical page frame, at eight times the frame number. */
#include "internal.h"
#include <kovra/init.h>
#include <kovra/fs.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/bootmem.h>
#include <kovra/page-flags.h>
#include <kovra/kernel-page-flags.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/memcontrol.h>
#include <kovra/sched.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/errno.h>

#define KPMSIZE sizeof(u64)
#define KPMMASK (KPMSIZE - 1)

KOVRA_BEGIN_DECLS

static inline u64 kpf_copy_bit(u64 kflags, int ubit, int kbit)
{
	return ((kflags >> kbit) & 1) << ubit;
}

u64 stable_page_flags(struct page *page)
{
	struct page *head;
	u64 k, u = 0;

	if (!page)
		return 1ULL << KPF_NOPAGE;

	k = __atomic_load_n(&page->flags, __ATOMIC_RELAXED);
	head = compound_head(page);

	/* A slab page's map count holds the allocator's own state. */
	if (!PageSlab(head) && page_mapped(page))
		u |= 1ULL << KPF_MMAP;
	if (PageAnon(page))
		u |= 1ULL << KPF_ANON;
	if (PageKsm(page))
		u |= 1ULL << KPF_KSM;

	if (PageHead(page))
		u |= 1ULL << KPF_COMPOUND_HEAD;
	if (PageTail(page))
		u |= 1ULL << KPF_COMPOUND_TAIL;
	if (PageHuge(page)) {
		u |= 1ULL << KPF_HUGE;
	} else if (PageTransCompound(page)) {
		/* Other compound pages (slab, driver) are no huge pages. */
		if (PageLRU(head) || PageAnon(head))
			u |= 1ULL << KPF_THP;
		else if (is_huge_zero_page(head))
			u |= (1ULL << KPF_ZERO_PAGE) | (1ULL << KPF_THP);
	} else if (is_zero_pfn(page_to_pfn(page))) {
		u |= 1ULL << KPF_ZERO_PAGE;
	}

	/* Only the first page of a free block carries the marker. */
	if (PageBuddy(page))
		u |= 1ULL << KPF_BUDDY;
	else if (page_count(page) == 0 && is_free_buddy_page(page))
		u |= 1ULL << KPF_BUDDY;

	u |= kpf_copy_bit(k, KPF_LOCKED, PG_locked);
	u |= kpf_copy_bit(k, KPF_SLAB, PG_slab);
	if (PageTail(page) && PageSlab(head))
		u |= 1ULL << KPF_SLAB;
	u |= kpf_copy_bit(k, KPF_ERROR, PG_error);
	u |= kpf_copy_bit(k, KPF_DIRTY, PG_dirty);
	u |= kpf_copy_bit(k, KPF_UPTODATE, PG_uptodate);
	u |= kpf_copy_bit(k, KPF_WRITEBACK, PG_writeback);
	u |= kpf_copy_bit(k, KPF_LRU, PG_lru);
	u |= kpf_copy_bit(k, KPF_REFERENCED, PG_referenced);
	u |= kpf_copy_bit(k, KPF_ACTIVE, PG_active);
	u |= kpf_copy_bit(k, KPF_RECLAIM, PG_reclaim);
	u |= kpf_copy_bit(k, KPF_SWAPCACHE, PG_swapcache);
	u |= kpf_copy_bit(k, KPF_SWAPBACKED, PG_swapbacked);
	u |= kpf_copy_bit(k, KPF_UNEVICTABLE, PG_unevictable);
	u |= kpf_copy_bit(k, KPF_MLOCKED, PG_mlocked);
	u |= kpf_copy_bit(k, KPF_HWPOISON, PG_hwpoison);
	u |= kpf_copy_bit(k, KPF_UNCACHED, PG_uncached);
	u |= kpf_copy_bit(k, KPF_RESERVED, PG_reserved);
	u |= kpf_copy_bit(k, KPF_MAPPEDTODISK, PG_mappedtodisk);
	u |= kpf_copy_bit(k, KPF_PRIVATE, PG_private);
	u |= kpf_copy_bit(k, KPF_PRIVATE_2, PG_private_2);
	u |= kpf_copy_bit(k, KPF_OWNER_PRIVATE, PG_owner_priv_1);
	u |= kpf_copy_bit(k, KPF_ARCH, PG_arch_1);

	return u;
}

static u64 kpagecount_entry(struct page *page)
{
	if (!page || PageSlab(page))
		return 0;
	return (u64)page_mapcount(page);
}

static u64 kpagecgroup_entry(struct page *page)
{
	return page ? page_cgroup_ino(page) : 0;
}

/* The read of all three files: entry() of each frame's descriptor (null
 * for a frame the memory model has none for). */
static ssize_t kpage_read(char __user *buf, size_t count, loff_t *ppos,
			  u64 (*entry)(struct page *page))
{
	u64 __user *out = (u64 __user *)buf;
	unsigned long src = (unsigned long)*ppos;
	unsigned long pfn = src / KPMSIZE;
	unsigned long end = max_pfn * KPMSIZE;
	ssize_t ret = 0;

	/* Past the last frame is the end of the file, not more holes. */
	if (src >= end)
		return 0;
	count = min(count, (size_t)(end - src));
	if ((src & KPMMASK) || (count & KPMMASK))
		return -EINVAL;

	while (count > 0) {
		struct page *ppage = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
		u64 v = entry(ppage);

		if (put_user(v, out)) {
			ret = -EFAULT;
			break;
		}
		pfn++;
		out++;
		count -= KPMSIZE;
		cond_resched();
	}

	*ppos += (loff_t)((char __user *)out - buf);
	if (!ret)
		ret = (char __user *)out - buf;
	return ret;
}

static ssize_t kpagecount_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return kpage_read(buf, count, ppos, kpagecount_entry);
}

static ssize_t kpageflags_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return kpage_read(buf, count, ppos, stable_page_flags);
}

static ssize_t kpagecgroup_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return kpage_read(buf, count, ppos, kpagecgroup_entry);
}

static const struct file_operations proc_kpagecount_operations = {
	.llseek = mem_lseek,
	.read = kpagecount_read,
};

static const struct file_operations proc_kpageflags_operations = {
	.llseek = mem_lseek,
	.read = kpageflags_read,
};

static const struct file_operations proc_kpagecgroup_operations = {
	.llseek = mem_lseek,
	.read = kpagecgroup_read,
};

static int __init proc_page_init(void)
{
	proc_create("kpagecount", 0400, nullptr, &proc_kpagecount_operations);
	proc_create("kpageflags", 0400, nullptr, &proc_kpageflags_operations);
	proc_create("kpagecgroup", 0400, nullptr, &proc_kpagecgroup_operations);
	return 0;
}
fs_initcall(proc_page_init);

KOVRA_END_DECLS
