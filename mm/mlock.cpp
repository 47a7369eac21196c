/*
 * Locking memory: mlock, mlock2, munlock, mlockall and munlockall set and
 * clear the lock flags of areas and keep locked_vm within RLIMIT_MEMLOCK;
 * at page level a locked page carries PG_mlocked and is kept off the
 * evictable lists.  Also the per-user count of locked shared memory.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gup.h>
#include <kovra/hugetlb.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/rcupdate.h>
#include <kovra/resource.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

bool can_do_mlock(void)
{
	return rlimit(RLIMIT_MEMLOCK) != 0 || capable(CAP_IPC_LOCK);
}

static long page_base_pages(struct page *page)
{
	return PageHead(page) ? 1L << compound_order(page) : 1L;
}

/* ------------------------------------------------------ page level */

void mlock_vma_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!TestSetPageMlocked(page)) {
		mod_zone_page_state(page_zone(page), NR_MLOCK, page_base_pages(page));
		count_vm_event(UNEVICTABLE_PGMLOCKED);
		/* Putting it back moves it to the unevictable list. */
		if (!isolate_lru_page(page))
			putback_lru_page(page);
	}
}

void clear_page_mlock(struct page *page)
{
	if (!TestClearPageMlocked(page))
		return;
	mod_zone_page_state(page_zone(page), NR_MLOCK, -page_base_pages(page));
	count_vm_event(UNEVICTABLE_PGCLEARED);
	if (!isolate_lru_page(page))
		putback_lru_page(page);
	else if (PageUnevictable(page))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}

/* A page taken off its list whose lock flag was just cleared: another
 * locked area may still map it, which the reverse map finds and marks. */
static void munlock_isolated_page(struct page *page)
{
	int ret = SWAP_AGAIN;

	if (page_mapcount(page) > 1)
		ret = try_to_munlock(page);
	if (ret != SWAP_MLOCK)
		count_vm_event(UNEVICTABLE_PGMUNLOCKED);
	putback_lru_page(page);
}

static void munlock_isolation_failed(struct page *page)
{
	if (PageUnevictable(page))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
	else
		count_vm_event(UNEVICTABLE_PGMUNLOCKED);
}

unsigned int munlock_vma_page(struct page *page)
{
	struct pglist_data *pgdat = page_pgdat(page);
	long nr_pages = page_base_pages(page);
	bool was_locked;

	BUG_ON(!PageLocked(page));
	spin_lock_irq(&pgdat->lru_lock);
	was_locked = TestClearPageMlocked(page);
	if (was_locked)
		__mod_zone_page_state(page_zone(page), NR_MLOCK, -nr_pages);
	spin_unlock_irq(&pgdat->lru_lock);
	if (!was_locked)
		return (unsigned int)(nr_pages - 1);
	if (!isolate_lru_page(page))
		munlock_isolated_page(page);
	else
		munlock_isolation_failed(page);
	return (unsigned int)(nr_pages - 1);
}

/* Unlocks a batch of pages of one zone, each with the lookup's reference. */
static void __munlock_pagevec(struct pagevec *pvec, struct zone *zone)
{
	unsigned long nr = pagevec_count(pvec);
	struct pagevec pvec_putback, fast;
	long delta_munlocked = 0;
	bool isolated[PAGEVEC_SIZE] = {};
	int pgrescued = 0;

	pagevec_init(&pvec_putback, false);
	pagevec_init(&fast, false);

	/* Phase 1: clear the lock flags under the LRU lock, then take the
	 * pages that were locked off their lists. */
	spin_lock_irq(&zone->zone_pgdat->lru_lock);
	for (unsigned long i = 0; i < nr; i++) {
		if (TestClearPageMlocked(pvec->pages[i])) {
			delta_munlocked--;
			isolated[i] = true;
		}
	}
	__mod_zone_page_state(zone, NR_MLOCK, delta_munlocked);
	spin_unlock_irq(&zone->zone_pgdat->lru_lock);
	for (unsigned long i = 0; i < nr; i++) {
		struct page *page = pvec->pages[i];

		if (isolated[i] && !isolate_lru_page(page)) {
			/* Isolation took a reference of its own. */
			put_page(page);
			continue;
		}
		if (isolated[i])
			munlock_isolation_failed(page);
		pvec_putback.pages[pvec_putback.nr++] = page;
		pvec->pages[i] = nullptr;
	}
	pagevec_release(&pvec_putback);

	/* Phase 2: single-mapped evictable pages go back in one batch;
	 * the rest through the reverse map. */
	for (unsigned long i = 0; i < nr; i++) {
		struct page *page = pvec->pages[i];

		if (!page)
			continue;
		lock_page(page);
		if (page_mapcount(page) <= 1 && page_evictable(page)) {
			fast.pages[fast.nr++] = page;
			if (TestClearPageUnevictable(page))
				pgrescued++;
			unlock_page(page);
			continue;
		}
		get_page(page);
		munlock_isolated_page(page);
		unlock_page(page);
		put_page(page);
	}

	/* Phase 3. */
	if (pagevec_count(&fast)) {
		count_vm_events(UNEVICTABLE_PGMUNLOCKED, (long)pagevec_count(&fast));
		__pagevec_lru_add(&fast);
		count_vm_events(UNEVICTABLE_PGRESCUED, pgrescued);
	}
}

/* Adds to pvec the pages that follow start in the same entry table, while
 * they are normal pages of the same zone; the address after the last one. */
/* The page-table lock is chosen at run time: not checked. */
static unsigned long __munlock_pagevec_fill(struct pagevec *pvec, struct vm_area_struct *vma,
					    struct zone *zone, unsigned long start, unsigned long end)
	__no_thread_safety_analysis
{
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(vma->vm_mm, start, &ptl);

	if (!pte)
		return start + PAGE_SIZE;
	end = pmd_addr_end(start, end);
	start += PAGE_SIZE;
	while (start < end && pagevec_count(pvec) < PAGEVEC_SIZE) {
		struct page *page = nullptr;

		pte++;
		if (pte_present(*pte))
			page = vm_normal_page(vma, start, *pte);
		if (!page || page_zone(page) != zone || PageTransCompound(page))
			break;
		get_page(page);
		pvec->pages[pvec->nr++] = page;
		start += PAGE_SIZE;
	}
	pte_unmap_unlock(pte, ptl);
	return start;
}

void munlock_vma_pages_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	/* First, so that faults racing with us no longer lock. */
	vma->vm_flags &= VM_LOCKED_CLEAR_MASK;

	while (start < end) {
		unsigned int page_mask = 0;
		struct page *page;

		page = follow_page_mask(vma, start, GUP_GET | GUP_DUMP, &page_mask);
		if (page && !IS_ERR(page)) {
			if (PageTransTail(page)) {
				put_page(page);
				page_mask = 0;
			} else if (PageTransHuge(page)) {
				lock_page(page);
				page_mask = munlock_vma_page(page);
				unlock_page(page);
				put_page(page);
			} else {
				struct pagevec pvec;
				struct zone *zone = page_zone(page);

				pagevec_init(&pvec, false);
				pvec.pages[pvec.nr++] = page;
				start = __munlock_pagevec_fill(&pvec, vma, zone, start, end);
				__munlock_pagevec(&pvec, zone);
				cond_resched();
				continue;
			}
		}
		start += (1UL + page_mask) * PAGE_SIZE;
		cond_resched();
	}
}

/* ------------------------------------------------------ area level */

/* Gives [start, end) of vma the lock flags of newflags; *prev becomes the
 * area that now covers the range. */
static int mlock_fixup(struct vm_area_struct *vma, struct vm_area_struct **prev,
		       unsigned long start, unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_flags = vma->vm_flags;
	long nr_pages;
	int ret;

	if (newflags == vma->vm_flags || (vma->vm_flags & VM_SPECIAL) ||
	    (vma->vm_flags & VM_HUGETLB) || vma == get_gate_vma(current->mm)) {
		*prev = vma;
		return 0;
	}

	ret = vma_modify_flags(&vma, prev, start, end, newflags);
	if (ret)
		return ret;

	nr_pages = (long)((end - start) >> PAGE_SHIFT);
	if (!(newflags & VM_LOCKED))
		nr_pages = -nr_pages;
	else if (old_flags & VM_LOCKED)
		nr_pages = 0;	/* only the on-fault mode changes */
	mm->locked_vm += (unsigned long)nr_pages;

	/* Population happens later, outside mmap_sem. */
	if (newflags & VM_LOCKED)
		vma->vm_flags = newflags;
	else
		munlock_vma_pages_range(vma, start, end);
	*prev = vma;
	return 0;
}

static int apply_vma_lock_flags(unsigned long start, size_t len, unsigned long flags)
{
	unsigned long nstart, end = start + len;
	struct vm_area_struct *vma, *prev;

	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	vma = find_vma(current->mm, start);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	prev = vma->vm_prev;
	if (start > vma->vm_start)
		prev = vma;

	for (nstart = start;;) {
		unsigned long newflags = (vma->vm_flags & VM_LOCKED_CLEAR_MASK) | flags;
		unsigned long tmp = min(vma->vm_end, end);
		int error = mlock_fixup(vma, &prev, nstart, tmp, newflags);

		if (error)
			return error;
		if (tmp < prev->vm_end)
			tmp = prev->vm_end;
		nstart = tmp;
		if (nstart >= end)
			return 0;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart)
			return -ENOMEM;
	}
}

/* Pages of [start, start + len) that already lie in locked areas. */
static unsigned long count_mm_mlocked_page_nr(struct mm_struct *mm, unsigned long start,
					      size_t len)
{
	unsigned long end = start + len, count = 0;

	for (struct vm_area_struct *vma = find_vma(mm, start); vma && vma->vm_start < end;
	     vma = vma->vm_next) {
		if (vma->vm_flags & VM_LOCKED)
			count += min(end, vma->vm_end) - max(start, vma->vm_start);
	}
	return count >> PAGE_SHIFT;
}

static long do_mlock(unsigned long start, size_t len, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long locked, lock_limit;
	int error;

	if (!can_do_mlock())
		return -EPERM;
	lru_add_drain_all();
	len = PAGE_ALIGN(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;

	lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	locked = (len >> PAGE_SHIFT) + mm->locked_vm;
	if (locked > lock_limit && !capable(CAP_IPC_LOCK))
		locked -= count_mm_mlocked_page_nr(mm, start, len);
	if (locked <= lock_limit || capable(CAP_IPC_LOCK))
		error = apply_vma_lock_flags(start, len, flags);
	else
		error = -ENOMEM;
	up_write(&mm->mmap_sem);
	if (error)
		return error;

	error = __mm_populate(start, len, 0);
	if (error == -EFAULT)
		return -ENOMEM;
	if (error == -ENOMEM)
		return -EAGAIN;
	return error;
}

long sys_mlock(unsigned long start, size_t len)
{
	return do_mlock(start, len, VM_LOCKED);
}

long sys_mlock2(unsigned long start, size_t len, int flags)
{
	unsigned long vm_flags = VM_LOCKED;

	if (flags & ~MLOCK_ONFAULT)
		return -EINVAL;
	if (flags & MLOCK_ONFAULT)
		vm_flags |= VM_LOCKONFAULT;
	return do_mlock(start, len, vm_flags);
}

long sys_munlock(unsigned long start, size_t len)
{
	struct mm_struct *mm = current->mm;
	int ret;

	len = PAGE_ALIGN(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = apply_vma_lock_flags(start, len, 0);
	up_write(&mm->mmap_sem);
	return ret;
}

static int apply_mlockall_flags(int flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long to_add = 0;

	mm->def_flags &= VM_LOCKED_CLEAR_MASK;
	if (flags & MCL_FUTURE) {
		mm->def_flags |= VM_LOCKED;
		if (flags & MCL_ONFAULT)
			mm->def_flags |= VM_LOCKONFAULT;
		if (!(flags & MCL_CURRENT))
			return 0;
	}
	if (flags & MCL_CURRENT) {
		to_add |= VM_LOCKED;
		if (flags & MCL_ONFAULT)
			to_add |= VM_LOCKONFAULT;
	}

	/* An area may merge with its neighbours: go on after the area that
	 * now covers it. */
	for (struct vm_area_struct *vma = mm->mmap, *prev = nullptr; vma; vma = prev->vm_next) {
		unsigned long newflags = (vma->vm_flags & VM_LOCKED_CLEAR_MASK) | to_add;

		(void)mlock_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags);
		cond_resched();
		rcu_all_qs();
	}
	return 0;
}

long sys_mlockall(int flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long lock_limit;
	int ret;

	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT)))
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	if (flags & MCL_CURRENT)
		lru_add_drain_all();
	lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = -ENOMEM;
	if (!(flags & MCL_CURRENT) || mm->total_vm <= lock_limit || capable(CAP_IPC_LOCK))
		ret = apply_mlockall_flags(flags);
	up_write(&mm->mmap_sem);
	if (!ret && (flags & MCL_CURRENT))
		mm_populate(0, TASK_SIZE);
	return ret;
}

long sys_munlockall(void)
{
	struct mm_struct *mm = current->mm;
	int ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = apply_mlockall_flags(0);
	up_write(&mm->mmap_sem);
	return ret;
}

/* ------------------------------------------------- locked shared memory */

static DEFINE_SPINLOCK(shmlock_user_lock);

bool user_shm_lock(size_t size, struct user_struct *user)
{
	unsigned long lock_limit, locked = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	bool allowed = false;

	lock_limit = rlimit(RLIMIT_MEMLOCK);
	if (lock_limit == RLIM_INFINITY)
		allowed = true;
	lock_limit >>= PAGE_SHIFT;
	spin_lock(&shmlock_user_lock);
	if (!allowed && locked + user->locked_shm > lock_limit && !capable(CAP_IPC_LOCK))
		goto out;
	get_uid(user);
	user->locked_shm += locked;
	allowed = true;
out:
	spin_unlock(&shmlock_user_lock);
	return allowed;
}

void user_shm_unlock(size_t size, struct user_struct *user)
{
	spin_lock(&shmlock_user_lock);
	user->locked_shm -= (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	spin_unlock(&shmlock_user_lock);
	free_uid(user);
}

KOVRA_END_DECLS
