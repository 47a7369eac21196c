/* POSIX message queues: the mqueue file system, whose regular files are
 * the queues, with their message trees, limits and memory accounting; the
 * system calls that open, send to, receive from and configure them; and
 * the one-shot notification of a message arriving in an empty queue.
 *
 * Each IPC namespace has its own instance, mounted internally when the
 * namespace is set up; names given to mq_open are looked up in the root of
 * that internal mount, whatever user space has mounted where. */
#include <kovra/mqueue.h>
#include <kovra/audit.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/ipc_namespace.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/msg.h>
#include <kovra/namei.h>
#include <kovra/netlink.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/read_write.h>
#include <kovra/resource.h>
#include <kovra/poll.h>
#include <kovra/posix-timers.h>
#include <kovra/printk.h>
#include <kovra/rbtree.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/signal.h>
#include <kovra/skbuff.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/syscalls.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <kovra/wait.h>
#include <uapi/kovra/mqueue.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/posix_timers.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/stat.h>

static_assert(sizeof(struct mq_attr) == 64 && __builtin_offsetof(struct mq_attr, mq_msgsize) == 16 &&
	      __builtin_offsetof(struct mq_attr, mq_curmsgs) == 24 &&
	      __builtin_offsetof(struct mq_attr, __reserved) == 32);

#define MQUEUE_MAGIC	0x19800202
#define DIRENT_SIZE	20
#define FILENT_SIZE	80

#define SEND		0
#define RECV		1

#define STATE_NONE	0
#define STATE_READY	1

/* What one queued message and one tree node are charged, whatever their
 * size in memory today: the charge is part of what RLIMIT_MSGQUEUE means. */
#define MQ_MSG_CHARGE	48
#define MQ_NODE_CHARGE	48

/* SI_MESGQ as the kernel queues it. */
#define SI_MESGQ	__SI_CODE(__SI_MESGQ, -3)

KOVRA_BEGIN_DECLS

struct posix_msg_tree_node {
	struct rb_node rb_node;
	struct list_head msg_list;	/* messages of this priority, oldest first */
	int priority;
};

/* A blocked sender or receiver, on its own stack. */
struct ext_wait_queue {
	struct task_struct *task;
	struct list_head list;
	struct msg_msg *msg;	/* the message sent, or handed to a receiver */
	int state;		/* STATE_READY once the partner completed the hand-off */
};

struct mqueue_inode_info {
	spinlock_t lock;
	struct inode vfs_inode;
	wait_queue_head_t wait_q;

	struct rb_root msg_tree;
	struct posix_msg_tree_node *node_cache;
	struct mq_attr attr;

	struct sigevent notify;
	struct pid *notify_owner;	/* null: nobody registered */
	struct user_namespace *notify_user_ns;
	struct sock *notify_sock;
	struct sk_buff *notify_cookie;

	struct user_struct *user;	/* charged for the queue's memory */

	/* Only the list heads are used: 0 senders, 1 receivers. */
	struct ext_wait_queue e_wait_q[2];

	unsigned long qsize;	/* bytes of queued text */
};

DEFINE_SPINLOCK(mq_lock);

static struct kmem_cache *mqueue_inode_cachep;
static void remove_notification(struct mqueue_inode_info *info);

static int mqueue_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int mqueue_unlink(struct inode *dir, struct dentry *dentry);
static ssize_t mqueue_read_file(struct file *filp, char __user *u_data, size_t count, loff_t *off);
static unsigned int mqueue_poll_file(struct file *filp, struct poll_table_struct *poll_tab);
static int mqueue_flush_file(struct file *filp, void *id);
static struct inode *mqueue_alloc_inode(struct super_block *sb);
static void mqueue_destroy_inode(struct inode *inode);
static void mqueue_evict_inode(struct inode *inode);
static struct dentry *mqueue_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data);

static const struct inode_operations mqueue_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = mqueue_create,
	.unlink = mqueue_unlink,
};

static const struct file_operations mqueue_file_operations = {
	.llseek = default_llseek,
	.read = mqueue_read_file,
	.poll = mqueue_poll_file,
	.flush = mqueue_flush_file,
};

static const struct super_operations mqueue_super_ops = {
	.alloc_inode = mqueue_alloc_inode,
	.destroy_inode = mqueue_destroy_inode,
	.evict_inode = mqueue_evict_inode,
	.statfs = simple_statfs,
};

static struct file_system_type mqueue_fs_type = {
	.name = "mqueue",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = mqueue_mount,
	.kill_sb = kill_litter_super,
};

static inline struct mqueue_inode_info *MQUEUE_I(struct inode *inode)
{
	return container_of(inode, struct mqueue_inode_info, vfs_inode);
}

/* The pid of task's thread group. */
static inline struct pid *mq_tgid(struct task_struct *task)
{
	return task->group_leader->pids[PIDTYPE_PID].pid;
}

/* The namespace of a super block with a reference, or null once the
 * namespace is on its way out. */
static struct ipc_namespace *__get_ns_from_inode(struct inode *inode)
{
	return get_ipc_ns((struct ipc_namespace *)inode->i_sb->s_fs_info);
}

static struct ipc_namespace *get_ns_from_inode(struct inode *inode)
{
	struct ipc_namespace *ns;

	spin_lock(&mq_lock);
	ns = __get_ns_from_inode(inode);
	spin_unlock(&mq_lock);
	return ns;
}

static unsigned long mq_charge(const struct mq_attr *attr)
{
	unsigned long treesize = attr->mq_maxmsg * MQ_MSG_CHARGE +
				 min(attr->mq_maxmsg, (long)MQ_PRIO_MAX) * MQ_NODE_CHARGE;

	return treesize + attr->mq_maxmsg * attr->mq_msgsize;
}

/* --- the message tree --- */

static int msg_insert(struct msg_msg *msg, struct mqueue_inode_info *info)
{
	struct rb_node **p = &info->msg_tree.rb_node;
	struct rb_node *parent = nullptr;
	struct posix_msg_tree_node *leaf;

	while (*p) {
		parent = *p;
		leaf = rb_entry(parent, struct posix_msg_tree_node, rb_node);

		if (likely(leaf->priority == msg->m_type))
			goto insert_msg;
		else if (msg->m_type < leaf->priority)
			p = &(*p)->rb_left;
		else
			p = &(*p)->rb_right;
	}
	if (info->node_cache) {
		leaf = info->node_cache;
		info->node_cache = nullptr;
	} else {
		leaf = (struct posix_msg_tree_node *)kmalloc(sizeof(*leaf), GFP_ATOMIC);
		if (!leaf)
			return -ENOMEM;
		INIT_LIST_HEAD(&leaf->msg_list);
	}
	leaf->priority = (int)msg->m_type;
	rb_link_node(&leaf->rb_node, parent, p);
	rb_insert_color(&leaf->rb_node, &info->msg_tree);
insert_msg:
	info->attr.mq_curmsgs++;
	info->qsize += msg->m_ts;
	list_add_tail(&msg->m_list, &leaf->msg_list);
	return 0;
}

/* The oldest message of the highest priority, or null. */
static struct msg_msg *msg_get(struct mqueue_inode_info *info)
{
	struct rb_node *parent;
	struct posix_msg_tree_node *leaf;
	struct msg_msg *msg;

try_again:
	parent = rb_last(&info->msg_tree);
	if (!parent) {
		if (info->attr.mq_curmsgs) {
			pr_warn_once("Inconsistency in POSIX message queue, no tree element, but supposedly messages should exist!\n");
			info->attr.mq_curmsgs = 0;
		}
		return nullptr;
	}
	leaf = rb_entry(parent, struct posix_msg_tree_node, rb_node);
	if (unlikely(list_empty(&leaf->msg_list))) {
		pr_warn_once("Inconsistency in POSIX message queue, empty leaf node but we haven't implemented lazy leaf delete!\n");
		rb_erase(&leaf->rb_node, &info->msg_tree);
		if (info->node_cache)
			kfree(leaf);
		else
			info->node_cache = leaf;
		goto try_again;
	}
	msg = list_first_entry(&leaf->msg_list, struct msg_msg, m_list);
	list_del(&msg->m_list);
	if (list_empty(&leaf->msg_list)) {
		rb_erase(&leaf->rb_node, &info->msg_tree);
		if (info->node_cache)
			kfree(leaf);
		else
			info->node_cache = leaf;
	}
	info->attr.mq_curmsgs--;
	info->qsize -= msg->m_ts;
	return msg;
}

/* --- the file system --- */

static struct inode *mqueue_get_inode(struct super_block *sb, struct ipc_namespace *ipc_ns,
				      umode_t mode, struct mq_attr *attr)
{
	struct user_struct *u = current_cred()->user;
	struct inode *inode;
	int ret = -ENOMEM;

	inode = new_inode(sb);
	if (!inode)
		goto err;

	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_mtime = inode->i_ctime = inode->i_atime = current_time(inode);

	if (S_ISREG(mode)) {
		struct mqueue_inode_info *info = MQUEUE_I(inode);
		unsigned long mq_bytes;

		inode->i_fop = &mqueue_file_operations;
		inode->i_size = FILENT_SIZE;
		/* The queue starts empty: no messages, no registration. */
		spin_lock_init(&info->lock);
		init_waitqueue_head(&info->wait_q);
		INIT_LIST_HEAD(&info->e_wait_q[SEND].list);
		INIT_LIST_HEAD(&info->e_wait_q[RECV].list);
		info->notify_owner = nullptr;
		info->notify_user_ns = nullptr;
		info->notify_sock = nullptr;
		info->notify_cookie = nullptr;
		info->qsize = 0;
		info->user = nullptr;	/* nothing charged yet, nothing to give back */
		info->msg_tree = RB_ROOT;
		info->node_cache = nullptr;
		memset(&info->notify, 0, sizeof(info->notify));
		memset(&info->attr, 0, sizeof(info->attr));
		info->attr.mq_maxmsg = min(ipc_ns->mq_msg_max, ipc_ns->mq_msg_default);
		info->attr.mq_msgsize = min(ipc_ns->mq_msgsize_max, ipc_ns->mq_msgsize_default);
		if (attr) {
			info->attr.mq_maxmsg = attr->mq_maxmsg;
			info->attr.mq_msgsize = attr->mq_msgsize;
		}

		mq_bytes = mq_charge(&info->attr);
		spin_lock(&mq_lock);
		if (u->mq_bytes + mq_bytes < u->mq_bytes ||
		    u->mq_bytes + mq_bytes > rlimit(RLIMIT_MSGQUEUE)) {
			spin_unlock(&mq_lock);
			ret = -EMFILE;
			goto out_inode;
		}
		u->mq_bytes += mq_bytes;
		spin_unlock(&mq_lock);

		info->user = get_uid(u);
	} else if (S_ISDIR(mode)) {
		inc_nlink(inode);
		inode->i_size = 2 * DIRENT_SIZE;
		inode->i_op = &mqueue_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
	}
	return inode;

out_inode:
	iput(inode);
err:
	return (struct inode *)ERR_PTR(ret);
}

static int mqueue_fill_super(struct super_block *sb, void *data, int silent)
{
	struct ipc_namespace *ns = (struct ipc_namespace *)sb->s_fs_info;
	struct inode *inode;

	sb->s_iflags |= SB_I_NOEXEC | SB_I_NODEV;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = MQUEUE_MAGIC;
	sb->s_op = &mqueue_super_ops;

	inode = mqueue_get_inode(sb, ns, S_IFDIR | S_ISVTX | 0777, nullptr);
	if (IS_ERR(inode))
		return PTR_ERR(inode);

	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

/* An internal mount names its namespace in data; a user mount always gets
 * the mounting task's own. */
static struct dentry *mqueue_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data)
{
	struct ipc_namespace *ns;

	if (flags & MSF_KERNMOUNT) {
		ns = (struct ipc_namespace *)data;
		data = nullptr;
	} else {
		ns = current->nsproxy->ipc_ns;
	}
	return mount_ns(fs_type, flags, data, ns, ns->user_ns, mqueue_fill_super);
}

static void init_once(void *foo)
{
	struct mqueue_inode_info *p = (struct mqueue_inode_info *)foo;

	inode_init_once(&p->vfs_inode);
}

static struct inode *mqueue_alloc_inode(struct super_block *sb)
{
	struct mqueue_inode_info *ei;

	ei = (struct mqueue_inode_info *)kmem_cache_alloc(mqueue_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	return &ei->vfs_inode;
}

static void mqueue_i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	kmem_cache_free(mqueue_inode_cachep, MQUEUE_I(inode));
}

static void mqueue_destroy_inode(struct inode *inode)
{
	call_rcu_sched(&inode->i_rcu, mqueue_i_callback);
}

static void mqueue_evict_inode(struct inode *inode)
{
	struct mqueue_inode_info *info;
	struct user_struct *user;
	struct ipc_namespace *ipc_ns;
	struct msg_msg *msg;
	struct msg_msg *nmsg;
	LIST_HEAD(tmp_msg);

	clear_inode(inode);

	if (S_ISDIR(inode->i_mode))
		return;

	ipc_ns = get_ns_from_inode(inode);
	info = MQUEUE_I(inode);
	spin_lock(&info->lock);
	while ((msg = msg_get(info)) != nullptr)
		list_add_tail(&msg->m_list, &tmp_msg);
	kfree(info->node_cache);
	info->node_cache = nullptr;
	spin_unlock(&info->lock);

	list_for_each_entry_safe(msg, nmsg, &tmp_msg, m_list) {
		list_del(&msg->m_list);
		free_msg(msg);
	}

	user = info->user;
	if (user) {
		unsigned long mq_bytes = mq_charge(&info->attr);

		spin_lock(&mq_lock);
		user->mq_bytes -= mq_bytes;
		/* A dying namespace no longer counts its queues. */
		if (ipc_ns)
			ipc_ns->mq_queues_count--;
		spin_unlock(&mq_lock);
		free_uid(user);
	}
	if (ipc_ns)
		put_ipc_ns(ipc_ns);
}

static int mqueue_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	struct inode *inode;
	struct mq_attr *attr = (struct mq_attr *)dentry->d_fsdata;
	int error;
	struct ipc_namespace *ipc_ns;

	spin_lock(&mq_lock);
	ipc_ns = __get_ns_from_inode(dir);
	if (!ipc_ns) {
		error = -EACCES;
		goto out_unlock;
	}

	if (ipc_ns->mq_queues_count >= ipc_ns->mq_queues_max && !capable(CAP_SYS_RESOURCE)) {
		error = -ENOSPC;
		goto out_unlock;
	}
	ipc_ns->mq_queues_count++;
	spin_unlock(&mq_lock);

	inode = mqueue_get_inode(dir->i_sb, ipc_ns, mode, attr);
	if (IS_ERR(inode)) {
		error = PTR_ERR(inode);
		spin_lock(&mq_lock);
		ipc_ns->mq_queues_count--;
		goto out_unlock;
	}

	put_ipc_ns(ipc_ns);
	dir->i_size += DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = dir->i_atime = current_time(dir);

	d_instantiate(dentry, inode);
	/* The queue lives until it is unlinked: the name keeps it. */
	dget(dentry);
	return 0;
out_unlock:
	spin_unlock(&mq_lock);
	if (ipc_ns)
		put_ipc_ns(ipc_ns);
	return error;
}

static int mqueue_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	dir->i_ctime = dir->i_mtime = dir->i_atime = current_time(dir);
	dir->i_size -= DIRENT_SIZE;
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

static ssize_t mqueue_read_file(struct file *filp, char __user *u_data, size_t count, loff_t *off)
{
	struct inode *inode = file_inode(filp);
	struct mqueue_inode_info *info = MQUEUE_I(inode);
	char buffer[FILENT_SIZE];
	ssize_t ret;

	spin_lock(&info->lock);
	snprintf(buffer, sizeof(buffer), "QSIZE:%-10lu NOTIFY:%-5d SIGNO:%-5d NOTIFY_PID:%-6d\n",
		 info->qsize, info->notify_owner ? info->notify.sigev_notify : 0,
		 (info->notify_owner && info->notify.sigev_notify == SIGEV_SIGNAL) ?
			 info->notify.sigev_signo : 0,
		 pid_vnr(info->notify_owner));
	spin_unlock(&info->lock);
	buffer[sizeof(buffer) - 1] = '\0';

	ret = simple_read_from_buffer(u_data, count, off, buffer, strlen(buffer));
	if (ret <= 0)
		return ret;

	inode->i_atime = inode->i_ctime = current_time(inode);
	return ret;
}

/* A registration dies with the last descriptor its process closes. */
static int mqueue_flush_file(struct file *filp, void *id)
{
	struct mqueue_inode_info *info = MQUEUE_I(file_inode(filp));

	spin_lock(&info->lock);
	if (info->notify_owner == mq_tgid(current))
		remove_notification(info);
	spin_unlock(&info->lock);
	return 0;
}

static unsigned int mqueue_poll_file(struct file *filp, struct poll_table_struct *poll_tab)
{
	struct mqueue_inode_info *info = MQUEUE_I(file_inode(filp));
	unsigned int retval = 0;

	poll_wait(filp, &info->wait_q, poll_tab);

	spin_lock(&info->lock);
	if (info->attr.mq_curmsgs)
		retval = POLLIN | POLLRDNORM;
	if (info->attr.mq_curmsgs < info->attr.mq_maxmsg)
		retval |= POLLOUT | POLLWRNORM;
	spin_unlock(&info->lock);
	return retval;
}

/* --- waiting and hand-off --- */

/* Keeps the list ordered so that its last element is the waiter of the
 * best priority and, among equals, the one that came first. */
static void wq_add(struct mqueue_inode_info *info, int sr, struct ext_wait_queue *ewp)
{
	struct ext_wait_queue *walk;

	ewp->task = current;
	list_for_each_entry(walk, &info->e_wait_q[sr].list, list) {
		if (walk->task->static_prio <= current->static_prio) {
			list_add_tail(&ewp->list, &walk->list);
			return;
		}
	}
	list_add_tail(&ewp->list, &info->e_wait_q[sr].list);
}

/* Entered with info->lock held; returns with it released.  0 when the
 * partner completed the hand-off (and unlinked ewp), else -ERESTARTSYS or
 * -ETIMEDOUT. */
static int wq_sleep(struct mqueue_inode_info *info, int sr, ktime_t *timeout,
		    struct ext_wait_queue *ewp) __releases(info->lock)
{
	int retval;
	int time;

	wq_add(info, sr, ewp);

	for (;;) {
		__set_current_state(TASK_INTERRUPTIBLE);

		spin_unlock(&info->lock);
		time = schedule_hrtimeout_range_clock(timeout, 0, HRTIMER_MODE_ABS, CLOCK_REALTIME);

		if (__atomic_load_n(&ewp->state, __ATOMIC_ACQUIRE) == STATE_READY) {
			retval = 0;
			goto out;
		}
		spin_lock(&info->lock);

		/* The partner may have finished while the lock was taken. */
		if (ewp->state == STATE_READY) {
			retval = 0;
			goto out_unlock;
		}
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (time == 0) {
			retval = -ETIMEDOUT;
			break;
		}
	}
	list_del(&ewp->list);
out_unlock:
	spin_unlock(&info->lock);
out:
	return retval;
}

/* The first waiter is the last element of the list. */
static struct ext_wait_queue *wq_get_first_waiter(struct mqueue_inode_info *info, int sr)
{
	struct list_head *ptr = info->e_wait_q[sr].list.prev;

	if (ptr == &info->e_wait_q[sr].list)
		return nullptr;
	return list_entry(ptr, struct ext_wait_queue, list);
}

/* The waiter's record lives on its stack: once state says READY it may be
 * gone, so that store is the last touch.  The wake-up itself waits until
 * the queue lock is dropped. */
static void __pipelined_op(struct wake_q_head *wake_q, struct ext_wait_queue *this_)
{
	list_del(&this_->list);
	wake_q_add(wake_q, this_->task);
	__atomic_store_n(&this_->state, STATE_READY, __ATOMIC_RELEASE);
}

static void pipelined_send(struct wake_q_head *wake_q, struct msg_msg *message,
			   struct ext_wait_queue *receiver)
{
	receiver->msg = message;
	__pipelined_op(wake_q, receiver);
}

/* A slot has just come free: the first waiting sender's message takes it,
 * or, with none, pollers learn there is room. */
static void pipelined_receive(struct wake_q_head *wake_q, struct mqueue_inode_info *info)
{
	struct ext_wait_queue *sender = wq_get_first_waiter(info, SEND);

	if (!sender) {
		wake_up_interruptible(&info->wait_q);
		return;
	}
	if (msg_insert(sender->msg, info))
		return;
	__pipelined_op(wake_q, sender);
}

/* --- notification --- */

/* Only a message arriving in an empty queue notifies; the registration is
 * used up either way. */
static void __do_notify(struct mqueue_inode_info *info)
{
	if (info->notify_owner && info->attr.mq_curmsgs == 1) {
		struct siginfo sig_i;

		switch (info->notify.sigev_notify) {
		case SIGEV_NONE:
			break;
		case SIGEV_SIGNAL: {
			struct pid *owner = info->notify_owner;

			memset(&sig_i, 0, sizeof(sig_i));
			sig_i.si_signo = info->notify.sigev_signo;
			sig_i.si_errno = 0;
			sig_i.si_code = SI_MESGQ;
			memcpy(&sig_i.si_value, &info->notify.sigev_value, sizeof(sig_i.si_value));
			rcu_read_lock();
			sig_i.si_pid = task_tgid_nr_ns(current, owner->numbers[owner->level].ns);
			sig_i.si_uid = from_kuid_munged(info->notify_user_ns, current_uid());
			rcu_read_unlock();

			kill_pid_info(info->notify.sigev_signo, &sig_i, owner);
			break;
		}
		case SIGEV_THREAD:
			info->notify_cookie->data[NOTIFY_COOKIE_LEN - 1] = NOTIFY_WOKENUP;
			netlink_sendskb(info->notify_sock, info->notify_cookie);
			break;
		}
		put_pid(info->notify_owner);
		put_user_ns(info->notify_user_ns);
		info->notify_owner = nullptr;
		info->notify_user_ns = nullptr;
	}
	wake_up(&info->wait_q);
}

static void remove_notification(struct mqueue_inode_info *info)
{
	if (info->notify_owner != nullptr && info->notify.sigev_notify == SIGEV_THREAD) {
		info->notify_cookie->data[NOTIFY_COOKIE_LEN - 1] = NOTIFY_REMOVED;
		netlink_sendskb(info->notify_sock, info->notify_cookie);
	}
	put_pid(info->notify_owner);
	put_user_ns(info->notify_user_ns);
	info->notify_owner = nullptr;
	info->notify_user_ns = nullptr;
}

/* --- system calls --- */

static int prepare_timeout(const struct timespec __user *u_abs_timeout, struct timespec *ts)
{
	if (copy_from_user(ts, u_abs_timeout, sizeof(*ts)))
		return -EFAULT;
	if (!timespec64_valid(ts))
		return -EINVAL;
	return 0;
}

static int mq_attr_ok(struct ipc_namespace *ipc_ns, struct mq_attr *attr)
{
	unsigned int mq_treesize;
	unsigned long total_size;

	if (attr->mq_maxmsg <= 0 || attr->mq_msgsize <= 0)
		return -EINVAL;
	if (capable(CAP_SYS_RESOURCE)) {
		if (attr->mq_maxmsg > HARD_MSGMAX || attr->mq_msgsize > HARD_MSGSIZEMAX)
			return -EINVAL;
	} else {
		if (attr->mq_maxmsg > ipc_ns->mq_msg_max || attr->mq_msgsize > ipc_ns->mq_msgsize_max)
			return -EINVAL;
	}
	if ((unsigned long)attr->mq_msgsize > ULONG_MAX / attr->mq_maxmsg)
		return -EOVERFLOW;
	mq_treesize = attr->mq_maxmsg * MQ_MSG_CHARGE +
		      min((unsigned int)attr->mq_maxmsg, (unsigned int)MQ_PRIO_MAX) * MQ_NODE_CHARGE;
	total_size = attr->mq_maxmsg * attr->mq_msgsize;
	if (total_size + mq_treesize < total_size)
		return -EOVERFLOW;
	return 0;
}

/* The attributes reach mqueue_create through the dentry. */
static struct file *do_create(struct ipc_namespace *ipc_ns, struct inode *dir, struct path *path,
			      int oflag, umode_t mode, struct mq_attr *attr)
{
	const struct cred *cred = current_cred();
	int ret;

	if (attr) {
		ret = mq_attr_ok(ipc_ns, attr);
		if (ret)
			return (struct file *)ERR_PTR(ret);
		path->dentry->d_fsdata = attr;
	} else {
		struct mq_attr def_attr;

		def_attr.mq_maxmsg = min(ipc_ns->mq_msg_max, ipc_ns->mq_msg_default);
		def_attr.mq_msgsize = min(ipc_ns->mq_msgsize_max, ipc_ns->mq_msgsize_default);
		ret = mq_attr_ok(ipc_ns, &def_attr);
		if (ret)
			return (struct file *)ERR_PTR(ret);
	}

	mode &= ~current_umask();
	ret = vfs_create(dir, path->dentry, mode, true);
	path->dentry->d_fsdata = nullptr;
	if (ret)
		return (struct file *)ERR_PTR(ret);
	return dentry_open(path, oflag, cred);
}

static const int oflag2acc[O_ACCMODE] = { PERM_READ, PERM_WRITE, PERM_READ | PERM_WRITE };

static struct file *do_open(struct path *path, int oflag)
{
	int acc;

	if ((oflag & O_ACCMODE) == (O_RDWR | O_WRONLY))
		return (struct file *)ERR_PTR(-EINVAL);
	acc = oflag2acc[oflag & O_ACCMODE];
	if (inode_permission(d_inode(path->dentry), acc))
		return (struct file *)ERR_PTR(-EACCES);
	return dentry_open(path, oflag, current_cred());
}

long sys_mq_open(const char __user *u_name, int oflag, umode_t mode, struct mq_attr __user *u_attr)
{
	struct path path;
	struct file *filp;
	struct filename *name;
	struct mq_attr attr;
	int fd, error;
	struct ipc_namespace *ipc_ns = current->nsproxy->ipc_ns;
	struct vfsmount *mnt = ipc_ns->mq_mnt;
	struct dentry *root = mnt->mnt_root;
	int ro;

	if (u_attr && copy_from_user(&attr, u_attr, sizeof(struct mq_attr)))
		return -EFAULT;

	audit_mq_open(oflag, mode, u_attr ? &attr : nullptr);

	name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);

	fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0)
		goto out_putname;

	ro = mnt_want_write(mnt);	/* we'll drop it in any case */
	error = 0;
	inode_lock(d_inode(root));
	path.dentry = lookup_one_len(name->name, root, strlen(name->name));
	if (IS_ERR(path.dentry)) {
		error = PTR_ERR(path.dentry);
		goto out_putfd;
	}
	path.mnt = mntget(mnt);

	if (oflag & O_CREAT) {
		if (d_really_is_positive(path.dentry)) {	/* entry already exists */
			audit_inode(name, path.dentry, 0);
			if (oflag & O_EXCL) {
				error = -EEXIST;
				goto out;
			}
			filp = do_open(&path, oflag);
		} else {
			if (ro) {
				error = ro;
				goto out;
			}
			audit_inode(name, root, 1);
			filp = do_create(ipc_ns, d_inode(root), &path, oflag, mode,
					 u_attr ? &attr : nullptr);
		}
	} else {
		if (d_really_is_negative(path.dentry)) {
			error = -ENOENT;
			goto out;
		}
		audit_inode(name, path.dentry, 0);
		filp = do_open(&path, oflag);
	}

	if (!IS_ERR(filp))
		fd_install(fd, filp);
	else
		error = PTR_ERR(filp);
out:
	path_put(&path);
out_putfd:
	if (error) {
		put_unused_fd(fd);
		fd = error;
	}
	inode_unlock(d_inode(root));
	if (!ro)
		mnt_drop_write(mnt);
out_putname:
	putname(name);
	return fd;
}

long sys_mq_unlink(const char __user *u_name)
{
	int err;
	struct filename *name;
	struct dentry *dentry;
	struct inode *inode = nullptr;
	struct ipc_namespace *ipc_ns = current->nsproxy->ipc_ns;
	struct vfsmount *mnt = ipc_ns->mq_mnt;

	name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);

	audit_inode(name, mnt->mnt_root, 1);
	err = mnt_want_write(mnt);
	if (err)
		goto out_name;
	inode_lock(d_inode(mnt->mnt_root));
	dentry = lookup_one_len(name->name, mnt->mnt_root, strlen(name->name));
	if (IS_ERR(dentry)) {
		err = PTR_ERR(dentry);
		goto out_unlock;
	}

	inode = d_inode(dentry);
	if (!inode) {
		err = -ENOENT;
	} else {
		ihold(inode);
		err = vfs_unlink(d_inode(dentry->d_parent), dentry, nullptr);
	}
	dput(dentry);

out_unlock:
	inode_unlock(d_inode(mnt->mnt_root));
	if (inode)
		iput(inode);
	mnt_drop_write(mnt);
out_name:
	putname(name);
	return err;
}

/* The queue behind a descriptor, or null (the descriptor is then not
 * held). */
static struct mqueue_inode_info *mq_fdget(mqd_t mqdes, struct fd *f)
{
	*f = fdget(mqdes);
	if (!f->file)
		return nullptr;
	if (f->file->f_op != &mqueue_file_operations) {
		fdput(*f);
		return nullptr;
	}
	return MQUEUE_I(file_inode(f->file));
}

/* The spare tree node is allocated before the queue lock is taken, so
 * that an insertion under it rarely needs an atomic allocation. */
static void mq_prealloc_node(struct mqueue_inode_info *info, struct posix_msg_tree_node **leafp)
{
	*leafp = nullptr;
	if (!info->node_cache)
		*leafp = (struct posix_msg_tree_node *)kmalloc(sizeof(**leafp), GFP_KERNEL);
}

static void mq_keep_node(struct mqueue_inode_info *info, struct posix_msg_tree_node *new_leaf)
{
	if (!info->node_cache && new_leaf) {
		INIT_LIST_HEAD(&new_leaf->msg_list);
		info->node_cache = new_leaf;
	} else {
		kfree(new_leaf);
	}
}

/* What a send and a receive do first: read the timeout (an absolute
 * CLOCK_REALTIME instant, none when null), check the priority, audit, and
 * find the descriptor's queue.  0 with *f held, or an error. */
static int mq_begin_io(mqd_t mqdes, size_t msg_len, unsigned int msg_prio,
		       const struct timespec __user *u_abs_timeout, ktime_t *expires,
		       ktime_t **timeout, struct fd *f, struct mqueue_inode_info **info)
{
	struct timespec ts = {};

	*timeout = nullptr;
	if (u_abs_timeout) {
		int res = prepare_timeout(u_abs_timeout, &ts);

		if (res)
			return res;
		*expires = timespec_to_ktime_sat(&ts);
		*timeout = expires;
	}
	if (unlikely(msg_prio >= (unsigned long)MQ_PRIO_MAX))
		return -EINVAL;

	audit_mq_sendrecv(mqdes, msg_len, msg_prio, *timeout ? &ts : nullptr);

	*info = mq_fdget(mqdes, f);
	if (unlikely(!*info))
		return -EBADF;
	audit_file(f->file);
	return 0;
}

long sys_mq_timedsend(mqd_t mqdes, const char __user *u_msg_ptr, size_t msg_len,
		      unsigned int msg_prio, const struct timespec __user *u_abs_timeout)
{
	struct fd f;
	struct inode *inode;
	struct ext_wait_queue wait;
	struct ext_wait_queue *receiver;
	struct msg_msg *msg_ptr;
	struct mqueue_inode_info *info;
	ktime_t expires;
	ktime_t *timeout;
	struct posix_msg_tree_node *new_leaf;
	int ret = 0;
	WAKE_Q(wake_q);

	ret = mq_begin_io(mqdes, msg_len, msg_prio, u_abs_timeout, &expires, &timeout, &f, &info);
	if (ret)
		return ret;
	inode = file_inode(f.file);

	if (unlikely(!(f.file->f_mode & FMODE_WRITE))) {
		ret = -EBADF;
		goto out_fput;
	}
	if (unlikely(msg_len > (unsigned long)info->attr.mq_msgsize)) {
		ret = -EMSGSIZE;
		goto out_fput;
	}

	/* The text is copied in before the queue is touched. */
	msg_ptr = load_msg(u_msg_ptr, msg_len);
	if (IS_ERR(msg_ptr)) {
		ret = PTR_ERR(msg_ptr);
		goto out_fput;
	}
	msg_ptr->m_ts = msg_len;
	msg_ptr->m_type = msg_prio;

	mq_prealloc_node(info, &new_leaf);

	spin_lock(&info->lock);
	mq_keep_node(info, new_leaf);

	if (info->attr.mq_curmsgs == info->attr.mq_maxmsg) {
		if (f.file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
		} else {
			wait.task = current;
			wait.msg = msg_ptr;
			wait.state = STATE_NONE;
			ret = wq_sleep(info, SEND, timeout, &wait);
			/* On success the message belongs to the queue or a
			 * receiver now. */
			goto out_free;
		}
	} else {
		receiver = wq_get_first_waiter(info, RECV);
		if (receiver) {
			/* Straight to the receiver: the queue never holds it,
			 * so nobody is notified. */
			pipelined_send(&wake_q, msg_ptr, receiver);
		} else {
			ret = msg_insert(msg_ptr, info);
			if (ret)
				goto out_unlock;
			__do_notify(info);
		}
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	}
out_unlock:
	spin_unlock(&info->lock);
	wake_up_q(&wake_q);
out_free:
	if (ret)
		free_msg(msg_ptr);
out_fput:
	fdput(f);
	return ret;
}

long sys_mq_timedreceive(mqd_t mqdes, char __user *u_msg_ptr, size_t msg_len,
			 unsigned int __user *u_msg_prio, const struct timespec __user *u_abs_timeout)
{
	ssize_t ret;
	struct msg_msg *msg_ptr = nullptr;
	struct fd f;
	struct inode *inode;
	struct mqueue_inode_info *info;
	struct ext_wait_queue wait;
	ktime_t expires;
	ktime_t *timeout;
	struct posix_msg_tree_node *new_leaf;

	ret = mq_begin_io(mqdes, msg_len, 0, u_abs_timeout, &expires, &timeout, &f, &info);
	if (ret)
		return ret;
	inode = file_inode(f.file);

	if (unlikely(!(f.file->f_mode & FMODE_READ))) {
		ret = -EBADF;
		goto out_fput;
	}
	/* The buffer must hold the largest message the queue allows. */
	if (unlikely(msg_len < (unsigned long)info->attr.mq_msgsize)) {
		ret = -EMSGSIZE;
		goto out_fput;
	}

	mq_prealloc_node(info, &new_leaf);

	spin_lock(&info->lock);
	mq_keep_node(info, new_leaf);

	if (info->attr.mq_curmsgs == 0) {
		if (f.file->f_flags & O_NONBLOCK) {
			spin_unlock(&info->lock);
			ret = -EAGAIN;
		} else {
			wait.task = current;
			wait.msg = nullptr;
			wait.state = STATE_NONE;
			ret = wq_sleep(info, RECV, timeout, &wait);
			msg_ptr = wait.msg;
		}
	} else {
		WAKE_Q(wake_q);

		msg_ptr = msg_get(info);
		ret = msg_ptr ? 0 : -EAGAIN;
		if (msg_ptr) {
			inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
			/* There is now free space in the queue. */
			pipelined_receive(&wake_q, info);
		}
		spin_unlock(&info->lock);
		wake_up_q(&wake_q);
	}
	if (ret == 0) {
		ret = msg_ptr->m_ts;

		if ((u_msg_prio && put_user((unsigned int)msg_ptr->m_type, u_msg_prio)) ||
		    store_msg(u_msg_ptr, msg_ptr, msg_ptr->m_ts))
			ret = -EFAULT;
		free_msg(msg_ptr);
	}
out_fput:
	fdput(f);
	return ret;
}

long sys_mq_notify(mqd_t mqdes, const struct sigevent __user *u_notification)
{
	int ret;
	struct fd f;
	struct sock *sock = nullptr;
	struct inode *inode;
	struct sigevent notification;
	struct mqueue_inode_info *info;
	struct sk_buff *nc = nullptr;

	if (u_notification) {
		if (copy_from_user(&notification, u_notification, sizeof(struct sigevent)))
			return -EFAULT;
	}

	audit_mq_notify(mqdes, u_notification ? &notification : nullptr);

	if (u_notification) {
		if (unlikely(notification.sigev_notify != SIGEV_NONE &&
			     notification.sigev_notify != SIGEV_SIGNAL &&
			     notification.sigev_notify != SIGEV_THREAD))
			return -EINVAL;
		if (notification.sigev_notify == SIGEV_SIGNAL &&
		    (notification.sigev_signo < 0 || notification.sigev_signo > _NSIG))
			return -EINVAL;
		if (notification.sigev_notify == SIGEV_THREAD) {
			long timeo;

			/* The cookie goes to the netlink socket named by
			 * sigev_signo. */
			nc = __alloc_skb(NOTIFY_COOKIE_LEN, GFP_KERNEL, 0, -1);
			if (!nc)
				return -ENOMEM;
			if (copy_from_user(nc->data, (const void __user *)(uintptr_t)notification.sigev_value,
					   NOTIFY_COOKIE_LEN)) {
				ret = -EFAULT;
				goto out;
			}
			skb_put(nc, NOTIFY_COOKIE_LEN);
retry:
			f = fdget(notification.sigev_signo);
			if (!f.file) {
				ret = -EBADF;
				goto out;
			}
			sock = netlink_getsockbyfilp(f.file);
			fdput(f);
			if (IS_ERR(sock)) {
				ret = PTR_ERR(sock);
				sock = nullptr;
				goto out;
			}

			timeo = MAX_SCHEDULE_TIMEOUT;
			ret = netlink_attachskb(sock, nc, &timeo, nullptr);
			if (ret == 1) {
				/* The socket reference is gone: look it up again. */
				sock = nullptr;
				goto retry;
			}
			if (ret) {
				/* The attach has released the buffer and the socket. */
				sock = nullptr;
				nc = nullptr;
				goto out;
			}
		}
	}

	info = mq_fdget(mqdes, &f);
	if (!info) {
		ret = -EBADF;
		goto out;
	}
	inode = file_inode(f.file);

	ret = 0;
	spin_lock(&info->lock);
	if (u_notification == nullptr) {
		if (info->notify_owner == mq_tgid(current)) {
			remove_notification(info);
			inode->i_atime = inode->i_ctime = current_time(inode);
		}
	} else if (info->notify_owner != nullptr) {
		ret = -EBUSY;
	} else {
		switch (notification.sigev_notify) {
		case SIGEV_NONE:
			info->notify.sigev_notify = SIGEV_NONE;
			break;
		case SIGEV_THREAD:
			info->notify_sock = sock;
			info->notify_cookie = nc;
			sock = nullptr;
			nc = nullptr;
			info->notify.sigev_notify = SIGEV_THREAD;
			break;
		case SIGEV_SIGNAL:
			info->notify.sigev_signo = notification.sigev_signo;
			info->notify.sigev_value = notification.sigev_value;
			info->notify.sigev_notify = SIGEV_SIGNAL;
			break;
		}

		info->notify_owner = get_task_pid(current->group_leader, PIDTYPE_PID);
		info->notify_user_ns = get_user_ns(current_user_ns());
		inode->i_atime = inode->i_ctime = current_time(inode);
	}
	spin_unlock(&info->lock);
	fdput(f);
out:
	if (sock)
		netlink_detachskb(sock, nc);
	else if (nc)
		kfree_skb(nc);
	return ret;
}

long sys_mq_getsetattr(mqd_t mqdes, const struct mq_attr __user *u_mqstat,
		       struct mq_attr __user *u_omqstat)
{
	int ret;
	struct mq_attr mqstat;
	struct mq_attr omqstat;
	struct fd f;
	struct inode *inode;
	struct mqueue_inode_info *info;

	if (u_mqstat != nullptr) {
		if (copy_from_user(&mqstat, u_mqstat, sizeof(struct mq_attr)))
			return -EFAULT;
		if (mqstat.mq_flags & (~O_NONBLOCK))
			return -EINVAL;
	}

	info = mq_fdget(mqdes, &f);
	if (!info)
		return -EBADF;
	inode = file_inode(f.file);

	spin_lock(&info->lock);

	omqstat = info->attr;
	omqstat.mq_flags = f.file->f_flags & O_NONBLOCK;
	if (u_mqstat) {
		audit_mq_getsetattr(mqdes, &mqstat);
		spin_lock(&f.file->f_lock);
		if (mqstat.mq_flags & O_NONBLOCK)
			f.file->f_flags |= O_NONBLOCK;
		else
			f.file->f_flags &= ~O_NONBLOCK;
		spin_unlock(&f.file->f_lock);

		inode->i_atime = inode->i_ctime = current_time(inode);
	}

	spin_unlock(&info->lock);

	ret = 0;
	if (u_omqstat != nullptr && copy_to_user(u_omqstat, &omqstat, sizeof(struct mq_attr)))
		ret = -EFAULT;

	fdput(f);
	return ret;
}

/* --- per-namespace instances --- */

int mq_init_ns(struct ipc_namespace *ns)
{
	ns->mq_queues_count = 0;
	ns->mq_queues_max = DFLT_QUEUESMAX;
	ns->mq_msg_max = DFLT_MSGMAX;
	ns->mq_msgsize_max = DFLT_MSGSIZEMAX;
	ns->mq_msg_default = DFLT_MSG;
	ns->mq_msgsize_default = DFLT_MSGSIZE;

	ns->mq_mnt = kern_mount_data(&mqueue_fs_type, ns);
	if (IS_ERR(ns->mq_mnt)) {
		int err = PTR_ERR(ns->mq_mnt);

		ns->mq_mnt = nullptr;
		return err;
	}
	return 0;
}

void mq_clear_sbinfo(struct ipc_namespace *ns)
{
	ns->mq_mnt->mnt_sb->s_fs_info = nullptr;
}

void mq_put_mnt(struct ipc_namespace *ns)
{
	kern_unmount(ns->mq_mnt);
}

/* --- fs.mqueue --- */

/* Each entry points at the first namespace's field; every access goes to
 * the same field of the caller's own namespace. */
static void *get_mq(struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct ipc_namespace *ipc_ns = current->nsproxy->ipc_ns;

	return (which - (char *)&init_ipc_ns) + (char *)ipc_ns;
}

static int proc_mq_dointvec(struct ctl_table *table, int write, void __user *buffer,
			    size_t *lenp, loff_t *ppos)
{
	struct ctl_table mq_table;

	memcpy(&mq_table, table, sizeof(mq_table));
	mq_table.data = get_mq(table);
	return proc_dointvec(&mq_table, write, buffer, lenp, ppos);
}

static int proc_mq_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	struct ctl_table mq_table;

	memcpy(&mq_table, table, sizeof(mq_table));
	mq_table.data = get_mq(table);
	return proc_dointvec_minmax(&mq_table, write, buffer, lenp, ppos);
}

static int msg_max_limit_min = MIN_MSGMAX;
static int msg_max_limit_max = HARD_MSGMAX;
static int msg_maxsize_limit_min = MIN_MSGSIZEMAX;
static int msg_maxsize_limit_max = HARD_MSGSIZEMAX;

#define MQ_ROW(NAME, FIELD, HANDLER, MIN, MAX)                                              \
	{ NAME, &init_ipc_ns.FIELD, sizeof(init_ipc_ns.FIELD), 0644, nullptr, HANDLER, nullptr, \
	  MIN, MAX }

static struct ctl_table mq_sysctls[] = {
	MQ_ROW("queues_max", mq_queues_max, proc_mq_dointvec, nullptr, nullptr),
	MQ_ROW("msg_max", mq_msg_max, proc_mq_dointvec_minmax, &msg_max_limit_min,
	       &msg_max_limit_max),
	MQ_ROW("msgsize_max", mq_msgsize_max, proc_mq_dointvec_minmax, &msg_maxsize_limit_min,
	       &msg_maxsize_limit_max),
	MQ_ROW("msg_default", mq_msg_default, proc_mq_dointvec_minmax, &msg_max_limit_min,
	       &msg_max_limit_max),
	MQ_ROW("msgsize_default", mq_msgsize_default, proc_mq_dointvec_minmax,
	       &msg_maxsize_limit_min, &msg_maxsize_limit_max),
	{},
};

static int __init init_mqueue_fs(void)
{
	struct ctl_table_header *mq_sysctl_table;
	int error;

	mqueue_inode_cachep = kmem_cache_create("mqueue_inode_cache",
						sizeof(struct mqueue_inode_info), 0,
						SLAB_CACHELINE_ALIGN | SLAB_MEMCG_CHARGED, init_once);
	if (mqueue_inode_cachep == nullptr)
		return -ENOMEM;

	mq_sysctl_table = register_sysctl("fs/mqueue", mq_sysctls);

	error = register_filesystem(&mqueue_fs_type);
	if (error)
		goto out_sysctl;

	spin_lock_init(&mq_lock);

	error = mq_init_ns(&init_ipc_ns);
	if (error)
		goto out_filesystem;

	return 0;

out_filesystem:
	unregister_filesystem(&mqueue_fs_type);
out_sysctl:
	if (mq_sysctl_table)
		unregister_sysctl_table(mq_sysctl_table);
	kmem_cache_destroy(mqueue_inode_cachep);
	return error;
}
fs_initcall(init_mqueue_fs);

KOVRA_END_DECLS
