/*
 * Emptying a swap area before it is switched off: every used slot is read
 * into the swap cache, the page-table entries that name it are pointed
 * at the page, tmpfs takes its own pages back, and the page leaves the
 * swap cache so that the slot is freed.
 *
 * The address spaces that may hold swap entries hang on init_mm's mmlist.
 * Each slot costs a walk of that list at worst; the walk starts at the
 * address space that last held a reference, since neighbouring slots
 * usually belong to the same one.
 */
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/ksm.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/pagemap.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/shmem_fs.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/writeback.h>
#include <asm/pgtable.h>
#include "memory_internal.h"
#include "swap_math.h"

KOVRA_BEGIN_DECLS

/* Slots the unlocked scan looks at between reschedule points. */
#define UNUSE_LATENCY_SLOTS	256

/* Whether pte holds the swap entry whose pte form is swp_pte, its
 * soft-dirty mark aside. */
static bool pte_same_as_swp(pte_t pte, pte_t swp_pte)
{
	return pte_val(pte_swp_clear_soft_dirty(pte)) == pte_val(swp_pte);
}

/* Points one page-table entry at the page: 1 when it did, 0 when the
 * entry changed meanwhile, or -ENOMEM. */
static int unuse_pte(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
		     swp_entry_t entry, struct page *page) __no_thread_safety_analysis
{
	struct page *swapcache = page;
	struct mem_cgroup *memcg;
	spinlock_t *ptl;
	pte_t *pte;
	int ret = 1;

	page = ksm_might_need_to_copy(page, vma, addr);
	if (unlikely(!page))
		return -ENOMEM;
	if (mem_cgroup_try_charge(page, vma->vm_mm, GFP_KERNEL, &memcg, false)) {
		ret = -ENOMEM;
		goto out_nolock;
	}

	pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	if (unlikely(!pte_same_as_swp(*pte, swp_entry_to_pte(entry)))) {
		mem_cgroup_cancel_charge(page, memcg, false);
		ret = 0;
		goto out;
	}

	add_mm_counter(vma->vm_mm, MM_SWAPENTS, -1);
	add_mm_counter(vma->vm_mm, MM_ANONPAGES, 1);
	get_page(page);
	set_pte_at(vma->vm_mm, addr, pte, pte_mkold(mk_pte(page, vma->vm_page_prot)));
	if (page == swapcache) {
		page_add_anon_rmap(page, vma, addr, false);
		mem_cgroup_commit_charge(page, memcg, true, false);
	} else {
		/* A private copy of a merged page. */
		page_add_new_anon_rmap(page, vma, addr, false);
		mem_cgroup_commit_charge(page, memcg, false, false);
		lru_cache_add_active_or_unevictable(page, vma);
	}
	swap_free(entry);
	/* Swapoff is not a use of the page: it stays as likely to be
	 * reclaimed again as the pages around it would have been. */
	activate_page(page);
out:
	pte_unmap_unlock(pte, ptl);
out_nolock:
	if (page != swapcache) {
		unlock_page(page);
		put_page(page);
	}
	return ret;
}

static int unuse_pte_range(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			   unsigned long end, swp_entry_t entry, struct page *page)
{
	pte_t swp_pte = swp_entry_to_pte(entry);
	pte_t *pte;
	int ret = 0;

	pte = pte_offset_map(pmd, addr);
	do {
		if (unlikely(pte_same_as_swp(*pte, swp_pte))) {
			/* Page tables are never in high memory: the entry
			 * needs no unmapping while unuse_pte sleeps. */
			ret = unuse_pte(vma, pmd, addr, entry, page);
			if (ret)
				return ret;
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return ret;
}

static int unuse_pmd_range(struct vm_area_struct *vma, pud_t *pud, unsigned long addr,
			   unsigned long end, swp_entry_t entry, struct page *page)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	int ret;

	do {
		cond_resched();
		next = pmd_addr_end(addr, end);
		/* A huge mapping holds no swap entry. */
		if (pmd_trans_huge(*pmd) || pmd_devmap(*pmd))
			continue;
		if (pmd_none_or_clear_bad(pmd))
			continue;
		ret = unuse_pte_range(vma, pmd, addr, next, entry, page);
		if (ret)
			return ret;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int unuse_pud_range(struct vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
			   unsigned long end, swp_entry_t entry, struct page *page)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	int ret;

	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		ret = unuse_pmd_range(vma, pud, addr, next, entry, page);
		if (ret)
			return ret;
	} while (pud++, addr = next, addr != end);
	return 0;
}

static int unuse_vma(struct vm_area_struct *vma, swp_entry_t entry, struct page *page)
{
	unsigned long addr, end, next;
	pgd_t *pgd;
	int ret;

	if (page_anon_vma(page)) {
		/* The page can sit at one address of this area only. */
		addr = page_address_in_vma(page, vma);
		if (addr == (unsigned long)-EFAULT)
			return 0;
		end = addr + PAGE_SIZE;
	} else {
		addr = vma->vm_start;
		end = vma->vm_end;
	}

	pgd = pgd_offset(vma->vm_mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		ret = unuse_pud_range(vma, pgd, addr, next, entry, page);
		if (ret)
			return ret;
	} while (pgd++, addr = next, addr != end);
	return 0;
}

/* Replaces the first page-table entry of mm that holds entry by the
 * locked swap-cache page: 0 or a negative error. */
static int unuse_mm(struct mm_struct *mm, swp_entry_t entry, struct page *page)
{
	struct vm_area_struct *vma;
	int ret = 0;

	if (!down_read_trylock(&mm->mmap_sem)) {
		/* Keep the page off reclaim's way while we sleep unlocked. */
		activate_page(page);
		unlock_page(page);
		down_read(&mm->mmap_sem);
		lock_page(page);
	}
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma && (ret = unuse_vma(vma, entry, page)))
			break;
		cond_resched();
	}
	up_read(&mm->mmap_sem);
	return ret < 0 ? ret : 0;
}

static bool unuse_candidate(struct swap_info_struct *si, unsigned int i, bool frontswap)
{
	unsigned char count = READ_ONCE(si->swap_map[i]);

	if (frontswap)
		return si->frontswap_map && test_bit(i, si->frontswap_map);
	return count && swap_count(count) != SLOT_BAD;
}

/* The next slot after prev to bring in, wrapping once to slot 1; 0 when
 * every slot was looked at.  Takes no lock: allocation is stopped. */
static unsigned int find_next_to_unuse(struct swap_info_struct *si, unsigned int prev,
				       bool frontswap)
{
	unsigned int max = si->max;
	unsigned int i = prev;

	for (;;) {
		if (++i >= max) {
			if (!prev)
				return 0;
			max = prev + 1;
			prev = 0;
			i = 1;
		}
		if (unuse_candidate(si, i, frontswap))
			return i;
		if ((i % UNUSE_LATENCY_SLOTS) == 0)
			cond_resched();
	}
}

static unsigned char slot_count(struct swap_info_struct *si, unsigned int i)
{
	return swap_count(READ_ONCE(si->swap_map[i]));
}

int try_to_unuse(unsigned int type, bool frontswap, unsigned long pages_to_unuse)
{
	struct swap_info_struct *si = swap_info[type];
	struct mm_struct *start_mm;
	unsigned char swcount;
	struct page *page;
	swp_entry_t entry;
	unsigned int i = 0;
	int retval = 0;

	start_mm = &init_mm;
	init_mm.mm_users.inc();

	while ((i = find_next_to_unuse(si, i, frontswap)) != 0) {
		if (signal_pending(current)) {
			retval = -EINTR;
			break;
		}

		entry = swp_entry(type, i);
		page = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (!page) {
			/* Freed meanwhile, or its cluster is being discarded. */
			swcount = READ_ONCE(si->swap_map[i]);
			if (!swcount || swap_count(swcount) == SLOT_BAD)
				continue;
			retval = -ENOMEM;
			break;
		}

		/* An address space about to go is no place to start. */
		if (start_mm->mm_users.read() == 1) {
			mmput(start_mm);
			start_mm = &init_mm;
			init_mm.mm_users.inc();
		}

		wait_on_page_locked(page);
		wait_on_page_writeback(page);
		cond_resched();
		lock_page(page);
		wait_on_page_writeback(page);

		swcount = slot_count(si, i);
		if (swcount == SLOT_SHMEM) {
			retval = shmem_unuse(entry, page);
			if (retval < 0)
				break;
			continue;
		}
		if (swcount && start_mm != &init_mm)
			retval = unuse_mm(start_mm, entry, page);

		if (slot_count(si, i)) {
			bool set_start_mm = slot_count(si, i) >= swcount;
			struct list_head *p = &start_mm->mmlist;
			struct mm_struct *new_start_mm = start_mm;
			struct mm_struct *prev_mm = start_mm;
			struct mm_struct *mm;

			new_start_mm->mm_users.inc();
			prev_mm->mm_users.inc();
			spin_lock(&mmlist_lock);
			while (slot_count(si, i) && !retval && (p = p->next) != &start_mm->mmlist) {
				mm = list_entry(p, struct mm_struct, mmlist);
				if (!mmget_not_zero(mm))
					continue;
				spin_unlock(&mmlist_lock);
				mmput(prev_mm);
				prev_mm = mm;
				cond_resched();

				swcount = slot_count(si, i);
				if (!swcount)
					;
				else if (mm == &init_mm)
					set_start_mm = true;
				else
					retval = unuse_mm(mm, entry, page);

				if (set_start_mm && slot_count(si, i) < swcount) {
					mmput(new_start_mm);
					mm->mm_users.inc();
					new_start_mm = mm;
					set_start_mm = false;
				}
				spin_lock(&mmlist_lock);
			}
			spin_unlock(&mmlist_lock);
			mmput(prev_mm);
			mmput(start_mm);
			start_mm = new_start_mm;
		}
		if (retval) {
			unlock_page(page);
			put_page(page);
			break;
		}

		/* A reference the walks could not find: the device keeps the
		 * data for it, and the page leaves the cache all the same. */
		if (slot_count(si, i) && PageDirty(page) && PageSwapCache(page)) {
			struct writeback_control wbc = {};

			swap_writepage(page, &wbc);
			lock_page(page);
			wait_on_page_writeback(page);
		}
		if (PageSwapCache(page) && likely(page_private(page) == entry.val))
			delete_from_swap_cache(page);

		/* Its only copy is in memory now. */
		SetPageDirty(page);
		unlock_page(page);
		put_page(page);
		cond_resched();

		if (frontswap && pages_to_unuse > 0) {
			if (!--pages_to_unuse)
				break;
		}
	}

	mmput(start_mm);
	return retval;
}

KOVRA_END_DECLS
