/*
 * Autogroups: one task group per session, made by setsid and inherited
 * by fork.  While kernel.sched_autogroup_enabled is set, a task that
 * would be in the cpu controller's root group runs in its session's group
 * instead, so that each session competes as one entity.  The groups are
 * kept whether or not the switch is on.
 *
 * A signal structure's autogroup pointer changes under its siglock; each
 * such pointer holds one reference.
 */
#include "sched.h"
#include <kovra/rculist.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/jiffies.h>
#include <kovra/init.h>
#include <kovra/bootargs.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/sprintf.h>
#include <kovra/rculist.h>

KOVRA_BEGIN_DECLS

unsigned int sysctl_sched_autogroup_enabled;

static struct autogroup autogroup_default;
static atomic_t autogroup_seq_nr;

void autogroup_init(struct task_struct *init_task)
{
	autogroup_default.tg = &root_task_group;
	kref_init(&autogroup_default.kref);
	init_rwsem(&autogroup_default.lock);
	init_task->signal->autogroup = &autogroup_default;
}

/* With the task group: the record goes when its group is freed. */
void autogroup_free(struct task_group *tg)
{
	kfree(tg->autogroup);
}

static inline void autogroup_destroy(struct kref *kref)
{
	struct autogroup *ag = container_of(kref, struct autogroup, kref);

	sched_offline_group(ag->tg);
	sched_destroy_group(ag->tg);
}

static inline void autogroup_kref_put(struct autogroup *ag)
{
	kref_put(&ag->kref, autogroup_destroy);
}

static inline struct autogroup *autogroup_kref_get(struct autogroup *ag)
{
	kref_get(&ag->kref);
	return ag;
}

/* A reference on p's autogroup; the default one for an exiting task. */
static inline struct autogroup *autogroup_task_get(struct task_struct *p)
{
	struct autogroup *ag;
	unsigned long flags;

	if (!lock_task_sighand(p, &flags))
		return autogroup_kref_get(&autogroup_default);
	ag = autogroup_kref_get(p->signal->autogroup);
	unlock_task_sighand(p, &flags);
	return ag;
}

static inline struct autogroup *autogroup_create(void)
{
	struct autogroup *ag = (struct autogroup *)kzalloc(sizeof(*ag), GFP_KERNEL);
	const char *what = "kmalloc()";
	struct task_group *tg;

	if (!ag)
		goto out_fail;
	tg = sched_create_group(&root_task_group);
	if (IS_ERR(tg)) {
		what = "sched_create_group()";
		kfree(ag);
		goto out_fail;
	}

	kref_init(&ag->kref);
	init_rwsem(&ag->lock);
	ag->id = autogroup_seq_nr.inc_return();
	ag->tg = tg;
	tg->autogroup = ag;
	sched_online_group(tg, &root_task_group);
	return ag;

out_fail:
	if (printk_ratelimit())
		pr_warn("autogroup_create: %s failure.\n", what);
	return autogroup_kref_get(&autogroup_default);
}

bool task_wants_autogroup(struct task_struct *p, struct task_group *tg)
{
	if (tg != &root_task_group)
		return false;
	/* An exiting task leaves its session's group (its signal structure
	 * may outlive the group). */
	if (p->flags & PF_EXITING)
		return false;
	return true;
}

void sched_autogroup_exit_task(struct task_struct *p)
{
	sched_move_task(p);
}

/* p is the caller or is held alive by it, so its handlers are there. */
static void autogroup_move_group(struct task_struct *p, struct autogroup *ag)
{
	struct autogroup *prev;
	struct task_struct *t;
	unsigned long flags;

	if (!lock_task_sighand(p, &flags)) {
		WARN_ON_ONCE(1);
		return;
	}
	prev = p->signal->autogroup;
	if (prev == ag) {
		unlock_task_sighand(p, &flags);
		return;
	}
	p->signal->autogroup = autogroup_kref_get(ag);
	/* A thread that already left the list is moved by its exit. */
	for_each_thread(p, t)
		sched_move_task(t);
	unlock_task_sighand(p, &flags);
	autogroup_kref_put(prev);
}

void sched_autogroup_create_attach(struct task_struct *p)
{
	struct autogroup *ag = autogroup_create();

	autogroup_move_group(p, ag);
	/* The signal structure holds the only reference now. */
	autogroup_kref_put(ag);
}
EXPORT_SYMBOL(sched_autogroup_create_attach);

void sched_autogroup_detach(struct task_struct *p)
{
	autogroup_move_group(p, &autogroup_default);
}
EXPORT_SYMBOL(sched_autogroup_detach);

void sched_autogroup_fork(struct signal_struct *sig)
{
	sig->autogroup = autogroup_task_get(current);
}

void sched_autogroup_exit(struct signal_struct *sig)
{
	if (sig->autogroup)
		autogroup_kref_put(sig->autogroup);
}

static int __init setup_autogroup(char *str)
{
	sysctl_sched_autogroup_enabled = 0;
	return 1;
}
__setup("noautogroup", setup_autogroup);

static inline bool task_group_is_autogroup(struct task_group *tg)
{
	return !!tg->autogroup;
}

/* Shared by every writer: a non-administrator may change a nice value
 * only once per 100 ms. */
static unsigned long autogroup_next_allowed;

int proc_sched_autogroup_set_nice(struct task_struct *p, int nice)
{
	struct autogroup *ag;
	unsigned long shares;
	int err;

	if (nice < MIN_NICE || nice > MAX_NICE)
		return -EINVAL;
	err = security_task_setnice(current, nice);
	if (err)
		return err;
	if (nice < 0 && !can_nice(current, nice))
		return -EPERM;

	if (!capable(CAP_SYS_ADMIN)) {
		if (time_before(jiffies, READ_ONCE(autogroup_next_allowed)))
			return -EAGAIN;
		WRITE_ONCE(autogroup_next_allowed, jiffies + HZ / 10);
	}

	ag = autogroup_task_get(p);
	shares = scale_load((unsigned long)sched_prio_to_weight[nice + 20]);

	down_write(&ag->lock);
	err = sched_group_set_shares(ag->tg, shares);
	if (!err)
		ag->nice = nice;
	up_write(&ag->lock);

	autogroup_kref_put(ag);
	return err;
}

void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m)
{
	struct autogroup *ag = autogroup_task_get(p);

	if (!task_group_is_autogroup(ag->tg))
		goto out;
	down_read(&ag->lock);
	seq_printf(m, "/autogroup-%ld nice %d\n", ag->id, ag->nice);
	up_read(&ag->lock);
out:
	autogroup_kref_put(ag);
}

int autogroup_path(struct task_group *tg, char *buf, int buflen)
{
	if (!task_group_is_autogroup(tg))
		return 0;
	return snprintf(buf, (size_t)buflen, "%s-%ld", "/autogroup", tg->autogroup->id);
}

KOVRA_END_DECLS
