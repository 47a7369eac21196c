/*
 * Self-tests of mremap: a task borrows a fresh address space, writes into
 * its areas through the fault path and shrinks, grows and moves them,
 * checking the areas that result and that the contents travel along, and
 * that a move a reverse-map walk could miss waits for the walk.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/mman.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define MRT_BASE 0x30000000UL
#define MRT_RW (PROT_READ | PROT_WRITE)
#define MRT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)

static unsigned long mrt_map(unsigned long addr, unsigned long pages, unsigned long prot)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, prot, MRT_ANON, 0);
}

/* Stamps each page of [addr, addr + pages) with its index. */
static bool mrt_fill(unsigned long addr, unsigned long pages)
{
	for (unsigned long i = 0; i < pages; i++) {
		unsigned long v = 0x5a00 + i;

		if (copy_to_user((void __user *)(addr + i * PAGE_SIZE), &v, sizeof(v)))
			return false;
	}
	return true;
}

static bool mrt_check(unsigned long addr, unsigned long pages)
{
	for (unsigned long i = 0; i < pages; i++) {
		unsigned long v = 0;

		if (copy_from_user(&v, (const void __user *)(addr + i * PAGE_SIZE), sizeof(v)) ||
		    v != 0x5a00 + i)
			return false;
	}
	return true;
}

static struct vm_area_struct *mrt_area(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	return vma && vma->vm_start <= addr ? vma : nullptr;
}

KST_IN_TASK(mremap_refusals)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long p = PAGE_SIZE;
	static const struct {
		unsigned long addr, old_len, new_len, flags, new_addr;
		long want;
	} cases[] = {
		{ MRT_BASE, p, 2 * p, 0x4, 0, -EINVAL },		/* unknown flag */
		{ MRT_BASE, p, p, MREMAP_FIXED, MRT_BASE + 0x100000, -EINVAL },
		{ MRT_BASE + 1, p, 2 * p, MREMAP_MAYMOVE, 0, -EINVAL },
		{ MRT_BASE, p, 0, MREMAP_MAYMOVE, 0, -EINVAL },
		{ MRT_BASE + 0x200000, p, 2 * p, MREMAP_MAYMOVE, 0, -EFAULT },	/* nothing mapped */
		{ MRT_BASE, 3 * p, 4 * p, MREMAP_MAYMOVE, 0, -EFAULT },	/* past the area */
		/* Old and new ranges overlap. */
		{ MRT_BASE, 2 * p, 2 * p, MREMAP_MAYMOVE | MREMAP_FIXED, MRT_BASE + p, -EINVAL },
		{ MRT_BASE, 2 * p, 4 * p, MREMAP_MAYMOVE | MREMAP_FIXED, MRT_BASE - 2 * p, -EINVAL },
		{ MRT_BASE, p, p, MREMAP_MAYMOVE | MREMAP_FIXED, MRT_BASE + 0x100001, -EINVAL },
		/* The next area is in the way and the mapping may not move. */
		{ MRT_BASE, 2 * p, 3 * p, 0, 0, -ENOMEM },
	};

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mrt_map(MRT_BASE, 2, MRT_RW), MRT_BASE);
	KT_EXPECT_EQ(mrt_map(MRT_BASE + 2 * p, 1, PROT_READ), MRT_BASE + 2 * p);
	for (const auto &c : cases)
		KT_EXPECT_EQ(sys_mremap(c.addr, c.old_len, c.new_len, c.flags, c.new_addr), c.want);
	/* Nothing moved or changed. */
	KT_EXPECT_EQ(mm->map_count, 2);
	KT_EXPECT_EQ(mrt_area(mm, MRT_BASE)->vm_end, MRT_BASE + 2 * p);
	kst_return_mm(mm);
}

KST_IN_TASK(mremap_grows_in_place_and_shrinks)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long p = PAGE_SIZE;
	unsigned long v = 1;
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mrt_map(MRT_BASE, 2, MRT_RW), MRT_BASE);
	KT_EXPECT(mrt_fill(MRT_BASE, 2));
	KT_EXPECT_EQ(sys_mremap(MRT_BASE, 2 * p, 6 * p, 0, 0), (long)MRT_BASE);
	vma = mrt_area(mm, MRT_BASE);
	if (KT_EXPECT(vma)) {
		KT_EXPECT_EQ(vma->vm_end, MRT_BASE + 6 * p);
		KT_EXPECT_EQ(mm->total_vm, 6UL);
	}
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT(mrt_check(MRT_BASE, 2));
	KT_EXPECT(mrt_fill(MRT_BASE, 6));

	/* Shrinking frees the tail: its entries go and a touch there fails. */
	KT_EXPECT_EQ(sys_mremap(MRT_BASE, 6 * p, p, 0, 0), (long)MRT_BASE);
	KT_EXPECT_EQ(mrt_area(mm, MRT_BASE)->vm_end, MRT_BASE + p);
	KT_EXPECT(pte_none(kst_pte(mm, MRT_BASE + p)));
	KT_EXPECT(copy_to_user((void __user *)(MRT_BASE + p), &v, sizeof(v)) != 0);
	KT_EXPECT(mrt_check(MRT_BASE, 1));
	KT_EXPECT_EQ(mm->total_vm, 1UL);
	kst_return_mm(mm);
}

KST_IN_TASK(mremap_moves_with_contents)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long p = PAGE_SIZE, target = MRT_BASE + 0x400000;
	long got;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(mrt_map(MRT_BASE, 4, MRT_RW), MRT_BASE);
	KT_EXPECT_EQ(mrt_map(MRT_BASE + 4 * p, 1, PROT_READ), MRT_BASE + 4 * p);
	KT_EXPECT(mrt_fill(MRT_BASE, 4));

	/* Blocked after: it moves elsewhere, pages and all. */
	got = sys_mremap(MRT_BASE, 4 * p, 8 * p, MREMAP_MAYMOVE, 0);
	KT_EXPECT(got > 0 && !offset_in_page(got) && (unsigned long)got != MRT_BASE);
	if (got > 0) {
		KT_EXPECT(mrt_check((unsigned long)got, 4));
		KT_EXPECT_EQ(mrt_area(mm, (unsigned long)got)->vm_end, (unsigned long)got + 8 * p);
		KT_EXPECT(!mrt_area(mm, MRT_BASE));
		KT_EXPECT_EQ(mm->total_vm, 9UL);

		/* To a chosen address, over whatever was there. */
		KT_EXPECT_EQ(mrt_map(target, 2, PROT_READ), target);
		KT_EXPECT_EQ(sys_mremap((unsigned long)got, 8 * p, 8 * p,
					MREMAP_MAYMOVE | MREMAP_FIXED, target),
			     (long)target);
		KT_EXPECT(mrt_check(target, 4));
		KT_EXPECT(!mrt_area(mm, (unsigned long)got));
		KT_EXPECT_EQ(mrt_area(mm, target)->vm_flags & (VM_READ | VM_WRITE),
			     VM_READ | VM_WRITE);
		KT_EXPECT_EQ(mm->total_vm, 9UL);
	}
	kst_return_mm(mm);
}

/* ---------------------------------------- reverse-map lock of a move */

static struct {
	struct vm_area_struct *vma, *new_vma;
	unsigned long old_addr, new_addr, len, moved;
	volatile int done;
} mrt_mover;

/* Moves the entries as mremap does when the destination merged into an
 * area that a reverse-map walker visits before the source. */
static void mrt_move_entries(void *arg)
{
	struct mm_struct *mm = mrt_mover.vma->vm_mm;

	down_write(&mm->mmap_sem);
	mrt_mover.moved = move_page_tables(mrt_mover.vma, mrt_mover.old_addr, mrt_mover.new_vma,
					   mrt_mover.new_addr, mrt_mover.len, true);
	up_write(&mm->mmap_sem);
	mrt_mover.done = 1;
}

/* Lets the other tasks run until cond holds, a bounded number of times. */
#define MRT_YIELD_UNTIL(cond)                                                  \
	for (int __n = 0; !(cond) && __n < 10000; __n++) {                     \
		if (__n % 64 == 63)                                            \
			schedule_timeout_uninterruptible(1);                   \
		else                                                           \
			yield();                                               \
	}

/* A truncation walks the file's areas under the mapping's lock: a move
 * that a walk could miss waits for it, so no page of the cut-off part
 * stays mapped at the new address. */
KST_IN_TASK(mremap_merging_move_waits_for_the_file_lock)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long p = PAGE_SIZE, old = MRT_BASE + 0x100000;
	struct file *file;
	struct address_space *mapping;
	int blocked, queued;

	if (!KT_EXPECT(mm))
		return;
	file = shmem_file_setup("kst-mremap", 4 * p, 0);
	if (!KT_EXPECT(!IS_ERR(file))) {
		kst_return_mm(mm);
		return;
	}
	mapping = file->f_mapping;
	/* Pages 0-1 of the file at MRT_BASE, pages 2-3 elsewhere, touched. */
	KT_EXPECT_EQ(vm_mmap(file, MRT_BASE, 2 * p, MRT_RW, MAP_SHARED | MAP_FIXED, 0), MRT_BASE);
	KT_EXPECT_EQ(vm_mmap(file, old, 2 * p, MRT_RW, MAP_SHARED | MAP_FIXED, 2 * p), old);
	KT_EXPECT(mrt_fill(old, 2));
	/* The first area grown over where pages 2-3 go: the merged
	 * destination of a move of the second. */
	down_write(&mm->mmap_sem);
	mrt_mover.new_vma = mrt_area(mm, MRT_BASE);
	mrt_mover.vma = mrt_area(mm, old);
	if (mrt_mover.new_vma && mrt_mover.vma)
		KT_EXPECT_EQ(vma_adjust(mrt_mover.new_vma, MRT_BASE, MRT_BASE + 4 * p, 0, nullptr), 0);
	up_write(&mm->mmap_sem);
	if (!KT_EXPECT(mrt_mover.new_vma && mrt_mover.vma))
		goto out;
	mrt_mover.old_addr = old;
	mrt_mover.new_addr = MRT_BASE + 2 * p;
	mrt_mover.len = 2 * p;
	mrt_mover.done = 0;

	/* A walk in progress: the move must wait for it. */
	down_read(&mapping->i_mmap_rwsem);
	KT_EXPECT(kst_start_task(mrt_move_entries, nullptr, "kst_mremap") != nullptr);
	MRT_YIELD_UNTIL(mrt_mover.done || !list_empty(&mapping->i_mmap_rwsem.wait_list));
	blocked = !mrt_mover.done;
	queued = !list_empty(&mapping->i_mmap_rwsem.wait_list);
	up_read(&mapping->i_mmap_rwsem);
	MRT_YIELD_UNTIL(mrt_mover.done);
	KT_EXPECT(blocked && queued);
	KT_EXPECT(mrt_mover.done);
	KT_EXPECT_EQ(mrt_mover.moved, 2 * p);
	KT_EXPECT(pte_none(kst_pte(mm, old)));
	KT_EXPECT(pte_present(kst_pte(mm, MRT_BASE + 2 * p)));
	KT_EXPECT(mrt_check(MRT_BASE + 2 * p, 2));
out:
	fput(file);
	kst_return_mm(mm);
}

KOVRA_END_DECLS
