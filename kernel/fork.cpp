/*
 * The lifetime of an address space: an empty one for a new program, the
 * copy fork makes of every area and its entries, and the two reference
 * counts.  mm_users counts the tasks and temporary users; when it reaches
 * 0 the mappings go.  mm_count counts references to the record, all users
 * together holding one; when it reaches 0 the record and its root table go.
 */
#include <kovra/itimer.h>
#include <kovra/nsproxy.h>
#include <kovra/ptrace.h>
#include <uapi/kovra/ptrace.h>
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
#include <kovra/capability.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/fdtable.h>
#include <kovra/freezer.h>
#include <kovra/fs_struct.h>
#include <kovra/is_single_threaded.h>
#include <kovra/sem.h>
#include <kovra/shm.h>
#include <kovra/kthread.h>
#include <kovra/ktime.h>
#include <kovra/nsproxy.h>
#include <kovra/percpu.h>
#include <kovra/pid.h>
#include <kovra/futex.h>
#include <kovra/pid_namespace.h>
#include <kovra/random.h>
#include <kovra/rculist.h>
#include <kovra/sched_signal.h>
#include <kovra/jiffies.h>
#include <kovra/tty.h>
#include <kovra/sched_task.h>
#include <kovra/sched_user.h>
#include <kovra/user_namespace.h>
#include <kovra/resource.h>
#include <kovra/signal.h>
#include <kovra/signalfd.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/gfp.h>
#include <kovra/bitops.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/fpu/internal.h>
#include <asm/uaccess.h>
#include <kovra/mm.h>
#include <kovra/binfmts.h>
#include <kovra/module.h>
#include <kovra/mmu_notifier.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/cgroup.h>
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
#include <kovra/iocontext.h>
#include <asm/mmu_context.h>
#include <kovra/delayacct.h>
#include <kovra/taskstats.h>
#include <kovra/cn_proc.h>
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

static void sighand_ctor(void *data);
struct kmem_cache *sighand_cachep;
static struct kmem_cache *signal_cachep;

/* The file-table and fs records come from their owners' own caches. */
void __init proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL |
						   SLAB_RCU_DEFERRED_FREE | SLAB_MEMCG_CHARGED,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
					  nullptr);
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
	mm->mm_users.inc_relaxed();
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
	mm->mm_users.set_relaxed(1);
	mm->mm_count.set_relaxed(1);
	init_rwsem(&mm->mmap_sem);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->core_state = nullptr;
	mm->nr_ptes.set_relaxed(0);
	mm->nr_pmds.set_relaxed(0);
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
	/* A copy made by fork keeps its parent's bounds tables; a new space
	 * has none that the kernel manages. */
	mm->bd_addr = MPX_INVALID_BOUNDS_DIR;
	/* The new space belongs to the caller's namespace: the tracing and
	 * dumping rules ask for the capability there. */
	return mm_init(mm, current, current_user_ns());
}
EXPORT_SYMBOL(mm_alloc);

static void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = mm->rss_stat.count[i].read_relaxed();

		if (unlikely(x))
			printk(KERN_ALERT "BUG: Bad rss-counter state mm:%p idx:%d val:%ld\n", mm, i, x);
	}
	if (mm->nr_ptes.read_relaxed())
		pr_alert("BUG: non-zero nr_ptes on freeing mm: %ld\n",
			 mm->nr_ptes.read_relaxed());
	if (mm->nr_pmds.read_relaxed())
		pr_alert("BUG: non-zero nr_pmds on freeing mm: %ld\n",
			 mm->nr_pmds.read_relaxed());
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
	if (mm->binfmt)
		module_put(mm->binfmt->module);
	set_bit(MMF_OOM_SKIP, &mm->flags);
	mmdrop(mm);
}

void mmput(struct mm_struct *mm)
{
	if (mm->mm_users.dec_and_test_acq_rel())
		__mmput(mm);
}
EXPORT_SYMBOL_GPL(mmput);

static void mmput_async_fn(struct work_struct *work)
{
	__mmput(container_of(work, struct mm_struct, async_put_work));
}

void mmput_async(struct mm_struct *mm)
{
	if (mm->mm_users.dec_and_test_acq_rel()) {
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

/* Holding the target's credential guard keeps an exec from swapping the
 * address space and credentials between the check and the reference, so
 * the rights checked are those of the address space returned. */
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	struct mm_struct *mm;
	int err;

	err = mutex_lock_killable(&task->signal->cred_guard_mutex);
	if (err)
		return (struct mm_struct *)ERR_PTR(err);

	mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		mm = (struct mm_struct *)ERR_PTR(-EACCES);
	}
	mutex_unlock(&task->signal->cred_guard_mutex);
	return mm;
}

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
		if (tmp->vm_file) {
			struct file *file = tmp->vm_file;
			struct address_space *mapping = file->f_mapping;

			vma_do_get_file(tmp);
			if (tmp->vm_flags & VM_DENYWRITE)
				file_inode(file)->i_writecount.dec_relaxed();
			down_write(&mapping->i_mmap_rwsem);
			if (tmp->vm_flags & VM_SHARED)
				mapping->i_mmap_writable.inc_relaxed();
			/* Right after the parent's area in the file's tree. */
			vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
			up_write(&mapping->i_mmap_rwsem);
		}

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
	/* The copy keeps the format of the program it runs, with a reference. */
	if (mm->binfmt && !try_module_get(mm->binfmt->module))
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

/* ------------------------------------------------------------ task records */

int nr_threads;
int max_threads;
unsigned long total_forks;
DEFINE_PER_CPU(unsigned long, process_counts);

/* Off unless a privileged task turns it on: then anyone may make a user
 * namespace. */
int unprivileged_userns_clone;

static struct kmem_cache *task_struct_cachep;

int nr_processes(void)
{
	int cpu;
	long total = 0;

	for_each_possible_cpu(cpu)
		total += (long)per_cpu(process_counts, cpu);
	return (int)total;
}

struct task_struct *alloc_task_struct_node(int node)
{
	return (struct task_struct *)kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node);
}

static void free_task_struct(struct task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

/* Stacks are whole pages of the direct map; each CPU keeps the last two
 * freed ones so that a fork after an exit does not reach the page
 * allocator. */
#define NR_CACHED_STACKS 2
static DEFINE_PER_CPU(void *, cached_stacks[NR_CACHED_STACKS]);

static void account_kernel_stack(void *stack, int account)
{
	struct zone *zone = page_zone(virt_to_page(stack));

	mod_zone_page_state(zone, NR_KERNEL_STACK_KB, (long)(THREAD_SIZE / 1024 * account));
}

void *alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	struct page *page;
	unsigned long flags;
	void *stack = nullptr;
	int i;

	local_irq_save(flags);
	for (i = 0; i < NR_CACHED_STACKS; i++) {
		void **slot = this_cpu_ptr(&cached_stacks[i]);

		if (*slot) {
			stack = *slot;
			*slot = nullptr;
			break;
		}
	}
	local_irq_restore(flags);
	/* A cached stack is taken as its last task left it: only a new one
	 * starts zero-filled. */
	if (!stack) {
		page = alloc_pages_node(node, GFP_KERNEL | __GFP_ZERO, THREAD_SIZE_ORDER);
		if (!page)
			return nullptr;
		stack = page_address(page);
	}
	tsk->stack = stack;
	tsk->stack_vm_area = nullptr;
	return stack;
}

static void free_thread_stack(void *stack)
{
	unsigned long flags;
	int i;

	local_irq_save(flags);
	for (i = 0; i < NR_CACHED_STACKS; i++) {
		void **slot = this_cpu_ptr(&cached_stacks[i]);

		if (!*slot) {
			*slot = stack;
			local_irq_restore(flags);
			return;
		}
	}
	local_irq_restore(flags);
	free_pages((unsigned long)stack, THREAD_SIZE_ORDER);
}

static void release_task_stack(struct task_struct *tsk)
{
	if (WARN_ON(tsk->state != TASK_DEAD))
		return;	/* better to leak the stack than to free it under a task */
	account_kernel_stack(tsk->stack, -1);
	free_thread_stack(tsk->stack);
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

void *try_get_task_stack(struct task_struct *tsk)
{
	return tsk->stack_refcount.inc_not_zero_acquire() ? tsk->stack : nullptr;
}

void put_task_stack(struct task_struct *tsk)
{
	if (tsk->stack_refcount.dec_and_test_acq_rel())
		release_task_stack(tsk);
}

void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(tsk->stack_refcount.read_relaxed() != 0);
	put_seccomp_filter(tsk);
	free_task_struct(tsk);
}
EXPORT_SYMBOL(free_task);

static inline void free_signal_struct(struct signal_struct *sig)
{
	sched_autogroup_exit(sig);
	taskstats_tgid_free(sig->stats);
	if (sig->oom_mm)
		mmdrop(sig->oom_mm);
	kmem_cache_free(signal_cachep, sig);
}

static inline void put_signal_struct(struct signal_struct *sig)
{
	if (sig->sigcnt.dec_and_test_acq_rel())
		free_signal_struct(sig);
}

void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(tsk->usage.read_relaxed());
	WARN_ON(tsk == current);

	cgroup_free(tsk);
	task_numa_free(tsk);
	exit_creds(tsk);
	delayacct_tsk_free(tsk);
	if (tsk->signal)
		put_signal_struct(tsk->signal);
	free_task(tsk);
}
EXPORT_SYMBOL_GPL(__put_task_struct);

void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (sighand->count.dec_and_test_acq_rel()) {
		signalfd_cleanup(sighand);
		kmem_cache_free(sighand_cachep, sighand);
	}
}

static void sighand_ctor(void *data)
{
	struct sighand_struct *sighand = (struct sighand_struct *)data;

	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

void set_max_threads(unsigned int max_threads_suggested)
{
	u64 threads;
	unsigned long pages = totalram_pages;

	/* One eighth of memory in thread stacks, unless the product would
	 * not fit 64 bits. */
	if (fls64(pages) + fls64(PAGE_SIZE) > 64)
		threads = MAX_THREADS;
	else
		threads = (u64)pages * PAGE_SIZE / (u64)(THREAD_SIZE * 8);
	if (threads > max_threads_suggested)
		threads = max_threads_suggested;
	max_threads = (int)clamp(threads, (u64)MIN_THREADS, (u64)MAX_THREADS);
}

void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", arch_task_struct_size, 64,
					       SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED, nullptr);
	set_max_threads(MAX_THREADS);
	init_signals.rlim[RLIMIT_NPROC].rlim_cur = (unsigned long)(max_threads / 2);
	init_signals.rlim[RLIMIT_NPROC].rlim_max = (unsigned long)(max_threads / 2);
	init_signals.rlim[RLIMIT_SIGPENDING] = init_signals.rlim[RLIMIT_NPROC];
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = max_threads / 2;
}

int sysctl_max_threads(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos)
{
	struct ctl_table t;
	int ret;
	int threads = max_threads;
	int min = MIN_THREADS;
	int max = MAX_THREADS;

	t = *table;
	t.data = &threads;
	t.extra1 = &min;
	t.extra2 = &max;
	ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	set_max_threads((unsigned int)threads);
	return 0;
}

static struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	struct task_struct *tsk;
	void *stack;
	int err;

	if (node == NUMA_NO_NODE)
		node = tsk_fork_get_node(orig);
	tsk = alloc_task_struct_node(node);
	if (!tsk)
		return nullptr;
	/* The stack pointer is set by the copy below: keep it aside. */
	stack = alloc_thread_stack_node(tsk, node);
	if (!stack) {
		free_task_struct(tsk);
		return nullptr;
	}
	err = arch_dup_task_struct(tsk, orig);
	tsk->stack = stack;
	tsk->stack_vm_area = nullptr;
	tsk->stack_refcount.set_relaxed(1);
	if (err) {
		tsk->state = TASK_DEAD;
		put_task_stack(tsk);
		free_task_struct(tsk);
		return nullptr;
	}
	/* The chain is taken under the siglock in copy_process, in case the
	 * parent's changes meanwhile; until then an error path that frees the
	 * task must find no reference to drop. */
	tsk->seccomp.filter = nullptr;
	clear_ti_thread_flag(&tsk->thread_info, TIF_USER_RETURN_NOTIFY);
	clear_ti_thread_flag(&tsk->thread_info, TIF_NEED_RESCHED);
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_long();
	/* One reference for the task itself, one dropped when it is reaped. */
	tsk->usage.set_relaxed(2);
	tsk->wake_q.next = nullptr;
	account_kernel_stack(stack, 1);
	return tsk;
}

static int copy_files(unsigned long clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files;
	int error = 0;

	if (!oldf)
		return 0;
	if (clone_flags & CLONE_FILES) {
		oldf->count.inc_relaxed();
		return 0;
	}
	tsk->files = dup_fd(oldf, &error);
	return tsk->files ? 0 : error;
}

static int copy_fs(unsigned long clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;

	if (clone_flags & CLONE_FS) {
		/* Sharing with a task that is executing a program would let
		 * it keep a root the program's privileges were decided on. */
		spin_lock(&fs->lock);
		if (fs->in_exec) {
			spin_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		spin_unlock(&fs->lock);
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

static int copy_sighand(unsigned long clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;

	if (clone_flags & CLONE_SIGHAND) {
		current->sighand->count.inc_relaxed();
		return 0;
	}
	sig = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	tsk->sighand = sig;
	if (!sig)
		return -ENOMEM;
	sig->count.set_relaxed(1);
	spin_lock_irq(&current->sighand->siglock);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	spin_unlock_irq(&current->sighand->siglock);
	return 0;
}

/* A CPU-time limit inherited from the parent is enforced from the
 * start: the profiling expiry waits at the limit, and the group's totals
 * are kept from zero. */
static void posix_cpu_timers_init_group(struct signal_struct *sig)
{
	unsigned long cpu_limit = READ_ONCE(sig->rlim[RLIMIT_CPU].rlim_cur);

	if (cpu_limit != RLIM_INFINITY) {
		sig->cputime_expires.stime = (u64)cpu_limit * HZ;
		sig->cputimer.running = true;
	}
	for (struct list_head &head : sig->cpu_timers)
		INIT_LIST_HEAD(&head);
}

static int copy_signal(unsigned long clone_flags, struct task_struct *tsk)
{
	struct signal_struct *sig;
	struct signal_struct *cur = current->signal;

	if (clone_flags & CLONE_THREAD)
		return 0;
	sig = (struct signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	sig->nr_threads = 1;
	sig->live.set_relaxed(1);
	sig->sigcnt.set_relaxed(1);
	sched_autogroup_fork(sig);
	INIT_LIST_HEAD(&sig->thread_head);
	list_add(&tsk->thread_node, &sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_LIST_HEAD(&sig->posix_timers);
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = it_real_fn;
	spin_lock_init(&sig->stats_lock.lock);
	prev_cputime_init(&sig->prev_cputime);

	task_lock(current->group_leader);
	memcpy(sig->rlim, cur->rlim, sizeof(sig->rlim));
	task_unlock(current->group_leader);
	posix_cpu_timers_init_group(sig);

	sig->oom_score_adj = cur->oom_score_adj;
	sig->oom_score_adj_min = cur->oom_score_adj_min;
	mutex_init(&sig->cred_guard_mutex);
	sig->has_child_subreaper = cur->has_child_subreaper || cur->is_child_subreaper;
	mutex_init(&sig->cred_guard_mutex);
	return 0;
}

static int copy_mm(unsigned long clone_flags, struct task_struct *tsk)
{
	struct mm_struct *mm, *oldmm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->last_switch_count = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;

	/* A kernel thread borrows whatever address space is current. */
	oldmm = current->mm;
	if (!oldmm)
		return 0;
	memset(tsk->vmacache, 0, sizeof(tsk->vmacache));
	if (clone_flags & CLONE_VM) {
		mm_users_inc(oldmm);
		mm = oldmm;
	} else {
		mm = dup_mm(tsk);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

static void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	task->pids[type].pid = pid;
}

static void posix_cpu_timers_init(struct task_struct *tsk)
{
	tsk->utime = tsk->stime = tsk->gtime = 0;
	tsk->utimescaled = tsk->stimescaled = 0;
	prev_cputime_init(&tsk->prev_cputime);
	tsk->cputime_expires = {};
	for (struct list_head &head : tsk->cpu_timers)
		INIT_LIST_HEAD(&head);
}

static struct task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start,
					unsigned long stack_size, int __user *child_tidptr,
					struct pid *pid, int trace, unsigned long tls, int node)
{
	int retval;
	struct task_struct *p;
	struct task_struct *me = current;

	if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & (CLONE_NEWUSER | CLONE_FS)) == (CLONE_NEWUSER | CLONE_FS))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CLONE_NEWUSER) && !unprivileged_userns_clone &&
	    !capable(CAP_SYS_ADMIN))
		return (struct task_struct *)ERR_PTR(-EPERM);
	/* Threads share signals, and shared signals need a shared address
	 * space. */
	if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	/* The init of a namespace has no parent inside it to share. */
	if ((clone_flags & CLONE_PARENT) && (me->signal->flags & SIGNAL_UNKILLABLE))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if (clone_flags & CLONE_THREAD) {
		if (clone_flags & (CLONE_NEWUSER | CLONE_NEWPID))
			return (struct task_struct *)ERR_PTR(-EINVAL);
		if (task_active_pid_ns(me) != me->nsproxy->pid_ns_for_children)
			return (struct task_struct *)ERR_PTR(-EINVAL);
	}

	retval = -ENOMEM;
	p = dup_task_struct(me, node);
	if (!p)
		goto fork_out;

	raw_spin_lock_init(&p->pi_lock);
	p->pi_waiters = RB_ROOT;
	p->pi_waiters_leftmost = nullptr;
	p->pi_blocked_on = nullptr;

	retval = -EAGAIN;
	if ((unsigned long)p->real_cred->user->processes.read_relaxed() >= task_rlimit(p, RLIMIT_NPROC) &&
	    p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) &&
	    !capable(CAP_SYS_ADMIN))
		goto bad_fork_free;

	me->flags &= ~PF_NPROC_EXCEEDED;
	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (nr_threads >= max_threads)
		goto bad_fork_cleanup_count;

	p->delays = nullptr;
	if (delayacct_on)
		__delayacct_tsk_init(p);
	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER | PF_IDLE);
	p->flags |= PF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	init_sigpending(&p->pending);

	posix_cpu_timers_init(p);
	memset(&p->ioac, 0, sizeof(p->ioac));
	acct_clear_integrals(p);
	memset(&p->rss_stat, 0, sizeof(p->rss_stat));
	p->default_timer_slack_ns = me->timer_slack_ns;
	p->splice_pipe = nullptr;
	p->task_frag.page = nullptr;
	p->start_time = ktime_get_ns();
	p->real_start_time = ktime_get_boot_ns();
	p->io_context = nullptr;

	if (p->mempolicy)
		p->mempolicy = __mpol_dup(p->mempolicy);
	if (IS_ERR(p->mempolicy)) {
		retval = (int)PTR_ERR(p->mempolicy);
		p->mempolicy = nullptr;
		goto bad_fork_cleanup_delays;
	}
	p->pagefault_disabled = 0;
	cgroup_fork(p);

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_policy;

	INIT_LIST_HEAD(&p->sysvshm.shm_clist);
	retval = copy_semundo(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_policy;
	p->files = (clone_flags & CLONE_FILES) ? me->files : nullptr;
	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_semundo;
	p->fs = (clone_flags & CLONE_FS) ? me->fs : nullptr;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	p->sighand = (clone_flags & CLONE_SIGHAND) ? me->sighand : nullptr;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	p->signal = (clone_flags & CLONE_THREAD) ? me->signal : nullptr;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_io(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_namespaces;
	retval = copy_thread_tls(clone_flags, stack_start, stack_size, p, tls);
	if (retval)
		goto bad_fork_cleanup_io;

	if (pid != &init_struct_pid) {
		pid = alloc_pid(p->nsproxy->pid_ns_for_children);
		if (IS_ERR(pid)) {
			retval = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
	}

	p->plug = nullptr;
	p->robust_list = nullptr;
	p->compat_robust_list = nullptr;
	INIT_LIST_HEAD(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	p->mems_allowed_seq = seqcount_t{};
	p->cpuset_mem_spread_rotor = NUMA_NO_NODE;
	p->cpuset_slab_spread_rotor = NUMA_NO_NODE;
	/* A thread sharing the address space must not run its handlers on
	 * the creator's alternate stack; a vfork child borrows it. */
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}
	p->set_child_tid = (clone_flags & CLONE_CHILD_SETTID) ? child_tidptr : nullptr;
	p->clear_child_tid = (clone_flags & CLONE_CHILD_CLEARTID) ? child_tidptr : nullptr;

	p->pid = pid_nr(pid);
	if (clone_flags & CLONE_THREAD) {
		p->exit_signal = -1;
		p->group_leader = me->group_leader;
		p->tgid = me->tgid;
	} else {
		if (clone_flags & CLONE_PARENT)
			p->exit_signal = me->group_leader->exit_signal;
		else
			p->exit_signal = (int)(clone_flags & CSIGNAL);
		p->group_leader = p;
		p->tgid = p->pid;
	}

	p->nr_dirtied = 0;
	p->nr_dirtied_pause = 32;
	p->dirty_paused_when = 0;
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;

	/* From here until the child is linked, no migration of the whole
	 * thread group can run, and the controllers may refuse the child. */
	cgroup_threadgroup_change_begin(me);
	retval = cgroup_can_fork(p);
	if (retval)
		goto bad_fork_cgroup_threadgroup_change_end;

	write_lock_irq(&tasklist_lock);
	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->real_parent = me->real_parent;
		p->parent_exec_id = me->parent_exec_id;
	} else {
		p->real_parent = me;
		p->parent_exec_id = me->self_exec_id;
	}

	spin_lock(&me->sighand->siglock);
	/* A signal that came in since the fork began: the call restarts
	 * after it, so that a group signal reaches either the parent alone
	 * before the fork or both after it. */
	siglock_held_as_current(me);
	recalc_sigpending();
	if (signal_pending(me)) {
		spin_unlock(&me->sighand->siglock);
		write_unlock_irq(&tasklist_lock);
		retval = -ERESTARTNOINTR;
		goto bad_fork_cancel_cgroup;
	}

	/* Taken again under the lock that filter synchronisation across
	 * threads holds when it sets the bit, with the filter chain. */
	copy_seccomp(p);
	if (task_no_new_privs(me))
		task_set_no_new_privs(p);

	if (likely(p->pid)) {
		task_jobctl_init(p);
		p->ptrace = 0;
		INIT_LIST_HEAD(&p->ptraced);
		INIT_LIST_HEAD(&p->ptrace_entry);
		p->parent = p->real_parent;
		/* A child traced from birth: by the caller's tracer, stopping
		 * before it runs its first instruction. */
		if (unlikely((clone_flags & CLONE_PTRACE) || trace) && me->ptrace) {
			p->ptrace = me->ptrace;
			__ptrace_link(p, me->parent);
			if (p->ptrace & PT_SEIZED)
				new_task_set_jobctl_pending(p, JOBCTL_TRAP_STOP);
			else
				sigaddset(&p->pending.signal, SIGSTOP);
			set_tsk_thread_flag(p, TIF_SIGPENDING);
		}
		init_task_pid(p, PIDTYPE_PID, pid);
		if (thread_group_leader(p)) {
			init_task_pid(p, PIDTYPE_PGID, me->group_leader->pids[PIDTYPE_PGID].pid);
			init_task_pid(p, PIDTYPE_SID, me->group_leader->pids[PIDTYPE_SID].pid);
			/* Number 1 of any namespace, the initial one's process 1
			 * included, inherits the namespace's orphans. */
			if (pid_nr_ns(pid, pid->numbers[pid->level].ns) == 1) {
				pid->numbers[pid->level].ns->child_reaper = p;
				p->signal->flags |= SIGNAL_UNKILLABLE;
			}
			p->signal->leader_pid = pid;
			p->signal->tty = tty_kref_get(me->signal->tty);
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			this_cpu_inc(process_counts);
		} else {
			me->signal->nr_threads++;
			me->signal->live.inc_relaxed();
			me->signal->sigcnt.inc_relaxed();
			list_add_tail_rcu(&p->thread_group, &p->group_leader->thread_group);
			list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
		}
		attach_pid(p, PIDTYPE_PID);
		nr_threads++;
	}
	total_forks++;
	spin_unlock(&me->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
	cgroup_post_fork(p);
	cgroup_threadgroup_change_end(me);
	proc_fork_connector(p);
	return p;

bad_fork_cancel_cgroup:
	cgroup_cancel_fork(p);
bad_fork_cgroup_threadgroup_change_end:
	cgroup_threadgroup_change_end(me);
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_io:
	if (p->io_context)
		exit_io_context(p);
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_semundo:
	exit_sem(p);
bad_fork_cleanup_policy:
	mpol_put(p->mempolicy);
bad_fork_cleanup_delays:
	delayacct_tsk_free(p);
bad_fork_cleanup_count:
	p->cred->user->processes.dec_relaxed();
	exit_creds(p);
bad_fork_free:
	p->state = TASK_DEAD;
	put_task_stack(p);
	free_task(p);
fork_out:
	return (struct task_struct *)ERR_PTR(retval);
}

static inline void init_idle_pids(struct pid_link *links)
{
	enum pid_type type;

	for (type = PIDTYPE_PID; type < PIDTYPE_MAX; type = (enum pid_type)(type + 1)) {
		INIT_HLIST_NODE(&links[type].node);
		links[type].pid = &init_struct_pid;
	}
}

struct task_struct *fork_idle(int cpu)
{
	struct task_struct *task;

	task = copy_process(CLONE_VM, 0, 0, nullptr, &init_struct_pid, 0, 0, cpu_to_node(cpu));
	if (!IS_ERR(task)) {
		init_idle_pids(task->pids);
		/* The CPU starts on the kernel's own tables, borrowed lazily. */
		init_mm.mm_count.inc_relaxed();
		task->active_mm = &init_mm;
		init_idle(task, cpu);
	}
	return task;
}

/* The parent of a vfork sleeps until the child gives up the address
 * space; a fatal signal ends the wait, and then the child must not touch
 * the completion on this stack any more. */
static int wait_for_vfork_done(struct task_struct *child, struct completion *vfork)
{
	int killed;

	freezer_do_not_count();
	killed = wait_for_completion_killable(vfork);
	freezer_count();

	if (killed) {
		task_lock(child);
		child->vfork_done = nullptr;
		task_unlock(child);
	}
	put_task_struct(child);
	return killed;
}

/* Reports a fork-class event with the child's id as the tracer sees it. */
static void ptrace_event_pid(int event, struct pid *pid)
{
	unsigned long message = 0;
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = task_active_pid_ns(rcu_dereference(current->parent));
	if (ns)
		message = (unsigned long)pid_nr_ns(pid, ns);
	rcu_read_unlock();
	ptrace_event(event, message);
}

long _do_fork(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
	      int __user *parent_tidptr, int __user *child_tidptr, unsigned long tls)
{
	struct task_struct *p;
	int trace = 0;
	long nr;

	if (!(clone_flags & CLONE_UNTRACED)) {
		if (clone_flags & CLONE_VFORK)
			trace = PTRACE_EVENT_VFORK;
		else if ((clone_flags & CSIGNAL) != SIGCHLD)
			trace = PTRACE_EVENT_CLONE;
		else
			trace = PTRACE_EVENT_FORK;
		if (likely(!(current->ptrace & PT_EVENT_FLAG(trace))))
			trace = 0;
	}

	p = copy_process(clone_flags, stack_start, stack_size, child_tidptr, nullptr, trace, tls,
			 NUMA_NO_NODE);
	if (!IS_ERR(p)) {
		struct completion vfork;
		struct pid *pid;

		pid = get_task_pid(p, PIDTYPE_PID);
		nr = pid_vnr(pid);

		if (clone_flags & CLONE_PARENT_SETTID)
			(void)put_user((u32)nr, parent_tidptr);

		if (clone_flags & CLONE_VFORK) {
			p->vfork_done = &vfork;
			init_completion(&vfork);
			get_task_struct(p);
		}

		wake_up_new_task(p);

		if (unlikely(trace))
			ptrace_event_pid(trace, pid);
		if (clone_flags & CLONE_VFORK) {
			if (!wait_for_vfork_done(p, &vfork))
				ptrace_event_pid(PTRACE_EVENT_VFORK_DONE, pid);
		}
		put_pid(pid);
	} else {
		nr = PTR_ERR(p);
	}
	return nr;
}

int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	return (int)_do_fork(flags | CLONE_VM | CLONE_UNTRACED, (unsigned long)fn,
			     (unsigned long)arg, nullptr, nullptr, 0);
}

long sys_fork(void)
{
	return _do_fork(SIGCHLD, 0, 0, nullptr, nullptr, 0);
}

long sys_vfork(void)
{
	return _do_fork(CLONE_VFORK | CLONE_VM | SIGCHLD, 0, 0, nullptr, nullptr, 0);
}

long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
	       int __user *child_tidptr, unsigned long tls)
{
	return _do_fork(clone_flags, newsp, 0, parent_tidptr, child_tidptr, tls);
}

long sys_set_tid_address(int __user *tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}

void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	/* The locks this thread holds go to their waiters while its
	 * memory is still there to mark them. */
	if (unlikely(tsk->robust_list)) {
		exit_robust_list(tsk);
		tsk->robust_list = nullptr;
	}
	if (unlikely(tsk->compat_robust_list)) {
		compat_exit_robust_list(tsk);
		tsk->compat_robust_list = nullptr;
	}
	if (unlikely(!list_empty(&tsk->pi_state_list)))
		exit_pi_state_list(tsk);

	if (tsk->clear_child_tid) {
		/* Nobody else would read the word once the last user is
		 * gone, and a dumping group's memory must stay as it was. */
		if (mm && !(tsk->signal->flags & SIGNAL_GROUP_COREDUMP) &&
		    mm->mm_users.read_relaxed() > 1) {
			/* A joining thread sleeps on the word. */
			if (!put_user(0, tsk->clear_child_tid))
				(void)sys_futex((u32 __user *)tsk->clear_child_tid, FUTEX_WAKE, 1,
						nullptr, nullptr, 0);
		}
		tsk->clear_child_tid = nullptr;
	}
	if (tsk->vfork_done) {
		struct completion *vfork;

		task_lock(tsk);
		vfork = tsk->vfork_done;
		if (likely(vfork)) {
			tsk->vfork_done = nullptr;
			complete(vfork);
		}
		task_unlock(tsk);
	}
}

KOVRA_END_DECLS

/* ---------------------------------------------------------------- unshare */

static int check_unshare_flags(unsigned long unshare_flags)
{
	if (unshare_flags & ~(CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM |
			      CLONE_FILES | CLONE_SYSVSEM | CLONE_NEWUTS | CLONE_NEWIPC |
			      CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWCGROUP))
		return -EINVAL;
	/* What the other threads share cannot be left by one of them. */
	if ((unshare_flags & (CLONE_THREAD | CLONE_SIGHAND | CLONE_VM)) &&
	    !thread_group_empty(current))
		return -EINVAL;
	if ((unshare_flags & (CLONE_SIGHAND | CLONE_VM)) &&
	    current->sighand->count.read_relaxed() > 1)
		return -EINVAL;
	if ((unshare_flags & CLONE_VM) && !current_is_single_threaded())
		return -EINVAL;
	return 0;
}

/* A private copy of a shared fs record; a stale count only costs a copy. */
static int unshare_fs(unsigned long unshare_flags, struct fs_struct **new_fsp)
{
	struct fs_struct *fs = current->fs;

	if (!(unshare_flags & CLONE_FS) || !fs)
		return 0;
	if (fs->users == 1)
		return 0;
	*new_fsp = copy_fs_struct(fs);
	return *new_fsp ? 0 : -ENOMEM;
}

static int unshare_fd(unsigned long unshare_flags, struct files_struct **new_fdp)
{
	struct files_struct *fd = current->files;
	int error = 0;

	if ((unshare_flags & CLONE_FILES) && fd &&
	    fd->count.read_relaxed() > 1) {
		*new_fdp = dup_fd(fd, &error);
		if (!*new_fdp)
			return error;
	}
	return 0;
}

long sys_unshare(unsigned long unshare_flags)
{
	struct fs_struct *fs, *new_fs = nullptr;
	struct files_struct *fd, *new_fd = nullptr;
	struct cred *new_cred = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	bool do_sysvsem;
	int err;

	/* A new user namespace holds for the whole process and its root;
	 * a private address space needs private handlers, and those a
	 * thread group of one. */
	if (unshare_flags & CLONE_NEWUSER)
		unshare_flags |= CLONE_THREAD | CLONE_FS;
	if (unshare_flags & CLONE_VM)
		unshare_flags |= CLONE_SIGHAND;
	if (unshare_flags & CLONE_SIGHAND)
		unshare_flags |= CLONE_THREAD;
	if (unshare_flags & CLONE_NEWNS)
		unshare_flags |= CLONE_FS;

	if ((unshare_flags & CLONE_NEWUSER) && !unprivileged_userns_clone &&
	    !capable(CAP_SYS_ADMIN))
		return -EPERM;
	err = check_unshare_flags(unshare_flags);
	if (err)
		return err;
	do_sysvsem = unshare_flags & (CLONE_NEWIPC | CLONE_SYSVSEM);

	err = unshare_fs(unshare_flags, &new_fs);
	if (err)
		return err;
	err = unshare_fd(unshare_flags, &new_fd);
	if (err)
		goto out_fs;
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		goto out_fd;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_cred, new_fs);
	if (err)
		goto out_cred;

	if (new_fs || new_fd || do_sysvsem || new_cred || new_nsproxy) {
		if (do_sysvsem)
			exit_sem(current);
		if (unshare_flags & CLONE_NEWIPC)
			exit_shm(current);
		if (new_nsproxy)
			switch_task_namespaces(current, new_nsproxy);

		task_lock(current);
		if (new_fs) {
			fs = current->fs;
			spin_lock(&fs->lock);
			current->fs = new_fs;
			/* The old record is freed below only if this was its
			 * last user. */
			new_fs = --fs->users ? nullptr : fs;
			spin_unlock(&fs->lock);
		}
		if (new_fd) {
			fd = current->files;
			current->files = new_fd;
			new_fd = fd;
		}
		task_unlock(current);

		if (new_cred) {
			commit_creds(new_cred);
			new_cred = nullptr;
		}
	}

out_cred:
	if (new_cred)
		abort_creds(new_cred);
out_fd:
	if (new_fd)
		put_files_struct(new_fd);
out_fs:
	if (new_fs)
		free_fs_struct(new_fs);
	return err;
}

int unshare_files(struct files_struct **displaced)
{
	struct task_struct *task = current;
	struct files_struct *copy = nullptr;
	int error;

	error = unshare_fd(CLONE_FILES, &copy);
	if (error || !copy) {
		*displaced = nullptr;
		return error;
	}
	*displaced = task->files;
	task_lock(task);
	task->files = copy;
	task_unlock(task);
	return 0;
}
