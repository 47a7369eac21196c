/* System V message queues.
 *
 * A sent message is copied in before the queue is locked, then handed
 * straight to the oldest waiting receiver that accepts it, or queued.
 * Sleeping receivers and senders wait on records on their own stacks;
 * wake-ups are collected under the queue lock and done after it. */
#include "util.h"
#include <kovra/msg.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/user_namespace.h>
#include <kovra/wait.h>
#include <kovra/ipc_syscalls.h>
#include <uapi/kovra/ipc.h>

static_assert(sizeof(struct msqid64_ds) == 120);
static_assert(offsetof(struct msqid64_ds, msg_stime) == 48 &&
	      offsetof(struct msqid64_ds, msg_qbytes) == 88 &&
	      offsetof(struct msqid64_ds, msg_lspid) == 96 &&
	      offsetof(struct msqid64_ds, __unused4) == 104);
static_assert(sizeof(struct msginfo) == 32 && offsetof(struct msginfo, msgseg) == 28);

KOVRA_BEGIN_DECLS

struct msg_queue {
	struct kern_ipc_perm q_perm;
	time64_t q_stime;
	time64_t q_rtime;
	time64_t q_ctime;
	unsigned long q_cbytes;
	unsigned long q_qnum;
	unsigned long q_qbytes;
	int q_lspid;
	int q_lrpid;
	struct list_head q_messages;
	struct list_head q_receivers;
	struct list_head q_senders;
};
static_assert(offsetof(struct msg_queue, q_perm) == 0);

struct msg_receiver {
	struct list_head r_list;
	struct task_struct *r_tsk;
	int r_mode;
	long r_msgtype;
	long r_maxsize;
	struct msg_msg *r_msg;	/* a message, or an error pointer; EAGAIN: nothing yet */
};

struct msg_sender {
	struct list_head list;
	struct task_struct *tsk;
	size_t msgsz;
};

#define SEARCH_ANY 1
#define SEARCH_EQUAL 2
#define SEARCH_NOTEQUAL 3
#define SEARCH_LESSEQUAL 4
#define SEARCH_NUMBER 5

#define MSGMAX 8192
#define MSGMNB 16384
#define MSGMNI 32000
#define MSGPOOL 512000
#define MSGTQL MSGMNB
#define MSGMAP MSGMNB
#define MSGSSZ 16
#define MSGSEG 65535

static struct msg_queue *msq_obtain_object_check(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct msg_queue>(ipc_obtain_object_check(&msg_ids(ns), id));
}

static struct msg_queue *msq_obtain_object(struct ipc_namespace *ns, int id)
{
	return ipc_object<struct msg_queue>(ipc_obtain_object_idr(&msg_ids(ns), id));
}

static void msg_rcu_free(struct rcu_head *head)
{
	struct msg_queue *msq = (struct msg_queue *)ipc_rcu_to_object(head);

	security_msg_queue_free(&msq->q_perm);
	ipc_rcu_free(head);
}

static int newque(struct ipc_namespace *ns, struct ipc_params *params)
	__no_thread_safety_analysis
{
	struct msg_queue *msq;
	int id, retval;

	msq = (struct msg_queue *)ipc_rcu_alloc(sizeof(*msq));
	if (!msq)
		return -ENOMEM;
	msq->q_perm.mode = (umode_t)(params->flg & 0777);
	msq->q_perm.key = params->key;
	msq->q_perm.security = nullptr;
	retval = security_msg_queue_alloc(&msq->q_perm);
	if (retval) {
		ipc_rcu_putref(msq, ipc_rcu_free);
		return retval;
	}

	msq->q_stime = msq->q_rtime = 0;
	msq->q_ctime = ktime_get_real_seconds();
	msq->q_cbytes = msq->q_qnum = 0;
	msq->q_qbytes = ns->msg_ctlmnb;
	msq->q_lspid = msq->q_lrpid = 0;
	INIT_LIST_HEAD(&msq->q_messages);
	INIT_LIST_HEAD(&msq->q_receivers);
	INIT_LIST_HEAD(&msq->q_senders);

	id = ipc_addid(&msg_ids(ns), &msq->q_perm, (int)ns->msg_ctlmni);
	if (id < 0) {
		ipc_rcu_putref(msq, msg_rcu_free);
		return id;
	}
	ipc_unlock(&msq->q_perm);
	return msq->q_perm.id;
}

static bool msg_fits_inqueue(struct msg_queue *msq, size_t msgsz)
{
	return msgsz + msq->q_cbytes <= msq->q_qbytes && 1 + msq->q_qnum <= msq->q_qbytes;
}

static void ss_add(struct msg_queue *msq, struct msg_sender *mss, size_t size)
{
	mss->tsk = current;
	mss->msgsz = size;
	__set_current_state(TASK_INTERRUPTIBLE);
	list_add_tail(&mss->list, &msq->q_senders);
}

static void ss_del(struct msg_sender *mss)
{
	if (mss->list.next)
		list_del(&mss->list);
}

static void ss_wakeup(struct msg_queue *msq, struct wake_q_head *wake_q, bool kill)
{
	struct msg_sender *mss, *t;
	struct task_struct *stop_tsk = nullptr;
	struct list_head *h = &msq->q_senders;

	list_for_each_entry_safe(mss, t, h, list) {
		if (kill)
			mss->list.next = nullptr;
		else if (stop_tsk == mss->tsk)
			break;
		else if (!msg_fits_inqueue(msq, mss->msgsz)) {
			if (!stop_tsk)
				stop_tsk = mss->tsk;
			list_move_tail(&mss->list, &msq->q_senders);
			continue;
		}
		wake_q_add(wake_q, mss->tsk);
	}
}

static void set_r_msg(struct msg_receiver *msr, struct msg_msg *msg)
{
	__atomic_store_n(&msr->r_msg, msg, __ATOMIC_RELEASE);
}

static struct msg_msg *get_r_msg(struct msg_receiver *msr)
{
	return __atomic_load_n(&msr->r_msg, __ATOMIC_ACQUIRE);
}

static void expunge_all(struct msg_queue *msq, int res, struct wake_q_head *wake_q)
{
	struct msg_receiver *msr, *t;

	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		wake_q_add(wake_q, msr->r_tsk);
		set_r_msg(msr, (struct msg_msg *)ERR_PTR(res));
	}
}

/* Entered with the queue locked and the writer rwsem held. */
static void freeque(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
	__no_thread_safety_analysis
{
	struct msg_queue *msq = container_of(ipcp, struct msg_queue, q_perm);
	struct msg_msg *msg, *t;
	WAKE_Q(wake_q);

	expunge_all(msq, -EIDRM, &wake_q);
	ss_wakeup(msq, &wake_q, true);
	ipc_rmid(&msg_ids(ns), &msq->q_perm);
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);
	rcu_read_unlock();

	list_for_each_entry_safe(msg, t, &msq->q_messages, m_list) {
		ns->msg_hdrs.dec();
		free_msg(msg);
	}
	ns->msg_bytes.sub((int)msq->q_cbytes);
	ipc_rcu_putref(msq, msg_rcu_free);
}

static int msg_security(struct kern_ipc_perm *ipcp, int msgflg)
{
	return security_msg_queue_associate(ipcp, msgflg);
}

long sys_msgget(s32 key, int msgflg)
{
	static const struct ipc_ops msg_ops = {
		.getnew = newque,
		.associate = msg_security,
		.more_checks = nullptr,
	};
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct ipc_params msg_params;

	msg_params.key = key;
	msg_params.flg = msgflg;
	return ipcget(ns, &msg_ids(ns), &msg_ops, &msg_params);
}

/* IPC_RMID and IPC_SET. */
static int msgctl_down(struct ipc_namespace *ns, int msqid, int cmd,
		       struct msqid64_ds __user *buf) __no_thread_safety_analysis
{
	struct msqid64_ds msqid64 = {};
	struct kern_ipc_perm *ipcp;
	struct msg_queue *msq;
	int err;

	if (cmd == IPC_SET && copy_from_user(&msqid64, buf, sizeof(msqid64)))
		return -EFAULT;

	down_write(&msg_ids(ns).rwsem);
	rcu_read_lock();
	ipcp = ipcctl_pre_down_nolock(ns, &msg_ids(ns), msqid, cmd, &msqid64.msg_perm,
				      (int)msqid64.msg_qbytes);
	if (IS_ERR(ipcp)) {
		err = (int)PTR_ERR(ipcp);
		goto out_unlock1;
	}
	msq = container_of(ipcp, struct msg_queue, q_perm);
	err = security_msg_queue_msgctl(&msq->q_perm, cmd);
	if (err)
		goto out_unlock1;

	switch (cmd) {
	case IPC_RMID:
		ipc_lock_object(&msq->q_perm);
		freeque(ns, ipcp);	/* unlocks the queue and leaves RCU */
		goto out_up;
	case IPC_SET: {
		WAKE_Q(wake_q);

		if (msqid64.msg_qbytes > ns->msg_ctlmnb && !capable(CAP_SYS_RESOURCE)) {
			err = -EPERM;
			goto out_unlock1;
		}
		ipc_lock_object(&msq->q_perm);
		err = ipc_update_perm(&msqid64.msg_perm, ipcp);
		if (err)
			goto out_unlock0;
		msq->q_qbytes = msqid64.msg_qbytes;
		msq->q_ctime = ktime_get_real_seconds();
		/* Receivers recheck their permission and search; senders whose
		 * message now fits compete again. */
		expunge_all(msq, -EAGAIN, &wake_q);
		ss_wakeup(msq, &wake_q, false);
		ipc_unlock_object(&msq->q_perm);
		wake_up_q(&wake_q);
		goto out_unlock1;
	}
	default:
		err = -EINVAL;
		goto out_unlock1;
	}

out_unlock0:
	ipc_unlock_object(&msq->q_perm);
out_unlock1:
	rcu_read_unlock();
out_up:
	up_write(&msg_ids(ns).rwsem);
	return err;
}

static int msgctl_info(struct ipc_namespace *ns, int cmd, struct msginfo *msginfo)
{
	int err, max_id;

	err = security_msg_queue_msgctl(nullptr, cmd);
	if (err)
		return err;
	memset(msginfo, 0, sizeof(*msginfo));
	msginfo->msgmni = (int)ns->msg_ctlmni;
	msginfo->msgmax = (int)ns->msg_ctlmax;
	msginfo->msgmnb = (int)ns->msg_ctlmnb;
	msginfo->msgssz = MSGSSZ;
	msginfo->msgseg = MSGSEG;
	down_read(&msg_ids(ns).rwsem);
	if (cmd == MSG_INFO) {
		msginfo->msgpool = msg_ids(ns).in_use;
		msginfo->msgmap = ns->msg_hdrs.read();
		msginfo->msgtql = ns->msg_bytes.read();
	} else {
		msginfo->msgmap = MSGMAP;
		msginfo->msgpool = MSGPOOL;
		msginfo->msgtql = MSGTQL;
	}
	max_id = ipc_get_maxid(&msg_ids(ns));
	up_read(&msg_ids(ns).rwsem);
	return max_id < 0 ? 0 : max_id;
}

static int msgctl_stat(struct ipc_namespace *ns, int msqid, int cmd, struct msqid64_ds *p)
{
	struct msg_queue *msq;
	int id = 0, err;

	memset(p, 0, sizeof(*p));
	rcu_read_lock();
	/* By index for MSG_STAT, by full id otherwise. */
	msq = cmd == MSG_STAT ? msq_obtain_object(ns, msqid) :
	                        msq_obtain_object_check(ns, msqid);
	if (IS_ERR(msq)) {
		err = (int)PTR_ERR(msq);
		goto out_unlock;
	}
	if (cmd == MSG_STAT)
		id = msq->q_perm.id;
	err = -EACCES;
	if (ipcperms(ns, &msq->q_perm, 0444))
		goto out_unlock;
	err = security_msg_queue_msgctl(&msq->q_perm, cmd);
	if (err)
		goto out_unlock;

	kernel_to_ipc64_perm(&msq->q_perm, &p->msg_perm);
	p->msg_stime = msq->q_stime;
	p->msg_rtime = msq->q_rtime;
	p->msg_ctime = msq->q_ctime;
	p->msg_cbytes = msq->q_cbytes;
	p->msg_qnum = msq->q_qnum;
	p->msg_qbytes = msq->q_qbytes;
	p->msg_lspid = msq->q_lspid;
	p->msg_lrpid = msq->q_lrpid;
	rcu_read_unlock();
	return id;

out_unlock:
	rcu_read_unlock();
	return err;
}

static int msgctl_nolock(struct ipc_namespace *ns, int msqid, int cmd,
			 struct msqid64_ds __user *buf)
{
	if (!buf)
		return -EFAULT;
	if (cmd == IPC_INFO || cmd == MSG_INFO) {
		struct msginfo msginfo;
		int ret = msgctl_info(ns, cmd, &msginfo);

		if (ret < 0)
			return ret;
		if (copy_to_user(buf, &msginfo, sizeof(msginfo)))
			return -EFAULT;
		return ret;
	}
	struct msqid64_ds tbuf;
	int ret = msgctl_stat(ns, msqid, cmd, &tbuf);

	if (ret < 0)
		return ret;
	if (copy_to_user(buf, &tbuf, sizeof(tbuf)))
		return -EFAULT;
	return ret;
}

long sys_msgctl(int msqid, int cmd, struct msqid64_ds __user *buf)
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;

	if (msqid < 0 || cmd < 0)
		return -EINVAL;
	switch (cmd) {
	case IPC_INFO:
	case MSG_INFO:
	case MSG_STAT:
	case IPC_STAT:
		return msgctl_nolock(ns, msqid, cmd, buf);
	case IPC_SET:
	case IPC_RMID:
		return msgctl_down(ns, msqid, cmd, buf);
	default:
		return -EINVAL;
	}
}

static bool testmsg(struct msg_msg *msg, long type, int mode)
{
	switch (mode) {
	case SEARCH_ANY:
	case SEARCH_NUMBER:
		return true;
	case SEARCH_LESSEQUAL:
		return msg->m_type <= type;
	case SEARCH_EQUAL:
		return msg->m_type == type;
	case SEARCH_NOTEQUAL:
		return msg->m_type != type;
	}
	return false;
}

/* Hands msg to the oldest receiver that accepts it: true when taken. */
static bool pipelined_send(struct msg_queue *msq, struct msg_msg *msg,
			   struct wake_q_head *wake_q)
{
	struct msg_receiver *msr, *t;

	list_for_each_entry_safe(msr, t, &msq->q_receivers, r_list) {
		if (!testmsg(msg, msr->r_msgtype, msr->r_mode) ||
		    security_msg_queue_msgrcv(&msq->q_perm, msg, msr->r_tsk, msr->r_msgtype,
					      msr->r_mode))
			continue;
		list_del(&msr->r_list);
		if (msr->r_maxsize < (long)msg->m_ts) {
			wake_q_add(wake_q, msr->r_tsk);
			set_r_msg(msr, (struct msg_msg *)ERR_PTR(-E2BIG));
			continue;
		}
		msq->q_lrpid = task_pid_vnr(msr->r_tsk);
		msq->q_rtime = ktime_get_real_seconds();
		wake_q_add(wake_q, msr->r_tsk);
		set_r_msg(msr, msg);
		return true;
	}
	return false;
}

long do_msgsnd(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg)
	__no_thread_safety_analysis
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct msg_queue *msq;
	struct msg_msg *msg;
	int err;
	WAKE_Q(wake_q);

	if (msgsz > ns->msg_ctlmax || (long)msgsz < 0 || msqid < 0)
		return -EINVAL;
	if (mtype < 1)
		return -EINVAL;

	msg = load_msg(mtext, msgsz);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = mtype;
	msg->m_ts = msgsz;

	rcu_read_lock();
	msq = msq_obtain_object_check(ns, msqid);
	if (IS_ERR(msq)) {
		err = (int)PTR_ERR(msq);
		goto out_unlock1;
	}
	ipc_lock_object(&msq->q_perm);

	for (;;) {
		struct msg_sender s;

		err = -EACCES;
		if (ipcperms(ns, &msq->q_perm, 0222))
			goto out_unlock0;
		if (!ipc_valid_object(&msq->q_perm)) {
			err = -EIDRM;
			goto out_unlock0;
		}
		err = security_msg_queue_msgsnd(&msq->q_perm, msg, msgflg);
		if (err)
			goto out_unlock0;
		if (msg_fits_inqueue(msq, msgsz))
			break;
		if (msgflg & IPC_NOWAIT) {
			err = -EAGAIN;
			goto out_unlock0;
		}

		ss_add(msq, &s, msgsz);
		if (!ipc_rcu_getref(msq)) {
			err = -EIDRM;
			ss_del(&s);
			__set_current_state(TASK_RUNNING);
			goto out_unlock0;
		}
		ipc_unlock_object(&msq->q_perm);
		rcu_read_unlock();
		schedule();

		rcu_read_lock();
		ipc_lock_object(&msq->q_perm);
		ipc_rcu_putref(msq, msg_rcu_free);
		if (!ipc_valid_object(&msq->q_perm)) {
			err = -EIDRM;
			goto out_unlock0;
		}
		ss_del(&s);
		if (signal_pending(current)) {
			err = -ERESTARTNOHAND;
			goto out_unlock0;
		}
	}

	msq->q_lspid = task_tgid_vnr(current);
	msq->q_stime = ktime_get_real_seconds();

	if (!pipelined_send(msq, msg, &wake_q)) {
		list_add_tail(&msg->m_list, &msq->q_messages);
		msq->q_cbytes += msgsz;
		msq->q_qnum++;
		ns->msg_bytes.add((int)msgsz);
		ns->msg_hdrs.inc();
	}
	err = 0;
	msg = nullptr;

out_unlock0:
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);
out_unlock1:
	rcu_read_unlock();
	if (msg)
		free_msg(msg);
	return err;
}

long sys_msgsnd(int msqid, struct msgbuf __user *msgp, size_t msgsz, int msgflg)
{
	long mtype;

	if (get_user(mtype, (long __user *)msgp))
		return -EFAULT;
	return do_msgsnd(msqid, mtype, (char __user *)msgp + sizeof(long), msgsz, msgflg);
}

static int convert_mode(long *msgtyp, int msgflg)
{
	if (msgflg & MSG_COPY)
		return SEARCH_NUMBER;
	if (*msgtyp == 0)
		return SEARCH_ANY;
	if (*msgtyp < 0) {
		if (*msgtyp == LONG_MIN)	/* the bound -LONG_MIN would not exist */
			*msgtyp = LONG_MAX;
		else
			*msgtyp = -*msgtyp;
		return SEARCH_LESSEQUAL;
	}
	if (msgflg & MSG_EXCEPT)
		return SEARCH_NOTEQUAL;
	return SEARCH_EQUAL;
}

static long do_msg_fill(void __user *dest, struct msg_msg *msg, size_t bufsz)
{
	struct msgbuf __user *msgp = (struct msgbuf __user *)dest;
	size_t msgsz;

	if (put_user(msg->m_type, (long __user *)msgp))
		return -EFAULT;
	msgsz = bufsz > msg->m_ts ? msg->m_ts : bufsz;
	if (store_msg((char __user *)msgp + sizeof(long), msg, msgsz))
		return -EFAULT;
	return (long)msgsz;
}

static struct msg_msg *find_msg(struct msg_queue *msq, long *msgtyp, int mode)
{
	struct msg_msg *msg, *found = nullptr;
	long count = 0;

	list_for_each_entry(msg, &msq->q_messages, m_list) {
		if (!testmsg(msg, *msgtyp, mode) ||
		    security_msg_queue_msgrcv(&msq->q_perm, msg, current, *msgtyp, mode))
			continue;
		if (mode == SEARCH_LESSEQUAL && msg->m_type != 1) {
			*msgtyp = msg->m_type - 1;
			found = msg;
		} else if (mode == SEARCH_NUMBER) {
			if (*msgtyp == count)
				return msg;
		} else {
			return msg;
		}
		count++;
	}
	return found ? found : (struct msg_msg *)ERR_PTR(-EAGAIN);
}

long do_msgrcv(int msqid, void __user *buf, size_t bufsz, long msgtyp, int msgflg,
	       long (*msg_handler)(void __user *, struct msg_msg *, size_t))
	__no_thread_safety_analysis
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	struct msg_msg *msg, *copy = nullptr;
	struct msg_queue *msq;
	int mode;
	WAKE_Q(wake_q);

	if (msqid < 0 || (long)bufsz < 0)
		return -EINVAL;
	if (msgflg & MSG_COPY) {
		size_t sz;

		if ((msgflg & MSG_EXCEPT) || !(msgflg & IPC_NOWAIT))
			return -EINVAL;
		sz = bufsz < ns->msg_ctlmax ? bufsz : ns->msg_ctlmax;
		copy = load_msg(buf, sz);
		if (IS_ERR(copy))
			return PTR_ERR(copy);
		copy->m_ts = sz;
	}
	mode = convert_mode(&msgtyp, msgflg);

	rcu_read_lock();
	msq = msq_obtain_object_check(ns, msqid);
	if (IS_ERR(msq)) {
		rcu_read_unlock();
		if (copy)
			free_msg(copy);
		return PTR_ERR(msq);
	}

	for (;;) {
		struct msg_receiver msr_d;

		msg = (struct msg_msg *)ERR_PTR(-EACCES);
		if (ipcperms(ns, &msq->q_perm, 0444))
			goto out_unlock1;
		ipc_lock_object(&msq->q_perm);
		if (!ipc_valid_object(&msq->q_perm)) {
			msg = (struct msg_msg *)ERR_PTR(-EIDRM);
			goto out_unlock0;
		}

		msg = find_msg(msq, &msgtyp, mode);
		if (!IS_ERR(msg)) {
			if (bufsz < msg->m_ts && !(msgflg & MSG_NOERROR)) {
				msg = (struct msg_msg *)ERR_PTR(-E2BIG);
				goto out_unlock0;
			}
			if (msgflg & MSG_COPY) {
				msg = copy_msg(msg, copy);
				goto out_unlock0;
			}
			list_del(&msg->m_list);
			msq->q_qnum--;
			msq->q_rtime = ktime_get_real_seconds();
			msq->q_lrpid = task_tgid_vnr(current);
			msq->q_cbytes -= msg->m_ts;
			ns->msg_bytes.sub((int)msg->m_ts);
			ns->msg_hdrs.dec();
			ss_wakeup(msq, &wake_q, false);
			goto out_unlock0;
		}

		if (msgflg & IPC_NOWAIT) {
			msg = (struct msg_msg *)ERR_PTR(-ENOMSG);
			goto out_unlock0;
		}

		list_add_tail(&msr_d.r_list, &msq->q_receivers);
		msr_d.r_tsk = current;
		msr_d.r_msgtype = msgtyp;
		msr_d.r_mode = mode;
		msr_d.r_maxsize = (msgflg & MSG_NOERROR) ? 2147483647L : (long)bufsz;
		/* Stored before sleeping, so a hand-over that follows the
		 * unlock is not lost. */
		msr_d.r_msg = (struct msg_msg *)ERR_PTR(-EAGAIN);
		__set_current_state(TASK_INTERRUPTIBLE);
		ipc_unlock_object(&msq->q_perm);
		rcu_read_unlock();
		schedule();

		/* The waker unlinks the record and stores the result before
		 * waking; RCU keeps the queue memory while the look is lock-free. */
		rcu_read_lock();
		msg = get_r_msg(&msr_d);
		if (msg != ERR_PTR(-EAGAIN))
			goto out_unlock1;

		ipc_lock_object(&msq->q_perm);
		msg = get_r_msg(&msr_d);
		if (msg != ERR_PTR(-EAGAIN))
			goto out_unlock0;
		list_del(&msr_d.r_list);
		if (signal_pending(current)) {
			msg = (struct msg_msg *)ERR_PTR(-ERESTARTNOHAND);
			goto out_unlock0;
		}
		ipc_unlock_object(&msq->q_perm);
	}

out_unlock0:
	ipc_unlock_object(&msq->q_perm);
	wake_up_q(&wake_q);
out_unlock1:
	rcu_read_unlock();
	if (IS_ERR(msg)) {
		if (copy)
			free_msg(copy);
		return PTR_ERR(msg);
	}
	bufsz = msg_handler(buf, msg, bufsz);
	free_msg(msg);
	return (long)bufsz;
}

long sys_msgrcv(int msqid, struct msgbuf __user *msgp, size_t msgsz, long msgtyp, int msgflg)
{
	return do_msgrcv(msqid, msgp, msgsz, msgtyp, msgflg, do_msg_fill);
}

void msg_init_ns(struct ipc_namespace *ns)
{
	ns->msg_ctlmax = MSGMAX;
	ns->msg_ctlmnb = MSGMNB;
	ns->msg_ctlmni = MSGMNI;
	ns->msg_bytes.set(0);
	ns->msg_hdrs.set(0);
	ipc_init_ids(&ns->ids[IPC_MSG_IDS]);
}

void msg_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &msg_ids(ns), freeque);
	idr_destroy(&ns->ids[IPC_MSG_IDS].ipcs_idr);
}

static int sysvipc_msg_proc_show(struct seq_file *s, void *it)
{
	struct user_namespace *user_ns = seq_user_ns(s);
	struct kern_ipc_perm *ipcp = (struct kern_ipc_perm *)it;
	struct msg_queue *msq = container_of(ipcp, struct msg_queue, q_perm);

	seq_printf(s, "%10d %10d  %4o  %10lu %10lu %5u %5u %5u %5u %5u %5u %10lu %10lu %10lu\n",
		   msq->q_perm.key, msq->q_perm.id, msq->q_perm.mode, msq->q_cbytes, msq->q_qnum,
		   msq->q_lspid, msq->q_lrpid, from_kuid_munged(user_ns, msq->q_perm.uid),
		   from_kgid_munged(user_ns, msq->q_perm.gid),
		   from_kuid_munged(user_ns, msq->q_perm.cuid),
		   from_kgid_munged(user_ns, msq->q_perm.cgid), (unsigned long)msq->q_stime,
		   (unsigned long)msq->q_rtime, (unsigned long)msq->q_ctime);
	return 0;
}

void msg_init(void)
{
	msg_init_ns(&init_ipc_ns);
	ipc_init_proc_interface("sysvipc/msg",
				"       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid      stime      rtime      ctime\n",
				IPC_MSG_IDS, sysvipc_msg_proc_show);
}

KOVRA_END_DECLS
