/* /proc/net and /proc/N/net: each network namespace has a private "net"
 * directory that is never linked into /proc itself; a process directory
 * shows the one of the process's namespace, and /proc/net is a link to
 * self/net, so every reader sees its own. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/stat.h>
#include <kovra/libfs.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/net_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/task_lock.h>
#include <kovra/sched.h>
#include <kovra/user_namespace.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* A file's namespace is the data of its directory. */
static struct net *PDE_NET(const struct inode *inode)
{
	return (struct net *)proc_get_parent_data(inode);
}

/* A reference of the file's namespace, unless it is already dying. */
static struct net *get_proc_net(const struct inode *inode)
{
	return maybe_get_net(PDE_NET(inode));
}

int seq_open_net(struct inode *inode, struct file *file, const struct seq_operations *ops,
		 int size)
{
	struct seq_net_private *p;
	struct net *net;

	BUG_ON(size < (int)sizeof(*p));

	net = get_proc_net(inode);
	if (!net)
		return -ENXIO;

	p = (struct seq_net_private *)__seq_open_private(file, ops, size);
	if (!p) {
		put_net(net);
		return -ENOMEM;
	}
	p->net = net;
	return 0;
}

int single_open_net(struct inode *inode, struct file *file,
		    int (*show)(struct seq_file *, void *))
{
	struct net *net;
	int err;

	net = get_proc_net(inode);
	if (!net)
		return -ENXIO;

	err = single_open(file, show, net);
	if (err < 0)
		put_net(net);
	return err;
}

int seq_release_net(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	put_net(((struct seq_net_private *)seq->private_)->net);
	return seq_release_private(inode, file);
}

int single_release_net(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	put_net((struct net *)seq->private_);
	return single_release(inode, file);
}

struct net *seq_file_net(struct seq_file *seq)
{
	return ((struct seq_net_private *)seq->private_)->net;
}

struct net *seq_file_single_net(struct seq_file *seq)
{
	return (struct net *)seq->private_;
}

struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name,
				      struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, net);
}

/* The namespace of the process the inode describes, referenced; null once
 * the task has gone or given up its namespaces. */
static struct net *get_proc_task_net(struct inode *dir)
{
	struct task_struct *task;
	struct nsproxy *ns;
	struct net *net = nullptr;

	rcu_read_lock();
	task = pid_task(proc_pid(dir), PIDTYPE_PID);
	if (task) {
		task_lock(task);
		ns = task->nsproxy;
		if (ns)
			net = get_net(ns->net_ns);
		task_unlock(task);
	}
	rcu_read_unlock();
	return net;
}

static struct dentry *proc_tgid_net_lookup(struct inode *dir, struct dentry *dentry,
					   unsigned int flags)
{
	struct dentry *de = (struct dentry *)ERR_PTR(-ENOENT);
	struct net *net;

	net = get_proc_task_net(dir);
	if (net) {
		de = proc_lookup_de(net->proc_net, dir, dentry);
		put_net(net);
	}
	return de;
}

static int proc_tgid_net_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct net *net;

	net = get_proc_task_net(inode);
	generic_fillattr(inode, stat);
	if (net) {
		stat->nlink = net->proc_net->nlink;
		put_net(net);
	}
	return 0;
}

const struct inode_operations proc_net_inode_operations = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

static int proc_tgid_net_readdir(struct file *file, struct dir_context *ctx)
{
	int ret = -EINVAL;
	struct net *net;

	net = get_proc_task_net(file_inode(file));
	if (net) {
		ret = proc_readdir_de(net->proc_net, file, ctx);
		put_net(net);
	}
	return ret;
}

const struct file_operations proc_net_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_net_readdir,
};

static int proc_net_ns_init(struct net *net)
{
	struct proc_dir_entry *netd, *net_statd;
	kuid_t uid;
	kgid_t gid;

	netd = (struct proc_dir_entry *)kzalloc(sizeof(*netd) + 4, GFP_KERNEL);
	if (!netd)
		return -ENOMEM;

	netd->subdir = RB_ROOT;
	netd->count.set_relaxed(1);
	spin_lock_init(&netd->pde_unload_lock);
	INIT_LIST_HEAD(&netd->pde_openers);
	netd->data = net;
	netd->nlink = 2;
	netd->namelen = 3;
	netd->parent = &proc_root;
	netd->mode = S_IFDIR | 0555;
	/* Never instantiated itself, but a directory without operations
	 * would count as permanently empty. */
	netd->proc_iops = &proc_net_inode_operations;
	memcpy(netd->name, "net", 4);

	uid = make_kuid(net->user_ns, 0);
	if (!uid_valid(uid))
		uid = netd->uid;
	gid = make_kgid(net->user_ns, 0);
	if (!gid_valid(gid))
		gid = netd->gid;
	proc_set_user(netd, uid, gid);

	net_statd = proc_net_mkdir(net, "stat", netd);
	if (!net_statd) {
		kfree(netd);
		return -EEXIST;
	}

	net->proc_net = netd;
	net->proc_net_stat = net_statd;
	return 0;
}

static void proc_net_ns_exit(struct net *net)
{
	remove_proc_entry("stat", net->proc_net);
	kfree(net->proc_net);
}

static struct pernet_operations proc_net_ns_ops = {
	.init = proc_net_ns_init,
	.exit = proc_net_ns_exit,
};

int __init proc_net_init(void)
{
	proc_symlink("net", nullptr, "self/net");
	return register_pernet_subsys(&proc_net_ns_ops);
}

KOVRA_END_DECLS
