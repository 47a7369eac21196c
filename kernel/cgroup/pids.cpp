/* The pids controller: a limit on the number of tasks in a group and its
 * descendants, checked at fork. */
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/seq_file.h>
#include <kovra/kernfs.h>
#include <kovra/pid_namespace.h>

KOVRA_BEGIN_DECLS

#define PIDS_MAX (PID_MAX_LIMIT + 1LL)
#define PIDS_MAX_STR "max"

struct pids_cgroup {
	struct cgroup_subsys_state css;
	atomic64_t counter;
	s64 limit;
	struct cgroup_file events_file;
	atomic64_t events_limit;
};

static struct pids_cgroup *css_pids(struct cgroup_subsys_state *css)
{
	return container_of(css, struct pids_cgroup, css);
}

static struct pids_cgroup *parent_pids(struct pids_cgroup *pids)
{
	return pids->css.parent ? css_pids(pids->css.parent) : nullptr;
}

static struct cgroup_subsys_state *pids_css_alloc(struct cgroup_subsys_state *parent)
{
	struct pids_cgroup *pids = (struct pids_cgroup *)kzalloc(sizeof(*pids), GFP_KERNEL);

	if (!pids)
		return (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	pids->limit = PIDS_MAX;
	return &pids->css;
}

static void pids_css_free(struct cgroup_subsys_state *css)
{
	kfree(css_pids(css));
}

static void pids_cancel(struct pids_cgroup *pids, int num)
{
	WARN_ON_ONCE(pids->counter.sub_return(num) < 0);
}

static void pids_uncharge(struct pids_cgroup *pids, int num)
{
	struct pids_cgroup *p;

	for (p = pids; parent_pids(p); p = parent_pids(p))
		pids_cancel(p, num);
}

static void pids_charge(struct pids_cgroup *pids, int num)
{
	struct pids_cgroup *p;

	for (p = pids; parent_pids(p); p = parent_pids(p))
		p->counter.add(num);
}

static int pids_try_charge(struct pids_cgroup *pids, int num)
{
	struct pids_cgroup *p, *q;

	for (p = pids; parent_pids(p); p = parent_pids(p)) {
		s64 new_ = p->counter.add_return(num);

		if (new_ > p->limit)
			goto revert;
	}
	return 0;
revert:
	for (q = pids; q != p; q = parent_pids(q))
		pids_cancel(q, num);
	pids_cancel(p, num);
	return -EAGAIN;
}

/* Moves each task's charge from its current group to its destination
 * (back again when undo is set). */
static void pids_move_charges(struct cgroup_taskset *tset, bool undo)
{
	struct task_struct *task;
	struct cgroup_subsys_state *dst_css;

	for (task = cgroup_taskset_first(tset, &dst_css); task;
	     task = cgroup_taskset_next(tset, &dst_css)) {
		struct pids_cgroup *dst = css_pids(dst_css);
		struct pids_cgroup *old = css_pids(task_css(task, pids_cgrp_id));

		pids_charge(undo ? old : dst, 1);
		pids_uncharge(undo ? dst : old, 1);
	}
}

/* Never refuses: moving tasks in may take a group over its limit. */
static int pids_can_attach(struct cgroup_taskset *tset)
{
	pids_move_charges(tset, false);
	return 0;
}

static void pids_cancel_attach(struct cgroup_taskset *tset)
{
	pids_move_charges(tset, true);
}

static int pids_can_fork(struct task_struct *task)
{
	struct pids_cgroup *pids;
	int err;

	rcu_read_lock();
	pids = css_pids(task_css(current, pids_cgrp_id));
	err = pids_try_charge(pids, 1);
	if (err) {
		if (pids->events_limit.inc_return() == 1) {
			pr_info("cgroup: fork rejected by pids controller in ");
			pr_cont_kernfs_path(pids->css.cgroup->kn);
			pr_cont("\n");
		}
		cgroup_file_notify(&pids->events_file);
	}
	rcu_read_unlock();
	return err;
}

static void pids_cancel_fork(struct task_struct *task)
{
	rcu_read_lock();
	pids_uncharge(css_pids(task_css(current, pids_cgrp_id)), 1);
	rcu_read_unlock();
}

static void pids_free(struct task_struct *task)
{
	pids_uncharge(css_pids(task_css(task, pids_cgrp_id)), 1);
}

static ssize_t pids_max_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off)
{
	struct pids_cgroup *pids = css_pids(of_css(of));
	long long limit;
	int err;

	buf = strstrip(buf);
	if (!strcmp(buf, PIDS_MAX_STR)) {
		limit = PIDS_MAX;
		goto set_limit;
	}
	err = kstrtoll(buf, 0, &limit);
	if (err)
		return err;
	if (limit < 0 || limit >= PIDS_MAX)
		return -EINVAL;
set_limit:
	WRITE_ONCE(pids->limit, limit);
	return (ssize_t)nbytes;
}

static int pids_max_show(struct seq_file *sf, void *v)
{
	s64 limit = READ_ONCE(css_pids(seq_css(sf))->limit);

	if (limit >= PIDS_MAX)
		seq_printf(sf, "%s\n", PIDS_MAX_STR);
	else
		seq_printf(sf, "%lld\n", (long long)limit);
	return 0;
}

static s64 pids_current_read(struct cgroup_subsys_state *css, struct cftype *cft)
{
	return css_pids(css)->counter.read();
}

static int pids_events_show(struct seq_file *sf, void *v)
{
	seq_printf(sf, "max %lld\n", (long long)css_pids(seq_css(sf))->events_limit.read());
	return 0;
}

static struct cftype pids_files[] = {
	{ .name = "max", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = pids_max_show,
	  .write = pids_max_write },
	{ .name = "current", .flags = CFTYPE_NOT_ON_ROOT, .read_s64 = pids_current_read },
	{ .name = "events", .flags = CFTYPE_NOT_ON_ROOT,
	  .file_offset = offsetof(struct pids_cgroup, events_file), .seq_show = pids_events_show },
	{},
};

struct cgroup_subsys pids_cgrp_subsys = {
	.css_alloc = pids_css_alloc,
	.css_free = pids_css_free,
	.can_attach = pids_can_attach,
	.cancel_attach = pids_cancel_attach,
	.can_fork = pids_can_fork,
	.cancel_fork = pids_cancel_fork,
	.free = pids_free,
	.dfl_cftypes = pids_files,
	.legacy_cftypes = pids_files,
};

KOVRA_END_DECLS
