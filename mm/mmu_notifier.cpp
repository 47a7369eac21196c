/*
 * MMU notifiers.  The page-table code calls a hook before and after every
 * change; each hook fans out to the notifiers registered on the address
 * space.  Readers walk the list inside one global SRCU domain, so hooks
 * may sleep, and unregistration waits for hooks still running.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rculist.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/srcu.h>

/* Left in the field of a destroyed address space. */
#define MMU_NOTIFIER_MM_POISON ((struct mmu_notifier_mm *)0xdead000000000100UL)

KOVRA_BEGIN_DECLS

static struct srcu_struct srcu;
static bool srcu_ready;

#define for_each_notifier(mn, mm) \
	hlist_for_each_entry_rcu(mn, &(mm)->mmu_notifier_mm->list, hlist)

void mmu_notifier_call_srcu(struct rcu_head *rcu, void (*func)(struct rcu_head *rcu))
{
	call_srcu(&srcu, rcu, func);
}
EXPORT_SYMBOL_GPL(mmu_notifier_call_srcu);

void mmu_notifier_synchronize(void)
{
	srcu_barrier(&srcu);
}
EXPORT_SYMBOL_GPL(mmu_notifier_synchronize);

void __mmu_notifier_release(struct mm_struct *mm)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	/* Secondary translations go before the pages are freed. */
	for_each_notifier(mn, mm)
		if (mn->ops->release)
			mn->ops->release(mn, mm);

	spin_lock(&mm->mmu_notifier_mm->lock);
	while (!hlist_empty(&mm->mmu_notifier_mm->list)) {
		mn = hlist_entry(mm->mmu_notifier_mm->list.first, struct mmu_notifier, hlist);
		/* Unhashed: a later unregister skips release. */
		hlist_del_init_rcu(&mn->hlist);
	}
	spin_unlock(&mm->mmu_notifier_mm->lock);
	srcu_read_unlock(&srcu, id);

	/* A release started by a concurrent unregister has finished. */
	synchronize_srcu(&srcu);
}

int __mmu_notifier_clear_flush_young(struct mm_struct *mm, unsigned long start,
				     unsigned long end)
{
	struct mmu_notifier *mn;
	int young = 0, id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->clear_flush_young)
			young |= mn->ops->clear_flush_young(mn, mm, start, end);
	srcu_read_unlock(&srcu, id);
	return young;
}

int __mmu_notifier_clear_young(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct mmu_notifier *mn;
	int young = 0, id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->clear_young)
			young |= mn->ops->clear_young(mn, mm, start, end);
	srcu_read_unlock(&srcu, id);
	return young;
}

int __mmu_notifier_test_young(struct mm_struct *mm, unsigned long address)
{
	struct mmu_notifier *mn;
	int young = 0, id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm) {
		if (mn->ops->test_young) {
			young = mn->ops->test_young(mn, mm, address);
			if (young)
				break;
		}
	}
	srcu_read_unlock(&srcu, id);
	return young;
}

void __mmu_notifier_change_pte(struct mm_struct *mm, unsigned long address, pte_t pte)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->change_pte)
			mn->ops->change_pte(mn, mm, address, pte);
	srcu_read_unlock(&srcu, id);
}

void __mmu_notifier_invalidate_page(struct mm_struct *mm, unsigned long address)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_page)
			mn->ops->invalidate_page(mn, mm, address);
	srcu_read_unlock(&srcu, id);
}

void __mmu_notifier_invalidate_range_start(struct mm_struct *mm, unsigned long start,
					   unsigned long end)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_range_start)
			mn->ops->invalidate_range_start(mn, mm, start, end);
	srcu_read_unlock(&srcu, id);
}
EXPORT_SYMBOL_GPL(__mmu_notifier_invalidate_range_start);

void __mmu_notifier_invalidate_range_end(struct mm_struct *mm, unsigned long start,
					 unsigned long end)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm) {
		/* Users of invalidate_range alone hear every range end. */
		if (mn->ops->invalidate_range)
			mn->ops->invalidate_range(mn, mm, start, end);
		if (mn->ops->invalidate_range_end)
			mn->ops->invalidate_range_end(mn, mm, start, end);
	}
	srcu_read_unlock(&srcu, id);
}
EXPORT_SYMBOL_GPL(__mmu_notifier_invalidate_range_end);

void __mmu_notifier_invalidate_range(struct mm_struct *mm, unsigned long start,
				     unsigned long end)
{
	struct mmu_notifier *mn;
	int id = srcu_read_lock(&srcu);

	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_range)
			mn->ops->invalidate_range(mn, mm, start, end);
	srcu_read_unlock(&srcu, id);
}
EXPORT_SYMBOL_GPL(__mmu_notifier_invalidate_range);

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
static int do_mmu_notifier_register(struct mmu_notifier *mn, struct mm_struct *mm,
				    int take_mmap_sem)
	__no_thread_safety_analysis
{
	struct mmu_notifier_mm *mmu_notifier_mm;
	int ret;

	BUG_ON(mm->mm_users.read_relaxed() <= 0);
	BUG_ON(!srcu_ready);

	mmu_notifier_mm = (struct mmu_notifier_mm *)kmalloc(sizeof(*mmu_notifier_mm), GFP_KERNEL);
	if (unlikely(!mmu_notifier_mm))
		return -ENOMEM;

	if (take_mmap_sem)
		down_write(&mm->mmap_sem);
	ret = mm_take_all_locks(mm);
	if (unlikely(ret))
		goto out_clean;

	if (!mm_has_notifiers(mm)) {
		INIT_HLIST_HEAD(&mmu_notifier_mm->list);
		spin_lock_init(&mmu_notifier_mm->lock);
		mm->mmu_notifier_mm = mmu_notifier_mm;
		mmu_notifier_mm = nullptr;
	}
	/* The notifier pins the record until it is unregistered. */
	mm->mm_count.inc_relaxed();

	spin_lock(&mm->mmu_notifier_mm->lock);
	hlist_add_head_rcu(&mn->hlist, &mm->mmu_notifier_mm->list);
	spin_unlock(&mm->mmu_notifier_mm->lock);

	mm_drop_all_locks(mm);
out_clean:
	if (take_mmap_sem)
		up_write(&mm->mmap_sem);
	kfree(mmu_notifier_mm);
	BUG_ON(mm->mm_users.read_relaxed() <= 0);
	return ret;
}

int mmu_notifier_register(struct mmu_notifier *mn, struct mm_struct *mm)
{
	return do_mmu_notifier_register(mn, mm, 1);
}
EXPORT_SYMBOL_GPL(mmu_notifier_register);

int __mmu_notifier_register(struct mmu_notifier *mn, struct mm_struct *mm)
{
	return do_mmu_notifier_register(mn, mm, 0);
}
EXPORT_SYMBOL_GPL(__mmu_notifier_register);

void __mmu_notifier_mm_destroy(struct mm_struct *mm)
{
	BUG_ON(!hlist_empty(&mm->mmu_notifier_mm->list));
	kfree(mm->mmu_notifier_mm);
	mm->mmu_notifier_mm = MMU_NOTIFIER_MM_POISON;
}

void mmu_notifier_unregister(struct mmu_notifier *mn, struct mm_struct *mm)
{
	BUG_ON(mm->mm_count.read_relaxed() <= 0);

	if (!hlist_unhashed(&mn->hlist)) {
		int id = srcu_read_lock(&srcu);

		if (mn->ops->release)
			mn->ops->release(mn, mm);
		srcu_read_unlock(&srcu, id);

		spin_lock(&mm->mmu_notifier_mm->lock);
		hlist_del_init_rcu(&mn->hlist);
		spin_unlock(&mm->mmu_notifier_mm->lock);
	}

	/* No hook of mn runs any more, not even a release from exit. */
	synchronize_srcu(&srcu);
	BUG_ON(mm->mm_count.read_relaxed() <= 0);
	mmdrop(mm);
}
EXPORT_SYMBOL_GPL(mmu_notifier_unregister);

void mmu_notifier_unregister_no_release(struct mmu_notifier *mn, struct mm_struct *mm)
{
	spin_lock(&mm->mmu_notifier_mm->lock);
	hlist_del_init_rcu(&mn->hlist);
	spin_unlock(&mm->mmu_notifier_mm->lock);

	BUG_ON(mm->mm_count.read_relaxed() <= 0);
	mmdrop(mm);
}
EXPORT_SYMBOL_GPL(mmu_notifier_unregister_no_release);

static int __init mmu_notifier_init(void)
{
	int ret = init_srcu_struct(&srcu);

	srcu_ready = ret == 0;
	return ret;
}
subsys_initcall(mmu_notifier_init);

KOVRA_END_DECLS
