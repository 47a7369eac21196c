/* The socket system calls and sockfs: where user programs enter the
 * networking core.  Every socket is an inode on the internal "sockfs" and,
 * once it has a file, is owned by that file; families plug in through the
 * family table and fill in the socket's operations at creation. */
#include <uapi/kovra/sockios.h>
#include <kovra/kernel.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/sock.h>
#include <kovra/in.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/libfs.h>
#include <kovra/xattr.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/kmod.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/seq_file.h>
#include <kovra/security.h>
#include <kovra/audit.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/netdevice.h>
#include <kovra/netfilter.h>
#include <kovra/highmem.h>
#include <uapi/kovra/stat.h>
#include <kovra/skbuff.h>
#include <kovra/ptp_classify.h>
#include <kovra/signal.h>
#include <kovra/nsproxy.h>
#include <kovra/read_write.h>
#include <kovra/splice.h>
#include <kovra/printk.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* A user buffer longer than this is cut: the largest count one read or
 * write may move. */
#define SOCK_MAX_RW_COUNT	2147479552UL

static struct vfsmount *sock_mnt __read_mostly;
static struct kmem_cache *sock_inode_cachep __read_mostly;

static DEFINE_SPINLOCK(net_family_lock);
static const struct net_proto_family __rcu *net_families[NPROTO] __read_mostly;

static DEFINE_PER_CPU(int, sockets_in_use);

static struct net *current_net(void)
{
	return current->nsproxy->net_ns;
}

/* sockfs */

static struct inode *sock_alloc_inode(struct super_block *sb)
{
	struct socket_alloc *ei;
	struct socket_wq *wq;

	ei = (struct socket_alloc *)kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	wq = (struct socket_wq *)kmalloc(sizeof(*wq), GFP_KERNEL);
	if (!wq) {
		kmem_cache_free(sock_inode_cachep, ei);
		return nullptr;
	}
	init_waitqueue_head(&wq->wait);
	wq->fasync_list = nullptr;
	wq->flags = 0;
	RCU_INIT_POINTER(ei->socket.wq, wq);

	ei->socket.state = SS_UNCONNECTED;
	ei->socket.flags = 0;
	ei->socket.ops = nullptr;
	ei->socket.sk = nullptr;
	ei->socket.file = nullptr;
	return &ei->vfs_inode;
}

static void sock_free_wq(struct rcu_head *head)
{
	kfree(container_of(head, struct socket_wq, rcu));
}

/* A waker may have reached the wait data under RCU: it outlives the
 * socket by a grace period. */
static void sock_destroy_inode(struct inode *inode)
{
	struct socket_alloc *ei = container_of(inode, struct socket_alloc, vfs_inode);

	call_rcu(&ei->socket.wq->rcu, sock_free_wq);
	kmem_cache_free(sock_inode_cachep, ei);
}

static void init_once(void *foo)
{
	struct socket_alloc *ei = (struct socket_alloc *)foo;

	inode_init_once(&ei->vfs_inode);
}

static void init_inodecache(void)
{
	sock_inode_cachep = kmem_cache_create("sock_inode_cache", sizeof(struct socket_alloc), 0,
					      SLAB_CACHELINE_ALIGN | SLAB_RECLAIMABLE |
						      SLAB_SPREAD_NODES | SLAB_MEMCG_CHARGED |
						      SLAB_PANIC_ON_FAIL,
					      init_once);
}

static const struct super_operations sockfs_ops = {
	.alloc_inode = sock_alloc_inode,
	.destroy_inode = sock_destroy_inode,
	.statfs = simple_statfs,
};

static char *sockfs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "socket:[%lu]", d_inode(dentry)->i_ino);
}

static const struct dentry_operations sockfs_dentry_operations = {
	.d_dname = sockfs_dname,
};

#define XATTR_SOCKPROTONAME	"system.sockprotoname"

/* The protocol name the file was created with, zero byte included. */
static int sockfs_xattr_get(const struct xattr_handler *handler, struct dentry *dentry,
			    struct inode *inode, const char *suffix, void *value, size_t size)
{
	if (value) {
		if (dentry->d_name.len + 1 > size)
			return -ERANGE;
		memcpy(value, dentry->d_name.name, dentry->d_name.len + 1);
	}
	return (int)dentry->d_name.len + 1;
}

static const struct xattr_handler sockfs_xattr_handler = {
	.name = XATTR_SOCKPROTONAME,
	.get = sockfs_xattr_get,
};

static int sockfs_security_xattr_set(const struct xattr_handler *handler, struct dentry *dentry,
				     struct inode *inode, const char *suffix, const void *value,
				     size_t size, int flags)
{
	/* Handled by the security module. */
	return -EAGAIN;
}

static const struct xattr_handler sockfs_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.set = sockfs_security_xattr_set,
};

static const struct xattr_handler *sockfs_xattr_handlers[] = {
	&sockfs_xattr_handler,
	&sockfs_security_xattr_handler,
	nullptr,
};

static ssize_t sockfs_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	ssize_t len;
	ssize_t used = 0;

	len = security_inode_listsecurity(d_inode(dentry), buffer, size);
	if (len < 0)
		return len;
	used += len;
	if (buffer) {
		if (size < (size_t)used)
			return -ERANGE;
		buffer += len;
	}

	len = (ssize_t)sizeof(XATTR_SOCKPROTONAME);
	used += len;
	if (buffer) {
		if (size < (size_t)used)
			return -ERANGE;
		memcpy(buffer, XATTR_SOCKPROTONAME, (size_t)len);
	}
	return used;
}

static const struct inode_operations sockfs_inode_ops = {
	.listxattr = sockfs_listxattr,
};

static struct dentry *sockfs_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data)
{
	return mount_pseudo_xattr(fs_type, "socket:", &sockfs_ops, sockfs_xattr_handlers,
				  &sockfs_dentry_operations, SOCKFS_MAGIC);
}

static struct file_system_type sock_fs_type = {
	.name = "sockfs",
	.mount = sockfs_mount,
	.kill_sb = kill_anon_super,
};

static inline struct socket *SOCKET_I(struct inode *inode)
{
	return &container_of(inode, struct socket_alloc, vfs_inode)->socket;
}

/* Socket objects */

static ssize_t sock_read_iter(struct kiocb *iocb, struct iov_iter *to);
static ssize_t sock_write_iter(struct kiocb *iocb, struct iov_iter *from);
static unsigned int sock_poll(struct file *file, struct poll_table_struct *wait);
static long sock_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
static int sock_mmap(struct file *file, struct vm_area_struct *vma);
static int sock_close(struct inode *inode, struct file *filp);
static int sock_fasync(int fd, struct file *filp, int on);
static ssize_t sock_sendpage(struct file *file, struct page *page, int offset, size_t size,
			     loff_t *ppos, int more);
static ssize_t sock_splice_read(struct file *file, loff_t *ppos, struct pipe_inode_info *pipe,
				size_t len, unsigned int flags);

static const struct file_operations socket_file_ops = {
	.llseek = no_llseek,
	.read_iter = sock_read_iter,
	.write_iter = sock_write_iter,
	.poll = sock_poll,
	.unlocked_ioctl = sock_ioctl,
	.mmap = sock_mmap,
	.release = sock_close,
	.fasync = sock_fasync,
	.sendpage = sock_sendpage,
	.splice_write = generic_splice_sendpage,
	.splice_read = sock_splice_read,
};

struct file *sock_alloc_file(struct socket *sock, int flags, const char *dname)
{
	struct qstr name = { .name = (const unsigned char *)"" };
	struct path path;
	struct file *file;

	if (dname) {
		name.name = (const unsigned char *)dname;
		name.len = (u32)strlen(dname);
	} else if (sock->sk) {
		name.name = (const unsigned char *)sock->sk->sk_prot_creator->name;
		name.len = (u32)strlen(sock->sk->sk_prot_creator->name);
	}
	path.dentry = d_alloc_pseudo(sock_mnt->mnt_sb, &name);
	if (unlikely(!path.dentry))
		return (struct file *)ERR_PTR(-ENOMEM);
	path.mnt = mntget(sock_mnt);

	d_instantiate(path.dentry, SOCK_INODE(sock));

	file = alloc_file(&path, FMODE_READ | FMODE_WRITE, &socket_file_ops);
	if (IS_ERR(file)) {
		/* The inode keeps its own reference: the caller still owns
		 * the socket. */
		ihold(d_inode(path.dentry));
		path_put(&path);
		return file;
	}

	sock->file = file;
	file->f_flags = O_RDWR | (flags & O_NONBLOCK);
	file->private_data = sock;
	return file;
}

static int sock_map_fd(struct socket *sock, int flags)
{
	struct file *newfile;
	int fd = get_unused_fd_flags((unsigned int)flags);

	if (unlikely(fd < 0)) {
		sock_release(sock);
		return fd;
	}

	newfile = sock_alloc_file(sock, flags, nullptr);
	if (likely(!IS_ERR(newfile))) {
		fd_install((unsigned int)fd, newfile);
		return fd;
	}

	put_unused_fd((unsigned int)fd);
	sock_release(sock);
	return (int)PTR_ERR(newfile);
}

struct socket *sock_from_file(struct file *file, int *err)
{
	if (file->f_op == &socket_file_ops)
		return (struct socket *)file->private_data;

	*err = -ENOTSOCK;
	return nullptr;
}

struct socket *sockfd_lookup(int fd, int *err)
{
	struct file *file;
	struct socket *sock;

	file = fget((unsigned int)fd);
	if (!file) {
		*err = -EBADF;
		return nullptr;
	}

	sock = sock_from_file(file, err);
	if (!sock)
		fput(file);
	return sock;
}

/* The descriptor lookup of every socket call: no file reference is taken
 * while the table is not shared; *fput_needed says whether one was. */
static struct socket *sockfd_lookup_light(int fd, int *err, int *fput_needed)
{
	struct fd f = fdget((unsigned int)fd);
	struct socket *sock;

	*err = -EBADF;
	if (f.file) {
		sock = sock_from_file(f.file, err);
		if (likely(sock)) {
			*fput_needed = (int)(f.flags & FDPUT_FPUT);
			return sock;
		}
		fdput(f);
	}
	return nullptr;
}

static void fput_light(struct file *file, int fput_needed)
{
	if (fput_needed)
		fput(file);
}

struct socket *sock_alloc(void)
{
	struct inode *inode;
	struct socket *sock;

	inode = new_inode_pseudo(sock_mnt->mnt_sb);
	if (!inode)
		return nullptr;

	sock = SOCKET_I(inode);

	inode->i_ino = get_next_ino();
	inode->i_mode = S_IFSOCK | 0777;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_op = &sockfs_inode_ops;

	this_cpu_add(sockets_in_use, 1);
	return sock;
}

void sock_release(struct socket *sock)
{
	if (sock->ops) {
		struct module *owner = sock->ops->owner;

		sock->ops->release(sock);
		sock->ops = nullptr;
		module_put(owner);
	}

	if (rcu_dereference_protected(sock->wq, 1)->fasync_list)
		pr_err("%s: fasync list not empty!\n", __func__);

	this_cpu_sub(sockets_in_use, 1);
	if (!sock->file) {
		iput(SOCK_INODE(sock));
		return;
	}
	sock->file = nullptr;
}

void socket_seq_show(struct seq_file *seq)
{
	int cpu;
	int counter = 0;

	for_each_possible_cpu(cpu)
		counter += per_cpu(sockets_in_use, cpu);

	/* Frees on another CPU can make the sum run ahead of the allocations. */
	if (counter < 0)
		counter = 0;

	seq_printf(seq, "sockets: used %d\n", counter);
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg)
{
	int err = security_socket_sendmsg(sock, msg, (int)msg_data_left(msg));
	int ret;

	if (err)
		return err;
	ret = sock->ops->sendmsg(sock, msg, msg_data_left(msg));
	BUG_ON(ret == -EIOCBQUEUED);
	return ret;
}

int sock_recvmsg_nosec(struct socket *sock, struct msghdr *msg, int flags)
{
	return sock->ops->recvmsg(sock, msg, msg_data_left(msg), flags);
}

int sock_recvmsg(struct socket *sock, struct msghdr *msg, int flags)
{
	int err = security_socket_recvmsg(sock, msg, (int)msg_data_left(msg), flags);

	return err ?: sock_recvmsg_nosec(sock, msg, flags);
}

int kernel_sendmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num,
		   size_t size)
{
	iov_iter_kvec(&msg->msg_iter, WRITE | ITER_KVEC, vec, num, size);
	return sock_sendmsg(sock, msg);
}

int kernel_recvmsg(struct socket *sock, struct msghdr *msg, struct kvec *vec, size_t num,
		   size_t size, int flags)
{
	mm_segment_t oldfs = get_fs();
	int result;

	iov_iter_kvec(&msg->msg_iter, READ | ITER_KVEC, vec, num, size);
	set_fs(KERNEL_DS);
	result = sock_recvmsg(sock, msg, flags);
	set_fs(oldfs);
	return result;
}

/* File operations */

static ssize_t sock_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct socket *sock = (struct socket *)file->private_data;
	struct msghdr msg = { .msg_iter = *to, .msg_iocb = iocb };
	ssize_t res;

	if (file->f_flags & O_NONBLOCK)
		msg.msg_flags = MSG_DONTWAIT;

	if (iocb->ki_pos != 0)
		return -ESPIPE;

	if (!iov_iter_count(to))
		return 0;

	res = sock_recvmsg(sock, &msg, (int)msg.msg_flags);
	*to = msg.msg_iter;
	return res;
}

static ssize_t sock_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct socket *sock = (struct socket *)file->private_data;
	struct msghdr msg = { .msg_iter = *from, .msg_iocb = iocb };
	ssize_t res;

	if (iocb->ki_pos != 0)
		return -ESPIPE;

	if (file->f_flags & O_NONBLOCK)
		msg.msg_flags = MSG_DONTWAIT;

	if (sock->type == SOCK_SEQPACKET)
		msg.msg_flags |= MSG_EOR;

	res = sock_sendmsg(sock, &msg);
	*from = msg.msg_iter;
	return res;
}

#define POLL_BUSY_LOOP	0x8000

static unsigned int sock_poll(struct file *file, struct poll_table_struct *wait)
{
	struct socket *sock = (struct socket *)file->private_data;
	unsigned int busy_flag = 0;

	/* A socket that may busy-poll says so; the polling round itself
	 * belongs to the device layer's NAPI, which has none to run yet. */
	if (sock->sk && sock->sk->sk_ll_usec && sock->sk->sk_napi_id && !need_resched() &&
	    !signal_pending(current))
		busy_flag = POLL_BUSY_LOOP;

	return busy_flag | sock->ops->poll(file, sock, wait);
}

static int sock_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct socket *sock = (struct socket *)file->private_data;

	return sock->ops->mmap(file, sock, vma);
}

static int sock_close(struct inode *inode, struct file *filp)
{
	sock_release(SOCKET_I(inode));
	return 0;
}

static int sock_fasync(int fd, struct file *filp, int on)
{
	struct socket *sock = (struct socket *)filp->private_data;
	struct sock *sk = sock->sk;
	struct socket_wq *wq;

	if (sk == nullptr)
		return -EINVAL;

	lock_sock(sk);
	wq = rcu_dereference_protected(sock->wq, 1);
	fasync_helper(fd, filp, on, &wq->fasync_list);

	if (!wq->fasync_list)
		sock_reset_flag(sk, SOCK_FASYNC);
	else
		sock_set_flag(sk, SOCK_FASYNC);

	release_sock(sk);
	return 0;
}

int sock_wake_async(struct socket_wq *wq, int how, int band)
{
	if (!wq || !wq->fasync_list)
		return -1;

	switch (how) {
	case SOCK_WAKE_WAITD:
		if (test_bit(SOCKWQ_ASYNC_WAITDATA, &wq->flags))
			break;
		goto call_kill;
	case SOCK_WAKE_SPACE:
		if (!test_and_clear_bit(SOCKWQ_ASYNC_NOSPACE, &wq->flags))
			break;
		[[fallthrough]];
	case SOCK_WAKE_IO:
call_kill:
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		kill_fasync(&wq->fasync_list, SIGURG, band);
	}

	return 0;
}

static ssize_t sock_sendpage(struct file *file, struct page *page, int offset, size_t size,
			     loff_t *ppos, int more)
{
	struct socket *sock = (struct socket *)file->private_data;
	int flags;

	flags = !(file->f_flags & O_NONBLOCK) ? 0 : MSG_DONTWAIT;
	flags |= more;

	return kernel_sendpage(sock, page, offset, size, flags);
}

static ssize_t sock_splice_read(struct file *file, loff_t *ppos, struct pipe_inode_info *pipe,
				size_t len, unsigned int flags)
{
	struct socket *sock = (struct socket *)file->private_data;

	if (unlikely(!sock->ops->splice_read))
		return -EINVAL;

	return sock->ops->splice_read(sock, ppos, pipe, len, flags);
}

/* Socket ioctls */

static DEFINE_MUTEX(br_ioctl_mutex);
static int (*br_ioctl_hook)(struct net *, unsigned int cmd, void __user *arg)
	__guarded_by(&br_ioctl_mutex);
static DEFINE_MUTEX(vlan_ioctl_mutex);
static int (*vlan_ioctl_hook)(struct net *, void __user *arg) __guarded_by(&vlan_ioctl_mutex);
static DEFINE_MUTEX(dlci_ioctl_mutex);
static int (*dlci_ioctl_hook)(unsigned int, void __user *) __guarded_by(&dlci_ioctl_mutex);

/* Each hook is read and changed under its own mutex, so it cannot go
 * while it runs.  The analysis cannot tie a hook to the mutex passed. */
extern "C++" {
template <typename Hook>
static void ioctl_hook_set(struct mutex *lock, Hook *hook, Hook value)
	__no_thread_safety_analysis
{
	mutex_lock(lock);
	*hook = value;
	mutex_unlock(lock);
}

/* A command whose component is missing asks for its module first. */
template <typename Hook>
static void ioctl_hook_load(struct mutex *lock, Hook *hook, const char *module)
	__no_thread_safety_analysis
{
	bool hooked;

	mutex_lock(lock);
	hooked = *hook != nullptr;
	mutex_unlock(lock);
	if (!hooked)
		request_module("%s", module);
}
}

void brioctl_set(int (*hook)(struct net *, unsigned int, void __user *))
{
	ioctl_hook_set(&br_ioctl_mutex, &br_ioctl_hook, hook);
}

void vlan_ioctl_set(int (*hook)(struct net *, void __user *))
{
	ioctl_hook_set(&vlan_ioctl_mutex, &vlan_ioctl_hook, hook);
}

void dlci_ioctl_set(int (*hook)(unsigned int, void __user *))
{
	ioctl_hook_set(&dlci_ioctl_mutex, &dlci_ioctl_hook, hook);
}

static long sock_do_ioctl(struct net *net, struct socket *sock, unsigned int cmd,
			  unsigned long arg)
{
	int err = sock->ops->ioctl(sock, cmd, arg);

	/* Not the family's command: perhaps the device layer's. */
	if (err == -ENOIOCTLCMD)
		err = dev_ioctl(net, cmd, (void __user *)arg);
	return err;
}

/* Socket ioctl numbers the socket layer decides itself. */
#define FIOSETOWN	0x8901
#define SIOCSPGRP	0x8902
#define FIOGETOWN	0x8903
#define SIOCGPGRP	0x8904
#define SIOCGIFBR	0x8940
#define SIOCSIFBR	0x8941
#define SIOCBRADDBR	0x89a0
#define SIOCBRDELBR	0x89a1
#define SIOCGIFVLAN	0x8982
#define SIOCSIFVLAN	0x8983
#define SIOCADDDLCI	0x8980
#define SIOCDELDLCI	0x8981

static long sock_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct socket *sock = (struct socket *)file->private_data;
	void __user *argp = (void __user *)arg;
	struct net *net = sock_net(sock->sk);
	int pid, err;

	if ((cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) ||
	    (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST))
		return dev_ioctl(net, cmd, argp);

	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP:
		if (get_user(pid, (int __user *)argp))
			return -EFAULT;
		return f_setown(sock->file, pid, 1);
	case FIOGETOWN:
	case SIOCGPGRP:
		return put_user(f_getown(sock->file), (int __user *)argp);
	case SIOCGIFBR:
	case SIOCSIFBR:
	case SIOCBRADDBR:
	case SIOCBRDELBR:
		err = -ENOPKG;
		ioctl_hook_load(&br_ioctl_mutex, &br_ioctl_hook, "bridge");
		mutex_lock(&br_ioctl_mutex);
		if (br_ioctl_hook)
			err = br_ioctl_hook(net, cmd, argp);
		mutex_unlock(&br_ioctl_mutex);
		return err;
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		err = -ENOPKG;
		ioctl_hook_load(&vlan_ioctl_mutex, &vlan_ioctl_hook, "8021q");
		mutex_lock(&vlan_ioctl_mutex);
		if (vlan_ioctl_hook)
			err = vlan_ioctl_hook(net, argp);
		mutex_unlock(&vlan_ioctl_mutex);
		return err;
	case SIOCADDDLCI:
	case SIOCDELDLCI:
		err = -ENOPKG;
		ioctl_hook_load(&dlci_ioctl_mutex, &dlci_ioctl_hook, "dlci");
		mutex_lock(&dlci_ioctl_mutex);
		if (dlci_ioctl_hook)
			err = dlci_ioctl_hook(cmd, argp);
		mutex_unlock(&dlci_ioctl_mutex);
		return err;
	default:
		return sock_do_ioctl(net, sock, cmd, arg);
	}
}

/* Creation */

int sock_create_lite(int family, int type, int protocol, struct socket **res)
{
	int err;
	struct socket *sock = nullptr;

	err = security_socket_create(family, type, protocol, 1);
	if (err)
		goto out;

	sock = sock_alloc();
	if (!sock) {
		err = -ENOMEM;
		goto out;
	}

	sock->type = (short)type;
	err = security_socket_post_create(sock, family, type, protocol, 1);
	if (err)
		goto out_release;

out:
	*res = sock;
	return err;
out_release:
	sock_release(sock);
	sock = nullptr;
	goto out;
}

int __sock_create(struct net *net, int family, int type, int protocol, struct socket **res,
		  int kern)
{
	int err;
	struct socket *sock;
	const struct net_proto_family *pf;

	if (family < 0 || family >= NPROTO)
		return -EAFNOSUPPORT;
	if (type < 0 || type > SOCK_PACKET)
		return -EINVAL;

	/* Old programs ask IPv4 for packet sockets; they get them from the
	 * packet family. */
	if (family == AF_INET && type == SOCK_PACKET) {
		printk_once(KERN_INFO "%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
		family = AF_PACKET;
	}

	err = security_socket_create(family, type, protocol, kern);
	if (err)
		return err;

	sock = sock_alloc();
	if (!sock) {
		if (net_ratelimit())
			pr_warn("socket: no more sockets\n");
		return -ENFILE;
	}

	sock->type = (short)type;

	/* A family not loaded yet may be a module: ask for it, then look
	 * again. */
	if (!rcu_access_pointer(net_families[family]))
		request_module("net-pf-%d", family);

	rcu_read_lock();
	pf = rcu_dereference(net_families[family]);
	err = -EAFNOSUPPORT;
	if (!pf)
		goto out_release;

	/* The family's create may sleep: pin its module first. */
	if (!try_module_get(pf->owner))
		goto out_release;

	rcu_read_unlock();

	err = pf->create(net, sock, protocol, kern);
	if (err < 0)
		goto out_module_put;

	/* Now the socket pins the module of its operations instead. */
	if (!try_module_get(sock->ops->owner))
		goto out_module_busy;

	module_put(pf->owner);
	err = security_socket_post_create(sock, family, type, protocol, kern);
	if (err)
		goto out_sock_release;
	*res = sock;
	return 0;

out_module_busy:
	err = -EAFNOSUPPORT;
out_module_put:
	sock->ops = nullptr;
	module_put(pf->owner);
out_sock_release:
	sock_release(sock);
	return err;

out_release:
	rcu_read_unlock();
	goto out_sock_release;
}

int sock_create(int family, int type, int protocol, struct socket **res)
{
	return __sock_create(current_net(), family, type, protocol, res, 0);
}

int sock_create_kern(struct net *net, int family, int type, int protocol, struct socket **res)
{
	return __sock_create(net, family, type, protocol, res, 1);
}

/* Address copying */

int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr_storage *kaddr)
{
	if (ulen < 0 || ulen > (int)sizeof(struct sockaddr_storage))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (copy_from_user(kaddr, uaddr, (unsigned long)ulen))
		return -EFAULT;
	return audit_sockaddr(ulen, kaddr);
}

int move_addr_to_user(struct sockaddr_storage *kaddr, int klen, void __user *uaddr,
		      int __user *ulen)
{
	int err;
	int len;

	BUG_ON(klen > (int)sizeof(struct sockaddr_storage));
	err = get_user(len, ulen);
	if (err)
		return err;
	if (len > klen)
		len = klen;
	if (len < 0)
		return -EINVAL;
	if (len) {
		if (audit_sockaddr(klen, kaddr))
			return -ENOMEM;
		if (copy_to_user(uaddr, kaddr, (unsigned long)len))
			return -EFAULT;
	}
	/* The full length goes back, so that the caller learns how much
	 * room the address wanted. */
	return put_user(klen, ulen);
}

/* System calls */

#define SOCK_FLAG_MASK	(SOCK_CLOEXEC | SOCK_NONBLOCK)

static_assert(SOCK_CLOEXEC == O_CLOEXEC);
static_assert(SOCK_NONBLOCK == O_NONBLOCK);

long sys_socket(int family, int type, int protocol)
{
	int retval;
	struct socket *sock;
	int flags;

	flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~SOCK_FLAG_MASK)
		return -EINVAL;
	type &= SOCK_TYPE_MASK;

	retval = sock_create(family, type, protocol, &sock);
	if (retval < 0)
		return retval;

	return sock_map_fd(sock, flags & (O_CLOEXEC | O_NONBLOCK));
}

long sys_socketpair(int family, int type, int protocol, int __user *usockvec)
{
	struct socket *sock1, *sock2;
	int fd1, fd2, err;
	struct file *newfile1, *newfile2;
	int flags;

	flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~SOCK_FLAG_MASK)
		return -EINVAL;
	type &= SOCK_TYPE_MASK;

	err = sock_create(family, type, protocol, &sock1);
	if (err < 0)
		goto out;

	err = sock_create(family, type, protocol, &sock2);
	if (err < 0)
		goto out_release_1;

	err = sock1->ops->socketpair(sock1, sock2);
	if (err < 0)
		goto out_release_both;

	fd1 = get_unused_fd_flags((unsigned int)flags);
	if (unlikely(fd1 < 0)) {
		err = fd1;
		goto out_release_both;
	}

	fd2 = get_unused_fd_flags((unsigned int)flags);
	if (unlikely(fd2 < 0)) {
		err = fd2;
		goto out_put_unused_1;
	}

	newfile1 = sock_alloc_file(sock1, flags, nullptr);
	if (IS_ERR(newfile1)) {
		err = (int)PTR_ERR(newfile1);
		goto out_put_unused_both;
	}

	newfile2 = sock_alloc_file(sock2, flags, nullptr);
	if (IS_ERR(newfile2)) {
		err = (int)PTR_ERR(newfile2);
		goto out_fput_1;
	}

	err = put_user(fd1, &usockvec[0]);
	if (err)
		goto out_fput_both;

	err = put_user(fd2, &usockvec[1]);
	if (err)
		goto out_fput_both;

	if (!audit_dummy_context())
		__audit_fd_pair(fd1, fd2);

	fd_install((unsigned int)fd1, newfile1);
	fd_install((unsigned int)fd2, newfile2);
	return 0;

out_fput_both:
	fput(newfile2);
	fput(newfile1);
	put_unused_fd((unsigned int)fd2);
	put_unused_fd((unsigned int)fd1);
	goto out;

out_fput_1:
	fput(newfile1);
	put_unused_fd((unsigned int)fd2);
	put_unused_fd((unsigned int)fd1);
	sock_release(sock2);
	goto out;

out_put_unused_both:
	put_unused_fd((unsigned int)fd2);
out_put_unused_1:
	put_unused_fd((unsigned int)fd1);
out_release_both:
	sock_release(sock2);
out_release_1:
	sock_release(sock1);
out:
	return err;
}

long sys_bind(int fd, struct sockaddr __user *umyaddr, int addrlen)
{
	struct socket *sock;
	struct sockaddr_storage address;
	int err, fput_needed;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (sock) {
		err = move_addr_to_kernel(umyaddr, addrlen, &address);
		if (err >= 0) {
			err = security_socket_bind(sock, (struct sockaddr *)&address, addrlen);
			if (!err)
				err = sock->ops->bind(sock, (struct sockaddr *)&address, addrlen);
		}
		fput_light(sock->file, fput_needed);
	}
	return err;
}

long sys_listen(int fd, int backlog)
{
	struct socket *sock;
	int err, fput_needed;
	int somaxconn;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (sock) {
		somaxconn = sock_net(sock->sk)->core.sysctl_somaxconn;
		if ((unsigned int)backlog > (unsigned int)somaxconn)
			backlog = somaxconn;

		err = security_socket_listen(sock, backlog);
		if (!err)
			err = sock->ops->listen(sock, backlog);

		fput_light(sock->file, fput_needed);
	}
	return err;
}

long sys_accept4(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen,
		 int flags)
{
	struct socket *sock, *newsock;
	struct file *newfile;
	int err, len, newfd, fput_needed;
	struct sockaddr_storage address;

	if (flags & ~SOCK_FLAG_MASK)
		return -EINVAL;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	err = -ENFILE;
	newsock = sock_alloc();
	if (!newsock)
		goto out_put;

	newsock->type = sock->type;
	newsock->ops = sock->ops;

	/* The new socket uses the listener's operations: pin their module. */
	__module_get(newsock->ops->owner);

	newfd = get_unused_fd_flags((unsigned int)flags);
	if (unlikely(newfd < 0)) {
		err = newfd;
		sock_release(newsock);
		goto out_put;
	}
	newfile = sock_alloc_file(newsock, flags, sock->sk->sk_prot_creator->name);
	if (IS_ERR(newfile)) {
		err = (int)PTR_ERR(newfile);
		put_unused_fd((unsigned int)newfd);
		sock_release(newsock);
		goto out_put;
	}

	err = security_socket_accept(sock, newsock);
	if (err)
		goto out_fd;

	err = sock->ops->accept(sock, newsock, (int)sock->file->f_flags);
	if (err < 0)
		goto out_fd;

	if (upeer_sockaddr) {
		if (newsock->ops->getname(newsock, (struct sockaddr *)&address, &len, 2) < 0) {
			err = -ECONNABORTED;
			goto out_fd;
		}
		err = move_addr_to_user(&address, len, upeer_sockaddr, upeer_addrlen);
		if (err < 0)
			goto out_fd;
	}

	fd_install((unsigned int)newfd, newfile);
	err = newfd;

out_put:
	fput_light(sock->file, fput_needed);
out:
	return err;
out_fd:
	fput(newfile);
	put_unused_fd((unsigned int)newfd);
	goto out_put;
}

long sys_accept(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen)
{
	return sys_accept4(fd, upeer_sockaddr, upeer_addrlen, 0);
}

long sys_connect(int fd, struct sockaddr __user *uservaddr, int addrlen)
{
	struct socket *sock;
	struct sockaddr_storage address;
	int err, fput_needed;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;
	err = move_addr_to_kernel(uservaddr, addrlen, &address);
	if (err < 0)
		goto out_put;

	err = security_socket_connect(sock, (struct sockaddr *)&address, addrlen);
	if (err)
		goto out_put;

	err = sock->ops->connect(sock, (struct sockaddr *)&address, addrlen,
				 (int)sock->file->f_flags);
out_put:
	fput_light(sock->file, fput_needed);
out:
	return err;
}

static long sock_getname_common(int fd, struct sockaddr __user *usockaddr,
				int __user *usockaddr_len, int peer)
{
	struct socket *sock;
	struct sockaddr_storage address;
	int len, err, fput_needed;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	err = peer ? security_socket_getpeername(sock) : security_socket_getsockname(sock);
	if (err)
		goto out_put;

	err = sock->ops->getname(sock, (struct sockaddr *)&address, &len, peer);
	if (err)
		goto out_put;
	err = move_addr_to_user(&address, len, usockaddr, usockaddr_len);

out_put:
	fput_light(sock->file, fput_needed);
out:
	return err;
}

long sys_getsockname(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return sock_getname_common(fd, usockaddr, usockaddr_len, 0);
}

long sys_getpeername(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return sock_getname_common(fd, usockaddr, usockaddr_len, 1);
}

long sys_sendto(int fd, void __user *buff, size_t len, unsigned int flags,
		struct sockaddr __user *addr, int addr_len)
{
	struct socket *sock;
	struct sockaddr_storage address;
	int err;
	struct msghdr msg = {};
	struct iovec iov;
	int fput_needed;

	if (len > SOCK_MAX_RW_COUNT)
		len = SOCK_MAX_RW_COUNT;
	err = import_single_range(WRITE, buff, len, &iov, &msg.msg_iter);
	if (unlikely(err))
		return err;
	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	if (addr) {
		err = move_addr_to_kernel(addr, addr_len, &address);
		if (err < 0)
			goto out_put;
		msg.msg_name = (struct sockaddr *)&address;
		msg.msg_namelen = addr_len;
	}
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	msg.msg_flags = flags;
	err = sock_sendmsg(sock, &msg);

out_put:
	fput_light(sock->file, fput_needed);
out:
	return err;
}

long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned int flags,
		  struct sockaddr __user *addr, int __user *addr_len)
{
	struct socket *sock;
	struct iovec iov;
	struct msghdr msg = {};
	struct sockaddr_storage address;
	int err, err2;
	int fput_needed;

	if (size > SOCK_MAX_RW_COUNT)
		size = SOCK_MAX_RW_COUNT;
	err = import_single_range(READ, ubuf, size, &iov, &msg.msg_iter);
	if (unlikely(err))
		return err;
	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	msg.msg_name = addr ? (struct sockaddr *)&address : nullptr;
	msg.msg_namelen = 0;
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = sock_recvmsg(sock, &msg, (int)flags);

	if (err >= 0 && addr != nullptr) {
		err2 = move_addr_to_user(&address, msg.msg_namelen, addr, addr_len);
		if (err2 < 0)
			err = err2;
	}

	fput_light(sock->file, fput_needed);
out:
	return err;
}

long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen)
{
	int err, fput_needed;
	struct socket *sock;

	if (optlen < 0)
		return -EINVAL;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (sock != nullptr) {
		err = security_socket_setsockopt(sock, level, optname);
		if (err)
			goto out_put;

		if (level == SOL_SOCKET)
			err = sock_setsockopt(sock, level, optname, optval, (unsigned int)optlen);
		else
			err = sock->ops->setsockopt(sock, level, optname, optval,
						    (unsigned int)optlen);
out_put:
		fput_light(sock->file, fput_needed);
	}
	return err;
}

long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen)
{
	int err, fput_needed;
	struct socket *sock;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (sock != nullptr) {
		err = security_socket_getsockopt(sock, level, optname);
		if (err)
			goto out_put;

		if (level == SOL_SOCKET)
			err = sock_getsockopt(sock, level, optname, optval, optlen);
		else
			err = sock->ops->getsockopt(sock, level, optname, optval, optlen);
out_put:
		fput_light(sock->file, fput_needed);
	}
	return err;
}

long sys_shutdown(int fd, int how)
{
	int err, fput_needed;
	struct socket *sock;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (sock != nullptr) {
		err = security_socket_shutdown(sock, how);
		if (!err)
			err = sock->ops->shutdown(sock, how);
		fput_light(sock->file, fput_needed);
	}
	return err;
}

/* Message headers */

/* The name is not copied on receive: the family fills the kernel buffer
 * and it goes back to *save_addr. */
static int copy_msghdr_from_user(struct msghdr *kmsg, struct user_msghdr __user *umsg,
				 struct sockaddr __user **save_addr, struct iovec **iov)
{
	struct user_msghdr msg;
	ssize_t err;

	if (copy_from_user(&msg, umsg, sizeof(msg)))
		return -EFAULT;

	kmsg->msg_control = msg.msg_control;
	kmsg->msg_controllen = msg.msg_controllen;
	kmsg->msg_flags = msg.msg_flags;

	kmsg->msg_namelen = msg.msg_namelen;
	if (!msg.msg_name)
		kmsg->msg_namelen = 0;

	if (kmsg->msg_namelen < 0)
		return -EINVAL;

	if (kmsg->msg_namelen > (int)sizeof(struct sockaddr_storage))
		kmsg->msg_namelen = sizeof(struct sockaddr_storage);

	if (save_addr)
		*save_addr = (struct sockaddr __user *)msg.msg_name;

	if (msg.msg_name && kmsg->msg_namelen) {
		if (!save_addr) {
			err = move_addr_to_kernel((void __user *)msg.msg_name, kmsg->msg_namelen,
						  (struct sockaddr_storage *)kmsg->msg_name);
			if (err < 0)
				return (int)err;
		}
	} else {
		kmsg->msg_name = nullptr;
		kmsg->msg_namelen = 0;
	}

	if (msg.msg_iovlen > UIO_MAXIOV)
		return -EMSGSIZE;

	kmsg->msg_iocb = nullptr;

	return import_iovec(save_addr ? READ : WRITE, (const struct iovec __user *)msg.msg_iov,
			    (unsigned int)msg.msg_iovlen, UIO_FASTIOV, iov, &kmsg->msg_iter);
}

/* The last destination of a sendmmsg batch, which passed the security
 * check already. */
struct used_address {
	struct sockaddr_storage name;
	unsigned int name_len;
};

static int sock_sendmsg_nosec(struct socket *sock, struct msghdr *msg)
{
	int ret = sock->ops->sendmsg(sock, msg, msg_data_left(msg));

	BUG_ON(ret == -EIOCBQUEUED);
	return ret;
}

/* Small control data stays on the stack: a header and 20 bytes. */
#define SENDMSG_CTL_STACK	(sizeof(struct cmsghdr) + 20)

/* msg_sys and its name buffer belong to the caller, which may look at
 * the message after the send. */
static int ___sys_sendmsg(struct socket *sock, struct user_msghdr __user *msg,
			  struct msghdr *msg_sys, struct sockaddr_storage *address,
			  unsigned int flags, struct used_address *used_address,
			  unsigned int allowed_msghdr_flags)
{
	struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
	unsigned char ctl[SENDMSG_CTL_STACK] __aligned(sizeof(u64));
	unsigned char *ctl_buf = ctl;
	int ctl_len;
	ssize_t err;

	msg_sys->msg_name = address;

	/* 32-bit headers arrive only through the 32-bit entry points, which
	 * are not wired yet. */
	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;
	err = copy_msghdr_from_user(msg_sys, msg, nullptr, &iov);
	if (err < 0)
		return (int)err;

	err = -ENOBUFS;

	if (msg_sys->msg_controllen > INT_MAX)
		goto out_freeiov;
	flags |= (msg_sys->msg_flags & allowed_msghdr_flags);
	ctl_len = (int)msg_sys->msg_controllen;
	if (ctl_len) {
		if ((size_t)ctl_len > sizeof(ctl)) {
			ctl_buf = (unsigned char *)sock_kmalloc(sock->sk, ctl_len, GFP_KERNEL);
			if (ctl_buf == nullptr)
				goto out_freeiov;
		}
		err = -EFAULT;
		if (copy_from_user(ctl_buf, (void __user *)msg_sys->msg_control,
				   (unsigned long)ctl_len))
			goto out_freectl;
		msg_sys->msg_control = ctl_buf;
	}
	msg_sys->msg_flags = flags;

	if (sock->file->f_flags & O_NONBLOCK)
		msg_sys->msg_flags |= MSG_DONTWAIT;
	/* The same destination as the message before: it passed the
	 * security check already, and needs no remembering again. */
	if (used_address && msg_sys->msg_name &&
	    used_address->name_len == (unsigned int)msg_sys->msg_namelen &&
	    !memcmp(&used_address->name, msg_sys->msg_name, used_address->name_len)) {
		err = sock_sendmsg_nosec(sock, msg_sys);
		goto out_freectl;
	}
	err = sock_sendmsg(sock, msg_sys);
	if (used_address && err >= 0) {
		used_address->name_len = (unsigned int)msg_sys->msg_namelen;
		if (msg_sys->msg_name)
			memcpy(&used_address->name, msg_sys->msg_name, used_address->name_len);
	}

out_freectl:
	if (ctl_buf != ctl)
		sock_kfree_s(sock->sk, ctl_buf, ctl_len);
out_freeiov:
	kfree(iov);
	return (int)err;
}

long __sys_sendmsg(int fd, struct user_msghdr __user *msg, unsigned int flags)
{
	int fput_needed, err;
	struct msghdr msg_sys;
	struct sockaddr_storage address;
	struct socket *sock;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	err = ___sys_sendmsg(sock, msg, &msg_sys, &address, flags, nullptr, 0);

	fput_light(sock->file, fput_needed);
out:
	return err;
}

long sys_sendmsg(int fd, struct user_msghdr __user *msg, unsigned int flags)
{
	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;
	return __sys_sendmsg(fd, msg, flags);
}

int __sys_sendmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags)
{
	int fput_needed, err, datagrams;
	struct socket *sock;
	struct mmsghdr __user *entry;
	struct msghdr msg_sys;
	struct sockaddr_storage address;
	struct used_address used_address;
	unsigned int oflags = flags;

	if (vlen > UIO_MAXIOV)
		vlen = UIO_MAXIOV;

	datagrams = 0;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;

	used_address.name_len = UINT_MAX;
	entry = mmsg;
	err = 0;
	flags |= MSG_BATCH;

	while ((unsigned int)datagrams < vlen) {
		if ((unsigned int)datagrams == vlen - 1)
			flags = oflags;

		err = ___sys_sendmsg(sock, (struct user_msghdr __user *)entry, &msg_sys, &address,
				     flags, &used_address, MSG_EOR);
		if (err < 0)
			break;
		err = put_user((unsigned int)err, &entry->msg_len);
		++entry;
		if (err)
			break;
		++datagrams;
		/* A partial send ends the batch. */
		if (msg_data_left(&msg_sys))
			break;
		cond_resched();
	}

	fput_light(sock->file, fput_needed);

	/* We only return an error if no datagrams were able to be sent. */
	if (datagrams != 0)
		return datagrams;

	return err;
}

long sys_sendmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags)
{
	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;
	return __sys_sendmmsg(fd, mmsg, vlen, flags);
}

static int ___sys_recvmsg(struct socket *sock, struct user_msghdr __user *msg,
			  struct msghdr *msg_sys, struct sockaddr_storage *addr,
			  unsigned int flags, int nosec)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	unsigned long cmsg_ptr;
	int len;
	ssize_t err;

	/* The user's header, as it is read and written back. */
	struct sockaddr __user *uaddr;
	int __user *uaddr_len = &msg->msg_namelen;

	/* The family fills addr; it goes back to the user's name pointer. */
	msg_sys->msg_name = addr;

	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;
	err = copy_msghdr_from_user(msg_sys, msg, &uaddr, &iov);
	if (err < 0)
		return (int)err;

	cmsg_ptr = (unsigned long)msg_sys->msg_control;
	msg_sys->msg_flags = flags & (MSG_CMSG_CLOEXEC | MSG_CMSG_COMPAT);

	/* The family sets the length of the name it writes. */
	msg_sys->msg_namelen = 0;

	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = (nosec ? sock_recvmsg_nosec : sock_recvmsg)(sock, msg_sys, (int)flags);
	if (err < 0)
		goto out_freeiov;
	len = (int)err;

	if (uaddr != nullptr) {
		err = move_addr_to_user(addr, msg_sys->msg_namelen, uaddr, uaddr_len);
		if (err < 0)
			goto out_freeiov;
	}
	err = put_user(msg_sys->msg_flags & ~MSG_CMSG_COMPAT, &msg->msg_flags);
	if (err)
		goto out_freeiov;
	err = put_user((u64)((unsigned long)msg_sys->msg_control - cmsg_ptr),
		       &msg->msg_controllen);
	if (err)
		goto out_freeiov;
	err = len;

out_freeiov:
	kfree(iov);
	return (int)err;
}

long __sys_recvmsg(int fd, struct user_msghdr __user *msg, unsigned int flags)
{
	int fput_needed, err;
	struct msghdr msg_sys;
	struct sockaddr_storage addr;
	struct socket *sock;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		goto out;

	err = ___sys_recvmsg(sock, msg, &msg_sys, &addr, flags, 0);

	fput_light(sock->file, fput_needed);
out:
	return err;
}

long sys_recvmsg(int fd, struct user_msghdr __user *msg, unsigned int flags)
{
	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;
	return __sys_recvmsg(fd, msg, flags);
}

int __sys_recvmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
		   struct timespec *timeout)
{
	int fput_needed, err, datagrams;
	struct socket *sock;
	struct mmsghdr __user *entry;
	struct msghdr msg_sys;
	struct sockaddr_storage addr;
	struct timespec end_time;

	if (timeout && poll_select_set_timeout(&end_time, timeout->tv_sec, timeout->tv_nsec))
		return -EINVAL;

	datagrams = 0;

	sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;

	/* An error kept from the last batch is this call's answer. */
	err = sock_error(sock->sk);
	if (err) {
		datagrams = err;
		goto out_put;
	}

	entry = mmsg;

	while ((unsigned int)datagrams < vlen) {
		/* Only the first message meets the security check. */
		err = ___sys_recvmsg(sock, (struct user_msghdr __user *)entry, &msg_sys, &addr,
				     flags & ~MSG_WAITFORONE, datagrams);
		if (err < 0)
			break;
		err = put_user((unsigned int)err, &entry->msg_len);
		++entry;
		if (err)
			break;
		++datagrams;

		/* MSG_WAITFORONE turns on MSG_DONTWAIT after one packet. */
		if (flags & MSG_WAITFORONE)
			flags |= MSG_DONTWAIT;

		if (timeout) {
			struct timespec now;

			ktime_get_ts64(&now);
			*timeout = timespec_sub(end_time, now);
			if (timeout->tv_sec < 0) {
				timeout->tv_sec = timeout->tv_nsec = 0;
				break;
			}

			/* Timeout, return less than vlen datagrams. */
			if (timeout->tv_nsec == 0 && timeout->tv_sec == 0)
				break;
		}

		/* Out of band data, return right away. */
		if (msg_sys.msg_flags & MSG_OOB)
			break;
		cond_resched();
	}

	if (err == 0)
		goto out_put;

	if (datagrams == 0) {
		datagrams = err;
		goto out_put;
	}

	/* Some messages arrived: the error waits for the next call, or for
	 * SO_ERROR.  Running out of data is no error to keep. */
	if (err != -EAGAIN)
		sock->sk->sk_err = -err;
out_put:
	fput_light(sock->file, fput_needed);

	return datagrams;
}

long sys_recvmmsg(int fd, struct mmsghdr __user *mmsg, unsigned int vlen, unsigned int flags,
		  struct timespec __user *timeout)
{
	int datagrams;
	struct timespec timeout_sys;

	if (flags & MSG_CMSG_COMPAT)
		return -EINVAL;

	if (!timeout)
		return __sys_recvmmsg(fd, mmsg, vlen, flags, nullptr);

	if (copy_from_user(&timeout_sys, timeout, sizeof(timeout_sys)))
		return -EFAULT;

	datagrams = __sys_recvmmsg(fd, mmsg, vlen, flags, &timeout_sys);

	if (datagrams > 0 && copy_to_user(timeout, &timeout_sys, sizeof(timeout_sys)))
		datagrams = -EFAULT;

	return datagrams;
}

/* Socket-level control messages of a send */

int __sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct cmsghdr *cmsg,
		     struct sockcm_cookie *sockc)
{
	u32 tsflags;

	switch (cmsg->cmsg_type) {
	case SO_MARK:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u32)))
			return -EINVAL;
		memcpy(&sockc->mark, CMSG_DATA(cmsg), sizeof(u32));
		break;
	case SO_TIMESTAMPING:
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u32)))
			return -EINVAL;

		memcpy(&tsflags, CMSG_DATA(cmsg), sizeof(u32));
		if (tsflags & ~SOF_TIMESTAMPING_TX_RECORD_MASK)
			return -EINVAL;

		sockc->tsflags &= (u16)~SOF_TIMESTAMPING_TX_RECORD_MASK;
		sockc->tsflags |= (u16)tsflags;
		break;
	/* Passing rights and credentials is the local family's. */
	case SCM_RIGHTS:
	case SCM_CREDENTIALS:
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct sockcm_cookie *sockc)
{
	struct cmsghdr *cmsg;
	int ret;

	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(msg, cmsg))
			return -EINVAL;
		if (cmsg->cmsg_level != SOL_SOCKET)
			continue;
		ret = __sock_cmsg_send(sk, msg, cmsg, sockc);
		if (ret)
			return ret;
	}
	return 0;
}

/* Families */

int sock_register(const struct net_proto_family *ops)
{
	int err;

	if (ops->family >= NPROTO) {
		pr_crit("protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
		return -ENOBUFS;
	}

	spin_lock(&net_family_lock);
	if (rcu_dereference_protected(net_families[ops->family], 1))
		err = -EEXIST;
	else {
		rcu_assign_pointer(net_families[ops->family], ops);
		err = 0;
	}
	spin_unlock(&net_family_lock);

	pr_info("NET: Registered protocol family %d\n", ops->family);
	return err;
}

void sock_unregister(int family)
{
	BUG_ON(family < 0 || family >= NPROTO);

	spin_lock(&net_family_lock);
	RCU_INIT_POINTER(net_families[family], nullptr);
	spin_unlock(&net_family_lock);

	synchronize_rcu();

	pr_info("NET: Unregistered protocol family %d\n", family);
}

/* The kernel's own socket calls */

int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen)
{
	return sock->ops->bind(sock, addr, addrlen);
}

int kernel_listen(struct socket *sock, int backlog)
{
	return sock->ops->listen(sock, backlog);
}

int kernel_accept(struct socket *sock, struct socket **newsock, int flags)
{
	struct sock *sk = sock->sk;
	int err;

	err = sock_create_lite(sk->sk_family, sk->sk_type, sk->sk_protocol, newsock);
	if (err < 0)
		goto done;

	err = sock->ops->accept(sock, *newsock, flags);
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		goto done;
	}

	(*newsock)->ops = sock->ops;
	__module_get((*newsock)->ops->owner);

done:
	return err;
}

int kernel_connect(struct socket *sock, struct sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}

int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 0);
}

int kernel_getpeername(struct socket *sock, struct sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 1);
}

int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen)
{
	mm_segment_t oldfs = get_fs();
	char __user *uoptval = (char __user *)optval;
	int __user *uoptlen = (int __user *)optlen;
	int err;

	set_fs(KERNEL_DS);
	if (level == SOL_SOCKET)
		err = sock_getsockopt(sock, level, optname, uoptval, uoptlen);
	else
		err = sock->ops->getsockopt(sock, level, optname, uoptval, uoptlen);
	set_fs(oldfs);
	return err;
}

int kernel_setsockopt(struct socket *sock, int level, int optname, char *optval,
		      unsigned int optlen)
{
	mm_segment_t oldfs = get_fs();
	char __user *uoptval = (char __user *)optval;
	int err;

	set_fs(KERNEL_DS);
	if (level == SOL_SOCKET)
		err = sock_setsockopt(sock, level, optname, uoptval, optlen);
	else
		err = sock->ops->setsockopt(sock, level, optname, uoptval, optlen);
	set_fs(oldfs);
	return err;
}

int kernel_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	if (sock->ops->sendpage)
		return (int)sock->ops->sendpage(sock, page, offset, size, flags);

	return (int)sock_no_sendpage(sock, page, offset, size, flags);
}

int kernel_sock_ioctl(struct socket *sock, int cmd, unsigned long arg)
{
	mm_segment_t oldfs = get_fs();
	int err;

	set_fs(KERNEL_DS);
	err = sock->ops->ioctl(sock, (unsigned int)cmd, arg);
	set_fs(oldfs);
	return err;
}

int kernel_sock_shutdown(struct socket *sock, int how)
{
	return sock->ops->shutdown(sock, how);
}

/* Defaults for what a family does not support */

int sock_no_bind(struct socket *sock, struct sockaddr *saddr, int len)
{
	return -EOPNOTSUPP;
}

int sock_no_connect(struct socket *sock, struct sockaddr *saddr, int len, int flags)
{
	return -EOPNOTSUPP;
}

int sock_no_socketpair(struct socket *sock1, struct socket *sock2)
{
	return -EOPNOTSUPP;
}

int sock_no_accept(struct socket *sock, struct socket *newsock, int flags)
{
	return -EOPNOTSUPP;
}

int sock_no_getname(struct socket *sock, struct sockaddr *saddr, int *len, int peer)
{
	return -EOPNOTSUPP;
}

unsigned int sock_no_poll(struct file *file, struct socket *sock, struct poll_table_struct *pt)
{
	return 0;
}

int sock_no_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	return -EOPNOTSUPP;
}

int sock_no_listen(struct socket *sock, int backlog)
{
	return -EOPNOTSUPP;
}

int sock_no_shutdown(struct socket *sock, int how)
{
	return -EOPNOTSUPP;
}

int sock_no_setsockopt(struct socket *sock, int level, int optname, char __user *optval,
		       unsigned int optlen)
{
	return -EOPNOTSUPP;
}

int sock_no_getsockopt(struct socket *sock, int level, int optname, char __user *optval,
		       int __user *optlen)
{
	return -EOPNOTSUPP;
}

int sock_no_sendmsg(struct socket *sock, struct msghdr *m, size_t len)
{
	return -EOPNOTSUPP;
}

int sock_no_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags)
{
	return -EOPNOTSUPP;
}

int sock_no_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma)
{
	return -ENODEV;
}

ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size,
			 int flags)
{
	ssize_t res;
	struct msghdr msg = { .msg_flags = (unsigned int)flags };
	struct kvec iov;
	char *kaddr = (char *)kmap(page);

	iov.iov_base = kaddr + offset;
	iov.iov_len = size;
	res = kernel_sendmsg(sock, &msg, &iov, 1, size);
	kunmap(page);
	return res;
}

/* Start-up */

static int __init sock_init(void)
{
	int err;

	err = net_sysctl_init();
	if (err)
		goto out;

	skb_init();

	init_inodecache();

	err = register_filesystem(&sock_fs_type);
	if (err)
		goto out_fs;
	sock_mnt = kern_mount(&sock_fs_type);
	if (IS_ERR(sock_mnt)) {
		err = (int)PTR_ERR(sock_mnt);
		goto out_mount;
	}

	err = netfilter_init();
	if (err)
		goto out;
	ptp_classifier_init();
out:
	return err;

out_mount:
	unregister_filesystem(&sock_fs_type);
out_fs:
	goto out;
}
core_initcall(sock_init);

KOVRA_END_DECLS
