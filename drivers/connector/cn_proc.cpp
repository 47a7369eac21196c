/* The process event connector: records of forks, program executions, id
 * and session changes, ptrace attach and detach, name changes, core dumps
 * and exits, multicast on connector group 1 while someone listens. */
#include <kovra/cn_proc.h>
#include <kovra/connector.h>
#include <kovra/netlink.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/atomic.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/ktime.h>
#include <kovra/sched.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/rcupdate.h>
#include <uapi/kovra/ptrace.h>

KOVRA_BEGIN_DECLS

/* A connector header and an 8-byte aligned record behind it. */
#define CN_PROC_MSG_SIZE (sizeof(struct cn_msg) + sizeof(struct proc_event) + 4)

static inline struct cn_msg *buffer_to_cn_msg(u8 *buffer)
{
	static_assert(sizeof(struct cn_msg) == 20);
	return (struct cn_msg *)(buffer + 4);
}

static_assert(sizeof(struct proc_event) == 40);
static_assert(__builtin_offsetof(struct proc_event, timestamp_ns) == 8);
static_assert(__builtin_offsetof(struct proc_event, event_data) == 16);

static atomic_t proc_event_num_listeners = ATOMIC_INIT(0);
static struct cb_id cn_proc_event_id = { CN_IDX_PROC, CN_VAL_PROC };

/* Sequence numbers of the records each processor sent. */
static DEFINE_PER_CPU(u32, proc_event_counts);

static inline void send_msg(struct cn_msg *msg)
{
	preempt_disable();
	msg->seq = this_cpu_read(proc_event_counts);
	this_cpu_write(proc_event_counts, msg->seq + 1);
	((struct proc_event *)msg->data)->cpu = (u32)smp_processor_id();
	/* Preemption stays off until the send returns, so that one
	 * processor's records reach the group in order. */
	cn_netlink_send(msg, 0, CN_IDX_PROC, GFP_NOWAIT);
	preempt_enable();
}

/* A record of kind what about nothing yet, in buffer. */
static struct proc_event *proc_event_start(u8 *buffer, u32 what)
{
	struct cn_msg *msg = buffer_to_cn_msg(buffer);
	struct proc_event *ev = (struct proc_event *)msg->data;

	memset(&ev->event_data, 0, sizeof(ev->event_data));
	ev->timestamp_ns = ktime_get_ns();
	ev->what = what;
	memcpy(&msg->id, &cn_proc_event_id, sizeof(msg->id));
	msg->ack = 0;
	msg->len = sizeof(*ev);
	msg->flags = 0;
	return ev;
}

static bool proc_no_listeners(void)
{
	return proc_event_num_listeners.read() < 1;
}

void proc_fork_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;
	struct task_struct *parent;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_FORK);
	rcu_read_lock();
	parent = rcu_dereference(task->real_parent);
	ev->event_data.fork.parent_pid = parent->pid;
	ev->event_data.fork.parent_tgid = parent->tgid;
	rcu_read_unlock();
	ev->event_data.fork.child_pid = task->pid;
	ev->event_data.fork.child_tgid = task->tgid;
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_exec_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_EXEC);
	ev->event_data.exec.process_pid = task->pid;
	ev->event_data.exec.process_tgid = task->tgid;
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_id_connector(struct task_struct *task, int which_id)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;
	const struct cred *cred;

	if (proc_no_listeners())
		return;
	if (which_id != PROC_EVENT_UID && which_id != PROC_EVENT_GID)
		return;
	ev = proc_event_start(buffer, (u32)which_id);
	ev->event_data.id.process_pid = task->pid;
	ev->event_data.id.process_tgid = task->tgid;
	rcu_read_lock();
	cred = rcu_dereference(task->real_cred);
	if (which_id == PROC_EVENT_UID) {
		ev->event_data.id.r.ruid = from_kuid_munged(&init_user_ns, cred->uid);
		ev->event_data.id.e.euid = from_kuid_munged(&init_user_ns, cred->euid);
	} else {
		ev->event_data.id.r.rgid = from_kgid_munged(&init_user_ns, cred->gid);
		ev->event_data.id.e.egid = from_kgid_munged(&init_user_ns, cred->egid);
	}
	rcu_read_unlock();
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_sid_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_SID);
	ev->event_data.sid.process_pid = task->pid;
	ev->event_data.sid.process_tgid = task->tgid;
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_ptrace_connector(struct task_struct *task, int ptrace_id)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	if (ptrace_id != PTRACE_ATTACH && ptrace_id != PTRACE_DETACH)
		return;
	ev = proc_event_start(buffer, PROC_EVENT_PTRACE);
	ev->event_data.ptrace.process_pid = task->pid;
	ev->event_data.ptrace.process_tgid = task->tgid;
	if (ptrace_id == PTRACE_ATTACH) {
		ev->event_data.ptrace.tracer_pid = current->pid;
		ev->event_data.ptrace.tracer_tgid = current->tgid;
	}
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_comm_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_COMM);
	ev->event_data.comm.process_pid = task->pid;
	ev->event_data.comm.process_tgid = task->tgid;
	strscpy(ev->event_data.comm.comm, task->comm, sizeof(ev->event_data.comm.comm));
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_coredump_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_COREDUMP);
	ev->event_data.coredump.process_pid = task->pid;
	ev->event_data.coredump.process_tgid = task->tgid;
	send_msg(buffer_to_cn_msg(buffer));
}

void proc_exit_connector(struct task_struct *task)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_EXIT);
	ev->event_data.exit.process_pid = task->pid;
	ev->event_data.exit.process_tgid = task->tgid;
	ev->event_data.exit.exit_code = (u32)task->exit_code;
	ev->event_data.exit.exit_signal = (u32)task->exit_signal;
	send_msg(buffer_to_cn_msg(buffer));
}

/* Acknowledges a control message; sent only while someone listens. */
static void cn_proc_ack(int err, u32 rcvd_seq, u32 rcvd_ack)
{
	u8 buffer[CN_PROC_MSG_SIZE] __aligned(8);
	struct cn_msg *msg = buffer_to_cn_msg(buffer);
	struct proc_event *ev;

	if (proc_no_listeners())
		return;
	ev = proc_event_start(buffer, PROC_EVENT_NONE);
	ev->event_data.ack.err = (u32)err;
	msg->ack = rcvd_ack + 1;
	send_msg(msg);
}

static void cn_proc_mcast_ctl(struct cn_msg *msg, struct netlink_skb_parms *nsp)
{
	enum proc_cn_mcast_op *mc_op = nullptr;
	int err = 0;

	if (msg->len != sizeof(*mc_op))
		return;

	/* Only the initial namespaces see every process. */
	if ((current_user_ns() != &init_user_ns) ||
	    (task_active_pid_ns(current) != &init_pid_ns))
		return;

	if (!__netlink_ns_capable(nsp, &init_user_ns, CAP_NET_ADMIN)) {
		err = EPERM;
		goto out;
	}

	mc_op = (enum proc_cn_mcast_op *)msg->data;
	switch (*mc_op) {
	case PROC_CN_MCAST_LISTEN:
		proc_event_num_listeners.inc();
		break;
	case PROC_CN_MCAST_IGNORE:
		/* An unbalanced IGNORE must not push the count below zero:
		 * the next LISTEN would then leave nobody hearing events. */
		proc_event_num_listeners.dec_if_positive();
		break;
	default:
		err = EINVAL;
		break;
	}
out:
	cn_proc_ack(err, msg->seq, msg->ack);
}

static int __init cn_proc_init(void)
{
	int err = cn_add_callback(&cn_proc_event_id, "cn_proc", &cn_proc_mcast_ctl);

	if (err) {
		pr_warn("cn_proc failed to register\n");
		return err;
	}
	return 0;
}
device_initcall(cn_proc_init);

KOVRA_END_DECLS
