/*
 * Copying the entries of an area into a child at fork, and removing the
 * entries of a range with their pages released through the TLB gather;
 * freeing the page tables of removed areas; the resident-page counters.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmdebug.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/printk.h>
#include <kovra/rmap.h>
#include <kovra/uprobes.h>
#include <asm/pat.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/taint.h>
#include <kovra/vmstat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- counters */

void sync_mm_rss(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (current->rss_stat.count[i]) {
			add_mm_counter(mm, i, current->rss_stat.count[i]);
			current->rss_stat.count[i] = 0;
		}
	}
	current->rss_stat.events = 0;
}

void add_mm_counter_fast(struct mm_struct *mm, int member, int value)
{
	if (likely(current->mm == mm))
		current->rss_stat.count[member] += value;
	else
		add_mm_counter(mm, member, value);
}

static inline void init_rss_vec(int *rss)
{
	memset(rss, 0, sizeof(int) * NR_MM_COUNTERS);
}

static inline void add_mm_rss_vec(struct mm_struct *mm, int *rss)
{
	if (current->mm == mm)
		sync_mm_rss(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

/* ------------------------------------------------------- bad entries */

void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	static unsigned long resume, nr_shown, nr_unshown;
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	pud_t *pud = pud_offset(pgd, addr);
	pmd_t *pmd = pmd_offset(pud, addr);

	/* A burst of 60 reports, then quiet for the rest of the minute. */
	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			return;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
		 (unsigned long long)pte_val(pte), (unsigned long long)pmd_val(*pmd));
	if (page)
		__dump_page(page, "bad pte");
	pr_alert("addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n", (void *)addr,
		 vma->vm_flags, vma->anon_vma, nullptr,
		 (addr - vma->vm_start) / PAGE_SIZE + vma->vm_pgoff);
	pr_alert("file:%pD fault:%pf mmap:%pf readpage:%pf\n", vma->vm_file,
		 vma->vm_ops ? (void *)vma->vm_ops->fault : nullptr, nullptr, nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (pte_special(pte)) {
		if (vma->vm_ops && vma->vm_ops->find_special_page)
			return vma->vm_ops->find_special_page(vma, addr);
		if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
			return nullptr;
		if (!is_zero_pfn(pfn))
			print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (unlikely(pfn > highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd)
{
	unsigned long pfn = pmd_pfn(pmd);

	if (unlikely(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))) {
		if (vma->vm_flags & VM_MIXEDMAP) {
			if (!pfn_valid(pfn))
				return nullptr;
			goto out;
		}
		unsigned long off = (addr - vma->vm_start) >> PAGE_SHIFT;

		if (pfn == vma->vm_pgoff + off)
			return nullptr;
		if (!is_cow_mapping(vma->vm_flags))
			return nullptr;
	}
	if (is_zero_pfn(pfn))
		return nullptr;
	if (unlikely(pfn > highest_memmap_pfn))
		return nullptr;
out:
	return pfn_to_page(pfn);
}

/* ------------------------------------------------------- fork copy */

/* Copies one entry; a swap entry whose count cannot be raised answers
 * its value so that the caller adds a count continuation. */
static unsigned long copy_one_pte(struct mm_struct *dst_mm, struct mm_struct *src_mm,
				  pte_t *dst_pte, pte_t *src_pte, struct vm_area_struct *vma,
				  unsigned long addr, int *rss)
{
	unsigned long vm_flags = vma->vm_flags;
	pte_t pte = *src_pte;
	struct page *page;

	if (unlikely(!pte_present(pte))) {
		swp_entry_t entry = pte_to_swp_entry(pte);

		if (likely(!non_swap_entry(entry))) {
			if (swap_duplicate(entry) < 0)
				return entry.val;
			/* The child may hold swap entries now. */
			if (unlikely(list_empty(&dst_mm->mmlist))) {
				spin_lock(&mmlist_lock);
				if (list_empty(&dst_mm->mmlist))
					list_add(&dst_mm->mmlist, &src_mm->mmlist);
				spin_unlock(&mmlist_lock);
			}
			rss[MM_SWAPENTS]++;
		} else if (is_migration_entry(entry)) {
			page = migration_entry_to_page(entry);
			rss[mm_counter(page)]++;
			if (is_write_migration_entry(entry) && is_cow_mapping(vm_flags)) {
				/* Both sides must fault to write again. */
				make_migration_entry_read(&entry);
				pte = swp_entry_to_pte(entry);
				if (pte_swp_soft_dirty(*src_pte))
					pte = pte_swp_mksoft_dirty(pte);
				set_pte_at(src_mm, addr, src_pte, pte);
			}
		}
		goto out_set_pte;
	}

	if (is_cow_mapping(vm_flags)) {
		ptep_set_wrprotect(src_mm, addr, src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);

	page = vm_normal_page(vma, addr, pte);
	if (page) {
		get_page(page);
		page_dup_rmap(page, false);
		rss[mm_counter(page)]++;
	}

out_set_pte:
	set_pte_at(dst_mm, addr, dst_pte, pte);
	return 0;
}

static int copy_pte_range(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd,
			  pmd_t *src_pmd, struct vm_area_struct *vma, unsigned long addr,
			  unsigned long end)
{
	pte_t *orig_src_pte, *orig_dst_pte, *src_pte, *dst_pte;
	spinlock_t *src_ptl, *dst_ptl;
	int progress = 0;
	int rss[NR_MM_COUNTERS];
	swp_entry_t entry = { 0 };

again:
	init_rss_vec(rss);
	if (pte_alloc(dst_mm, dst_pmd, addr))
		return -ENOMEM;
	dst_pte = pte_offset_map(dst_pmd, addr);
	dst_ptl = pte_lockptr(dst_mm, dst_pmd);
	spin_lock(dst_ptl);
	src_pte = pte_offset_map(src_pmd, addr);
	src_ptl = pte_lockptr(src_mm, src_pmd);
	spin_lock(src_ptl);
	orig_src_pte = src_pte;
	orig_dst_pte = dst_pte;
	arch_enter_lazy_mmu_mode();

	do {
		/* Bound the lock hold time: 32 units between checks. */
		if (progress >= 32) {
			progress = 0;
			if (need_resched())
				break;
		}
		if (pte_none(*src_pte)) {
			progress++;
			continue;
		}
		entry.val = copy_one_pte(dst_mm, src_mm, dst_pte, src_pte, vma, addr, rss);
		if (entry.val)
			break;
		progress += 8;
	} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

	arch_leave_lazy_mmu_mode();
	spin_unlock(src_ptl);
	(void)orig_src_pte;
	(void)orig_dst_pte;
	add_mm_rss_vec(dst_mm, rss);
	spin_unlock(dst_ptl);
	cond_resched();

	if (entry.val) {
		if (add_swap_count_continuation(entry, GFP_KERNEL) < 0)
			return -ENOMEM;
		progress = 0;
	}
	if (addr != end)
		goto again;
	return 0;
}

static int copy_pmd_range(struct mm_struct *dst_mm, struct mm_struct *src_mm, pud_t *dst_pud,
			  pud_t *src_pud, struct vm_area_struct *vma, unsigned long addr,
			  unsigned long end)
{
	pmd_t *src_pmd, *dst_pmd;
	unsigned long next;

	dst_pmd = pmd_alloc(dst_mm, dst_pud, addr);
	if (!dst_pmd)
		return -ENOMEM;
	src_pmd = pmd_offset(src_pud, addr);
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_trans_huge(*src_pmd) || pmd_devmap(*src_pmd)) {
			int err = copy_huge_pmd(dst_mm, src_mm, dst_pmd, src_pmd, addr, vma);

			if (err == -ENOMEM)
				return -ENOMEM;
			if (!err)
				continue;
			/* Anything else: fall back to the ptes. */
		}
		if (pmd_none_or_clear_bad(src_pmd))
			continue;
		if (copy_pte_range(dst_mm, src_mm, dst_pmd, src_pmd, vma, addr, next))
			return -ENOMEM;
	} while (dst_pmd++, src_pmd++, addr = next, addr != end);
	return 0;
}

static int copy_pud_range(struct mm_struct *dst_mm, struct mm_struct *src_mm, pgd_t *dst_pgd,
			  pgd_t *src_pgd, struct vm_area_struct *vma, unsigned long addr,
			  unsigned long end)
{
	pud_t *src_pud, *dst_pud;
	unsigned long next;

	dst_pud = pud_alloc(dst_mm, dst_pgd, addr);
	if (!dst_pud)
		return -ENOMEM;
	src_pud = pud_offset(src_pgd, addr);
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(src_pud))
			continue;
		if (copy_pmd_range(dst_mm, src_mm, dst_pud, src_pud, vma, addr, next))
			return -ENOMEM;
	} while (dst_pud++, src_pud++, addr = next, addr != end);
	return 0;
}

int copy_page_range(struct mm_struct *dst_mm, struct mm_struct *src_mm,
		    struct vm_area_struct *vma)
{
	unsigned long addr = vma->vm_start, end = vma->vm_end;
	unsigned long next;
	pgd_t *src_pgd, *dst_pgd;
	bool is_cow;
	int ret;

	/* Faults recreate the entries of areas that never had a page. */
	if (!(vma->vm_flags & (VM_HUGETLB | VM_PFNMAP | VM_MIXEDMAP)) && !vma->anon_vma)
		return 0;

	if (vma->vm_flags & VM_HUGETLB)
		return copy_hugetlb_page_range(dst_mm, src_mm, vma);

	if (unlikely(vma->vm_flags & VM_PFNMAP)) {
		ret = track_pfn_copy(vma);
		if (ret)
			return ret;
	}

	/* Only a copy-on-write copy write-protects the source's entries. */
	is_cow = is_cow_mapping(vma->vm_flags);
	if (is_cow)
		mmu_notifier_invalidate_range_start(src_mm, addr, end);

	ret = 0;
	dst_pgd = pgd_offset(dst_mm, addr);
	src_pgd = pgd_offset(src_mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(src_pgd))
			continue;
		if (unlikely(copy_pud_range(dst_mm, src_mm, dst_pgd, src_pgd, vma, addr, next))) {
			ret = -ENOMEM;
			break;
		}
	} while (dst_pgd++, src_pgd++, addr = next, addr != end);

	if (is_cow)
		mmu_notifier_invalidate_range_end(src_mm, vma->vm_start, end);
	return ret;
}

/* ------------------------------------------------------- unmapping */

static unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma,
				   pmd_t *pmd, unsigned long addr, unsigned long end,
				   struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush = false;
	int rss[NR_MM_COUNTERS];
	spinlock_t *ptl;
	pte_t *start_pte, *pte;
	struct page *pending_page = nullptr;

again:
	init_rss_vec(rss);
	start_pte = pte_offset_map(pmd, addr);
	ptl = pte_lockptr(mm, pmd);
	spin_lock(ptl);
	pte = start_pte;
	arch_enter_lazy_mmu_mode();
	do {
		pte_t ptent = *pte;

		if (pte_none(ptent))
			continue;

		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);

			if (unlikely(details) && page && details->check_mapping &&
			    details->check_mapping != page_rmapping(page))
				continue;
			ptent = ptep_get_and_clear_full(mm, addr, pte, tlb->fullmm);
			__tlb_adjust_range(tlb, addr);
			if (unlikely(!page))
				continue;

			if (!PageAnon(page)) {
				if (pte_dirty(ptent)) {
					if (unlikely(details && details->ignore_dirty))
						continue;
					/* Dirty before the translation can be reused. */
					force_flush = true;
					set_page_dirty(page);
				}
				if (pte_young(ptent) && likely(!(vma->vm_flags & VM_SEQ_READ)))
					mark_page_accessed(page);
			}
			rss[mm_counter(page)]--;
			page_remove_rmap(page, false);
			if (unlikely(page_mapcount_raw(page) < -1))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page(tlb, page))) {
				force_flush = true;
				pending_page = page;
				addr += PAGE_SIZE;
				break;
			}
			continue;
		}

		/* Only the zap of a truncation leaves swap entries alone. */
		if (unlikely(details && !details->check_swap_entries))
			continue;

		{
			swp_entry_t entry = pte_to_swp_entry(ptent);

			if (!non_swap_entry(entry)) {
				rss[MM_SWAPENTS]--;
			} else if (is_migration_entry(entry)) {
				struct page *page = migration_entry_to_page(entry);

				rss[mm_counter(page)]--;
			}
			if (unlikely(!free_swap_and_cache(entry)))
				print_bad_pte(vma, addr, ptent, nullptr);
		}
		pte_clear(pte);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	arch_leave_lazy_mmu_mode();

	/* The dirty bits were read: flush before the lock goes. */
	if (force_flush)
		tlb_flush_mmu_tlbonly(tlb);
	spin_unlock(ptl);

	if (force_flush) {
		force_flush = false;
		tlb_flush_mmu_free(tlb);
		if (pending_page) {
			tlb_remove_page_size(tlb, pending_page, tlb->page_size);
			pending_page = nullptr;
		}
		if (addr != end)
			goto again;
	}
	return addr;
}

static unsigned long zap_pmd_range(struct mmu_gather *tlb, struct vm_area_struct *vma,
				   pud_t *pud, unsigned long addr, unsigned long end,
				   struct zap_details *details)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pmd_addr_end(addr, end);
		if (pmd_trans_huge(*pmd) || pmd_devmap(*pmd)) {
			if (next - addr != HPAGE_PMD_SIZE)
				__split_huge_pmd(vma, pmd, addr, false, nullptr);
			else if (zap_huge_pmd(tlb, vma, pmd, addr))
				goto next;
		}
		/* Concurrent faults may make a pmd unstable under a read lock. */
		if (pmd_none(*pmd) || pmd_trans_huge(*pmd) || pmd_none_or_clear_bad(pmd))
			goto next;
		next = zap_pte_range(tlb, vma, pmd, addr, next, details);
next:
		cond_resched();
	} while (pmd++, addr = next, addr != end);
	return addr;
}

static unsigned long zap_pud_range(struct mmu_gather *tlb, struct vm_area_struct *vma,
				   pgd_t *pgd, unsigned long addr, unsigned long end,
				   struct zap_details *details)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;

	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		next = zap_pmd_range(tlb, vma, pud, addr, next, details);
	} while (pud++, addr = next, addr != end);
	return addr;
}

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
		      unsigned long end, struct zap_details *details)
{
	pgd_t *pgd;
	unsigned long next;

	BUG_ON(addr >= end);
	pgd = pgd_offset(vma->vm_mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		next = zap_pud_range(tlb, vma, pgd, addr, next, details);
	} while (pgd++, addr = next, addr != end);
}

static void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma,
			     unsigned long start_addr, unsigned long end_addr,
			     struct zap_details *details)
{
	unsigned long start = max(vma->vm_start, start_addr);
	unsigned long end;

	if (start >= vma->vm_end)
		return;
	end = min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return;

	if (vma->vm_file)
		uprobe_munmap(vma, start, end);
	if (unlikely(vma->vm_flags & VM_PFNMAP))
		untrack_pfn(vma, 0, 0);

	if (start != end) {
		/* Huge-page areas are unmapped by their own walk, under the
		 * mapping lock, which shared page tables need. */
		if (unlikely(vma->vm_flags & VM_HUGETLB)) {
			if (vma->vm_file) {
				down_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
				__unmap_hugepage_range_final(tlb, vma, start, end, nullptr);
				up_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
			}
		} else {
			unmap_page_range(tlb, vma, start, end, details);
		}
	}
}

void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr)
{
	struct mm_struct *mm = vma->vm_mm;

	mmu_notifier_invalidate_range_start(mm, start_addr, end_addr);
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next)
		unmap_single_vma(tlb, vma, start_addr, end_addr, nullptr);
	mmu_notifier_invalidate_range_end(mm, start_addr, end_addr);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size,
		    struct zap_details *details)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_gather tlb;
	unsigned long end = start + size;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, start, end);
	update_hiwater_rss(mm);
	mmu_notifier_invalidate_range_start(mm, start, end);
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		unmap_single_vma(&tlb, vma, start, end, details);
	mmu_notifier_invalidate_range_end(mm, start, end);
	tlb_finish_mmu(&tlb, start, end);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address,
			   unsigned long size, struct zap_details *details)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_gather tlb;
	unsigned long end = address + size;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, address, end);
	update_hiwater_rss(mm);
	mmu_notifier_invalidate_range_start(mm, address, end);
	unmap_single_vma(&tlb, vma, address, end, details);
	mmu_notifier_invalidate_range_end(mm, address, end);
	tlb_finish_mmu(&tlb, address, end);
}

/* Zaps, in every area of the mapping's tree that maps a page of
 * [first_index, last_index], the addresses of those pages. */
static void unmap_mapping_range_tree(struct rb_root *root, struct zap_details *details)
{
	struct vm_area_struct *vma;

	for (vma = vma_interval_tree_iter_first(root, details->first_index, details->last_index);
	     vma; vma = vma_interval_tree_iter_next(vma, details->first_index,
						    details->last_index)) {
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma) - 1;
		unsigned long zba = details->first_index > vba ? details->first_index : vba;
		unsigned long zea = details->last_index < vea ? details->last_index : vea;

		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start,
				      (zea - zba + 1) << PAGE_SHIFT, details);
	}
}

void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen,
			 int even_cows)
{
	struct zap_details details = {};
	unsigned long hba = (unsigned long)holebegin >> PAGE_SHIFT;
	unsigned long hlen = ((unsigned long)holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;

	/* Private copies of the pages stay unless even_cows: they are pages of
	 * the area's anonymous memory, not of this mapping. */
	details.check_mapping = even_cows ? nullptr : mapping;
	details.first_index = hba;
	details.last_index = hba + hlen - 1;
	/* A length of 0 reaches to the end of the file. */
	if (details.last_index < details.first_index)
		details.last_index = ULONG_MAX;

	down_write(&mapping->i_mmap_rwsem);
	if (!RB_EMPTY_ROOT(&mapping->i_mmap))
		unmap_mapping_range_tree(&mapping->i_mmap, &details);
	up_write(&mapping->i_mmap_rwsem);
}

int zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (address < vma->vm_start || address + size > vma->vm_end ||
	    !(vma->vm_flags & VM_PFNMAP))
		return -1;
	zap_page_range_single(vma, address, size, nullptr);
	return 0;
}

/* ------------------------------------------------------- table teardown */

static void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *token = pmd_page(*pmd);

	pmd_clear(pmd);
	pte_free_tlb(tlb, token, addr);
	tlb->mm->nr_ptes.dec_relaxed();
}

static void free_pmd_range(struct mmu_gather *tlb, pud_t *pud, unsigned long addr,
			   unsigned long end, unsigned long floor, unsigned long ceiling)
{
	pmd_t *pmd;
	unsigned long next, start = addr;

	pmd = pmd_offset(pud, addr);
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	/* The pmd table goes only when its whole 1 GiB is ours. */
	start &= PUD_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PUD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pmd = pmd_offset(pud, start);
	pud_clear(pud);
	pmd_free_tlb(tlb, pmd, start);
	tlb->mm->nr_pmds.dec_relaxed();
}

static void free_pud_range(struct mmu_gather *tlb, pgd_t *pgd, unsigned long addr,
			   unsigned long end, unsigned long floor, unsigned long ceiling)
{
	pud_t *pud;
	unsigned long next, start = addr;

	pud = pud_offset(pgd, addr);
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);

	start &= PGDIR_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pud = pud_offset(pgd, start);
	pgd_clear(pgd);
	pud_free_tlb(tlb, pud, start);
}

void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
		    unsigned long floor, unsigned long ceiling)
{
	pgd_t *pgd;
	unsigned long next;

	/* Only tables wholly inside [floor, ceiling) may go: a neighbour
	 * may share the first or last 2 MiB. */
	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;

	pgd = pgd_offset(tlb->mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		free_pud_range(tlb, pgd, addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling)
{
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;

		/* Nothing may find the area through the reverse maps once
		 * its tables are gone. */
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);

		if (vma->vm_flags & VM_HUGETLB) {
			hugetlb_free_pgd_range(tlb, addr, vma->vm_end, floor,
					       next ? next->vm_start : ceiling);
		} else {
			/* Neighbours closer than 2 MiB share one call. */
			while (next && next->vm_start <= vma->vm_end + PMD_SIZE &&
			       !(next->vm_flags & VM_HUGETLB)) {
				vma = next;
				next = vma->vm_next;
				unlink_anon_vmas(vma);
				unlink_file_vma(vma);
			}
			free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		}
		vma = next;
	}
}

KOVRA_END_DECLS
