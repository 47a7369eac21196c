/* Task statistics: the version-8 record of a task (identity, times,
 * delays, memory integrals, I/O counters), the per-group record that
 * collects the delays of a multi-threaded group's ended threads, and the
 * "TASKSTATS" generic-netlink family that answers queries for a task or a
 * group and sends the record of every exiting task to the listeners
 * registered on the CPU it exits on. */
#include <kovra/taskstats.h>
#include <kovra/cgroup.h>
#include <kovra/cpumask.h>
#include <kovra/fdtable.h>
#include <kovra/fs.h>
#include <kovra/cred.h>
#include <kovra/genetlink.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/net_namespace.h>
#include <kovra/netlink.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rwsem.h>
#include <kovra/skbuff.h>
#include <kovra/socket.h>
#include <kovra/errno.h>
#include <kovra/mmzone.h>
#include <kovra/delayacct.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/acct.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/cgroupstats.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *taskstats_cache;

void bacct_add_tsk(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		   struct taskstats *stats, struct task_struct *tsk)
{
	const struct cred *tcred;
	u64 utime, stime, utimescaled, stimescaled;
	u64 delta;

	static_assert(TS_COMM_LEN >= TASK_COMM_LEN);

	delta = ktime_get_ns() - tsk->start_time;
	stats->ac_etime = delta / NSEC_PER_USEC;
	stats->ac_btime = (u32)(ktime_get_real_seconds() - (time64_t)(stats->ac_etime / USEC_PER_SEC));
	if (thread_group_leader(tsk)) {
		stats->ac_exitcode = (u32)tsk->exit_code;
		if (tsk->flags & PF_FORKNOEXEC)
			stats->ac_flag |= AFORK;
	}
	if (tsk->flags & PF_SUPERPRIV)
		stats->ac_flag |= ASU;
	if (tsk->flags & PF_DUMPCORE)
		stats->ac_flag |= ACORE;
	if (tsk->flags & PF_SIGNALED)
		stats->ac_flag |= AXSIG;
	stats->ac_nice = (u8)task_nice(tsk);
	stats->ac_sched = (u8)tsk->policy;
	stats->ac_pid = (u32)task_pid_nr_ns(tsk, pid_ns);
	rcu_read_lock();
	tcred = rcu_dereference(tsk->real_cred);
	stats->ac_uid = from_kuid_munged(user_ns, tcred->uid);
	stats->ac_gid = from_kgid_munged(user_ns, tcred->gid);
	stats->ac_ppid = tsk->pids[PIDTYPE_PID].pid ?
		(u32)task_tgid_nr_ns(rcu_dereference(tsk->real_parent), pid_ns) : 0;
	rcu_read_unlock();

	task_cputime(tsk, &utime, &stime);
	stats->ac_utime = utime / NSEC_PER_USEC;
	stats->ac_stime = stime / NSEC_PER_USEC;
	utimescaled = tsk->utimescaled;
	stimescaled = tsk->stimescaled;
	stats->ac_utimescaled = utimescaled / NSEC_PER_USEC;
	stats->ac_stimescaled = stimescaled / NSEC_PER_USEC;
	stats->ac_minflt = tsk->min_flt;
	stats->ac_majflt = tsk->maj_flt;
	strncpy(stats->ac_comm, tsk->comm, sizeof(stats->ac_comm));
}

/* Pages × ns / 1024 → MiB × µs. */
#define MB (1024 * 1024)
#define KB 1024

void xacct_add_tsk(struct taskstats *stats, struct task_struct *tsk)
{
	struct mm_struct *mm;

	stats->coremem = tsk->acct_rss_mem1 * PAGE_SIZE / MB;
	stats->virtmem = tsk->acct_vm_mem1 * PAGE_SIZE / MB;
	mm = get_task_mm(tsk);
	if (mm) {
		stats->hiwater_rss = max(mm->hiwater_rss, get_mm_rss(mm)) * PAGE_SIZE / KB;
		stats->hiwater_vm = max(mm->hiwater_vm, mm->total_vm) * PAGE_SIZE / KB;
		mmput(mm);
	}
	stats->read_char = tsk->ioac.rchar & ~1023ULL;
	stats->write_char = tsk->ioac.wchar & ~1023ULL;
	stats->read_syscalls = tsk->ioac.syscr & ~1023ULL;
	stats->write_syscalls = tsk->ioac.syscw & ~1023ULL;
	stats->read_bytes = tsk->ioac.read_bytes & ~1023ULL;
	stats->write_bytes = tsk->ioac.write_bytes & ~1023ULL;
	stats->cancelled_write_bytes = tsk->ioac.cancelled_write_bytes & ~1023ULL;
}
#undef KB
#undef MB

void __acct_update_integrals(struct task_struct *tsk, u64 utime, u64 stime)
{
	u64 time, delta;

	if (!tsk->mm)
		return;
	time = utime + stime;
	delta = time - tsk->acct_timexpd;
	/* Less than a tick of CPU time moves nothing. */
	if (delta < TICK_NSEC)
		return;
	tsk->acct_timexpd = time;
	tsk->acct_rss_mem1 += delta * get_mm_rss(tsk->mm) / 1024;
	tsk->acct_vm_mem1 += delta * tsk->mm->total_vm / 1024;
}

void acct_update_integrals(struct task_struct *tsk)
{
	u64 utime, stime;
	unsigned long flags;

	local_irq_save(flags);
	task_cputime(tsk, &utime, &stime);
	__acct_update_integrals(tsk, utime, stime);
	local_irq_restore(flags);
}

void acct_account_cputime(struct task_struct *tsk)
{
	__acct_update_integrals(tsk, tsk->utime, tsk->stime);
}

void acct_clear_integrals(struct task_struct *tsk)
{
	tsk->acct_timexpd = 0;
	tsk->acct_rss_mem1 = 0;
	tsk->acct_vm_mem1 = 0;
}

void fill_stats(struct user_namespace *user_ns, struct pid_namespace *pid_ns,
		struct task_struct *tsk, struct taskstats *stats)
{
	memset(stats, 0, sizeof(*stats));
	if (delayacct_on && tsk->delays)
		__delayacct_add_tsk(stats, tsk);
	stats->version = TASKSTATS_VERSION;
	stats->nvcsw = tsk->nvcsw;
	stats->nivcsw = tsk->nivcsw;
	bacct_add_tsk(user_ns, pid_ns, stats, tsk);
	xacct_add_tsk(stats, tsk);
}

/* Longest processor list a listener may name: 512 processors. */
#define TASKSTATS_CPUMASK_MAXLEN	(100 + 6 * 512)

/* A socket that asked for the records of tasks exiting on one CPU. */
struct listener {
	struct list_head list;
	u32 pid;	/* its netlink port */
	char valid;	/* cleared when a send found the socket gone */
};

struct listener_list {
	struct rw_semaphore sem;
	struct list_head list;
};

static DEFINE_PER_CPU(struct listener_list, listener_array);
static DEFINE_PER_CPU(u32, taskstats_seqnum);
static int family_registered;

enum actions { REGISTER, DEREGISTER, CPU_DONT_CARE };

static struct genl_family family = {
	.id = 0,
	.hdrsize = 0,
	.name = TASKSTATS_GENL_NAME,
	.version = TASKSTATS_GENL_VERSION,
	.maxattr = TASKSTATS_CMD_ATTR_MAX,
	.netnsok = false,
};

static const struct nla_policy taskstats_cmd_get_policy[TASKSTATS_CMD_ATTR_MAX + 1] = {
	[TASKSTATS_CMD_ATTR_UNSPEC] = {},
	[TASKSTATS_CMD_ATTR_PID] = { .type = NLA_U32, .len = 0 },
	[TASKSTATS_CMD_ATTR_TGID] = { .type = NLA_U32, .len = 0 },
	[TASKSTATS_CMD_ATTR_REGISTER_CPUMASK] = { .type = NLA_STRING, .len = 0 },
	[TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK] = { .type = NLA_STRING, .len = 0 },
};

/* As long as the family's attribute range, which every request is parsed
 * with. */
static const struct nla_policy cgroupstats_cmd_get_policy[TASKSTATS_CMD_ATTR_MAX + 1] = {
	[CGROUPSTATS_CMD_ATTR_UNSPEC] = {},
	[CGROUPSTATS_CMD_ATTR_FD] = { .type = NLA_U32, .len = 0 },
};

void taskstats_init_early(void)
{
	unsigned int i;

	taskstats_cache = kmem_cache_create("taskstats", sizeof(struct taskstats), 0,
					    SLAB_PANIC_ON_FAIL, nullptr);
	for_each_possible_cpu(i) {
		INIT_LIST_HEAD(&(per_cpu(listener_array, i).list));
		init_rwsem(&(per_cpu(listener_array, i).sem));
	}
}

/* A reply to info, or with info null an exit notification numbered from
 * this CPU's sequence. */
static int prepare_reply(struct genl_info *info, u8 cmd, struct sk_buff **skbp, size_t size)
{
	struct sk_buff *skb;
	void *reply;

	skb = genlmsg_new(size, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;

	if (!info) {
		u32 seq;

		preempt_disable();
		seq = (*this_cpu_ptr(&taskstats_seqnum))++;
		preempt_enable();
		reply = genlmsg_put(skb, 0, seq, &family, 0, cmd);
	} else {
		reply = genlmsg_put_reply(skb, info, &family, 0, cmd);
	}
	if (!reply) {
		nlmsg_free(skb);
		return -EINVAL;
	}
	*skbp = skb;
	return 0;
}

static void *reply_payload(struct sk_buff *skb)
{
	return genlmsg_data((struct genlmsghdr *)nlmsg_data(nlmsg_hdr(skb)));
}

static int send_reply(struct sk_buff *skb, struct genl_info *info)
{
	genlmsg_end(skb, reply_payload(skb));
	return genlmsg_reply(skb, info);
}

/* Sends the message to every listener of the list; those whose socket is
 * gone are dropped afterwards. */
static void send_cpu_listeners(struct sk_buff *skb, struct listener_list *listeners)
{
	struct sk_buff *skb_next, *skb_cur = skb;
	struct listener *s, *tmp;
	int rc, delcount = 0;

	genlmsg_end(skb, reply_payload(skb));

	down_read(&listeners->sem);
	list_for_each_entry(s, &listeners->list, list) {
		skb_next = nullptr;
		if (!list_is_last(&s->list, &listeners->list)) {
			skb_next = skb_clone(skb_cur, GFP_KERNEL);
			if (!skb_next)
				break;
		}
		rc = nlmsg_unicast(init_net.genl_sock, skb_cur, s->pid);
		if (rc == -ECONNREFUSED) {
			s->valid = 0;
			delcount++;
		}
		skb_cur = skb_next;
	}
	up_read(&listeners->sem);

	if (skb_cur)
		nlmsg_free(skb_cur);

	if (!delcount)
		return;

	down_write(&listeners->sem);
	list_for_each_entry_safe(s, tmp, &listeners->list, list) {
		if (!s->valid) {
			list_del(&s->list);
			kfree(s);
		}
	}
	up_write(&listeners->sem);
}

static int fill_stats_for_pid(u32 pid, struct taskstats *stats)
{
	struct task_struct *tsk;

	rcu_read_lock();
	tsk = find_task_by_vpid((int)pid);
	if (tsk)
		get_task_struct(tsk);
	rcu_read_unlock();
	if (!tsk)
		return -ESRCH;
	fill_stats(current_user_ns(), task_active_pid_ns(current), tsk, stats);
	put_task_struct(tsk);
	return 0;
}

static int fill_stats_for_tgid(u32 tgid, struct taskstats *stats)
{
	struct task_struct *tsk, *first;
	unsigned long flags;
	int rc = -ESRCH;

	rcu_read_lock();
	first = find_task_by_vpid((int)tgid);
	if (!first || !lock_task_sighand(first, &flags))
		goto out;

	if (first->signal->stats)
		memcpy(stats, first->signal->stats, sizeof(*stats));
	else
		memset(stats, 0, sizeof(*stats));

	/* The ended threads are in the group's record already. */
	tsk = first;
	do {
		if (tsk->exit_state)
			continue;
		if (delayacct_on && tsk->delays)
			__delayacct_add_tsk(stats, tsk);
		stats->nvcsw += tsk->nvcsw;
		stats->nivcsw += tsk->nivcsw;
	} while_each_thread(first, tsk);

	unlock_task_sighand(first, &flags);
	rc = 0;
out:
	rcu_read_unlock();
	stats->version = TASKSTATS_VERSION;
	return rc;
}

static void fill_tgid_exit(struct task_struct *tsk)
{
	unsigned long flags;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	if (tsk->signal->stats && delayacct_on && tsk->delays)
		__delayacct_add_tsk(tsk->signal->stats, tsk);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

static int add_del_listener(u32 pid, const struct cpumask *mask, enum actions isadd)
{
	struct listener_list *listeners;
	struct listener *s, *tmp, *s2;
	unsigned int cpu;
	int ret = 0;

	if (!cpumask_subset(mask, cpu_possible_mask))
		return -EINVAL;
	/* Records carry ids of the initial namespaces only. */
	if (current_user_ns() != &init_user_ns)
		return -EINVAL;
	if (task_active_pid_ns(current) != &init_pid_ns)
		return -EINVAL;

	if (isadd == REGISTER) {
		for_each_cpu(cpu, mask) {
			s = (struct listener *)kmalloc_node(sizeof(struct listener), GFP_KERNEL,
							    cpu_to_node((int)cpu));
			if (!s) {
				ret = -ENOMEM;
				goto cleanup;
			}
			s->pid = pid;
			s->valid = 1;

			listeners = &per_cpu(listener_array, cpu);
			down_write(&listeners->sem);
			list_for_each_entry(s2, &listeners->list, list) {
				if (s2->pid == pid && s2->valid)
					goto exists;
			}
			list_add(&s->list, &listeners->list);
			s = nullptr;
exists:
			up_write(&listeners->sem);
			kfree(s);
		}
		return 0;
	}

cleanup:
	for_each_cpu(cpu, mask) {
		listeners = &per_cpu(listener_array, cpu);
		down_write(&listeners->sem);
		list_for_each_entry_safe(s, tmp, &listeners->list, list) {
			if (s->pid == pid) {
				list_del(&s->list);
				kfree(s);
				break;
			}
		}
		up_write(&listeners->sem);
	}
	return ret;
}

/* 1 without the attribute; else 0 with the mask, or an error. */
static int parse(struct nlattr *na, struct cpumask *mask)
{
	char *data;
	int len;
	int ret;

	if (!na)
		return 1;
	len = nla_len(na);
	if (len > TASKSTATS_CPUMASK_MAXLEN)
		return -E2BIG;
	if (len < 1)
		return -EINVAL;
	data = (char *)kmalloc((size_t)len, GFP_KERNEL);
	if (!data)
		return -EINVAL;
	nla_strlcpy(data, na, (size_t)len);
	ret = cpulist_parse(data, mask);
	kfree(data);
	return ret;
}

/* An aggregate of type's id and a record; the record's space, or null. */
static struct taskstats *mk_reply(struct sk_buff *skb, int type, u32 pid)
{
	struct nlattr *na, *ret;
	int aggr;

	aggr = (type == TASKSTATS_TYPE_PID) ? TASKSTATS_TYPE_AGGR_PID : TASKSTATS_TYPE_AGGR_TGID;

	na = nla_nest_start(skb, aggr);
	if (!na)
		return nullptr;
	if (nla_put(skb, type, sizeof(pid), &pid) < 0) {
		nla_nest_cancel(skb, na);
		return nullptr;
	}
	ret = nla_reserve_64bit(skb, TASKSTATS_TYPE_STATS, sizeof(struct taskstats),
				TASKSTATS_TYPE_NULL);
	if (!ret) {
		nla_nest_cancel(skb, na);
		return nullptr;
	}
	nla_nest_end(skb, na);
	return (struct taskstats *)nla_data(ret);
}

/* One aggregate: the id, and the record 64-bit aligned. */
static size_t taskstats_packet_size(void)
{
	return (size_t)(nla_total_size(sizeof(u32)) + nla_total_size(sizeof(struct taskstats)) +
			nla_total_size(0));
}

static int cmd_attr_cpumask(struct genl_info *info, int attr, enum actions action)
{
	cpumask_var_t mask;
	int rc;

	if (!alloc_cpumask_var(&mask, GFP_KERNEL))
		return -ENOMEM;
	rc = parse(info->attrs[attr], mask);
	if (rc < 0)
		goto out;
	rc = add_del_listener(info->snd_portid, mask, action);
out:
	free_cpumask_var(mask);
	return rc;
}

static int cmd_attr_id(struct genl_info *info, int attr, int type,
		       int (*fill)(u32 id, struct taskstats *stats))
{
	struct taskstats *stats;
	struct sk_buff *rep_skb;
	u32 id;
	int rc;

	rc = prepare_reply(info, TASKSTATS_CMD_NEW, &rep_skb, taskstats_packet_size());
	if (rc < 0)
		return rc;

	rc = -EINVAL;
	id = nla_get_u32(info->attrs[attr]);
	stats = mk_reply(rep_skb, type, id);
	if (!stats)
		goto err;

	rc = fill(id, stats);
	if (rc < 0)
		goto err;

	return send_reply(rep_skb, info);
err:
	nlmsg_free(rep_skb);
	return rc;
}

static int taskstats_user_cmd(struct sk_buff *skb, struct genl_info *info)
{
	if (info->attrs[TASKSTATS_CMD_ATTR_REGISTER_CPUMASK])
		return cmd_attr_cpumask(info, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, REGISTER);
	if (info->attrs[TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK])
		return cmd_attr_cpumask(info, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK, DEREGISTER);
	if (info->attrs[TASKSTATS_CMD_ATTR_PID])
		return cmd_attr_id(info, TASKSTATS_CMD_ATTR_PID, TASKSTATS_TYPE_PID,
				   fill_stats_for_pid);
	if (info->attrs[TASKSTATS_CMD_ATTR_TGID])
		return cmd_attr_id(info, TASKSTATS_CMD_ATTR_TGID, TASKSTATS_TYPE_TGID,
				   fill_stats_for_tgid);
	return -EINVAL;
}

static int cgroupstats_user_cmd(struct sk_buff *skb, struct genl_info *info)
{
	struct nlattr *na = info->attrs[CGROUPSTATS_CMD_ATTR_FD];
	struct cgroupstats *stats;
	struct sk_buff *rep_skb;
	struct fd f;
	u32 fd;
	int rc;

	if (!na)
		return -EINVAL;

	fd = nla_get_u32(na);
	f = fdget(fd);
	if (!f.file)
		return 0;

	rc = prepare_reply(info, CGROUPSTATS_CMD_NEW, &rep_skb, sizeof(struct cgroupstats));
	if (rc < 0)
		goto err;

	na = nla_reserve(rep_skb, CGROUPSTATS_TYPE_CGROUP_STATS, sizeof(struct cgroupstats));
	if (!na) {
		nlmsg_free(rep_skb);
		rc = -EMSGSIZE;
		goto err;
	}

	stats = (struct cgroupstats *)nla_data(na);
	memset(stats, 0, sizeof(*stats));

	rc = cgroupstats_build(stats, f.file->f_path.dentry);
	if (rc < 0) {
		nlmsg_free(rep_skb);
		goto err;
	}

	rc = send_reply(rep_skb, info);
err:
	fdput(f);
	return rc;
}

/* The group's record, made when a thread of a multi-threaded group
 * exits first; null for a group of one. */
static struct taskstats *taskstats_tgid_alloc(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct taskstats *stats_new, *stats;

	stats = __atomic_load_n(&sig->stats, __ATOMIC_ACQUIRE);
	if (stats || thread_group_empty(tsk))
		return stats;

	stats_new = (struct taskstats *)kmem_cache_zalloc(taskstats_cache, GFP_KERNEL);

	spin_lock_irq(&tsk->sighand->siglock);
	stats = sig->stats;
	if (!stats) {
		stats = stats_new;
		stats_new = nullptr;
		__atomic_store_n(&sig->stats, stats, __ATOMIC_RELEASE);
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (stats_new)
		kmem_cache_free(taskstats_cache, stats_new);
	return stats;
}

void taskstats_exit(struct task_struct *tsk, int group_dead)
{
	struct listener_list *listeners;
	struct taskstats *stats;
	struct sk_buff *rep_skb;
	bool is_thread_group;
	size_t size;

	if (!__atomic_load_n(&family_registered, __ATOMIC_ACQUIRE))
		return;

	size = taskstats_packet_size();
	is_thread_group = !!taskstats_tgid_alloc(tsk);
	if (is_thread_group) {
		size = 2 * size;
		fill_tgid_exit(tsk);
	}

	listeners = raw_cpu_ptr(&listener_array);
	if (list_empty(&listeners->list))
		return;

	if (prepare_reply(nullptr, TASKSTATS_CMD_NEW, &rep_skb, size) < 0)
		return;

	stats = mk_reply(rep_skb, TASKSTATS_TYPE_PID, (u32)task_pid_nr_ns(tsk, &init_pid_ns));
	if (!stats)
		goto err;
	fill_stats(&init_user_ns, &init_pid_ns, tsk, stats);

	if (is_thread_group && group_dead) {
		stats = mk_reply(rep_skb, TASKSTATS_TYPE_TGID,
				 (u32)task_tgid_nr_ns(tsk, &init_pid_ns));
		if (!stats)
			goto err;
		memcpy(stats, tsk->signal->stats, sizeof(*stats));
		/* The group's record only collects figures; the copy is a
		 * record like any other. */
		stats->version = TASKSTATS_VERSION;
	}

	send_cpu_listeners(rep_skb, listeners);
	return;
err:
	nlmsg_free(rep_skb);
}

static const struct genl_ops taskstats_ops[] = {
	{
		.policy = taskstats_cmd_get_policy,
		.doit = taskstats_user_cmd,
		.start = nullptr,
		.dumpit = nullptr,
		.done = nullptr,
		.cmd = TASKSTATS_CMD_GET,
		.internal_flags = 0,
		.flags = GENL_ADMIN_PERM,
	},
	{
		.policy = cgroupstats_cmd_get_policy,
		.doit = cgroupstats_user_cmd,
		.start = nullptr,
		.dumpit = nullptr,
		.done = nullptr,
		.cmd = CGROUPSTATS_CMD_GET,
		.internal_flags = 0,
		.flags = 0,
	},
};

static int __init taskstats_init(void)
{
	int rc;

	rc = genl_register_family_with_ops(&family, taskstats_ops);
	if (rc)
		return rc;
	__atomic_store_n(&family_registered, 1, __ATOMIC_RELEASE);
	pr_info("registered taskstats version %d\n", TASKSTATS_GENL_VERSION);
	return 0;
}
late_initcall(taskstats_init);

void taskstats_tgid_free(struct taskstats *stats)
{
	if (stats)
		kmem_cache_free(taskstats_cache, stats);
}

KOVRA_END_DECLS
