/* The OOM killer: when reclaim cannot satisfy an allocation, kill the
 * task whose death frees the most memory for it, and let the reaper tear
 * that task's private memory down without waiting for it to run. */
#include <kovra/oom.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/task_lock.h>
#include <kovra/swap.h>
#include <kovra/memcontrol.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/cpuset.h>
#include <kovra/meminfo.h>
#include <kovra/mmu_gather.h>
#include <kovra/freezer.h>
#include <kovra/kthread.h>
#include <kovra/notifier.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/rculist.h>
#include <kovra/rwsem.h>
#include <kovra/timer.h>
#include <kovra/wait.h>
#include <kovra/jiffies.h>
#include <kovra/ratelimit.h>
#include <kovra/watermark.h>
#include <kovra/init.h>
#include <kovra/pid_namespace.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include "reclaim_math.h"

#define K(x) ((x) << (PAGE_SHIFT - 10))

KOVRA_BEGIN_DECLS

int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks = 1;

DEFINE_MUTEX(oom_lock);

bool oom_killer_disabled;
static atomic_t oom_victims;
static DECLARE_WAIT_QUEUE_HEAD(oom_victims_wait);
static BLOCKING_NOTIFIER_HEAD(oom_notify_list);

static struct task_struct *oom_reaper_th;
static DECLARE_WAIT_QUEUE_HEAD(oom_reaper_wait);
static struct task_struct *oom_reaper_list;
static DEFINE_SPINLOCK(oom_reaper_lock);

/* The chosen value that means a victim is still dying: wait for it. */
#define OOM_ABORT ((struct task_struct *)-1UL)

static inline bool is_sysrq_oom(struct oom_control *oc)
{
	return oc->order == -1;
}

static inline bool is_memcg_oom(struct oom_control *oc)
{
	return oc->memcg != nullptr;
}

static inline bool is_global_init(struct task_struct *p)
{
	return task_tgid_nr_ns(p, &init_pid_ns) == 1;
}

/* Returns a thread with its lock held, which the analysis cannot follow
 * through the return value: its callers are exempt for the same reason. */
struct task_struct *find_lock_task_mm(struct task_struct *p) __no_thread_safety_analysis
{
	struct task_struct *t;

	rcu_read_lock();
	for_each_thread(p, t) {
		task_lock(t);
		if (likely(t->mm))
			goto found;
		task_unlock(t);
	}
	t = nullptr;
found:
	rcu_read_unlock();
	return t;
}

bool process_shares_mm(struct task_struct *p, struct mm_struct *mm)
{
	struct task_struct *t;

	for_each_thread(p, t) {
		struct mm_struct *t_mm = READ_ONCE(t->mm);

		if (t_mm)
			return t_mm == mm;
	}
	return false;
}

/* Without cpusets and memory policies every task may hold memory on
 * every node, so only the group and kernel-thread rules apply. */
static bool oom_unkillable_task(struct task_struct *p, struct mem_cgroup *memcg,
				const nodemask_t *nodemask)
{
	if (is_global_init(p))
		return true;
	if (p->flags & PF_KTHREAD)
		return true;
	if (memcg && !task_in_mem_cgroup(p, memcg))
		return true;
	return false;
}

unsigned long oom_badness(struct task_struct *p, struct mem_cgroup *memcg,
			  const nodemask_t *nodemask, unsigned long totalpages) __no_thread_safety_analysis
{
	long points, adj;

	if (oom_unkillable_task(p, memcg, nodemask))
		return 0;
	p = find_lock_task_mm(p);
	if (!p)
		return 0;

	adj = (long)p->signal->oom_score_adj;
	if (adj == OOM_SCORE_ADJ_MIN || test_bit(MMF_OOM_SKIP, &p->mm->flags) ||
	    (p->vfork_done && p->mm == (p->real_parent ? p->real_parent->mm : nullptr))) {
		task_unlock(p);
		return 0;
	}
	points = (long)(get_mm_rss(p->mm) + get_mm_counter(p->mm, MM_SWAPENTS)) +
		 p->mm->nr_ptes.read() + p->mm->nr_pmds.read();
	task_unlock(p);

	return oom_badness_points(points, has_capability_noaudit(p, CAP_SYS_ADMIN), adj, totalpages);
}
EXPORT_SYMBOL_GPL(oom_badness);

enum oom_constraint {
	CONSTRAINT_NONE = 0,
	CONSTRAINT_CPUSET = 1,
	CONSTRAINT_MEMORY_POLICY = 2,
	CONSTRAINT_MEMCG = 3,
};

static enum oom_constraint constrained_alloc(struct oom_control *oc)
{
	bool cpuset_limited = false;
	int nid;

	if (is_memcg_oom(oc)) {
		oc->totalpages = mem_cgroup_get_limit(oc->memcg) ?: 1;
		return CONSTRAINT_MEMCG;
	}

	oc->totalpages = totalram_pages + (unsigned long)total_swap_pages;
	if (!oc->zonelist)
		return CONSTRAINT_NONE;
	if (oc->gfp_mask & __GFP_THISNODE)
		return CONSTRAINT_NONE;

	if (oc->nodemask && !nodes_subset(node_states[N_MEMORY], *oc->nodemask)) {
		oc->totalpages = (unsigned long)total_swap_pages;
		for_each_node_mask(nid, *oc->nodemask)
			oc->totalpages += NODE_DATA(nid)->node_spanned_pages;
		return CONSTRAINT_MEMORY_POLICY;
	}

	/* The task's cpuset limits nothing until cpusets exist. */
	(void)cpuset_limited;
	oc->nodemask = nullptr;
	return CONSTRAINT_NONE;
}

static int oom_evaluate_task(struct task_struct *task, void *arg)
{
	struct oom_control *oc = (struct oom_control *)arg;
	unsigned long points;

	if (oom_unkillable_task(task, nullptr, oc->nodemask))
		goto next;

	/* A victim that is still dying frees memory soon: wait for it,
	 * unless the reaper has already done what it could. */
	if (!is_sysrq_oom(oc) && task->signal->oom_mm) {
		if (test_bit(MMF_OOM_SKIP, &task->signal->oom_mm->flags))
			goto next;
		goto abort;
	}

	if (task->signal->oom_flag_origin) {
		points = ULONG_MAX;
		goto select;
	}
	points = oom_badness(task, nullptr, oc->nodemask, oc->totalpages);
	if (!points || points < oc->chosen_points)
		goto next;
	if (points == oc->chosen_points && thread_group_leader(oc->chosen))
		goto next;
select:
	if (oc->chosen)
		put_task_struct(oc->chosen);
	get_task_struct(task);
	oc->chosen = task;
	oc->chosen_points = points;
next:
	return 0;
abort:
	if (oc->chosen)
		put_task_struct(oc->chosen);
	oc->chosen = OOM_ABORT;
	return 1;
}

static void select_bad_process(struct oom_control *oc)
{
	if (is_memcg_oom(oc)) {
		mem_cgroup_scan_tasks(oc->memcg, oom_evaluate_task, oc);
	} else {
		struct task_struct *p;

		rcu_read_lock();
		for_each_process(p)
			if (oom_evaluate_task(p, oc))
				break;
		rcu_read_unlock();
	}
	oc->chosen_points = oc->chosen_points * 1000 / oc->totalpages;
}

static void dump_tasks(struct mem_cgroup *memcg, const nodemask_t *nodemask) __no_thread_safety_analysis
{
	struct task_struct *p, *task;

	pr_info("[ pid ]   uid  tgid total_vm      rss nr_ptes nr_pmds swapents oom_score_adj name\n");
	rcu_read_lock();
	for_each_process(p) {
		if (oom_unkillable_task(p, memcg, nodemask))
			continue;
		task = find_lock_task_mm(p);
		if (!task)
			continue;
		pr_info("[%5d] %5d %5d %8lu %8lu %7ld %7ld %8lu         %5hd %s\n",
			task_pid_nr(task), (int)from_kuid(&init_user_ns, task->real_cred->uid),
			task_tgid_nr_ns(task, &init_pid_ns), task->mm->total_vm, get_mm_rss(task->mm),
			task->mm->nr_ptes.read(), task->mm->nr_pmds.read(),
			get_mm_counter(task->mm, MM_SWAPENTS), task->signal->oom_score_adj,
			task->comm);
		task_unlock(task);
	}
	rcu_read_unlock();
}

void dump_header(struct oom_control *oc, struct task_struct *p)
{
	nodemask_t *nm = oc->nodemask ? oc->nodemask : &cpuset_current_mems_allowed;

	pr_warn("%s invoked oom-killer: gfp_mask=%#x(%pGg), nodemask=%*pbl, order=%d, oom_score_adj=%hd\n",
		current->comm, oc->gfp_mask, &oc->gfp_mask, 64, nm->bits, oc->order,
		current->signal->oom_score_adj);
	dump_stack();
	if (oc->memcg)
		mem_cgroup_print_oom_info(oc->memcg, p);
	else
		show_mem(SHOW_MEM_FILTER_NODES);
	if (sysctl_oom_dump_tasks)
		dump_tasks(oc->memcg, oc->nodemask);
}

/* ------------------------------------------------ victims */

static void wake_oom_reaper(struct task_struct *tsk)
{
	if (!oom_reaper_th)
		return;
	/* Already queued: it is the list head or has a successor. */
	if (tsk == oom_reaper_list || tsk->oom_reaper_list)
		return;

	get_task_struct(tsk);
	spin_lock(&oom_reaper_lock);
	tsk->oom_reaper_list = oom_reaper_list;
	oom_reaper_list = tsk;
	spin_unlock(&oom_reaper_lock);
	wake_up(&oom_reaper_wait);
}

void mark_oom_victim(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->mm;

	WARN_ON(oom_killer_disabled);
	if (test_and_set_ti_thread_flag(&tsk->thread_info, TIF_MEMDIE))
		return;
	struct mm_struct *expected = nullptr;
	if (__atomic_compare_exchange_n(&tsk->signal->oom_mm, &expected, mm, false,
					__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		mm->mm_count.inc();
	/* A frozen victim must be able to exit. */
	__thaw_task(tsk);
	oom_victims.inc();
}

void exit_oom_victim(void)
{
	clear_tsk_thread_flag(current, TIF_MEMDIE);
	if (oom_victims.dec_and_test())
		wake_up_all(&oom_victims_wait);
}

static inline bool __task_will_free_mem(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;

	if (sig->flags & SIGNAL_GROUP_COREDUMP)
		return false;
	if (sig->flags & SIGNAL_GROUP_EXIT)
		return true;
	if (thread_group_empty(task) && (task->flags & PF_EXITING))
		return true;
	return false;
}

bool task_will_free_mem(struct task_struct *task)
{
	struct mm_struct *mm = task->mm;
	struct task_struct *p;
	bool ret = true;

	if (!mm)
		return false;
	if (!__task_will_free_mem(task))
		return false;
	if (test_bit(MMF_OOM_SKIP, &mm->flags))
		return false;
	if (mm->mm_users.read() <= 1)
		return true;

	rcu_read_lock();
	for_each_process(p) {
		if (!process_shares_mm(p, mm))
			continue;
		if (same_thread_group(task, p))
			continue;
		ret = __task_will_free_mem(p);
		if (!ret)
			break;
	}
	rcu_read_unlock();
	return ret;
}

static void oom_kill_process(struct oom_control *oc, const char *message) __no_thread_safety_analysis
{
	struct task_struct *p = oc->chosen;
	unsigned int points = (unsigned int)oc->chosen_points;
	struct task_struct *victim = p;
	struct task_struct *child;
	struct task_struct *t;
	struct mm_struct *mm;
	unsigned int victim_points = 0;
	static DEFINE_RATELIMIT_STATE(oom_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	bool can_oom_reap = true;

	/* Dying anyway: only make sure it gets the reserves and is reaped. */
	task_lock(p);
	if (task_will_free_mem(p)) {
		mark_oom_victim(p);
		wake_oom_reaper(p);
		task_unlock(p);
		put_task_struct(p);
		return;
	}
	task_unlock(p);

	if (__ratelimit(&oom_rs))
		dump_header(oc, p);

	pr_err("%s: Kill process %d (%s) score %u or sacrifice child\n", message, task_pid_nr(p),
	       p->comm, points);

	/* A child with its own address space is sacrificed instead, so that
	 * the parent's work need not be lost. */
	read_lock(&tasklist_lock);
	for_each_thread(p, t) {
		list_for_each_entry(child, &t->children, sibling) {
			unsigned int child_points;

			if (process_shares_mm(child, p->mm))
				continue;
			child_points = (unsigned int)oom_badness(child, oc->memcg, oc->nodemask,
								 oc->totalpages);
			if (child_points > victim_points) {
				put_task_struct(victim);
				victim = child;
				victim_points = child_points;
				get_task_struct(victim);
			}
		}
	}
	read_unlock(&tasklist_lock);

	p = find_lock_task_mm(victim);
	if (!p) {
		put_task_struct(victim);
		return;
	} else if (victim != p) {
		get_task_struct(p);
		put_task_struct(victim);
		victim = p;
	}

	mm = victim->mm;
	mm->mm_count.inc();
	/* The kill goes first, so the victim cannot use the reserves it is
	 * about to get for anything but exiting. */
	do_send_sig_info(SIGKILL, SEND_SIG_FORCED, victim, true);
	mark_oom_victim(victim);
	pr_err("Killed process %d (%s) total-vm:%lukB, anon-rss:%lukB, file-rss:%lukB, shmem-rss:%lukB\n",
	       task_pid_nr(victim), victim->comm, K(victim->mm->total_vm),
	       K(get_mm_counter(victim->mm, MM_ANONPAGES)),
	       K(get_mm_counter(victim->mm, MM_FILEPAGES)),
	       K(get_mm_counter(victim->mm, MM_SHMEMPAGES)));
	task_unlock(victim);

	/* Every other process using the address space dies too, or the
	 * memory would not come back. */
	rcu_read_lock();
	for_each_process(p) {
		if (!process_shares_mm(p, mm))
			continue;
		if (same_thread_group(p, victim))
			continue;
		if (unlikely(is_global_init(p))) {
			can_oom_reap = false;
			set_bit(MMF_OOM_SKIP, &mm->flags);
			pr_info("oom killer %d (%s) has mm pinned by %d (%s)\n",
				task_pid_nr(victim), victim->comm, task_pid_nr(p), p->comm);
			continue;
		}
		if (unlikely(p->flags & PF_KTHREAD))
			continue;
		do_send_sig_info(SIGKILL, SEND_SIG_FORCED, p, true);
	}
	rcu_read_unlock();

	if (can_oom_reap)
		wake_oom_reaper(victim);
	mmdrop(mm);
	put_task_struct(victim);
}

static void check_panic_on_oom(struct oom_control *oc, enum oom_constraint constraint)
{
	if (likely(!sysctl_panic_on_oom))
		return;
	if (sysctl_panic_on_oom != 2 && constraint != CONSTRAINT_NONE)
		return;
	if (is_sysrq_oom(oc))
		return;
	dump_header(oc, nullptr);
	panic("Out of memory: %s panic_on_oom is enabled\n",
	      sysctl_panic_on_oom == 2 ? "compulsory" : "system-wide");
}

int register_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&oom_notify_list, nb);
}
EXPORT_SYMBOL_GPL(register_oom_notifier);

int unregister_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&oom_notify_list, nb);
}
EXPORT_SYMBOL_GPL(unregister_oom_notifier);

bool out_of_memory(struct oom_control *oc)
{
	unsigned long freed = 0;
	enum oom_constraint constraint;

	if (oom_killer_disabled)
		return false;

	if (!is_memcg_oom(oc)) {
		blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
		if (freed > 0)
			return true;
	}

	if (task_will_free_mem(current)) {
		mark_oom_victim(current);
		wake_oom_reaper(current);
		return true;
	}

	/* Allocations that could not do file-system reclaim do not kill:
	 * the killer would act long before memory really ran out. */
	if (oc->gfp_mask && !(oc->gfp_mask & (__GFP_FS | __GFP_NOFAIL)))
		return true;

	constraint = constrained_alloc(oc);
	if (constraint != CONSTRAINT_MEMORY_POLICY)
		oc->nodemask = nullptr;
	check_panic_on_oom(oc, constraint);

	if (!is_memcg_oom(oc) && sysctl_oom_kill_allocating_task && current->mm &&
	    !oom_unkillable_task(current, nullptr, oc->nodemask) &&
	    current->signal->oom_score_adj != OOM_SCORE_ADJ_MIN) {
		get_task_struct(current);
		oc->chosen = current;
		oom_kill_process(oc, "Out of memory (oom_kill_allocating_task)");
		return true;
	}

	select_bad_process(oc);
	if (!oc->chosen && !is_sysrq_oom(oc) && !is_memcg_oom(oc)) {
		dump_header(oc, nullptr);
		panic("Out of memory and no killable processes...\n");
	}
	if (oc->chosen && oc->chosen != OOM_ABORT) {
		oom_kill_process(oc, !is_memcg_oom(oc) ? "Out of memory" : "Memory cgroup out of memory");
		/* Give the victim a moment to die before anyone retries. */
		schedule_timeout_killable(1);
	}
	return !!oc->chosen;
}

void pagefault_out_of_memory(void)
{
	struct oom_control oc = {};

	if (mem_cgroup_oom_synchronize(true))
		return;
	if (!mutex_trylock(&oom_lock))
		return;
	out_of_memory(&oc);
	mutex_unlock(&oom_lock);
}

bool oom_killer_disable(signed long timeout)
{
	signed long ret;

	if (mutex_lock_killable(&oom_lock))
		return false;
	oom_killer_disabled = true;
	mutex_unlock(&oom_lock);

	ret = wait_event_interruptible_timeout(oom_victims_wait, !oom_victims.read(), timeout);
	if (ret <= 0) {
		oom_killer_enable();
		return false;
	}
	return true;
}

void oom_killer_enable(void)
{
	oom_killer_disabled = false;
}

/* ------------------------------------------------ the reaper */

static bool __oom_reap_task_mm(struct task_struct *tsk, struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	struct zap_details details = {};
	bool ret = true;

	details.check_swap_entries = true;
	details.ignore_dirty = true;

	mutex_lock(&oom_lock);
	if (!down_read_trylock(&mm->mmap_sem)) {
		ret = false;
		goto unlock_oom;
	}
	/* The last user is already tearing the space down. */
	if (!mmget_not_zero(mm)) {
		up_read(&mm->mmap_sem);
		goto unlock_oom;
	}

	set_bit(MMF_UNSTABLE, &mm->flags);
	tlb_gather_mmu(&tlb, mm, 0, -1);
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->vm_flags & (VM_HUGETLB | VM_LOCKED))
			continue;
		/* Shared file pages stay: they live on in the page cache. */
		if (!vma_is_anonymous(vma) && (vma->vm_flags & VM_SHARED))
			continue;
		unmap_page_range(&tlb, vma, vma->vm_start, vma->vm_end, &details);
	}
	tlb_finish_mmu(&tlb, 0, -1);
	pr_info("oom_reaper: reaped process %d (%s), now anon-rss:%lukB, file-rss:%lukB, shmem-rss:%lukB\n",
		task_pid_nr(tsk), tsk->comm, K(get_mm_counter(mm, MM_ANONPAGES)),
		K(get_mm_counter(mm, MM_FILEPAGES)), K(get_mm_counter(mm, MM_SHMEMPAGES)));
	up_read(&mm->mmap_sem);
	/* The final teardown must not run in the reaper. */
	mmput_async(mm);
unlock_oom:
	mutex_unlock(&oom_lock);
	return ret;
}

#define MAX_OOM_REAP_RETRIES 10

static void oom_reap_task(struct task_struct *tsk)
{
	int attempts = 0;
	struct mm_struct *mm = tsk->signal->oom_mm;

	while (attempts++ < MAX_OOM_REAP_RETRIES && !__oom_reap_task_mm(tsk, mm))
		schedule_timeout_idle(HZ / 10);

	if (attempts > MAX_OOM_REAP_RETRIES)
		pr_info("oom_reaper: unable to reap pid:%d (%s)\n", task_pid_nr(tsk), tsk->comm);

	tsk->oom_reaper_list = nullptr;
	/* Reaped or not, the killer may now choose another victim. */
	set_bit(MMF_OOM_SKIP, &mm->flags);
	put_task_struct(tsk);
}

static int oom_reaper(void *unused)
{
	set_freezable();
	while (true) {
		struct task_struct *tsk = nullptr;

		wait_event_interruptible(oom_reaper_wait, READ_ONCE(oom_reaper_list) != nullptr);
		try_to_freeze();
		spin_lock(&oom_reaper_lock);
		if (oom_reaper_list) {
			tsk = oom_reaper_list;
			oom_reaper_list = tsk->oom_reaper_list;
		}
		spin_unlock(&oom_reaper_lock);
		if (tsk)
			oom_reap_task(tsk);
	}
	return 0;
}

static int __init oom_init(void)
{
	oom_reaper_th = kthread_run(oom_reaper, nullptr, "oom_reaper");
	if (IS_ERR(oom_reaper_th)) {
		pr_err("Unable to start OOM reaper %ld. Continuing regardless\n", PTR_ERR(oom_reaper_th));
		oom_reaper_th = nullptr;
	}
	return 0;
}
subsys_initcall(oom_init);

KOVRA_END_DECLS
