/*
 * Self-tests of access-right changes: a task borrows a fresh address space
 * and changes the rights of its areas with mprotect and pkey_mprotect,
 * checking the areas that result, the entries behind them, the
 * commitment charge and the protection-key bookkeeping.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <uapi/kovra/personality.h>
#include <asm/cpufeature.h>
#include <asm/pgalloc.h>
#include <asm/pkeys.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define MPT_BASE 0x20000000UL
#define MPT_RW (PROT_READ | PROT_WRITE)
#define MPT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)

static unsigned long mpt_map(unsigned long addr, unsigned long pages, unsigned long prot,
			     unsigned long flags)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, prot, flags, 0);
}

/* Maps a fresh page at addr with its area's protection, as a fault does. */
static bool mpt_map_page(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	struct page *page = alloc_page(GFP_KERNEL);

	if (!page)
		return false;
	if (!kst_install_page(mm, addr, page, vma->vm_page_prot)) {
		__free_page(page);
		return false;
	}
	return true;
}

/* The committed count, exact: this CPU's delta folded first. */
static unsigned long mpt_committed(void)
{
	vm_acct_memory(1L << 30);
	vm_unacct_memory(1L << 30);
	return vm_memory_committed();
}

static unsigned long mpt_flags(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	return vma && vma->vm_start <= addr ? vma->vm_flags : ~0UL;
}

KST_IN_TASK(mprotect_refusals)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	static const struct {
		unsigned long start, len, prot;
		int pkey;
		long want;
	} cases[] = {
		{ MPT_BASE + 0x300000, 0, PROT_READ, -1, 0 },		/* len 0: range unchecked */
		{ MPT_BASE + 1, 4096, PROT_READ, -1, -EINVAL },		/* unaligned */
		{ MPT_BASE, 0, PROT_GROWSDOWN | PROT_GROWSUP, -1, -EINVAL },
		{ ~0UL & PAGE_MASK, 2 * 4096, PROT_READ, -1, -ENOMEM },	/* wraps */
		{ MPT_BASE, 4096, 0x10, -1, -EINVAL },			/* unknown right */
		{ MPT_BASE + 0x300000, 4096, PROT_READ, -1, -ENOMEM },	/* nothing mapped */
		{ MPT_BASE, 4096, PROT_READ | PROT_GROWSUP, -1, -EINVAL },
		{ MPT_BASE, 4096, PROT_READ | PROT_GROWSDOWN, -1, -EINVAL },	/* not a stack */
		{ MPT_BASE, 4096, PROT_READ, 5, -EINVAL },		/* key not allocated */
		{ MPT_BASE, 4096, PROT_READ, 16, -EINVAL },		/* beyond the hardware */
		{ MPT_BASE, 4096, PROT_READ | PROT_SEM, -1, 0 },
	};

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mpt_map(MPT_BASE, 4, MPT_RW, MPT_ANON), MPT_BASE);
	for (const auto &c : cases)
		KT_EXPECT_EQ(sys_pkey_mprotect(c.start, c.len, c.prot, c.pkey), c.want);

	/* A right the area may not be given. */
	down_write(&mm->mmap_sem);
	find_vma(mm, MPT_BASE)->vm_flags &= ~VM_MAYWRITE;
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE, 4096, MPT_RW), -EACCES);
	KT_EXPECT_EQ(mm->map_count, 2);
	KT_EXPECT_EQ(mpt_flags(mm, MPT_BASE) & (VM_READ | VM_WRITE), VM_READ);
	kst_return_mm(mm);
}

KST_IN_TASK(mprotect_splits_merges_and_stops_at_holes)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long pg = MPT_BASE >> PAGE_SHIFT;
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mpt_map(MPT_BASE, 8, MPT_RW, MPT_ANON), MPT_BASE);

	/* The middle of an area: three areas with their file offsets. */
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE + 2 * PAGE_SIZE, 3 * PAGE_SIZE, PROT_READ), 0);
	KT_EXPECT_EQ(mm->map_count, 3);
	vma = mm->mmap;
	if (KT_EXPECT(vma && vma->vm_next && vma->vm_next->vm_next)) {
		static const struct {
			unsigned long start, end, pgoff, rights;
		} want[] = {
			{ 0, 2, 0, VM_READ | VM_WRITE },
			{ 2, 5, 2, VM_READ },
			{ 5, 8, 5, VM_READ | VM_WRITE },
		};
		for (const auto &w : want) {
			KT_EXPECT_EQ(vma->vm_start, MPT_BASE + w.start * PAGE_SIZE);
			KT_EXPECT_EQ(vma->vm_end, MPT_BASE + w.end * PAGE_SIZE);
			KT_EXPECT_EQ(vma->vm_pgoff, pg + w.pgoff);
			KT_EXPECT_EQ(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC), w.rights);
			vma = vma->vm_next;
		}
	}
	/* Back to the neighbours' rights: one area again. */
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE + 2 * PAGE_SIZE, 3 * PAGE_SIZE, MPT_RW), 0);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(mm->mmap->vm_end, MPT_BASE + 8 * PAGE_SIZE);

	/* A hole after the first area: it changes, the one beyond does not. */
	KT_EXPECT_EQ(vm_munmap(MPT_BASE + 3 * PAGE_SIZE, PAGE_SIZE), 0);
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE + PAGE_SIZE, 6 * PAGE_SIZE, PROT_READ), -ENOMEM);
	KT_EXPECT_EQ(mpt_flags(mm, MPT_BASE) & (VM_READ | VM_WRITE), VM_READ | VM_WRITE);
	KT_EXPECT_EQ(mpt_flags(mm, MPT_BASE + PAGE_SIZE) & (VM_READ | VM_WRITE), VM_READ);
	KT_EXPECT_EQ(mpt_flags(mm, MPT_BASE + 4 * PAGE_SIZE) & (VM_READ | VM_WRITE),
		     VM_READ | VM_WRITE);
	KT_EXPECT_EQ(mm->map_count, 3);
	kst_return_mm(mm);
}

KST_IN_TASK(mprotect_rewrites_entries_and_accounts)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long addr = MPT_BASE + PAGE_SIZE;
	unsigned long committed;
	pte_t *pte;

	if (!KT_EXPECT(mm))
		return;
	/* A read-only private area is not charged until it can be written. */
	KT_EXPECT_EQ(mpt_map(MPT_BASE, 4, PROT_READ, MPT_ANON), MPT_BASE);
	KT_EXPECT_EQ(mpt_flags(mm, MPT_BASE) & VM_ACCOUNT, 0);
	KT_EXPECT_EQ(mm->data_vm, 0);
	committed = mpt_committed();
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE, 4 * PAGE_SIZE, MPT_RW), 0);
	KT_EXPECT(mpt_flags(mm, MPT_BASE) & VM_ACCOUNT);
	KT_EXPECT_EQ(mm->data_vm, 4);
	KT_EXPECT_EQ(mpt_committed(), committed + 4);

	down_write(&mm->mmap_sem);
	KT_EXPECT(mpt_map_page(mm, addr));
	up_write(&mm->mmap_sem);
	pte = kst_pte_slot(mm, addr);
	if (!KT_EXPECT(pte))
		goto out;
	/* Private: copy-on-write until written, as a write fault leaves it. */
	KT_EXPECT(!pte_write(*pte));
	*pte = pte_mkdirty(pte_mkwrite(*pte));

	/* Read-only again: the entry loses RW, keeps its frame and its dirty
	 * bit; the area keeps its charge. */
	{
		unsigned long pfn = pte_pfn(*pte);

		KT_EXPECT_EQ(sys_mprotect(MPT_BASE, 4 * PAGE_SIZE, PROT_READ), 0);
		KT_EXPECT(pte_present(*pte) && !pte_write(*pte) && pte_dirty(*pte));
		KT_EXPECT_EQ(pte_pfn(*pte), pfn);
		KT_EXPECT(mpt_flags(mm, MPT_BASE) & VM_ACCOUNT);
		KT_EXPECT_EQ(mpt_committed(), committed + 4);
		KT_EXPECT_EQ(mm->data_vm, 0);

		/* No access: kept, but not present to the processor. */
		KT_EXPECT_EQ(sys_mprotect(addr, PAGE_SIZE, PROT_NONE), 0);
		KT_EXPECT(pte_protnone(*pte));
		KT_EXPECT_EQ(pte_pfn(*pte), pfn);
		KT_EXPECT_EQ(mm->map_count, 3);
		KT_EXPECT_EQ(sys_mprotect(addr, PAGE_SIZE, PROT_READ | PROT_EXEC), 0);
		KT_EXPECT(pte_flags(*pte) & _PAGE_PRESENT);
		KT_EXPECT_EQ(pte_pfn(*pte), pfn);
	}

	/* Readable implies executable for a personality that asks it. */
	current->personality |= READ_IMPLIES_EXEC;
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE, PAGE_SIZE, PROT_READ), 0);
	current->personality &= ~READ_IMPLIES_EXEC;
	KT_EXPECT(mpt_flags(mm, MPT_BASE) & VM_EXEC);
out:
	kst_return_mm(mm);
}

KST_IN_TASK(mprotect_growsdown_reaches_the_stack_start)
{
	struct mm_struct *mm = kst_borrow_mm(false);

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mpt_map(MPT_BASE, 8, MPT_RW, MPT_ANON | MAP_GROWSDOWN), MPT_BASE);
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE + 3 * PAGE_SIZE, PAGE_SIZE,
				  PROT_READ | PROT_GROWSDOWN),
		     0);
	KT_EXPECT_EQ(mm->map_count, 2);
	KT_EXPECT_EQ(mm->mmap->vm_start, MPT_BASE);
	KT_EXPECT_EQ(mm->mmap->vm_end, MPT_BASE + 4 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->mmap->vm_flags & (VM_READ | VM_WRITE), VM_READ);
	kst_return_mm(mm);
}

KST_IN_TASK(pkeys_are_allocated_carried_and_freed)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const bool keys = arch_max_pkey() > 1;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(arch_max_pkey(), boot_cpu_has(X86_FEATURE_OSPKE) ? 16 : 1);
	KT_EXPECT_EQ(sys_pkey_alloc(1, 0), -EINVAL);
	KT_EXPECT_EQ(sys_pkey_alloc(0, 4), -EINVAL);
	KT_EXPECT_EQ(sys_pkey_free(0), -EINVAL);
	KT_EXPECT_EQ(sys_pkey_free(16), -EINVAL);
	KT_EXPECT_EQ(sys_pkey_free(-1), -EINVAL);
	/* The lowest free key, or -ENOSPC without one to give.  With lazy FPU
	 * switching ("eagerfpu=off") setting the key's rights warns, once. */
	if (keys && !boot_cpu_has(X86_FEATURE_EAGER_FPU))
		KT_EXPECT_WARNING("arch/x86/kernel/fpu/xstate");
	KT_EXPECT_EQ(sys_pkey_alloc(0, PKEY_DISABLE_WRITE), keys ? 1 : -ENOSPC);
	if (keys) {
		KT_EXPECT_EQ(mm->context.pkey_allocation_map, 0x3);
		/* Its rights are in this task's register: write-disable is
		 * the key's upper bit. */
		KT_EXPECT_EQ((rdpkru() >> 2) & 3, 2u);
		KT_EXPECT_EQ(sys_pkey_alloc(0, 0), 2);
		KT_EXPECT_EQ(sys_pkey_free(1), 0);
		KT_EXPECT_EQ(sys_pkey_alloc(0, 0), 1);
		/* Taken again with nothing denied: this task's PKRU is as before. */
		KT_EXPECT_EQ((rdpkru() >> 2) & 3, 0u);
		KT_EXPECT_EQ(sys_pkey_free(1), 0);
		KT_EXPECT_EQ(sys_pkey_free(2), 0);
	}
	KT_EXPECT_EQ(mm->context.pkey_allocation_map, 0x1);

	KT_EXPECT_EQ(mpt_map(MPT_BASE, 2, MPT_RW, MPT_ANON), MPT_BASE);
	down_write(&mm->mmap_sem);
	KT_EXPECT(mpt_map_page(mm, MPT_BASE));
	/* The lowest free key, as pkey_alloc takes it. */
	mm->context.pkey_allocation_map = 0xb;
	KT_EXPECT_EQ(mm_pkey_alloc(mm), keys ? 2 : -1);
	KT_EXPECT_EQ(mm->context.pkey_allocation_map, keys ? 0xf : 0xb);
	mm->context.pkey_allocation_map = 0x9;
	up_write(&mm->mmap_sem);
	if (!keys) {
		KT_EXPECT_EQ(sys_pkey_mprotect(MPT_BASE, PAGE_SIZE, PROT_READ, 3), -EINVAL);
		goto out;
	}

	KT_EXPECT_EQ(sys_pkey_mprotect(MPT_BASE, PAGE_SIZE, PROT_READ, 3), 0);
	KT_EXPECT_EQ(vma_pkey(find_vma(mm, MPT_BASE)), 3);
	if (pte_t *pte = kst_pte_slot(mm, MPT_BASE); KT_EXPECT(pte))
		KT_EXPECT_EQ((pte_val(*pte) >> _PAGE_BIT_PKEY_BIT0) & 0xf, 3);
	/* A plain mprotect keeps the area's key. */
	KT_EXPECT_EQ(sys_mprotect(MPT_BASE, PAGE_SIZE, MPT_RW), 0);
	KT_EXPECT_EQ(vma_pkey(find_vma(mm, MPT_BASE)), 3);
	/* Still carried: the key cannot go. */
	KT_EXPECT_EQ(sys_pkey_free(3), -EBUSY);
	KT_EXPECT(mm_pkey_is_allocated(mm, 3));
	KT_EXPECT_EQ(sys_pkey_mprotect(MPT_BASE, PAGE_SIZE, MPT_RW, 0), 0);
	KT_EXPECT_EQ(mm->map_count, 1);		/* merged back */
	KT_EXPECT_EQ(sys_pkey_free(3), 0);
	KT_EXPECT_EQ(sys_pkey_free(3), -EINVAL);
	KT_EXPECT_EQ(mm->context.pkey_allocation_map, 0x1);
out:
	kst_return_mm(mm);
}

KOVRA_END_DECLS
