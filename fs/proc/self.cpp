/* /proc/self and /proc/thread-self: links whose target is the caller's own
 * process or thread directory as the instance's pid namespace numbers it.
 * Each super block gets one dentry of each at mount time. */
#include "internal.h"

#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/libfs.h>
#include <kovra/namei.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

/* "%d" of any pid with its NUL, and "%d/task/%d". */
#define SELF_BUF	12
#define THREAD_SELF_BUF	32

KOVRA_BEGIN_DECLS

static unsigned int self_inum;
static unsigned int thread_self_inum;

static struct pid_namespace *link_ns(struct inode *inode)
{
	return (struct pid_namespace *)inode->i_sb->s_fs_info;
}

/* The target text into buf; -ENOENT when the caller is not visible in the
 * instance's namespace. */
static int self_text(struct pid_namespace *ns, char *buf)
{
	int tgid = task_tgid_nr_ns(current, ns);

	if (!tgid)
		return -ENOENT;
	sprintf(buf, "%d", tgid);
	return 0;
}

static int thread_self_text(struct pid_namespace *ns, char *buf)
{
	int tgid = task_tgid_nr_ns(current, ns);
	int pid = task_pid_nr_ns(current, ns);

	if (!pid)
		return -ENOENT;
	sprintf(buf, "%d/task/%d", tgid, pid);
	return 0;
}

/* In the lock-free walk (no dentry) the buffer comes from an atomic
 * allocation, whose failure sends the walk back to the locked mode. */
static const char *link_text(struct dentry *dentry, struct inode *inode,
			     struct delayed_call *done, size_t size,
			     int (*text)(struct pid_namespace *, char *))
{
	char tmp[THREAD_SELF_BUF];
	char *name;
	int err = text(link_ns(inode), tmp);

	if (err)
		return (const char *)ERR_PTR(err);
	name = (char *)kmalloc(size, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!name))
		return (const char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	strcpy(name, tmp);
	set_delayed_call(done, kfree_link, name);
	return name;
}

static const char *proc_self_get_link(struct dentry *dentry, struct inode *inode,
				      struct delayed_call *done)
{
	return link_text(dentry, inode, done, SELF_BUF, self_text);
}

static int proc_self_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	char tmp[SELF_BUF];
	int err = self_text(link_ns(d_inode(dentry)), tmp);

	return err ? err : readlink_copy(buffer, buflen, tmp);
}

static const char *proc_thread_self_get_link(struct dentry *dentry, struct inode *inode,
					     struct delayed_call *done)
{
	return link_text(dentry, inode, done, THREAD_SELF_BUF, thread_self_text);
}

static int proc_thread_self_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	char tmp[THREAD_SELF_BUF];
	int err = thread_self_text(link_ns(d_inode(dentry)), tmp);

	return err ? err : readlink_copy(buffer, buflen, tmp);
}

static const struct inode_operations proc_self_inode_operations = {
	.get_link = proc_self_get_link,
	.readlink = proc_self_readlink,
};

static const struct inode_operations proc_thread_self_inode_operations = {
	.get_link = proc_thread_self_get_link,
	.readlink = proc_thread_self_readlink,
};

/* The link's dentry under the root of s, or an error pointer. */
static struct dentry *setup_link(struct super_block *s, const char *name, unsigned int ino,
				 const struct inode_operations *iops)
{
	struct inode *root_inode = d_inode(s->s_root);
	struct dentry *link;

	inode_lock(root_inode);
	link = d_alloc_name(s->s_root, name);
	if (link) {
		struct inode *inode = new_inode_pseudo(s);

		if (inode) {
			inode->i_ino = ino;
			inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
			inode->i_mode = S_IFLNK | 0777;
			inode->i_uid = GLOBAL_ROOT_UID;
			inode->i_gid = GLOBAL_ROOT_GID;
			inode->i_op = iops;
			d_add(link, inode);
		} else {
			dput(link);
			link = (struct dentry *)ERR_PTR(-ENOMEM);
		}
	} else {
		link = (struct dentry *)ERR_PTR(-ENOMEM);
	}
	inode_unlock(root_inode);
	return link;
}

int proc_setup_self(struct super_block *s)
{
	struct dentry *self = setup_link(s, "self", self_inum, &proc_self_inode_operations);

	if (IS_ERR(self)) {
		pr_err("proc_fill_super: can't allocate /proc/self\n");
		return (int)PTR_ERR(self);
	}
	((struct pid_namespace *)s->s_fs_info)->proc_self = self;
	return 0;
}

int proc_setup_thread_self(struct super_block *s)
{
	struct dentry *thread_self = setup_link(s, "thread-self", thread_self_inum,
						&proc_thread_self_inode_operations);

	if (IS_ERR(thread_self)) {
		pr_err("proc_fill_super: can't allocate /proc/thread_self\n");
		return (int)PTR_ERR(thread_self);
	}
	((struct pid_namespace *)s->s_fs_info)->proc_thread_self = thread_self;
	return 0;
}

/* A failure leaves the number 0, which nothing else receives. */
void proc_self_init(void)
{
	(void)proc_alloc_inum(&self_inum);
}

void proc_thread_self_init(void)
{
	(void)proc_alloc_inum(&thread_self_inum);
}

KOVRA_END_DECLS
