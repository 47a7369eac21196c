/* Memory groups out of memory, usage thresholds and the registration of
 * notifications through "cgroup.event_control". */
#include "memcontrol-internal.h"
#include "memcontrol_args.h"
#include <kovra/cgroup.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/eventfd.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/kernfs.h>
#include <kovra/kstrtox.h>
#include <kovra/mm.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/sort.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/vmpressure.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(memcg_oom_lock);
static DECLARE_WAIT_QUEUE_HEAD(memcg_oom_waitq);

/* An eventfd told when its group enters OOM. */
struct mem_cgroup_eventfd_list {
	struct list_head list;
	struct eventfd_ctx *eventfd;
};

/* A notification registered through "cgroup.event_control". */
struct mem_cgroup_event {
	struct mem_cgroup *memcg;
	struct eventfd_ctx *eventfd;
	struct list_head list;
	int (*register_event)(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd,
			      const char *args);
	void (*unregister_event)(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd);
	poll_table pt;
	wait_queue_head_t *wqh;
	wait_queue_t wait;
	struct work_struct remove;
};

/* ============================================= group OOM */

void mem_cgroup_oom_enable(void)
{
	current->memcg_may_oom = 1;
}

void mem_cgroup_oom_disable(void)
{
	current->memcg_may_oom = 0;
}

bool task_in_memcg_oom(struct task_struct *p)
{
	return p->memcg_in_oom != nullptr;
}

void mem_cgroup_oom(struct mem_cgroup *memcg, gfp_t mask, int order)
{
	if (!current->memcg_may_oom)
		return;
	/* Handled at the end of the fault, where no locks are held that
	 * the victim could need to exit. */
	css_get(&memcg->css);
	current->memcg_in_oom = memcg;
	current->memcg_oom_gfp_mask = mask;
	current->memcg_oom_order = order;
}

bool mem_cgroup_out_of_memory(struct mem_cgroup *memcg, gfp_t gfp_mask, int order)
{
	struct oom_control oc = {};
	bool ret;

	oc.memcg = memcg;
	oc.gfp_mask = gfp_mask;
	oc.order = order;
	mutex_lock(&oom_lock);
	ret = out_of_memory(&oc);
	mutex_unlock(&oom_lock);
	return ret;
}

static bool mem_cgroup_oom_trylock(struct mem_cgroup *memcg)
{
	struct mem_cgroup *iter, *failed = nullptr;

	spin_lock(&memcg_oom_lock);
	for (iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
		if (iter->oom_lock) {
			/* Someone handles an OOM overlapping ours. */
			failed = iter;
			mem_cgroup_iter_break(memcg, iter);
			break;
		}
		iter->oom_lock = true;
	}

	if (failed) {
		for (iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
		     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
			if (iter == failed) {
				mem_cgroup_iter_break(memcg, iter);
				break;
			}
			iter->oom_lock = false;
		}
	}
	spin_unlock(&memcg_oom_lock);
	return !failed;
}

static void mem_cgroup_oom_unlock(struct mem_cgroup *memcg)
{
	spin_lock(&memcg_oom_lock);
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr))
		iter->oom_lock = false;
	spin_unlock(&memcg_oom_lock);
}

static void mem_cgroup_mark_under_oom(struct mem_cgroup *memcg)
{
	spin_lock(&memcg_oom_lock);
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr))
		iter->under_oom++;
	spin_unlock(&memcg_oom_lock);
}

static void mem_cgroup_unmark_under_oom(struct mem_cgroup *memcg)
{
	spin_lock(&memcg_oom_lock);
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr))
		if (iter->under_oom > 0)
			iter->under_oom--;
	spin_unlock(&memcg_oom_lock);
}

struct oom_wait_info {
	struct mem_cgroup *memcg;
	wait_queue_t wait;
};

static int memcg_oom_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *arg)
{
	struct mem_cgroup *wake_memcg = (struct mem_cgroup *)arg;
	struct mem_cgroup *oom_wait_memcg = container_of(wait, struct oom_wait_info, wait)->memcg;

	/* Only waiters whose OOM the change can resolve wake up. */
	if (!mem_cgroup_is_descendant(wake_memcg, oom_wait_memcg) &&
	    !mem_cgroup_is_descendant(oom_wait_memcg, wake_memcg))
		return 0;
	return autoremove_wake_function(wait, mode, sync, arg);
}

void memcg_oom_recover(struct mem_cgroup *memcg)
{
	if (memcg && __atomic_load_n(&memcg->under_oom, __ATOMIC_RELAXED))
		__wake_up(&memcg_oom_waitq, TASK_NORMAL, 0, memcg);
}

static void mem_cgroup_oom_notify_cb(struct mem_cgroup *memcg)
{
	struct mem_cgroup_eventfd_list *ev;

	spin_lock(&memcg_oom_lock);
	list_for_each_entry(ev, &memcg->oom_notify, list)
		eventfd_signal(ev->eventfd, 1);
	spin_unlock(&memcg_oom_lock);
}

static void mem_cgroup_oom_notify(struct mem_cgroup *memcg)
{
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr))
		mem_cgroup_oom_notify_cb(iter);
}

bool mem_cgroup_oom_synchronize(bool handle)
{
	struct mem_cgroup *memcg = current->memcg_in_oom;
	struct oom_wait_info owait;
	bool locked;

	/* No group OOM pending: the OOM is a global one. */
	if (!memcg)
		return false;
	if (!handle)
		goto cleanup;

	owait.memcg = memcg;
	owait.wait.flags = 0;
	owait.wait.func = memcg_oom_wake_function;
	owait.wait.private_ = current;
	INIT_LIST_HEAD(&owait.wait.task_list);

	prepare_to_wait(&memcg_oom_waitq, &owait.wait, TASK_KILLABLE);
	mem_cgroup_mark_under_oom(memcg);

	locked = mem_cgroup_oom_trylock(memcg);
	if (locked)
		mem_cgroup_oom_notify(memcg);

	if (locked && !memcg->oom_kill_disable) {
		mem_cgroup_unmark_under_oom(memcg);
		finish_wait(&memcg_oom_waitq, &owait.wait);
		mem_cgroup_out_of_memory(memcg, current->memcg_oom_gfp_mask,
					 current->memcg_oom_order);
	} else {
		schedule();
		mem_cgroup_unmark_under_oom(memcg);
		finish_wait(&memcg_oom_waitq, &owait.wait);
	}

	if (locked) {
		mem_cgroup_oom_unlock(memcg);
		/* Waiters may have missed the wake-ups of uncharges made
		 * while the victim died. */
		memcg_oom_recover(memcg);
	}
cleanup:
	current->memcg_in_oom = nullptr;
	css_put(&memcg->css);
	return true;
}

int mem_cgroup_scan_tasks(struct mem_cgroup *memcg, int (*fn)(struct task_struct *, void *),
			  void *arg)
{
	int ret = 0;

	BUG_ON(memcg == root_mem_cgroup);
	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
		struct css_task_iter it;
		struct task_struct *task;

		css_task_iter_start(&iter->css, &it);
		while (!ret && (task = css_task_iter_next(&it)))
			ret = fn(task, arg);
		css_task_iter_end(&it);
		if (ret) {
			mem_cgroup_iter_break(memcg, iter);
			break;
		}
	}
	return ret;
}

static const char *const mem_cgroup_oom_stat_names[] = {
	"cache", "rss", "rss_huge", "mapped_file", "dirty", "writeback", "swap",
};

static const char *const mem_cgroup_oom_lru_names[] = {
	"inactive_anon", "active_anon", "inactive_file", "active_file", "unevictable",
};

void mem_cgroup_print_oom_info(struct mem_cgroup *memcg, struct task_struct *p)
{
	rcu_read_lock();
	if (p) {
		pr_info("Task in ");
		pr_cont_kernfs_path(mem_cgroup_from_task(p)->css.cgroup->kn);
		pr_cont(" killed as a result of limit of ");
	} else {
		pr_info("Memory limit reached of cgroup ");
	}
	pr_cont_kernfs_path(memcg->css.cgroup->kn);
	pr_cont("\n");
	rcu_read_unlock();

	pr_info("memory: usage %llukB, limit %llukB, failcnt %lu\n",
		(unsigned long long)page_counter_read(&memcg->memory) * 4,
		(unsigned long long)memcg->memory.limit * 4, memcg->memory.failcnt);
	pr_info("memory+swap: usage %llukB, limit %llukB, failcnt %lu\n",
		(unsigned long long)page_counter_read(&memcg->memsw) * 4,
		(unsigned long long)memcg->memsw.limit * 4, memcg->memsw.failcnt);
	pr_info("kmem: usage %llukB, limit %llukB, failcnt %lu\n",
		(unsigned long long)page_counter_read(&memcg->kmem) * 4,
		(unsigned long long)memcg->kmem.limit * 4, memcg->kmem.failcnt);

	for (struct mem_cgroup *iter = mem_cgroup_iter(memcg, nullptr, nullptr); iter;
	     iter = mem_cgroup_iter(memcg, iter, nullptr)) {
		pr_info("Memory cgroup stats for ");
		pr_cont_kernfs_path(iter->css.cgroup->kn);
		pr_cont(":");
		for (int i = 0; i < MEM_CGROUP_STAT_NSTATS; i++) {
			if (i == MEM_CGROUP_STAT_SWAP && !do_swap_account)
				continue;
			pr_cont(" %s:%luKB", mem_cgroup_oom_stat_names[i],
				mem_cgroup_read_stat(iter, (enum mem_cgroup_stat_index)i) * 4);
		}
		for (int i = 0; i < NR_LRU_LISTS; i++)
			pr_cont(" %s:%luKB", mem_cgroup_oom_lru_names[i],
				mem_cgroup_nr_lru_pages(iter, 1U << i) * 4);
		pr_cont("\n");
	}
}

/* ============================================= usage thresholds */

static void __mem_cgroup_threshold(struct mem_cgroup *memcg, bool swap)
{
	struct mem_cgroup_threshold_ary *t;
	unsigned long usage;
	int i;

	rcu_read_lock();
	t = __atomic_load_n(swap ? &memcg->memsw_thresholds.primary : &memcg->thresholds.primary,
			    __ATOMIC_ACQUIRE);
	if (!t)
		goto unlock;
	usage = mem_cgroup_usage(memcg, swap);

	/* Usage fell below these since the last check. */
	i = t->current_threshold;
	for (; i >= 0 && unlikely(t->entries[i].threshold > usage); i--)
		eventfd_signal(t->entries[i].eventfd, 1);
	/* And rose to or above these. */
	i++;
	for (; i < (int)t->size && unlikely(t->entries[i].threshold <= usage); i++)
		eventfd_signal(t->entries[i].eventfd, 1);
	t->current_threshold = i - 1;
unlock:
	rcu_read_unlock();
}

void mem_cgroup_threshold(struct mem_cgroup *memcg)
{
	while (memcg) {
		__mem_cgroup_threshold(memcg, false);
		if (do_memsw_account())
			__mem_cgroup_threshold(memcg, true);
		memcg = parent_mem_cgroup(memcg);
	}
}

int compare_thresholds(const void *a, const void *b)
{
	const struct mem_cgroup_threshold *_a = (const struct mem_cgroup_threshold *)a;
	const struct mem_cgroup_threshold *_b = (const struct mem_cgroup_threshold *)b;

	if (_a->threshold > _b->threshold)
		return 1;
	if (_a->threshold < _b->threshold)
		return -1;
	return 0;
}

static int __mem_cgroup_usage_register_event(struct mem_cgroup *memcg,
					     struct eventfd_ctx *eventfd, const char *args,
					     enum res_type type)
{
	struct mem_cgroup_thresholds *thresholds;
	struct mem_cgroup_threshold_ary *new_;
	unsigned long threshold;
	unsigned long usage;
	unsigned int size;
	int i, ret;

	ret = page_counter_memparse(args, "-1", &threshold);
	if (ret)
		return ret;

	mutex_lock(&memcg->thresholds_lock);
	if (type == _MEM) {
		thresholds = &memcg->thresholds;
		usage = mem_cgroup_usage(memcg, false);
	} else if (type == _MEMSWAP) {
		thresholds = &memcg->memsw_thresholds;
		usage = mem_cgroup_usage(memcg, true);
	} else {
		BUG();
	}

	/* A crossing that happened before is reported with the old set. */
	if (thresholds->primary)
		__mem_cgroup_threshold(memcg, type == _MEMSWAP);

	size = thresholds->primary ? thresholds->primary->size + 1 : 1;
	new_ = (struct mem_cgroup_threshold_ary *)kmalloc(
		sizeof(*new_) + size * sizeof(struct mem_cgroup_threshold), GFP_KERNEL);
	if (!new_) {
		ret = -ENOMEM;
		goto unlock;
	}
	new_->size = size;
	if (thresholds->primary)
		memcpy(new_->entries, thresholds->primary->entries,
		       (size - 1) * sizeof(struct mem_cgroup_threshold));
	new_->entries[size - 1].eventfd = eventfd;
	new_->entries[size - 1].threshold = threshold;
	sort(new_->entries, size, sizeof(struct mem_cgroup_threshold), compare_thresholds, nullptr);

	new_->current_threshold = -1;
	for (i = 0; i < (int)size; i++) {
		if (new_->entries[i].threshold <= usage)
			new_->current_threshold = i;
		else
			break;
	}

	kfree(thresholds->spare);
	thresholds->spare = thresholds->primary;
	__atomic_store_n(&thresholds->primary, new_, __ATOMIC_RELEASE);
	/* No reader may still walk the array that becomes the spare. */
	synchronize_rcu();
unlock:
	mutex_unlock(&memcg->thresholds_lock);
	return ret;
}

static int mem_cgroup_usage_register_event(struct mem_cgroup *memcg,
					   struct eventfd_ctx *eventfd, const char *args)
{
	return __mem_cgroup_usage_register_event(memcg, eventfd, args, _MEM);
}

static int memsw_cgroup_usage_register_event(struct mem_cgroup *memcg,
					     struct eventfd_ctx *eventfd, const char *args)
{
	return __mem_cgroup_usage_register_event(memcg, eventfd, args, _MEMSWAP);
}

static void __mem_cgroup_usage_unregister_event(struct mem_cgroup *memcg,
						struct eventfd_ctx *eventfd, enum res_type type)
{
	struct mem_cgroup_thresholds *thresholds;
	struct mem_cgroup_threshold_ary *new_;
	unsigned long usage;
	unsigned int i, j, size;

	mutex_lock(&memcg->thresholds_lock);
	if (type == _MEM) {
		thresholds = &memcg->thresholds;
		usage = mem_cgroup_usage(memcg, false);
	} else if (type == _MEMSWAP) {
		thresholds = &memcg->memsw_thresholds;
		usage = mem_cgroup_usage(memcg, true);
	} else {
		BUG();
	}
	if (!thresholds->primary)
		goto unlock;

	__mem_cgroup_threshold(memcg, type == _MEMSWAP);

	size = 0;
	for (i = 0; i < thresholds->primary->size; i++)
		if (thresholds->primary->entries[i].eventfd != eventfd)
			size++;

	/* Nothing of this eventfd is left: the spare may be too small for
	 * an unchanged array, so leave everything as it is. */
	if (size == thresholds->primary->size)
		goto unlock;

	new_ = thresholds->spare;
	if (!size) {
		kfree(new_);
		new_ = nullptr;
		goto swap_buffers;
	}
	/* The spare was sized for the array before the last registration,
	 * which is at least as large as what remains. */
	new_->size = size;
	new_->current_threshold = -1;
	for (i = 0, j = 0; i < thresholds->primary->size; i++) {
		if (thresholds->primary->entries[i].eventfd == eventfd)
			continue;
		new_->entries[j] = thresholds->primary->entries[i];
		if (new_->entries[j].threshold <= usage)
			new_->current_threshold = (int)j;
		j++;
	}

swap_buffers:
	thresholds->spare = thresholds->primary;
	__atomic_store_n(&thresholds->primary, new_, __ATOMIC_RELEASE);
	synchronize_rcu();
	if (!new_) {
		kfree(thresholds->spare);
		thresholds->spare = nullptr;
	}
unlock:
	mutex_unlock(&memcg->thresholds_lock);
}

static void mem_cgroup_usage_unregister_event(struct mem_cgroup *memcg,
					      struct eventfd_ctx *eventfd)
{
	__mem_cgroup_usage_unregister_event(memcg, eventfd, _MEM);
}

static void memsw_cgroup_usage_unregister_event(struct mem_cgroup *memcg,
						struct eventfd_ctx *eventfd)
{
	__mem_cgroup_usage_unregister_event(memcg, eventfd, _MEMSWAP);
}

static int mem_cgroup_oom_register_event(struct mem_cgroup *memcg,
					 struct eventfd_ctx *eventfd, const char *)
{
	struct mem_cgroup_eventfd_list *event;

	event = (struct mem_cgroup_eventfd_list *)kmalloc(sizeof(*event), GFP_KERNEL);
	if (!event)
		return -ENOMEM;

	spin_lock(&memcg_oom_lock);
	event->eventfd = eventfd;
	list_add(&event->list, &memcg->oom_notify);
	/* Already in OOM: say so at once. */
	if (memcg->under_oom)
		eventfd_signal(eventfd, 1);
	spin_unlock(&memcg_oom_lock);
	return 0;
}

static void mem_cgroup_oom_unregister_event(struct mem_cgroup *memcg,
					    struct eventfd_ctx *eventfd)
{
	struct mem_cgroup_eventfd_list *ev, *tmp;

	spin_lock(&memcg_oom_lock);
	list_for_each_entry_safe(ev, tmp, &memcg->oom_notify, list) {
		if (ev->eventfd == eventfd) {
			list_del(&ev->list);
			kfree(ev);
		}
	}
	spin_unlock(&memcg_oom_lock);
}

/* ============================================= event registration */

void memcg_event_remove(struct work_struct *work)
{
	struct mem_cgroup_event *event = container_of(work, struct mem_cgroup_event, remove);
	struct mem_cgroup *memcg = event->memcg;

	remove_wait_queue(event->wqh, &event->wait);
	event->unregister_event(memcg, event->eventfd);
	/* Tell the listener that the event is gone. */
	eventfd_signal(event->eventfd, 1);
	eventfd_ctx_put(event->eventfd);
	kfree(event);
	css_put(&memcg->css);
}

static int memcg_event_wake(wait_queue_t *wait, unsigned int, int, void *key)
{
	struct mem_cgroup_event *event = container_of(wait, struct mem_cgroup_event, wait);
	struct mem_cgroup *memcg = event->memcg;
	unsigned long flags = (unsigned long)key;

	if (flags & POLLHUP) {
		/* The eventfd is being closed.  The removal may sleep and this
		 * runs under the eventfd's wait-queue lock: leave it to a
		 * worker. */
		spin_lock(&memcg->event_list_lock);
		if (!list_empty(&event->list)) {
			list_del_init(&event->list);
			schedule_work(&event->remove);
		}
		spin_unlock(&memcg->event_list_lock);
	}
	return 0;
}

static void memcg_event_ptable_queue_proc(struct file *, wait_queue_head_t *wqh, poll_table *pt)
{
	struct mem_cgroup_event *event = container_of(pt, struct mem_cgroup_event, pt);

	event->wqh = wqh;
	add_wait_queue(wqh, &event->wait);
}

void memcg_cancel_events(struct mem_cgroup *memcg)
{
	struct mem_cgroup_event *event, *tmp;

	spin_lock(&memcg->event_list_lock);
	list_for_each_entry_safe(event, tmp, &memcg->event_list, list) {
		list_del_init(&event->list);
		schedule_work(&event->remove);
	}
	spin_unlock(&memcg->event_list_lock);
}

ssize_t memcg_write_event_control(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct cgroup_subsys_state *css = of_css(of);
	struct mem_cgroup *memcg = mem_cgroup_from_css(css);
	struct mem_cgroup_event *event;
	struct cgroup_subsys_state *cfile_css;
	unsigned int efd, cfd;
	struct fd efile, cfile;
	const char *name;
	char *args;
	int ret;

	buf = strstrip(buf);
	ret = memcg_parse_event_control(buf, &efd, &cfd, &args);
	if (ret)
		return ret;

	event = (struct mem_cgroup_event *)kzalloc(sizeof(*event), GFP_KERNEL);
	if (!event)
		return -ENOMEM;
	event->memcg = memcg;
	INIT_LIST_HEAD(&event->list);
	init_poll_funcptr(&event->pt, memcg_event_ptable_queue_proc);
	event->wait.flags = 0;
	event->wait.private_ = nullptr;
	event->wait.func = memcg_event_wake;
	INIT_LIST_HEAD(&event->wait.task_list);
	INIT_WORK(&event->remove, memcg_event_remove);

	efile = fdget(efd);
	if (!efile.file) {
		ret = -EBADF;
		goto out_kfree;
	}
	event->eventfd = eventfd_ctx_fileget(efile.file);
	if (IS_ERR(event->eventfd)) {
		ret = (int)PTR_ERR(event->eventfd);
		goto out_put_efile;
	}

	cfile = fdget(cfd);
	if (!cfile.file) {
		ret = -EBADF;
		goto out_put_eventfd;
	}
	/* Whoever registers must be able to read the control file. */
	ret = inode_permission(file_inode(cfile.file), PERM_READ);
	if (ret < 0)
		goto out_put_cfile;

	name = (const char *)cfile.file->f_path.dentry->d_name.name;
	if (!strcmp(name, "memory.usage_in_bytes")) {
		event->register_event = mem_cgroup_usage_register_event;
		event->unregister_event = mem_cgroup_usage_unregister_event;
	} else if (!strcmp(name, "memory.oom_control")) {
		event->register_event = mem_cgroup_oom_register_event;
		event->unregister_event = mem_cgroup_oom_unregister_event;
	} else if (!strcmp(name, "memory.pressure_level")) {
		event->register_event = vmpressure_register_event;
		event->unregister_event = vmpressure_unregister_event;
	} else if (!strcmp(name, "memory.memsw.usage_in_bytes")) {
		event->register_event = memsw_cgroup_usage_register_event;
		event->unregister_event = memsw_cgroup_usage_unregister_event;
	} else {
		ret = -EINVAL;
		goto out_put_cfile;
	}

	/* The control file must be one of this group's own. */
	cfile_css = css_tryget_online_from_dir(cfile.file->f_path.dentry->d_parent,
					       &memory_cgrp_subsys);
	ret = -EINVAL;
	if (IS_ERR(cfile_css))
		goto out_put_cfile;
	if (cfile_css != css) {
		css_put(cfile_css);
		goto out_put_cfile;
	}

	ret = event->register_event(memcg, event->eventfd, args);
	if (ret)
		goto out_put_css;

	efile.file->f_op->poll(efile.file, &event->pt);

	spin_lock(&memcg->event_list_lock);
	list_add(&event->list, &memcg->event_list);
	spin_unlock(&memcg->event_list_lock);

	fdput(cfile);
	fdput(efile);
	return (ssize_t)nbytes;

out_put_css:
	css_put(css);
out_put_cfile:
	fdput(cfile);
out_put_eventfd:
	eventfd_ctx_put(event->eventfd);
out_put_efile:
	fdput(efile);
out_kfree:
	kfree(event);
	return ret;
}

KOVRA_END_DECLS
