/*
 * A kernel thread borrowing a user address space, so that the ordinary
 * user-access routines reach that process's memory.
 */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/percpu.h>
#include <kovra/sched.h>
#include <kovra/task_lock.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

void use_mm(struct mm_struct *mm)
{
	struct mm_struct *active_mm;
	struct task_struct *tsk = current;

	task_lock(tsk);
	active_mm = tsk->active_mm;
	if (active_mm != mm) {
		mm->mm_count.inc_relaxed();
		tsk->active_mm = mm;
	}
	tsk->mm = mm;
	switch_mm(active_mm, mm, tsk);
	task_unlock(tsk);

	if (active_mm != mm)
		mmdrop(active_mm);
}
EXPORT_SYMBOL_GPL(use_mm);

void unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	task_lock(tsk);
	sync_mm_rss(mm);
	tsk->mm = nullptr;
	/* active_mm stays: the scheduler drops it at the next switch. */
	enter_lazy_tlb(mm, tsk);
	task_unlock(tsk);
}
EXPORT_SYMBOL_GPL(unuse_mm);

KOVRA_END_DECLS
