/* Control groups of sockets.  A socket remembers the default-hierarchy
 * group of the task that made it, so that packet filters can match on it;
 * it holds a reference on that group until it is freed.  The network
 * priority and class controllers reuse the same word for their own record
 * (bit 0 set); once either does, new sockets stay unassociated. */
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/sock.h>
#include <kovra/sched.h>
#include <kovra/rcupdate.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <asm/special_insns.h>

bool cgroup_sk_alloc_disabled;

struct cgroup *sock_cgroup_ptr(const struct sock_cgroup_data *skcd)
{
	u64 v = READ_ONCE(skcd->val);

	if (v & 1 || !v)
		return &cgrp_dfl_root.cgrp;
	return (struct cgroup *)(unsigned long)v;
}

void cgroup_sk_alloc_disable(void)
{
	if (cgroup_sk_alloc_disabled)
		return;
	pr_info("cgroup: disabling cgroup2 socket matching due to net_prio or net_cls activation\n");
	cgroup_sk_alloc_disabled = true;
}

void cgroup_sk_alloc(struct sock_cgroup_data *skcd)
{
	/* A clone shares its parent's group, which may already be on its way
	 * out: the reference is taken regardless, and even once association
	 * is off, since freeing the clone drops it. */
	if (skcd->val) {
		css_get(&sock_cgroup_ptr(skcd)->self);
		return;
	}
	if (cgroup_sk_alloc_disabled)
		return;

	rcu_read_lock();
	for (;;) {
		struct cgroup *cgrp = task_css_set(current)->dfl_cgrp;

		if (likely(cgroup_tryget(cgrp))) {
			skcd->val = (u64)(unsigned long)cgrp;
			break;
		}
		/* The group is being destroyed, so the task is about to be
		 * moved out of it: wait for the move. */
		cpu_relax();
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(cgroup_sk_alloc);

void cgroup_sk_free(struct sock_cgroup_data *skcd)
{
	cgroup_put(sock_cgroup_ptr(skcd));
}
EXPORT_SYMBOL_GPL(cgroup_sk_free);
