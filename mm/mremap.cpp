/* mremap: shrinking, growing and moving mappings.  A move takes the
 * page-table entries to the new range; the pages stay where they are. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <uapi/kovra/mman.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/huge_mm.h>
#include <kovra/rmap.h>
#include <kovra/spinlock.h>
#include <kovra/swapops.h>
#include <kovra/ksm.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static pmd_t *get_old_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;
	pmd_t *pmd;

	if (pgd_none_or_clear_bad(pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none_or_clear_bad(pud))
		return nullptr;
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return pmd;
}

static pmd_t *alloc_new_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);

	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, addr);
}

/* At most this many pages of entries move under one entry-table lock. */
#define LATENCY_LIMIT (64 * PAGE_SIZE)

/* A moved entry is a change the soft-dirty tracker must see at the new
 * address, whatever its state at the old one. */
static pte_t move_soft_dirty_pte(pte_t pte)
{
	if (pte_present(pte))
		return pte_mksoft_dirty(pte);
	if (is_swap_pte(pte))
		return pte_swp_mksoft_dirty(pte);
	return pte;
}

/* The entries of [old_addr, old_end), all under one old and one new pte
 * table.  Moving downwards in ascending order never lands on an entry that
 * is still to be moved, so overlapping ranges are fine.
 *
 * With need_rmap_locks a reverse-map walker could visit the new area
 * before the old one and miss an entry in between: a truncation would
 * then leave a page of the cut-off part mapped at the new address.  The
 * file mapping's and the anonymous memory's locks keep walkers out for
 * the move; not checked. */
/* The reverse-map locks that keep a walker from seeing an entry in
 * neither place while it moves. */
static void lock_rmap_for_move(struct vm_area_struct *vma)
	__no_thread_safety_analysis
{
	if (vma->vm_file)
		down_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
	if (vma->anon_vma)
		anon_vma_lock_write(vma->anon_vma);
}

static void unlock_rmap_for_move(struct vm_area_struct *vma)
	__no_thread_safety_analysis
{
	if (vma->anon_vma)
		anon_vma_unlock_write(vma->anon_vma);
	if (vma->vm_file)
		up_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
}

static void move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr,
		      unsigned long old_end, struct vm_area_struct *new_vma, pmd_t *new_pmd,
		      unsigned long new_addr, bool need_rmap_locks, bool *need_flush)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct address_space *mapping = nullptr;
	struct anon_vma *anon_vma = nullptr;
	spinlock_t *old_ptl, *new_ptl;
	pte_t *old_pte, *new_pte;
	bool force_flush = false;
	unsigned long len = old_end - old_addr;

	if (need_rmap_locks) {
		if (vma->vm_file) {
			mapping = vma->vm_file->f_mapping;
			down_write(&mapping->i_mmap_rwsem);
		}
		if (vma->anon_vma) {
			anon_vma = vma->anon_vma;
			anon_vma_lock_write(anon_vma);
		}
	}

	old_pte = pte_offset_map_lock(mm, old_pmd, old_addr, &old_ptl);
	new_pte = pte_offset_map(new_pmd, new_addr);
	new_ptl = pte_lockptr(mm, new_pmd);
	if (new_ptl != old_ptl)
		spin_lock(new_ptl);
	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		pte_t pte;

		if (pte_none(*old_pte))
			continue;
		pte = ptep_get_and_clear(mm, old_addr, old_pte);
		/* A write through a stale TLB entry after the locks go would
		 * escape a cleaning of the page that found it clean here. */
		if (pte_present(pte) && pte_dirty(pte))
			force_flush = true;
		set_pte_at(mm, new_addr, new_pte, move_soft_dirty_pte(pte));
	}
	if (force_flush)
		flush_tlb_mm_range(mm, old_end - len, old_end, vma->vm_flags);
	else
		*need_flush = true;
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	pte_unmap_unlock(old_pte - 1, old_ptl);
	if (anon_vma)
		anon_vma_unlock_write(anon_vma);
	if (mapping)
		up_write(&mapping->i_mmap_rwsem);
}

unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
			       struct vm_area_struct *new_vma, unsigned long new_addr,
			       unsigned long len, bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long extent, next, old_end = old_addr + len;
	bool need_flush = false;

	mmu_notifier_invalidate_range_start(mm, old_addr, old_end);
	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		pmd_t *old_pmd, *new_pmd;

		cond_resched();
		next = (old_addr + PMD_SIZE) & PMD_MASK;
		extent = next - old_addr;
		if (extent > old_end - old_addr)
			extent = old_end - old_addr;
		old_pmd = get_old_pmd(mm, old_addr);
		if (!old_pmd)
			continue;
		new_pmd = alloc_new_pmd(mm, new_addr);
		if (!new_pmd)
			break;
		if (pmd_trans_huge(*old_pmd)) {
			/* A whole 2 MiB step moves as one entry; anything less
			 * splits it and moves the base entries. */
			if (extent == HPAGE_PMD_SIZE) {
				bool moved;

				if (need_rmap_locks)
					lock_rmap_for_move(vma);
				moved = move_huge_pmd(vma, old_addr, new_addr, old_end, old_pmd, new_pmd,
						      &need_flush);
				if (need_rmap_locks)
					unlock_rmap_for_move(vma);
				if (moved)
					continue;
			}
			split_huge_pmd(vma, old_pmd, old_addr);
			if (pmd_trans_unstable(old_pmd))
				continue;
		}
		if (pte_alloc(mm, new_pmd, new_addr))
			break;
		next = (new_addr + PMD_SIZE) & PMD_MASK;
		if (extent > next - new_addr)
			extent = next - new_addr;
		if (extent > LATENCY_LIMIT)
			extent = LATENCY_LIMIT;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_vma, new_pmd, new_addr,
			  need_rmap_locks, &need_flush);
	}
	if (need_flush)
		flush_tlb_mm_range(mm, old_end - len, old_addr, vma->vm_flags);
	mmu_notifier_invalidate_range_end(mm, old_end - len, old_end);
	return len + old_addr - old_end;
}

static unsigned long move_vma(struct vm_area_struct *vma, unsigned long old_addr,
			      unsigned long old_len, unsigned long new_len,
			      unsigned long new_addr, bool *locked)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *new_vma;
	unsigned long vm_flags = vma->vm_flags;
	unsigned long new_pgoff, moved_len, excess = 0, hiwater_vm;
	unsigned long vm_start = 0, vm_end = 0;
	long err = 0;
	bool need_rmap_locks;

	/* The unmap of the old range below may split one area into three. */
	if (mm->map_count >= sysctl_max_map_count - 3)
		return -ENOMEM;

	/* Same-page merging: merged pages of the old range are broken
	 * before it moves, since their records name the old addresses. */
	err = ksm_madvise(vma, old_addr, old_addr + old_len, MADV_UNMERGEABLE, &vm_flags);
	if (err)
		return (unsigned long)err;

	new_pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	new_vma = copy_vma(&vma, new_addr, new_len, new_pgoff, &need_rmap_locks);
	if (!new_vma)
		return -ENOMEM;

	moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	if (moved_len < old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);

	if (err) {
		/* The tables of the old range still exist, so this cannot
		 * stop short; then the new area is the one that goes. */
		move_page_tables(new_vma, new_addr, vma, old_addr, moved_len, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = (unsigned long)err;
	}

	/* The charge moves with the mapping: unmapping must not return it. */
	if (vm_flags & VM_ACCOUNT) {
		vma->vm_flags &= ~VM_ACCOUNT;
		excess = vma->vm_end - vma->vm_start - old_len;
		vm_start = vma->vm_start;
		vm_end = vma->vm_end;
	}

	hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, (long)(new_len >> PAGE_SHIFT));

	if (do_munmap(mm, old_addr, old_len) < 0 && (vm_flags & VM_ACCOUNT)) {
		/* The old range stays mapped beside the new one: it is charged
		 * again, and its area keeps the mark that returns the charge
		 * when it goes. */
		vm_acct_memory((long)(old_len >> PAGE_SHIFT));
		excess = vm_end - vm_start;
	}
	mm->hiwater_vm = hiwater_vm;

	/* What is left of the old area (one piece, or two when the range
	 * came out of its middle) goes on carrying its own charge. */
	if (excess) {
		for (struct vm_area_struct *piece = find_vma(mm, vm_start);
		     piece && piece->vm_start < vm_end; piece = piece->vm_next)
			piece->vm_flags |= VM_ACCOUNT;
	}

	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}
	return new_addr;
}

static struct vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len,
					    unsigned long new_len, unsigned long *p)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = find_vma(mm, addr);
	unsigned long pgoff;

	if (!vma || vma->vm_start > addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	/* A length of 0 makes a second mapping of the same pages: only shared
	 * pages can have one.  A private area would be charged once for two
	 * mappings, and its move would unmap nothing. */
	if (!old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE)))
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (vma->vm_flags & VM_HUGETLB)
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (old_len > vma->vm_end - addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (new_len == old_len)
		return vma;

	pgoff = (addr - vma->vm_start) >> PAGE_SHIFT;
	pgoff += vma->vm_pgoff;
	if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);

	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);

	if (vma->vm_flags & VM_LOCKED) {
		unsigned long locked = (mm->locked_vm << PAGE_SHIFT) + new_len - old_len;

		if (locked > rlimit(RLIMIT_MEMLOCK) && !capable(CAP_IPC_LOCK))
			return (struct vm_area_struct *)ERR_PTR(-EAGAIN);
	}

	if (!may_expand_vm(mm, vma->vm_flags, (new_len - old_len) >> PAGE_SHIFT))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);

	if (vma->vm_flags & VM_ACCOUNT) {
		unsigned long charged = (new_len - old_len) >> PAGE_SHIFT;

		if (security_vm_enough_memory_mm(mm, (long)charged))
			return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
		*p = charged;
	}
	return vma;
}

static unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr,
			       unsigned long new_len, bool *locked)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long ret, charged = 0, map_flags;
	long err;

	if (offset_in_page(new_addr))
		return -EINVAL;
	if (new_len > TASK_SIZE || new_addr > TASK_SIZE - new_len)
		return -EINVAL;
	/* The entries would be moved over themselves. */
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return -EINVAL;

	err = do_munmap(mm, new_addr, new_len);
	if (err)
		return (unsigned long)err;

	if (old_len >= new_len) {
		err = do_munmap(mm, addr + new_len, old_len - new_len);
		if (err && old_len != new_len)
			return (unsigned long)err;
		old_len = new_len;
	}

	vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);

	map_flags = MAP_FIXED;
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
				vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
	if (offset_in_page(ret))
		goto out1;

	ret = move_vma(vma, addr, old_len, new_len, new_addr, locked);
	if (!offset_in_page(ret))
		return ret;
out1:
	vm_unacct_memory((long)charged);
	return ret;
}

static bool vma_expandable(struct vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;

	if (end < vma->vm_end)
		return false;
	if (vma->vm_next && vma->vm_next->vm_start < end)
		return false;
	if (offset_in_page(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0,
					     MAP_FIXED)))
		return false;
	return true;
}

long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len,
		unsigned long flags, unsigned long new_addr)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long ret = -EINVAL, charged = 0;
	bool locked = false;

	if (flags & ~(MREMAP_FIXED | MREMAP_MAYMOVE))
		return (long)ret;
	if ((flags & MREMAP_FIXED) && !(flags & MREMAP_MAYMOVE))
		return (long)ret;
	if (offset_in_page(addr))
		return (long)ret;

	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	/* An old_len of 0 duplicates a shared mapping (vma_to_resize refuses
	 * it for a private one). */
	if (!new_len)
		return (long)ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	if (flags & MREMAP_FIXED) {
		ret = mremap_to(addr, old_len, new_addr, new_len, &locked);
		goto out;
	}

	/* Shrinking never needs room, a charge or a lock allowance. */
	if (old_len >= new_len) {
		long err = do_munmap(mm, addr + new_len, old_len - new_len);

		if (err && old_len != new_len) {
			ret = (unsigned long)err;
			goto out;
		}
		ret = addr;
		goto out;
	}

	vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma)) {
		ret = (unsigned long)PTR_ERR(vma);
		goto out;
	}

	/* In place, when the old range ends the area and the room after it
	 * is free. */
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		long pages = (long)((new_len - old_len) >> PAGE_SHIFT);

		if (vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr)) {
			ret = -ENOMEM;
			goto out;
		}
		vm_stat_account(mm, vma->vm_flags, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += (unsigned long)pages;
			locked = true;
			new_addr = addr;
		}
		ret = addr;
		goto out;
	}

	ret = -ENOMEM;
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = 0;

		if (vma->vm_flags & VM_MAYSHARE)
			map_flags |= MAP_SHARED;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT),
					     map_flags);
		if (offset_in_page(new_addr)) {
			ret = new_addr;
			goto out;
		}
		ret = move_vma(vma, addr, old_len, new_len, new_addr, &locked);
	}
out:
	if (offset_in_page(ret)) {
		vm_unacct_memory((long)charged);
		locked = false;
	}
	up_write(&mm->mmap_sem);
	if (locked && new_len > old_len)
		mm_populate(new_addr + old_len, new_len - old_len);
	return (long)ret;
}

KOVRA_END_DECLS
