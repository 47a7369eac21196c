/*
 * Process identifiers.  A pid carries one number per namespace level; each
 * number comes from its namespace's bitmap, scanned onwards from the last id
 * handed out and wrapping to RESERVED_PIDS, so that the low ids of daemons
 * started at boot are not reused soon.  Numbers are hashed by (nr, ns) for
 * lookup; tasks hang on the pid's lists, and the pid is freed when the last
 * task leaves it.  Objects go after a grace period, so lock-free readers
 * may still meet a pid whose lists are empty.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/large_hash.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/start.h>
#include <kovra/workqueue.h>
#include <asm/processor.h>
#include <asm/page.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

static struct hlist_head *pid_hash;
static unsigned int pidhash_shift = 4;

/* Guards the hash, nr_hashed and the installation of bitmap pages. */
static DEFINE_SPINLOCK(pidmap_lock);

struct pid init_struct_pid = {
	.count = { 1 },
	.level = 0,
	.tasks = { { nullptr }, { nullptr }, { nullptr } },
	.rcu = {},
	.numbers = { { .nr = 0, .ns = &init_pid_ns, .pid_chain = { nullptr, nullptr } } },
};

struct pid_namespace init_pid_ns = {
	.kref = { { 2 } },
	.pidmap = {},
	.rcu = {},
	.last_pid = 0,
	.nr_hashed = PIDNS_HASH_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.proc_mnt = nullptr,
	.proc_self = nullptr,
	.proc_thread_self = nullptr,
	.bacct = nullptr,
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.proc_work = { 0, LIST_HEAD_INIT(init_pid_ns.proc_work.entry), proc_cleanup_work },
	.pid_gid = { 0 },
	.hide_pid = 0,
	.reboot = 0,
	.ns = { .stashed = { 0 }, .ops = &pidns_operations, .inum = 0xeffffffcU },
};
EXPORT_SYMBOL_GPL(init_pid_ns);

void proc_cleanup_work(struct work_struct *work)
{
	struct pid_namespace *ns = container_of(work, struct pid_namespace, proc_work);

	pid_ns_release_proc(ns);
}

static inline unsigned int pid_hashfn(int nr, struct pid_namespace *ns)
{
	u64 v = (u64)(long)nr + (u64)(unsigned long)ns;

	return (unsigned int)hash_64(v, pidhash_shift);
}

static inline int mk_pid(struct pid_namespace *ns, struct pidmap *map, int off)
{
	return (int)((map - ns->pidmap) * BITS_PER_PAGE + off);
}

static void free_pidmap(struct upid *upid)
{
	int nr = upid->nr;
	struct pidmap *map = upid->ns->pidmap + nr / BITS_PER_PAGE;
	int offset = nr & BITS_PER_PAGE_MASK;

	clear_bit(offset, (unsigned long *)map->page);
	map->nr_free.inc_release();
}

/* last_pid only moves forwards (counted from base), whatever order the
 * racing allocators publish in. */
static void set_last_pid(struct pid_namespace *ns, int base, int pid)
{
	int seen = base;
	int expected;

	do {
		expected = seen;
		if (__atomic_compare_exchange_n(&ns->last_pid, &expected, pid, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return;
		seen = expected;
	} while ((unsigned int)(seen - base) < (unsigned int)(pid - base));
}

static int alloc_pidmap(struct pid_namespace *pid_ns)
{
	int i, offset, max_scan, pid, last = __atomic_load_n(&pid_ns->last_pid, __ATOMIC_RELAXED);
	struct pidmap *map;

	pid = last + 1;
	if (pid >= pid_max)
		pid = RESERVED_PIDS;
	offset = pid & BITS_PER_PAGE_MASK;
	map = &pid_ns->pidmap[pid / BITS_PER_PAGE];
	/* A page entered in the middle is visited again from its start. */
	max_scan = DIV_ROUND_UP(pid_max, BITS_PER_PAGE) - !offset;
	for (i = 0; i <= max_scan; ++i) {
		if (unlikely(!map->page)) {
			void *page = (void *)get_zeroed_page(GFP_KERNEL);

			spin_lock_irq(&pidmap_lock);
			if (!map->page) {
				map->page = page;
				page = nullptr;
			}
			spin_unlock_irq(&pidmap_lock);
			if (page)
				free_page((unsigned long)page);
			if (unlikely(!map->page))
				return -ENOMEM;
		}
		if (likely(map->nr_free.read_relaxed())) {
			for (;;) {
				if (!test_and_set_bit(offset, (unsigned long *)map->page)) {
					map->nr_free.dec_relaxed();
					set_last_pid(pid_ns, last, pid);
					return pid;
				}
				offset = (int)find_next_zero_bit((unsigned long *)map->page,
								 BITS_PER_PAGE, (unsigned long)offset);
				if (offset >= BITS_PER_PAGE)
					break;
				pid = mk_pid(pid_ns, map, offset);
				if (pid >= pid_max)
					break;
			}
		}
		if (map < &pid_ns->pidmap[(pid_max - 1) / BITS_PER_PAGE]) {
			++map;
			offset = 0;
		} else {
			map = &pid_ns->pidmap[0];
			offset = RESERVED_PIDS;
			if (unlikely(last == offset))
				break;
		}
		pid = mk_pid(pid_ns, map, offset);
	}
	return -EAGAIN;
}

int next_pidmap(struct pid_namespace *pid_ns, unsigned int last)
{
	int offset;
	struct pidmap *map, *end;

	if (last >= (unsigned int)PID_MAX_LIMIT)
		return -1;
	offset = (int)((last + 1) & BITS_PER_PAGE_MASK);
	map = &pid_ns->pidmap[(last + 1) / BITS_PER_PAGE];
	end = &pid_ns->pidmap[PIDMAP_ENTRIES];
	for (; map < end; map++, offset = 0) {
		if (unlikely(!map->page))
			continue;
		offset = (int)find_next_bit((unsigned long *)map->page, BITS_PER_PAGE,
					    (unsigned long)offset);
		if (offset < BITS_PER_PAGE)
			return mk_pid(pid_ns, map, offset);
	}
	return -1;
}

void put_pid(struct pid *pid)
{
	struct pid_namespace *ns;

	if (!pid)
		return;
	ns = pid->numbers[pid->level].ns;
	if (pid->count.read_acquire() == 1 ||
	    pid->count.dec_and_test_acq_rel()) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}
EXPORT_SYMBOL_GPL(put_pid);

static void delayed_put_pid(struct rcu_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

void free_pid(struct pid *pid)
{
	unsigned int i;
	unsigned long flags;

	spin_lock_irqsave(&pidmap_lock, flags);
	for (i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;

		hlist_del_rcu(&upid->pid_chain);
		switch (--ns->nr_hashed) {
		case 2:
		case 1:
			/* The init of a dying namespace waits for its last ids. */
			wake_up_process(ns->child_reaper);
			break;
		case PIDNS_HASH_ADDING:
			/* The first task of a new namespace failed to fork. */
			WARN_ON(ns->child_reaper);
			ns->nr_hashed = 0;
			[[fallthrough]];
		case 0:
			schedule_work(&ns->proc_work);
			break;
		}
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);

	for (i = 0; i <= pid->level; i++)
		free_pidmap(pid->numbers + i);
	call_rcu(&pid->rcu, delayed_put_pid);
}

struct pid *alloc_pid(struct pid_namespace *ns)
{
	struct pid *pid;
	enum pid_type type;
	int i, nr;
	struct pid_namespace *tmp;
	struct upid *upid;
	int retval = -ENOMEM;

	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(retval);

	tmp = ns;
	pid->level = ns->level;
	for (i = (int)ns->level; i >= 0; i--) {
		nr = alloc_pidmap(tmp);
		if (nr < 0) {
			retval = nr;
			goto out_free;
		}
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	if (unlikely(pid->numbers[ns->level].nr == 1)) {
		if (pid_ns_prepare_proc(ns))
			goto out_free;
	}

	if (ns != &init_pid_ns)
		kref_get(&ns->kref);
	pid->count.set_relaxed(1);
	for (type = PIDTYPE_PID; type < PIDTYPE_MAX; type = (enum pid_type)(type + 1))
		INIT_HLIST_HEAD(&pid->tasks[type]);

	upid = pid->numbers + ns->level;
	spin_lock_irq(&pidmap_lock);
	if (!(ns->nr_hashed & PIDNS_HASH_ADDING))
		goto out_unlock;
	for (; upid >= pid->numbers; --upid) {
		hlist_add_head_rcu(&upid->pid_chain, &pid_hash[pid_hashfn(upid->nr, upid->ns)]);
		upid->ns->nr_hashed++;
	}
	spin_unlock_irq(&pidmap_lock);
	return pid;

out_unlock:
	spin_unlock_irq(&pidmap_lock);
	put_pid_ns(ns);
	retval = -ENOMEM;
out_free:
	while (++i <= (int)ns->level)
		free_pidmap(pid->numbers + i);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

void disable_pid_allocation(struct pid_namespace *ns)
{
	spin_lock_irq(&pidmap_lock);
	ns->nr_hashed &= ~PIDNS_HASH_ADDING;
	spin_unlock_irq(&pidmap_lock);
}

struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	struct upid *pnr;

	hlist_for_each_entry_rcu(pnr, &pid_hash[pid_hashfn(nr, ns)], pid_chain)
		if (pnr->nr == nr && pnr->ns == ns)
			return (struct pid *)((char *)(pnr - ns->level) - offsetof(struct pid, numbers));
	return nullptr;
}
EXPORT_SYMBOL_GPL(find_pid_ns);

struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}
EXPORT_SYMBOL_GPL(find_vpid);

void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid_link *link = &task->pids[type];

	hlist_add_head_rcu(&link->node, &link->pid->tasks[type]);
}

static void __change_pid(struct task_struct *task, enum pid_type type, struct pid *new_)
{
	struct pid_link *link = &task->pids[type];
	struct pid *pid = link->pid;
	int tmp;

	hlist_del_rcu(&link->node);
	link->pid = new_;
	for (tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (!hlist_empty(&pid->tasks[tmp]))
			return;
	free_pid(pid);
}

void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

void transfer_pid(struct task_struct *old, struct task_struct *new_, enum pid_type type)
{
	new_->pids[type].pid = old->pids[type].pid;
	hlist_replace_rcu(&old->pids[type].node, &new_->pids[type].node);
}

struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result = nullptr;

	if (pid) {
		struct hlist_node *first =
			(struct hlist_node *)rcu_dereference_raw(pid->tasks[type].first);

		if (first)
			result = (struct task_struct *)((char *)(first) - offsetof(struct task_struct, pids) -
							type * sizeof(struct pid_link));
	}
	return result;
}
EXPORT_SYMBOL(pid_task);

struct task_struct *find_task_by_pid_ns(int nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

struct task_struct *find_task_by_vpid(int nr)
{
	return find_task_by_pid_ns(nr, task_active_pid_ns(current));
}

struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid;

	rcu_read_lock();
	if (type != PIDTYPE_PID)
		task = task->group_leader;
	pid = get_pid((struct pid *)rcu_dereference_raw(task->pids[type].pid));
	rcu_read_unlock();
	return pid;
}
EXPORT_SYMBOL_GPL(get_task_pid);

struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result;

	rcu_read_lock();
	result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}
EXPORT_SYMBOL_GPL(get_pid_task);

struct pid *find_get_pid(int nr)
{
	struct pid *pid;

	rcu_read_lock();
	pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}
EXPORT_SYMBOL_GPL(find_get_pid);

int pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	struct upid *upid;
	int nr = 0;

	if (pid && ns && ns->level <= pid->level) {
		upid = &pid->numbers[ns->level];
		if (upid->ns == ns)
			nr = upid->nr;
	}
	return nr;
}
EXPORT_SYMBOL_GPL(pid_nr_ns);

int pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}
EXPORT_SYMBOL_GPL(pid_vnr);

int __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	int nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	if (likely(task->pids[PIDTYPE_PID].pid)) {
		if (type != PIDTYPE_PID)
			task = task->group_leader;
		nr = pid_nr_ns((struct pid *)rcu_dereference_raw(task->pids[type].pid), ns);
	}
	rcu_read_unlock();
	return nr;
}
EXPORT_SYMBOL(__task_pid_nr_ns);

int task_tgid_nr_ns(struct task_struct *task, struct pid_namespace *ns)
{
	return pid_nr_ns(task->group_leader->pids[PIDTYPE_PID].pid, ns);
}
EXPORT_SYMBOL(task_tgid_nr_ns);

int task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

int task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr);
}

struct pid_namespace *task_active_pid_ns(struct task_struct *task)
{
	struct pid *pid = task->pids[PIDTYPE_PID].pid;

	return pid ? pid->numbers[pid->level].ns : nullptr;
}
EXPORT_SYMBOL_GPL(task_active_pid_ns);

struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	struct pid *pid;

	do {
		pid = find_pid_ns(nr, ns);
		if (pid)
			break;
		nr = next_pidmap(ns, (unsigned int)nr);
	} while (nr > 0);
	return pid;
}

void __init pidhash_init(void)
{
	unsigned int i, pidhash_size;

	pid_hash = (struct hlist_head *)alloc_large_system_hash(
		"PID", sizeof(*pid_hash), 0, 18, HASH_EARLY | HASH_SMALL, &pidhash_shift, nullptr,
		0, 4096);
	pidhash_size = 1U << pidhash_shift;
	for (i = 0; i < pidhash_size; i++)
		INIT_HLIST_HEAD(&pid_hash[i]);
}

void __init pidmap_init(void)
{
	pid_max = min(pid_max_max, max(pid_max, 1024 * (int)num_possible_cpus()));
	pid_max_min = max(pid_max_min, 8 * (int)num_possible_cpus());
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);

	for (int i = 0; i < PIDMAP_ENTRIES; i++)
		init_pid_ns.pidmap[i].nr_free.set_relaxed(BITS_PER_PAGE);
	init_pid_ns.pidmap[0].page = (void *)get_zeroed_page(GFP_KERNEL);
	/* Id 0 is the idle tasks' and is never handed out. */
	set_bit(0, (unsigned long *)init_pid_ns.pidmap[0].page);
	init_pid_ns.pidmap[0].nr_free.dec_relaxed();

	init_pid_ns.pid_cachep = kmem_cache_create(
		"pid", sizeof(struct pid), 0,
		SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED, nullptr);
}

KOVRA_END_DECLS
