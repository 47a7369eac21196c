/*
 * Self-tests of memory locking and MPX bounds-table management: a task
 * borrows a fresh address space, locks and unlocks its areas and checks
 * the page-level lock state and the locked-page counts; and drives the
 * MPX enable, fault and unmap hooks as a processor without MPX (and the
 * unmap path, as do_munmap would, with hand-made tables).
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include <asm/cpufeature.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define MLT_BASE 0x30000000UL
#define MLT_RW (PROT_READ | PROT_WRITE)

static unsigned long mlt_map(unsigned long addr, unsigned long pages)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, MLT_RW,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
}

static struct page *mlt_page(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = kst_pte(mm, addr);

	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

/* How many of the pages of [addr, addr + pages) are mapped and locked. */
static unsigned long mlt_locked_pages(struct mm_struct *mm, unsigned long addr,
				      unsigned long pages)
{
	unsigned long n = 0;

	for (unsigned long i = 0; i < pages; i++) {
		struct page *page = mlt_page(mm, addr + i * PAGE_SIZE);

		n += page && PageMlocked(page);
	}
	return n;
}

static unsigned long mlt_present(struct mm_struct *mm, unsigned long addr, unsigned long pages)
{
	unsigned long n = 0;

	for (unsigned long i = 0; i < pages; i++)
		n += pte_present(kst_pte(mm, addr + i * PAGE_SIZE));
	return n;
}

/* The locked-page count with every CPU's pending deltas. */
static unsigned long mlt_nr_mlock(void)
{
	unsigned long n = 0;
	struct zone *zone;

	for_each_populated_zone(zone)
		n += zone_page_state_snapshot(zone, NR_MLOCK);
	return n;
}

KST_IN_TASK(mlock_marks_and_counts_pages)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	unsigned long before;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mlt_map(MLT_BASE, 6), MLT_BASE);
	before = mlt_nr_mlock();

	/* The middle four pages: the area splits, and they are populated
	 * and locked. */
	KT_EXPECT_EQ(sys_mlock(MLT_BASE + PAGE_SIZE + 5, 4 * PAGE_SIZE - 10), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 4UL);
	KT_EXPECT_EQ(mm->map_count, 3);
	vma = find_vma(mm, MLT_BASE + PAGE_SIZE);
	KT_EXPECT(vma && vma->vm_start == MLT_BASE + PAGE_SIZE &&
		  vma->vm_end == MLT_BASE + 5 * PAGE_SIZE && (vma->vm_flags & VM_LOCKED));
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE + PAGE_SIZE, 4), 4UL);
	KT_EXPECT_EQ(mlt_present(mm, MLT_BASE, 6), 4UL);
	KT_EXPECT_EQ(mlt_nr_mlock(), before + 4);

	/* Locking it again counts nothing twice. */
	KT_EXPECT_EQ(sys_mlock(MLT_BASE, 6 * PAGE_SIZE), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 6UL);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(mlt_nr_mlock(), before + 6);

	/* Unlocking clears the page state and the count; the pages stay. */
	KT_EXPECT_EQ(sys_munlock(MLT_BASE, 6 * PAGE_SIZE), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 0UL);
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE, 6), 0UL);
	KT_EXPECT_EQ(mlt_present(mm, MLT_BASE, 6), 6UL);
	KT_EXPECT_EQ(mlt_nr_mlock(), before);
	vma = find_vma(mm, MLT_BASE);
	KT_EXPECT(vma && !(vma->vm_flags & (VM_LOCKED | VM_LOCKONFAULT)));

	/* Tearing down a locked area unlocks its pages too. */
	KT_EXPECT_EQ(sys_mlock(MLT_BASE, 2 * PAGE_SIZE), 0L);
	KT_EXPECT_EQ(vm_munmap(MLT_BASE, 6 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->locked_vm, 0UL);
	KT_EXPECT_EQ(mlt_nr_mlock(), before);
	kst_return_mm(mm);
}

KST_IN_TASK(mlock_on_fault_then_mlock)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	unsigned long v = 7;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mlt_map(MLT_BASE, 4), MLT_BASE);
	KT_EXPECT_EQ(sys_mlock2(MLT_BASE, 4 * PAGE_SIZE, MLOCK_ONFAULT), 0L);
	vma = find_vma(mm, MLT_BASE);
	KT_EXPECT(vma && (vma->vm_flags & (VM_LOCKED | VM_LOCKONFAULT)) ==
			       (VM_LOCKED | VM_LOCKONFAULT));
	KT_EXPECT_EQ(mm->locked_vm, 4UL);
	KT_EXPECT_EQ(mlt_present(mm, MLT_BASE, 4), 0UL);
	KT_EXPECT_EQ(sys_mlock2(MLT_BASE, PAGE_SIZE, 0x2), (long)-EINVAL);

	/* A touch brings the page in. */
	KT_EXPECT(!copy_to_user((void __user *)(MLT_BASE + 2 * PAGE_SIZE), &v, sizeof(v)));
	KT_EXPECT_EQ(mlt_present(mm, MLT_BASE, 4), 1UL);

	/* mlock over it: no longer on fault, populated, nothing counted twice. */
	KT_EXPECT_EQ(sys_mlock(MLT_BASE, 4 * PAGE_SIZE), 0L);
	vma = find_vma(mm, MLT_BASE);
	KT_EXPECT(vma && (vma->vm_flags & (VM_LOCKED | VM_LOCKONFAULT)) == VM_LOCKED);
	KT_EXPECT_EQ(mm->locked_vm, 4UL);
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE, 4), 4UL);
	kst_return_mm(mm);
}

KST_IN_TASK(mlockall_current_and_future)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mlt_map(MLT_BASE, 2), MLT_BASE);
	KT_EXPECT_EQ(mlt_map(MLT_BASE + 0x100000, 3), MLT_BASE + 0x100000);
	KT_EXPECT_EQ(sys_mlockall(0), (long)-EINVAL);
	KT_EXPECT_EQ(sys_mlockall(0x8), (long)-EINVAL);
	KT_EXPECT_EQ(sys_mlockall(MCL_CURRENT | MCL_FUTURE), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 5UL);
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE, 2) + mlt_locked_pages(mm, MLT_BASE + 0x100000, 3),
		     5UL);
	KT_EXPECT(mm->def_flags & VM_LOCKED);

	/* A later area is created locked and populated. */
	KT_EXPECT_EQ(mlt_map(MLT_BASE + 0x200000, 2), MLT_BASE + 0x200000);
	vma = find_vma(mm, MLT_BASE + 0x200000);
	KT_EXPECT(vma && (vma->vm_flags & VM_LOCKED));
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE + 0x200000, 2), 2UL);
	KT_EXPECT_EQ(mm->locked_vm, 7UL);

	KT_EXPECT_EQ(sys_munlockall(), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 0UL);
	KT_EXPECT(!(mm->def_flags & (VM_LOCKED | VM_LOCKONFAULT)));
	KT_EXPECT_EQ(mlt_locked_pages(mm, MLT_BASE + 0x200000, 2), 0UL);

	/* Future only, on fault: existing areas stay unlocked. */
	KT_EXPECT_EQ(sys_mlockall(MCL_FUTURE | MCL_ONFAULT), 0L);
	KT_EXPECT_EQ(mm->locked_vm, 0UL);
	KT_EXPECT_EQ(mlt_map(MLT_BASE + 0x300000, 2), MLT_BASE + 0x300000);
	vma = find_vma(mm, MLT_BASE + 0x300000);
	KT_EXPECT(vma && (vma->vm_flags & (VM_LOCKED | VM_LOCKONFAULT)) ==
			       (VM_LOCKED | VM_LOCKONFAULT));
	KT_EXPECT_EQ(mlt_present(mm, MLT_BASE + 0x300000, 2), 0UL);
	KT_EXPECT_EQ(sys_munlockall(), 0L);
	kst_return_mm(mm);
}

/* ------------------------------------------------------------ MPX */

KST_IN_TASK(mpx_without_the_feature)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct pt_regs regs = {};
	struct siginfo *info;
	/* bndcl (%rax), %bnd0 */
	static const unsigned char bndcl[] = { 0xf3, 0x0f, 0x1a, 0x00 };

	if (!KT_EXPECT(mm))
		return;
	if (boot_cpu_has(X86_FEATURE_MPX)) {
		kst_return_mm(mm);
		return;
	}
	/* Enabling fails and leaves management off, whatever was there. */
	mm->bd_addr = nullptr;
	KT_EXPECT_EQ(mpx_enable_management(), -ENXIO);
	KT_EXPECT(mm->bd_addr == (void __user *)-1L);
	KT_EXPECT_EQ(mpx_disable_management(), -ENXIO);
	KT_EXPECT(!mpx_bounds_in_use(current));

	/* A directory fault in a process that never enabled management is
	 * left to the exception handler. */
	KT_EXPECT_EQ(mpx_handle_bd_fault(), -EINVAL);

	/* A bound violation is described only when its instruction can be
	 * read and decoded, and its bound registers exist. */
	KT_EXPECT_EQ(mlt_map(MLT_BASE, 1), MLT_BASE);
	KT_EXPECT(!copy_to_user((void __user *)MLT_BASE, bndcl, sizeof(bndcl)));
	regs.ip = MLT_BASE;
	info = mpx_generate_siginfo(&regs);
	KT_EXPECT(IS_ERR(info) && PTR_ERR(info) == -EINVAL);
	regs.ip = MLT_BASE + 0x100000;	/* nothing mapped */
	info = mpx_generate_siginfo(&regs);
	KT_EXPECT(IS_ERR(info) && PTR_ERR(info) == -EFAULT);
	kst_return_mm(mm);
}

#define MPX_BD	0x100000000000UL
#define MPX_BT	0x180000000000UL
#define MPX_DATA 0x200000000000UL
#define MPX_BT_SIZE (4UL << 20)

static unsigned long mpx_entry_space(void)
{
	return (1UL << boot_cpu_data.x86_virt_bits) >> 28;
}

static unsigned long mpx_bd_entry_addr(unsigned long addr)
{
	unsigned long mask = (1UL << boot_cpu_data.x86_virt_bits) - 1;

	return MPX_BD + ((addr & mask) / mpx_entry_space()) * 8;
}

static unsigned long mpx_read_entry(unsigned long addr)
{
	unsigned long v = ~0UL;

	if (copy_from_user(&v, (const void __user *)mpx_bd_entry_addr(addr), sizeof(v)))
		return ~0UL;
	return v;
}

/* A directory, one table covering MPX_DATA (its first 64 pages written:
 * the entries of 16 data pages) and 16 data pages. */
static bool mpx_build_tables(struct mm_struct *mm)
{
	unsigned long populate, entry = MPX_BT | 1, addr;

	if (vm_mmap(nullptr, MPX_BD, 1UL << 31, MLT_RW,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, 0) != MPX_BD)
		return false;
	down_write(&mm->mmap_sem);
	addr = do_mmap(nullptr, MPX_BT, MPX_BT_SIZE, MLT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
		       VM_MPX, 0, &populate);
	up_write(&mm->mmap_sem);
	if (addr != MPX_BT || mlt_map(MPX_DATA, 16) != MPX_DATA)
		return false;
	for (unsigned long i = 0; i < 64; i++) {
		if (copy_to_user((void __user *)(MPX_BT + i * PAGE_SIZE), &entry, sizeof(entry)))
			return false;
	}
	mm->bd_addr = (void __user *)MPX_BD;
	return !copy_to_user((void __user *)mpx_bd_entry_addr(MPX_DATA), &entry, sizeof(entry));
}

KST_IN_TASK(mpx_unmap_zaps_and_frees_tables)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct table = {};
	unsigned long bt_page;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(mpx_build_tables(mm))) {
		kst_return_mm(mm);
		return;
	}

	/* An unmap of a table itself is no business of the tables. */
	table.vm_start = MPX_DATA + 4 * PAGE_SIZE;
	table.vm_end = MPX_DATA + 5 * PAGE_SIZE;
	table.vm_flags = VM_MPX;
	down_write(&mm->mmap_sem);
	mpx_notify_unmap(mm, &table, MPX_DATA + 4 * PAGE_SIZE, MPX_DATA + 5 * PAGE_SIZE);
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(mlt_present(mm, MPX_BT, 64), 64UL);

	/* 4 KiB in the middle: its 512 entries (16 KiB, four table pages)
	 * are discarded; the table and its directory entry stay. */
	if (KT_EXPECT(vm_munmap(MPX_DATA + 4 * PAGE_SIZE, PAGE_SIZE) == 0)) {
		down_write(&mm->mmap_sem);
		mpx_notify_unmap(mm, nullptr, MPX_DATA + 4 * PAGE_SIZE, MPX_DATA + 5 * PAGE_SIZE);
		up_write(&mm->mmap_sem);
	}
	bt_page = 4 * 512 * 32 / PAGE_SIZE;
	KT_EXPECT_EQ(mlt_present(mm, MPX_BT + bt_page * PAGE_SIZE, 4), 0UL);
	KT_EXPECT_EQ(mlt_present(mm, MPX_BT, 64), 60UL);
	KT_EXPECT_EQ(mpx_read_entry(MPX_DATA), MPX_BT | 1);
	KT_EXPECT(task_pending_word_unlocked(current) == 0);

	/* The last mapping in the table's space: the entry is cleared and
	 * the whole table unmapped. */
	if (KT_EXPECT(vm_munmap(MPX_DATA, 16 * PAGE_SIZE) == 0)) {
		down_write(&mm->mmap_sem);
		mpx_notify_unmap(mm, nullptr, MPX_DATA, MPX_DATA + 16 * PAGE_SIZE);
		up_write(&mm->mmap_sem);
	}
	KT_EXPECT_EQ(mpx_read_entry(MPX_DATA), 0UL);
	KT_EXPECT(!find_vma(mm, MPX_BT) || find_vma(mm, MPX_BT)->vm_start >= MPX_BT + MPX_BT_SIZE);
	KT_EXPECT(task_pending_word_unlocked(current) == 0);
	mm->bd_addr = (void __user *)-1L;
	kst_return_mm(mm);
}

KOVRA_END_DECLS
