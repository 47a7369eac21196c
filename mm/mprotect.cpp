/*
 * Changing the access rights of a range of areas (mprotect, pkey_mprotect)
 * and rewriting the page-table entries behind them; handing out and taking
 * back protection keys.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/perf_event.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/spinlock.h>
#include <kovra/swapops.h>
#include <kovra/vmstat.h>
#include <uapi/kovra/personality.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/fpu/xstate.h>
#include <asm/pkeys.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- entries */

/* Page migration reads this to know that a flush of the range is owed. */
static void set_tlb_flush_pending(struct mm_struct *mm)
{
	__atomic_store_n(&mm->tlb_flush_pending, true, __ATOMIC_RELAXED);
	/* Seen before any entry of the range changes. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static void clear_tlb_flush_pending(struct mm_struct *mm)
{
	__atomic_store_n(&mm->tlb_flush_pending, false, __ATOMIC_RELEASE);
}

/* A page that same-page merging shares: both low bits of its mapping. */
static bool page_is_merged(struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_FLAGS;
}

static unsigned long change_pte_range(struct vm_area_struct *vma, pmd_t *pmd,
				      unsigned long addr, unsigned long end, pgprot_t newprot,
				      int dirty_accountable, int prot_numa)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0;
	spinlock_t *ptl;
	pte_t *pte;

	if (prot_numa) {
		/* Only mmap_sem for reading is held: the middle entry may
		 * turn huge or go away under us until its lock is taken. */
		spin_lock(&mm->page_table_lock);
		if (pmd_trans_huge(*pmd) || pmd_devmap(*pmd) || pmd_none(*pmd)) {
			spin_unlock(&mm->page_table_lock);
			return 0;
		}
		ptl = pte_lockptr(mm, pmd);
		spin_lock(ptl);
		spin_unlock(&mm->page_table_lock);
	} else {
		ptl = pte_lockptr(mm, pmd);
		spin_lock(ptl);
	}
	pte = pte_offset_map(pmd, addr);

	arch_enter_lazy_mmu_mode();
	do {
		pte_t oldpte = *pte;

		if (pte_present(oldpte)) {
			bool preserve_write = prot_numa && pte_write(oldpte);
			pte_t ptent;

			if (prot_numa) {
				struct page *page = vm_normal_page(vma, addr, oldpte);

				if (!page || page_is_merged(page) || pte_protnone(oldpte))
					continue;
			}
			/* Read and clear: an Accessed or Dirty bit the
			 * processor sets meanwhile is not lost. */
			ptent = ptep_get_and_clear(mm, addr, pte);
			ptent = pte_modify(ptent, newprot);
			if (preserve_write)
				ptent = pte_mkwrite(ptent);
			/* A page already dirty needs no write fault to be
			 * accounted. */
			if (dirty_accountable && pte_dirty(ptent) &&
			    (pte_soft_dirty(ptent) || !(vma->vm_flags & VM_SOFTDIRTY)))
				ptent = pte_mkwrite(ptent);
			set_pte_at(mm, addr, pte, ptent);
			pages++;
		} else if (is_swap_pte(oldpte)) {
			swp_entry_t entry = pte_to_swp_entry(oldpte);

			if (is_write_migration_entry(entry)) {
				pte_t newpte;

				/* The page comes back read-only: a write
				 * faults and sees the new rights. */
				make_migration_entry_read(&entry);
				newpte = swp_entry_to_pte(entry);
				if (pte_swp_soft_dirty(oldpte))
					newpte = pte_swp_mksoft_dirty(newpte);
				set_pte_at(mm, addr, pte, newpte);
				pages++;
			}
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	spin_unlock(ptl);
	return pages;
}

static unsigned long change_pmd_range(struct vm_area_struct *vma, pud_t *pud,
				      unsigned long addr, unsigned long end, pgprot_t newprot,
				      int dirty_accountable, int prot_numa)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0, nr_huge_updates = 0, mni_start = 0;
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pmd_addr_end(addr, end);
		if (!pmd_trans_huge(*pmd) && !pmd_devmap(*pmd) && pmd_none_or_clear_bad(pmd))
			continue;
		if (!mni_start) {
			mni_start = addr;
			mmu_notifier_invalidate_range_start(mm, mni_start, end);
		}
		if (pmd_trans_huge(*pmd) || pmd_devmap(*pmd)) {
			if (next - addr == HPAGE_PMD_SIZE) {
				int nr_ptes = change_huge_pmd(vma, pmd, addr, newprot, prot_numa);

				if (nr_ptes) {
					if (nr_ptes == HPAGE_PMD_SIZE / PAGE_SIZE) {
						pages += HPAGE_PMD_SIZE / PAGE_SIZE;
						nr_huge_updates++;
					}
					continue;
				}
			}
			__split_huge_pmd(vma, pmd, addr, false, nullptr);
			if (pmd_none(*pmd))
				continue;
		}
		pages += change_pte_range(vma, pmd, addr, next, newprot, dirty_accountable,
					  prot_numa);
	} while (pmd++, addr = next, addr != end);

	if (mni_start)
		mmu_notifier_invalidate_range_end(mm, mni_start, end);
	if (nr_huge_updates)
		count_vm_events(NUMA_HUGE_PTE_UPDATES, (long)nr_huge_updates);
	return pages;
}

static unsigned long change_pud_range(struct vm_area_struct *vma, pgd_t *pgd,
				      unsigned long addr, unsigned long end, pgprot_t newprot,
				      int dirty_accountable, int prot_numa)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long pages = 0, next;

	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		pages += change_pmd_range(vma, pud, addr, next, newprot, dirty_accountable,
					  prot_numa);
	} while (pud++, addr = next, addr != end);
	return pages;
}

unsigned long change_protection(struct vm_area_struct *vma, unsigned long start,
				unsigned long end, pgprot_t newprot, int dirty_accountable,
				int prot_numa)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long addr = start, pages = 0, next;
	pgd_t *pgd;

	if (vma->vm_flags & VM_HUGETLB)
		return hugetlb_change_protection(vma, start, end, newprot);

	BUG_ON(addr >= end);
	pgd = pgd_offset(mm, addr);
	set_tlb_flush_pending(mm);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		pages += change_pud_range(vma, pgd, addr, next, newprot, dirty_accountable,
					  prot_numa);
	} while (pgd++, addr = next, addr != end);

	/* Only a range whose entries changed can be cached with old rights. */
	if (pages)
		flush_tlb_mm_range(mm, start, end, vma->vm_flags);
	clear_tlb_flush_pending(mm);
	return pages;
}

/* ------------------------------------------------------- areas */

int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev,
		   unsigned long start, unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;
	unsigned long pgoff;
	int dirty_accountable;
	int error;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}

	if (newflags & VM_WRITE) {
		/* Turning into data that the data limit no longer allows. */
		if (!may_expand_vm(mm, newflags, nrpages) && may_expand_vm(mm, oldflags, nrpages))
			return -ENOMEM;
		/* A private area becoming writable will need its own pages:
		 * charge them now.  Going read-only later keeps the charge. */
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = nrpages;
			if (security_vm_enough_memory_mm(mm, (long)charged))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	*pprev = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff,
			   vma->vm_policy, vma->vm_userfaultfd_ctx);
	if (*pprev) {
		vma = *pprev;
		goto success;
	}

	*pprev = vma;
	if (start != vma->vm_start) {
		error = split_vma(mm, vma, start, 1);
		if (error)
			goto fail;
	}
	if (end != vma->vm_end) {
		error = split_vma(mm, vma, end, 0);
		if (error)
			goto fail;
	}

success:
	WRITE_ONCE(vma->vm_flags, newflags);
	dirty_accountable = vma_wants_writenotify(vma, vma->vm_page_prot);
	vma_set_page_prot(vma);
	change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable, 0);

	/* Locked memory must never fault later: break copy-on-write now. */
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		populate_vma_page_range(vma, start, end, nullptr);

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	perf_event_mmap(vma);
	return 0;

fail:
	vm_unacct_memory((long)charged);
	return error;
}

static int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey)
{
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	struct mm_struct *mm = current->mm;
	unsigned long nstart, end, tmp, reqprot;
	struct vm_area_struct *vma, *prev;
	int error;

	prot &= ~(PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (offset_in_page(start))
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(unsigned long)(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM))
		return -EINVAL;
	reqprot = prot;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	error = -EINVAL;
	if (pkey != -1 && !mm_pkey_is_allocated(mm, pkey))
		goto out;

	vma = find_vma(mm, start);
	error = -ENOMEM;
	if (!vma)
		goto out;
	prev = vma->vm_prev;
	if (unlikely(grows & PROT_GROWSDOWN)) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		if (unlikely(grows & PROT_GROWSUP)) {
			/* No area grows upwards on this machine. */
			error = -EINVAL;
			goto out;
		}
	}
	if (start > vma->vm_start)
		prev = vma;

	for (nstart = start;;) {
		unsigned long newflags;
		int new_vma_pkey;

		if (rier && (vma->vm_flags & VM_MAYEXEC))
			prot |= PROT_EXEC;

		new_vma_pkey = __arch_override_mprotect_pkey(vma, (int)prot, pkey);
		newflags = calc_vm_prot_bits(prot, (unsigned long)new_vma_pkey);
		newflags |= vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC | VM_PKEY_MASK);

		/* A right needs its may-right. */
		if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}
		error = security_file_mprotect(vma, reqprot, prot);
		if (error)
			goto out;

		tmp = vma->vm_end;
		if (tmp > end)
			tmp = end;
		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;

		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
		prot = reqprot;
	}
out:
	up_write(&mm->mmap_sem);
	return error;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	return do_mprotect_pkey(start, len, prot, -1);
}

long sys_pkey_mprotect(unsigned long start, size_t len, unsigned long prot, int pkey)
{
	return do_mprotect_pkey(start, len, prot, pkey);
}

/* ------------------------------------------------------- keys */

long sys_pkey_alloc(unsigned long flags, unsigned long init_val)
{
	struct mm_struct *mm = current->mm;
	int pkey;
	int ret;

	if (flags)
		return -EINVAL;
	if (init_val & ~(unsigned long)PKEY_ACCESS_MASK)
		return -EINVAL;

	down_write(&mm->mmap_sem);
	pkey = mm_pkey_alloc(mm);
	ret = -ENOSPC;
	if (pkey == -1)
		goto out;
	ret = arch_set_user_pkey_access(current, pkey, init_val);
	if (ret) {
		mm_pkey_free(mm, pkey);
		goto out;
	}
	ret = pkey;
out:
	up_write(&mm->mmap_sem);
	return ret;
}

static bool pkey_in_use(struct mm_struct *mm, int pkey)
{
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		if (vma_pkey(vma) == pkey)
			return true;
	return false;
}

long sys_pkey_free(int pkey)
{
	struct mm_struct *mm = current->mm;
	int ret;

	down_write(&mm->mmap_sem);
	if (!pkey || !mm_pkey_is_allocated(mm, pkey))
		ret = -EINVAL;
	else if (pkey_in_use(mm, pkey))
		ret = -EBUSY;
	else
		ret = mm_pkey_free(mm, pkey);
	up_write(&mm->mmap_sem);
	return ret;
}

KOVRA_END_DECLS
