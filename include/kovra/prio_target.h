/* The tasks a priority system call names: one process (0: the caller),
 * every thread of a process group (0: the caller's), or every thread of a
 * user's processes (0: the caller's user).  Shared by the nice and the
 * I/O priority calls, which select alike. */
#ifndef KOVRA_PRIO_TARGET_H
#define KOVRA_PRIO_TARGET_H

#include <kovra/cred.h>
#include <kovra/pid.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_user.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/priority.h>

/* Runs fn over the tasks the selector (a PRIO_* value) names; the caller
 * holds the RCU read lock and tasklist_lock for reading. */
template <typename Fn>
static inline void for_each_prio_target(int which, int who, Fn fn)
{
	struct task_struct *g, *p;

	switch (which) {
	case PRIO_PROCESS:
		p = who ? find_task_by_vpid(who) : current;
		if (p)
			fn(p);
		break;
	case PRIO_PGRP: {
		struct pid *pgrp = who ? find_vpid(who) : task_pgrp(current);

		if (!pgrp)
			break;
		hlist_for_each_entry(g, &pgrp->tasks[PIDTYPE_PGID], pids[PIDTYPE_PGID].node) {
			p = g;
			do {
				fn(p);
			} while ((p = next_thread(p)) != g);
		}
		break;
	}
	case PRIO_USER: {
		const struct cred *cred = current_cred();
		kuid_t uid = make_kuid(cred->user_ns, (u32)who);
		struct user_struct *user = cred->user;

		if (!who) {
			uid = cred->uid;
		} else if (!uid_eq(uid, cred->uid)) {
			user = find_user(uid);
			if (!user)
				break;	/* no processes of this user */
		}
		g = &init_task;
		do {
			p = g;
			do {
				if (uid_eq(p->real_cred->uid, uid) && task_pid_vnr(p))
					fn(p);
			} while ((p = next_thread(p)) != g);
		} while ((g = next_task(g)) != &init_task);
		if (!uid_eq(uid, cred->uid))
			free_uid(user);
		break;
	}
	}
}

#endif
