/*
 * Self-tests of the userfault fill operations on a borrowed address space,
 * for what a program cannot arrange: the entries they install (the zero
 * page read-only and special, a copied page writable and dirty), and a
 * fatal signal that stops a copy after its first page.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mman.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/uaccess.h>
#include <kovra/userfaultfd_k.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include "kst_mm.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define UFT_DST 0x30000000UL
#define UFT_SRC 0x40000000UL

/* Only the presence of a context matters to the fill operations. */
static char uft_ctx_stand_in;

static bool uft_map(unsigned long addr, unsigned long pages)
{
	return vm_mmap(nullptr, addr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) == addr;
}

/* Marks the whole area at addr as tracked, as registration would. */
static void uft_track(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;

	down_write(&mm->mmap_sem);
	vma = find_vma(mm, addr);
	vma->vm_flags |= VM_UFFD_MISSING;
	vma->vm_userfaultfd_ctx.ctx = reinterpret_cast<struct userfaultfd_ctx *>(&uft_ctx_stand_in);
	up_write(&mm->mmap_sem);
}

KST_IN_TASK(userfaultfd_fill_entries)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	static const char pattern[] = "copied by the monitor";
	pte_t pte;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(uft_map(UFT_DST, 4) && uft_map(UFT_SRC, 2)))
		goto out;
	uft_track(mm, UFT_DST);
	KT_EXPECT_EQ(copy_to_user((void __user *)UFT_SRC, pattern, sizeof(pattern)), 0UL);

	KT_EXPECT_EQ(mfill_zeropage(mm, UFT_DST, 2 * PAGE_SIZE), (long)(2 * PAGE_SIZE));
	pte = kst_pte(mm, UFT_DST + PAGE_SIZE);
	KT_EXPECT(pte_present(pte) && pte_special(pte) && !pte_write(pte));
	KT_EXPECT_EQ(pte_pfn(pte), zero_pfn);
	KT_EXPECT_EQ(mfill_zeropage(mm, UFT_DST + PAGE_SIZE, PAGE_SIZE), (long)-EEXIST);

	KT_EXPECT_EQ(mcopy_atomic(mm, UFT_DST + 2 * PAGE_SIZE, UFT_SRC, PAGE_SIZE), (long)PAGE_SIZE);
	pte = kst_pte(mm, UFT_DST + 2 * PAGE_SIZE);
	KT_EXPECT(pte_present(pte) && pte_write(pte) && pte_dirty(pte) && !pte_special(pte));
	KT_EXPECT(pte_present(pte) &&
		  !memcmp(page_address(pfn_to_page(pte_pfn(pte))), pattern, sizeof(pattern)));

	/* Outside the tracked area: refused before anything is filled. */
	KT_EXPECT_EQ(mcopy_atomic(mm, UFT_SRC, UFT_DST, PAGE_SIZE), (long)-EINVAL);
out:
	kst_return_mm(mm);
}

KST_IN_TASK(userfaultfd_copy_stops_at_fatal_signal)
{
	struct mm_struct *mm = kst_borrow_mm(false);

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(uft_map(UFT_DST, 4) && uft_map(UFT_SRC, 4)))
		goto out;
	uft_track(mm, UFT_DST);
	KT_EXPECT_EQ(clear_user((void __user *)UFT_SRC, 4 * PAGE_SIZE), 0UL);

	/* A kill arriving while the copy runs: the first page is done. */
	spin_lock_irq(&current->sighand->siglock);
	current->pending.signal.sig[0] |= 1UL << (SIGKILL - 1);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT_EQ(mcopy_atomic(mm, UFT_DST, UFT_SRC, 4 * PAGE_SIZE), (long)PAGE_SIZE);
	spin_lock_irq(&current->sighand->siglock);
	current->pending.signal.sig[0] &= ~(1UL << (SIGKILL - 1));
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT(pte_present(kst_pte(mm, UFT_DST)) && !pte_present(kst_pte(mm, UFT_DST + PAGE_SIZE)));
out:
	kst_return_mm(mm);
}

KOVRA_END_DECLS
