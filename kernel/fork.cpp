/*
 * The lifetime of an address space: an empty one for a new program, the
 * copy fork makes of every area and its entries, and the two reference
 * counts.  mm_users counts the tasks and temporary users; when it reaches
 * 0 the mappings go.  mm_count counts references to the record, all users
 * together holding one; when it reaches 0 the record and its root table go.
 */
#include <kovra/nsproxy.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/ksm.h>
#include <kovra/aio.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/task_lock.h>
#include <kovra/uprobes.h>
#include <kovra/workqueue.h>
#include <asm/mmu_context.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *mm_cachep;

unsigned long default_dump_filter = 0xcc;

static int __init coredump_filter_setup(char *s)
{
	default_dump_filter =
		(simple_strtoul(s, nullptr, 0) << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

/* Only the address-space caches: the other records of a process come
 * with their owners. */
void __init proc_caches_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 0,
				      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
				      nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct),
					   alignof(struct vm_area_struct),
					   SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED, nullptr);
	mmap_init();
	nsproxy_cache_init();
}

static inline void mm_users_inc(struct mm_struct *mm)
{
	__atomic_fetch_add(&mm->mm_users.counter, 1, __ATOMIC_RELAXED);
}

static void mm_init_owner(struct mm_struct *mm, struct task_struct *p)
{
	mm->owner = p;
}

static int init_new_context(struct task_struct *tsk, struct mm_struct *mm)
{
	/* Key 0 is always allocated; no execute-only key yet. */
	mm->context.pkey_allocation_map = 0x1;
	mm->context.execute_only_pkey = -1;
	return init_new_context_ldt(tsk, mm);
}

struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p,
			  struct user_namespace *user_ns)
{
	mm->mmap = nullptr;
	mm->mm_rb = RB_ROOT;
	mm->vmacache_seqnum = 0;
	__atomic_store_n(&mm->mm_users.counter, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&mm->mm_count.counter, 1, __ATOMIC_RELAXED);
	init_rwsem(&mm->mmap_sem);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->core_state = nullptr;
	__atomic_store_n(&mm->nr_ptes.counter, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&mm->nr_pmds.counter, 0, __ATOMIC_RELAXED);
	mm->map_count = 0;
	mm->locked_vm = 0;
	mm->pinned_vm = 0;
	memset(&mm->rss_stat, 0, sizeof(mm->rss_stat));
	spin_lock_init(&mm->page_table_lock);
	cpumask_clear(mm_cpumask(mm));
	spin_lock_init(&mm->ioctx_lock);
	mm->ioctx_table = nullptr;
	mm_init_owner(mm, p);
	mm->mmu_notifier_mm = nullptr;
	mm->tlb_flush_pending = false;
	/* A copy that fails before it took its own references drops none
	 * of the parent's. */
	mm->exe_file = nullptr;
	mm->uprobes_state.xol_area = nullptr;

	if (current->mm) {
		mm->flags = current->mm->flags & MMF_INIT_MASK;
		mm->def_flags = current->mm->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	mm->pgd = pgd_alloc(mm);
	if (unlikely(!mm->pgd))
		goto fail_nopgd;
	if (init_new_context(p, mm))
		goto fail_nocontext;

	/* User namespaces are not counted yet: the pointer is kept as is. */
	mm->user_ns = user_ns;
	return mm;

fail_nocontext:
	pgd_free(mm, mm->pgd);
fail_nopgd:
	kmem_cache_free(mm_cachep, mm);
	return nullptr;
}

struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_init(mm, current, nullptr);
}
EXPORT_SYMBOL(mm_alloc);

static void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = __atomic_load_n(&mm->rss_stat.count[i].counter, __ATOMIC_RELAXED);

		if (unlikely(x))
			printk(KERN_ALERT "BUG: Bad rss-counter state mm:%p idx:%d val:%ld\n", mm, i, x);
	}
	if (__atomic_load_n(&mm->nr_ptes.counter, __ATOMIC_RELAXED))
		pr_alert("BUG: non-zero nr_ptes on freeing mm: %ld\n",
			 __atomic_load_n(&mm->nr_ptes.counter, __ATOMIC_RELAXED));
	if (__atomic_load_n(&mm->nr_pmds.counter, __ATOMIC_RELAXED))
		pr_alert("BUG: non-zero nr_pmds on freeing mm: %ld\n",
			 __atomic_load_n(&mm->nr_pmds.counter, __ATOMIC_RELAXED));
}

void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	pgd_free(mm, mm->pgd);
	destroy_context_ldt(mm);
	mmu_notifier_mm_destroy(mm);
	check_mm(mm);
	kmem_cache_free(mm_cachep, mm);
}
EXPORT_SYMBOL_GPL(__mmdrop);

static inline void __mmput(struct mm_struct *mm)
{
	uprobe_clear_state(mm);
	exit_aio(mm);
	ksm_exit(mm);
	khugepaged_exit(mm);
	exit_mmap(mm);
	mm_put_huge_zero_page(mm);
	set_mm_exe_file(mm, nullptr);
	if (!list_empty(&mm->mmlist)) {
		spin_lock(&mmlist_lock);
		list_del(&mm->mmlist);
		spin_unlock(&mmlist_lock);
	}
	/* No binary format loads programs yet, so none is referenced. */
	WARN_ON_ONCE(mm->binfmt);
	set_bit(MMF_OOM_SKIP, &mm->flags);
	mmdrop(mm);
}

void mmput(struct mm_struct *mm)
{
	if (__atomic_sub_fetch(&mm->mm_users.counter, 1, __ATOMIC_ACQ_REL) == 0)
		__mmput(mm);
}
EXPORT_SYMBOL_GPL(mmput);

static void mmput_async_fn(struct work_struct *work)
{
	__mmput(container_of(work, struct mm_struct, async_put_work));
}

void mmput_async(struct mm_struct *mm)
{
	if (__atomic_sub_fetch(&mm->mm_users.counter, 1, __ATOMIC_ACQ_REL) == 0) {
		INIT_WORK(&mm->async_put_work, mmput_async_fn);
		schedule_work(&mm->async_put_work);
	}
}

void set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file)
{
	struct file *old_exe_file = mm->exe_file;

	/* The new file is referenced before it is published. */
	if (new_exe_file)
		get_file(new_exe_file);
	rcu_assign_pointer(mm->exe_file, new_exe_file);
	if (old_exe_file)
		fput(old_exe_file);
}

struct file *get_mm_exe_file(struct mm_struct *mm)
{
	struct file *exe_file;

	rcu_read_lock();
	exe_file = rcu_dereference(mm->exe_file);
	if (exe_file)
		get_file(exe_file);
	rcu_read_unlock();
	return exe_file;
}
EXPORT_SYMBOL(get_mm_exe_file);

struct file *get_task_exe_file(struct task_struct *task)
{
	struct file *exe_file = nullptr;
	struct mm_struct *mm;

	task_lock(task);
	mm = task->mm;
	if (mm && !(task->flags & PF_KTHREAD))
		exe_file = get_mm_exe_file(mm);
	task_unlock(task);
	return exe_file;
}
EXPORT_SYMBOL(get_task_exe_file);

struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	task_lock(task);
	mm = task->mm;
	if (mm) {
		/* A kernel thread's mm is borrowed, never its own. */
		if (task->flags & PF_KTHREAD)
			mm = nullptr;
		else
			mm_users_inc(mm);
	}
	task_unlock(task);
	return mm;
}
EXPORT_SYMBOL_GPL(get_task_mm);

static int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *mpnt, *tmp, *prev;
	struct rb_node **rb_link, *rb_parent;
	unsigned long charge;
	int retval;

	uprobe_start_dup_mmap();
	if (down_write_killable(&oldmm->mmap_sem)) {
		retval = -EINTR;
		goto fail_uprobe_end;
	}
	uprobe_dup_mmap(oldmm, mm);
	down_write(&mm->mmap_sem);

	/* Nothing can see mm yet: the child's lock is for lockdep's sake
	 * in its owner, and for symmetry here. */
	mm->exe_file = get_mm_exe_file(oldmm);
	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	/* The copy of the parent's record still names the parent's last
	 * area: with every area left out the searches would miss the top. */
	mm->highest_vm_end = 0;
	rb_link = &mm->mm_rb.rb_node;
	rb_parent = nullptr;
	prev = nullptr;
	retval = ksm_fork(mm, oldmm);
	if (retval)
		goto out;
	retval = khugepaged_fork(mm, oldmm);
	if (retval)
		goto out;

	for (mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -(long)vma_pages(mpnt));
			continue;
		}
		charge = 0;
		if (mpnt->vm_flags & VM_ACCOUNT) {
			unsigned long len = vma_pages(mpnt);

			if (security_vm_enough_memory_mm(oldmm, (long)len))
				goto fail_nomem;
			charge = len;
		}
		tmp = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
		if (!tmp)
			goto fail_nomem;
		*tmp = *mpnt;
		INIT_LIST_HEAD(&tmp->anon_vma_chain);
		retval = vma_dup_policy(mpnt, tmp);
		if (retval)
			goto fail_nomem_policy;
		tmp->vm_mm = mm;
		if (anon_vma_fork(tmp, mpnt))
			goto fail_nomem_anon_vma_fork;
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT | VM_UFFD_MISSING | VM_UFFD_WP);
		tmp->vm_next = tmp->vm_prev = nullptr;
		tmp->vm_userfaultfd_ctx.ctx = nullptr;
		/* File areas cannot exist yet (see unlink_file_vma). */
		WARN_ON_ONCE(tmp->vm_file);

		if (tmp->vm_flags & VM_HUGETLB)
			reset_vma_resv_huge_pages(tmp);

		/* The child's list and tree are built in order, at the tail. */
		if (prev)
			prev->vm_next = tmp;
		else
			mm->mmap = tmp;
		tmp->vm_prev = prev;
		prev = tmp;

		__vma_link_rb(mm, tmp, rb_link, rb_parent);
		rb_link = &tmp->vm_rb.rb_right;
		rb_parent = &tmp->vm_rb;

		mm->map_count++;
		retval = copy_page_range(mm, oldmm, mpnt);

		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			goto out;
	}
	arch_dup_mmap(oldmm, mm);
	retval = 0;
out:
	up_write(&mm->mmap_sem);
	/* Copying made the parent's private writable pages copy-on-write. */
	flush_tlb_mm_range(oldmm, 0, TLB_FLUSH_ALL, 0);
	up_write(&oldmm->mmap_sem);
fail_uprobe_end:
	uprobe_end_dup_mmap();
	return retval;

fail_nomem_anon_vma_fork:
	mpol_put(tmp->vm_policy);
fail_nomem_policy:
	kmem_cache_free(vm_area_cachep, tmp);
fail_nomem:
	retval = -ENOMEM;
	vm_unacct_memory((long)charge);
	goto out;
}

struct mm_struct *dup_mm(struct task_struct *tsk)
{
	struct mm_struct *mm, *oldmm = current->mm;
	int err;

	mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);
	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;

	err = dup_mmap(mm, oldmm);
	if (err)
		goto free_pt;

	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;

free_pt:
	/* The half-built copy owns nothing of the parent's any more. */
	mm->binfmt = nullptr;
	mmput(mm);
	return nullptr;
}

KOVRA_END_DECLS
