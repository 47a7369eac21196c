/*
 * Pinning user pages: the walker that looks up the pages behind a range of
 * user addresses, faulting them in where needed, with its locked, unlocked
 * and remote entry points; resolving single faults for kernel code;
 * populating ranges for mlock and MAP_POPULATE; and the core-dump page
 * getter.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gup.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/migrate.h>
#include <kovra/mm_types.h>
#include <kovra/pagemap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <asm/pgtable.h>
#include <asm/pkeys.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- lookup */

static struct page *no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	/* A core dump leaves an untouched anonymous hole without
	 * allocating tables for it. */
	if ((flags & GUP_DUMP) && (!vma->vm_ops || !vma->vm_ops->fault))
		return (struct page *)ERR_PTR(-EFAULT);
	return nullptr;
}

/* A raw frame: no page to hand out, but a touch is recorded. */
static int follow_pfn_pte(struct vm_area_struct *vma, unsigned long address, pte_t *pte,
			  unsigned int flags)
{
	if (flags & GUP_GET)
		return -EFAULT;
	if (flags & GUP_TOUCH) {
		pte_t entry = *pte;

		if (flags & GUP_WRITE)
			entry = pte_mkdirty(entry);
		entry = pte_mkyoung(entry);
		if (pte_val(*pte) != pte_val(entry))
			set_pte_at(vma->vm_mm, address, pte, entry);
	}
	return -EEXIST;
}

/* A forced write may use a read-only entry once copy-on-write made the
 * page private and dirty. */
static bool can_follow_write_pte(pte_t pte, unsigned int flags)
{
	return pte_write(pte) ||
	       ((flags & GUP_FORCE) && (flags & GUP_COW) && pte_dirty(pte));
}

static struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address,
				    pmd_t *pmd, unsigned int flags)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pte_t *ptep, pte;

retry:
	if (unlikely(pmd_bad(*pmd)))
		return no_page_table(vma, flags);
	ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	pte = *ptep;
	if (!pte_present(pte)) {
		swp_entry_t entry;

		if (likely(!(flags & GUP_MIGRATION)) || pte_none(pte))
			goto no_page;
		entry = pte_to_swp_entry(pte);
		if (!is_migration_entry(entry))
			goto no_page;
		pte_unmap_unlock(ptep, ptl);
		migration_entry_wait(mm, pmd, address);
		goto retry;
	}
	if ((flags & GUP_NUMA) && pte_protnone(pte))
		goto no_page;
	if ((flags & GUP_WRITE) && !can_follow_write_pte(pte, flags)) {
		pte_unmap_unlock(ptep, ptl);
		return nullptr;
	}

	page = vm_normal_page(vma, address, pte);
	if (!page && pte_devmap(pte) && (flags & GUP_GET)) {
		/* No device page map is registered to take a reference on:
		 * as if not present. */
		goto no_page;
	}
	if (unlikely(!page)) {
		if (flags & GUP_DUMP) {
			page = (struct page *)ERR_PTR(-EFAULT);
			goto out;
		}
		if (is_zero_pfn(pte_pfn(pte))) {
			page = pfn_to_page(pte_pfn(pte));
		} else {
			page = (struct page *)ERR_PTR(follow_pfn_pte(vma, address, ptep, flags));
			goto out;
		}
	}

	if ((flags & GUP_SPLIT) && PageTransCompound(page)) {
		int ret;

		get_page(page);
		pte_unmap_unlock(ptep, ptl);
		lock_page(page);
		ret = split_huge_page(page);
		unlock_page(page);
		put_page(page);
		if (ret)
			return (struct page *)ERR_PTR(ret);
		goto retry;
	}

	if (flags & GUP_GET)
		get_page(page);
	if (flags & GUP_TOUCH) {
		if ((flags & GUP_WRITE) && !pte_dirty(pte) && !PageDirty(page))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
	if ((flags & GUP_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
		/* Huge pages are locked whole by their own path. */
		if (PageTransCompound(page))
			goto out;
		/* Without waiting: a page that cannot be locked now is
		 * found again by reclaim and locked then. */
		if (page->mapping && trylock_page(page)) {
			lru_add_drain();
			mlock_vma_page(page);
			unlock_page(page);
		}
	}
out:
	pte_unmap_unlock(ptep, ptl);
	return page;
no_page:
	pte_unmap_unlock(ptep, ptl);
	if (!pte_none(pte))
		return nullptr;
	return no_page_table(vma, flags);
}

struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address,
			      unsigned int flags, unsigned int *page_mask)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;

	*page_mask = 0;
	pgd = pgd_offset(mm, address);
	if (pgd_none(*pgd) || unlikely(pgd_bad(*pgd)))
		return no_page_table(vma, flags);
	pud = pud_offset(pgd, address);
	if (pud_none(*pud))
		return no_page_table(vma, flags);
	if (pud_large(*pud) && (vma->vm_flags & VM_HUGETLB)) {
		page = follow_huge_pud(mm, address, pud, flags);
		return page ? page : no_page_table(vma, flags);
	}
	if (unlikely(pud_bad(*pud)))
		return no_page_table(vma, flags);

	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return no_page_table(vma, flags);
	if (pmd_large(*pmd) && (vma->vm_flags & VM_HUGETLB)) {
		page = follow_huge_pmd(mm, address, pmd, flags);
		return page ? page : no_page_table(vma, flags);
	}
	if ((flags & GUP_NUMA) && pmd_protnone(*pmd))
		return no_page_table(vma, flags);
	if (pmd_devmap(*pmd)) {
		ptl = pmd_lockptr(mm, pmd);
		spin_lock(ptl);
		page = follow_devmap_pmd(vma, address, pmd, flags);
		spin_unlock(ptl);
		if (page)
			return page;
	}
	if (likely(!pmd_trans_huge(*pmd)))
		return follow_page_pte(vma, address, pmd, flags);

	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	if (unlikely(!pmd_trans_huge(*pmd))) {
		spin_unlock(ptl);
		return follow_page_pte(vma, address, pmd, flags);
	}
	if (flags & GUP_SPLIT) {
		int ret;

		page = pfn_to_page(pmd_pfn(*pmd));
		if (is_huge_zero_page(page)) {
			spin_unlock(ptl);
			__split_huge_pmd(vma, pmd, address, false, nullptr);
			/* Refilled or made huge again meanwhile. */
			pmd_t now = *pmd;

			ret = pmd_none(now) || pmd_trans_huge(now) || pmd_bad(now) ? -EBUSY : 0;
		} else {
			get_page(page);
			spin_unlock(ptl);
			lock_page(page);
			ret = split_huge_page(page);
			unlock_page(page);
			put_page(page);
			if (pmd_none(*pmd))
				return no_page_table(vma, flags);
		}
		return ret ? (struct page *)ERR_PTR(ret) : follow_page_pte(vma, address, pmd, flags);
	}
	page = follow_trans_huge_pmd(vma, address, pmd, flags);
	spin_unlock(ptl);
	*page_mask = HPAGE_PMD_NR - 1;
	return page;
}

/* ------------------------------------------------------- the gate page */

static int get_gate_page(struct mm_struct *mm, unsigned long address, unsigned int gup_flags,
			 struct vm_area_struct **vma, struct page **page)
{
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;
	int ret = -EFAULT;

	/* The gate page is never written. */
	if (gup_flags & GUP_WRITE)
		return -EFAULT;
	pgd = address > TASK_SIZE ? pgd_offset_k(address) : pgd_offset(mm, address);
	BUG_ON(pgd_none(*pgd));
	pud = pud_offset(pgd, address);
	BUG_ON(pud_none(*pud));
	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return -EFAULT;
	BUG_ON(pmd_trans_huge(*pmd));
	pte = pte_offset_map(pmd, address);
	if (pte_none(*pte))
		goto unmap;
	*vma = get_gate_vma(mm);
	if (!page)
		goto out;
	*page = vm_normal_page(*vma, address, *pte);
	if (!*page) {
		if ((gup_flags & GUP_DUMP) || !is_zero_pfn(pte_pfn(*pte)))
			goto unmap;
		*page = pfn_to_page(pte_pfn(*pte));
	}
	get_page(*page);
out:
	ret = 0;
unmap:
	return ret;
}

/* ------------------------------------------------------- faulting in */

/* The lowest page of a downward stack, unless the area below is a
 * downward stack ending there: population must not grow the stack. */
static bool stack_guard_page(struct vm_area_struct *vma, unsigned long addr)
{
	struct vm_area_struct *prev = vma->vm_prev;

	if (!(vma->vm_flags & VM_GROWSDOWN) || addr != vma->vm_start)
		return false;
	return !(prev && prev->vm_end == addr && (prev->vm_flags & VM_GROWSDOWN));
}

static int faultin_page(struct task_struct *tsk, struct vm_area_struct *vma,
			unsigned long address, unsigned int *flags, int *nonblocking)
{
	unsigned int fault_flags = 0;
	int ret;

	/* mlock on fault: nothing is faulted now. */
	if ((*flags & (GUP_MLOCK | GUP_POPULATE)) == GUP_MLOCK)
		return -ENOENT;
	if ((*flags & GUP_POPULATE) && stack_guard_page(vma, address))
		return -ENOENT;
	if (*flags & GUP_WRITE)
		fault_flags |= FF_WRITE;
	if (*flags & GUP_REMOTE)
		fault_flags |= FF_REMOTE;
	if (nonblocking)
		fault_flags |= FF_ALLOW_RETRY;
	if (*flags & GUP_NOWAIT)
		fault_flags |= FF_ALLOW_RETRY | FF_RETRY_NOWAIT;
	if (*flags & GUP_TRIED)
		fault_flags |= FF_TRIED;

	ret = handle_mm_fault(vma, address, fault_flags);
	if (ret & VMF_ERROR) {
		if (ret & VMF_OOM)
			return -ENOMEM;
		if (ret & (VMF_HWPOISON | VMF_HWPOISON_LARGE))
			return (*flags & GUP_HWPOISON) ? -EHWPOISON : -EFAULT;
		if (ret & (VMF_SIGBUS | VMF_SIGSEGV))
			return -EFAULT;
		BUG();
	}
	if (tsk) {
		if (ret & VMF_MAJOR)
			tsk->maj_flt++;
		else
			tsk->min_flt++;
	}
	if (ret & VMF_RETRY) {
		if (nonblocking)
			*nonblocking = 0;
		return -EBUSY;
	}
	/*
	 * A forced write into an area without VM_WRITE broke copy-on-write
	 * but left the entry read-only; the next lookup must accept the now
	 * private, dirty page rather than fault again for ever.
	 */
	if ((ret & VMF_WRITE) && !(vma->vm_flags & VM_WRITE))
		*flags |= GUP_COW;
	return 0;
}

static bool is_cow_area(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

static int check_vma_flags(struct vm_area_struct *vma, unsigned int gup_flags)
{
	unsigned long vm_flags = vma->vm_flags;
	bool write = gup_flags & GUP_WRITE;

	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if (write) {
		/* A forced write goes through copy-on-write; a shared
		 * mapping it would change for everyone is refused. */
		if (!(vm_flags & VM_WRITE) && !((gup_flags & GUP_FORCE) && is_cow_area(vm_flags)))
			return -EFAULT;
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & GUP_FORCE) || !(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	if (!arch_vma_access_permitted(vma, write, false, gup_flags & GUP_REMOTE))
		return -EFAULT;
	return 0;
}

/* ------------------------------------------------------- the walker */

long __get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
		      unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		      struct vm_area_struct **vmas, int *nonblocking)
{
	struct vm_area_struct *vma = nullptr;
	unsigned int page_mask = 0;
	long i = 0;

	if (!nr_pages)
		return 0;
	if (!(gup_flags & GUP_FORCE))
		gup_flags |= GUP_NUMA;

	do {
		unsigned int foll_flags = gup_flags;
		unsigned long page_increm;
		struct page *page;

		if (!vma || start >= vma->vm_end) {
			vma = find_extend_vma(mm, start);
			if (!vma && in_gate_area(mm, start)) {
				int ret = get_gate_page(mm, start & PAGE_MASK, gup_flags, &vma,
							pages ? &pages[i] : nullptr);

				if (ret)
					return i ? i : ret;
				page_mask = 0;
				goto next_page;
			}
			if (!vma || check_vma_flags(vma, gup_flags))
				return i ? i : -EFAULT;
			if (vma->vm_flags & VM_HUGETLB) {
				i = follow_hugetlb_page(mm, vma, pages, vmas, &start, &nr_pages, i,
							gup_flags);
				continue;
			}
		}
retry:
		if (unlikely(fatal_signal_pending(current)))
			return i ? i : -ERESTARTSYS;
		cond_resched();
		page = follow_page_mask(vma, start, foll_flags, &page_mask);
		if (!page) {
			int ret = faultin_page(tsk, vma, start, &foll_flags, nonblocking);

			switch (ret) {
			case 0:
				goto retry;
			case -EFAULT:
			case -ENOMEM:
			case -EHWPOISON:
				return i ? i : ret;
			case -EBUSY:
				return i;
			case -ENOENT:
				goto next_page;
			}
			BUG();
		} else if (PTR_ERR(page) == -EEXIST) {
			/* A raw frame: counted, not handed out. */
			goto next_page;
		} else if (IS_ERR(page)) {
			return i ? i : PTR_ERR(page);
		}
		if (pages) {
			pages[i] = page;
			page_mask = 0;
		}
next_page:
		if (vmas) {
			vmas[i] = vma;
			page_mask = 0;
		}
		page_increm = 1 + (~(start >> PAGE_SHIFT) & page_mask);
		if (page_increm > nr_pages)
			page_increm = nr_pages;
		i += (long)page_increm;
		start += page_increm * PAGE_SIZE;
		nr_pages -= page_increm;
	} while (nr_pages);
	return i;
}
EXPORT_SYMBOL(__get_user_pages);

/*
 * The walker, again after a fault dropped mmap_sem: the page that asked
 * for the retry is fetched once more on its own, then the rest.  With
 * notify_drop, a lock dropped on the way is released at the end and
 * *locked cleared, so that the caller knows its section was broken.
; not checked. */
static long __get_user_pages_locked(struct task_struct *tsk, struct mm_struct *mm,
				    unsigned long start, unsigned long nr_pages,
				    struct page **pages, struct vm_area_struct **vmas, int *locked,
				    bool notify_drop, unsigned int flags)
	__no_thread_safety_analysis
{
	bool lock_dropped = false;
	long ret, pages_done = 0;

	if (locked) {
		/* Areas may go away once the lock is dropped. */
		BUG_ON(vmas);
		BUG_ON(*locked != 1);
	}
	if (pages)
		flags |= GUP_GET;

	for (;;) {
		ret = __get_user_pages(tsk, mm, start, nr_pages, flags, pages, vmas, locked);
		if (!locked)
			return ret;
		if (!pages)
			return ret;
		if (ret > 0) {
			nr_pages -= (unsigned long)ret;
			pages_done += ret;
			if (!nr_pages)
				break;
		}
		if (*locked) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		pages += ret;
		start += (unsigned long)ret << PAGE_SHIFT;

		*locked = 1;
		lock_dropped = true;
		down_read(&mm->mmap_sem);
		ret = __get_user_pages(tsk, mm, start, 1, flags | GUP_TRIED, pages, nullptr, nullptr);
		if (ret != 1) {
			BUG_ON(ret > 1);
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (!nr_pages)
			break;
		pages++;
		start += PAGE_SIZE;
	}
	if (notify_drop && lock_dropped && *locked) {
		up_read(&mm->mmap_sem);
		*locked = 0;
	}
	return pages_done;
}

long get_user_pages_locked(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages, int *locked)
{
	return __get_user_pages_locked(current, current->mm, start, nr_pages, pages, nullptr,
				       locked, true, gup_flags | GUP_TOUCH);
}
EXPORT_SYMBOL(get_user_pages_locked);

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
long __get_user_pages_unlocked(struct task_struct *tsk, struct mm_struct *mm,
			       unsigned long start, unsigned long nr_pages, struct page **pages,
			       unsigned int gup_flags)
	__no_thread_safety_analysis
{
	int locked = 1;
	long ret;

	down_read(&mm->mmap_sem);
	ret = __get_user_pages_locked(tsk, mm, start, nr_pages, pages, nullptr, &locked, false,
				      gup_flags);
	if (locked)
		up_read(&mm->mmap_sem);
	return ret;
}
EXPORT_SYMBOL(__get_user_pages_unlocked);

long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags)
{
	return __get_user_pages_unlocked(current, current->mm, start, nr_pages, pages,
					 gup_flags | GUP_TOUCH);
}
EXPORT_SYMBOL(get_user_pages_unlocked);

long get_user_pages_remote(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
			   unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   struct vm_area_struct **vmas)
{
	return __get_user_pages_locked(tsk, mm, start, nr_pages, pages, vmas, nullptr, false,
				       gup_flags | GUP_TOUCH | GUP_REMOTE);
}
EXPORT_SYMBOL(get_user_pages_remote);

long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		    struct page **pages, struct vm_area_struct **vmas)
{
	return __get_user_pages_locked(current, current->mm, start, nr_pages, pages, vmas,
				       nullptr, false, gup_flags | GUP_TOUCH);
}
EXPORT_SYMBOL(get_user_pages);

/* ------------------------------------------------------- single faults */

static bool vma_permits_fault(struct vm_area_struct *vma, unsigned int fault_flags)
{
	bool write = fault_flags & FF_WRITE;

	if (!(vma->vm_flags & (write ? VM_WRITE : VM_READ)))
		return false;
	return arch_vma_access_permitted(vma, write, false, fault_flags & FF_REMOTE);
}

/* Drops and retakes mm->mmap_sem inside its loop: not checked. */
int fixup_user_fault(struct task_struct *tsk, struct mm_struct *mm, unsigned long address,
		     unsigned int fault_flags, bool *unlocked)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	int ret, major = 0;

	if (unlocked)
		fault_flags |= FF_ALLOW_RETRY;
retry:
	vma = find_extend_vma(mm, address);
	if (!vma || address < vma->vm_start)
		return -EFAULT;
	if (!vma_permits_fault(vma, fault_flags))
		return -EFAULT;

	ret = handle_mm_fault(vma, address, fault_flags);
	major |= ret & VMF_MAJOR;
	if (ret & VMF_ERROR) {
		if (ret & VMF_OOM)
			return -ENOMEM;
		if (ret & (VMF_HWPOISON | VMF_HWPOISON_LARGE))
			return -EHWPOISON;
		if (ret & (VMF_SIGBUS | VMF_SIGSEGV))
			return -EFAULT;
		BUG();
	}
	if (ret & VMF_RETRY) {
		down_read(&mm->mmap_sem);
		if (!(fault_flags & FF_TRIED)) {
			*unlocked = true;
			fault_flags &= ~FF_ALLOW_RETRY;
			fault_flags |= FF_TRIED;
			goto retry;
		}
	}
	if (tsk) {
		if (major)
			tsk->maj_flt++;
		else
			tsk->min_flt++;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(fixup_user_fault);

/* ------------------------------------------------------- population */

long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			     int *nonblocking)
{
	unsigned long nr_pages = (end - start) / PAGE_SIZE;
	unsigned int gup_flags;

	BUG_ON(start & ~PAGE_MASK || end & ~PAGE_MASK);
	BUG_ON(start < vma->vm_start || end > vma->vm_end);

	gup_flags = GUP_TOUCH | GUP_POPULATE | GUP_MLOCK;
	if (vma->vm_flags & VM_LOCKONFAULT)
		gup_flags &= ~GUP_POPULATE;
	/* Break copy-on-write now, so that locked memory never faults. */
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= GUP_WRITE;
	/* Any accessible area is populated, even one not readable. */
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= GUP_FORCE;
	return __get_user_pages(current, vma->vm_mm, start, nr_pages, gup_flags, nullptr, nullptr,
				nonblocking);
}

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
int __mm_populate(unsigned long start, unsigned long len, int ignore_errors)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long end = start + len, nstart, nend;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;

	for (nstart = start; nstart < end; nstart = nend) {
		/* After a dropped lock the areas may have changed. */
		if (!locked) {
			locked = 1;
			down_read(&mm->mmap_sem);
			vma = find_vma(mm, nstart);
		} else if (nstart >= vma->vm_end) {
			vma = vma->vm_next;
		}
		if (!vma || vma->vm_start >= end)
			break;
		nend = min(end, vma->vm_end);
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				continue;
			}
			break;
		}
		nend = nstart + (unsigned long)ret * PAGE_SIZE;
		ret = 0;
	}
	if (locked)
		up_read(&mm->mmap_sem);
	return (int)ret;
}

struct page *get_dump_page(unsigned long addr)
{
	struct vm_area_struct *vma;
	struct page *page;

	if (__get_user_pages(current, current->mm, addr, 1, GUP_FORCE | GUP_DUMP | GUP_GET, &page,
			     &vma, nullptr) < 1)
		return nullptr;
	return page;
}

KOVRA_END_DECLS
