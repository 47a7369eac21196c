/* Self-tests of the mqueue file system's per-namespace instances: a second
 * namespace gets its own internal mount, super block and limits, a queue
 * created in it is counted there and charged to its creator, and the
 * teardown a namespace's last reference runs (the super block forgets the
 * namespace, then the mount goes) frees the queue and gives the charge
 * back without touching the dead namespace.  (Whether the references
 * taken meanwhile are given back is the namespace code's to show.) */
#include <kovra/kselftest.h>
#include <kovra/mqueue.h>
#include <kovra/ipc_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/sched_user.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/err.h>
#include <uapi/kovra/stat.h>

KSELFTEST(mqueue_namespace_instance)
{
	struct ipc_namespace *ns = (struct ipc_namespace *)kzalloc(sizeof(*ns), GFP_KERNEL);
	struct user_struct *user = current_cred()->user;
	unsigned int init_queues = init_ipc_ns.mq_queues_count;
	unsigned long charged;
	struct dentry *root, *d;
	int err;

	if (!KT_EXPECT(ns))
		return;
	ns->count.set(1);
	ns->user_ns = &init_user_ns;

	if (!KT_EXPECT_EQ(mq_init_ns(ns), 0)) {
		kfree(ns);
		return;
	}
	KT_EXPECT(ns->mq_mnt != init_ipc_ns.mq_mnt);
	KT_EXPECT(ns->mq_mnt->mnt_sb != init_ipc_ns.mq_mnt->mnt_sb);
	KT_EXPECT(ns->mq_mnt->mnt_sb->s_fs_info == ns);
	KT_EXPECT_EQ(ns->mq_mnt->mnt_sb->s_magic, 0x19800202);
	KT_EXPECT_EQ(ns->mq_queues_count, 0);
	KT_EXPECT_EQ(ns->mq_queues_max, 256);
	KT_EXPECT_EQ(ns->mq_msg_max, 10);
	KT_EXPECT_EQ(ns->mq_msgsize_max, 8192);
	KT_EXPECT_EQ(ns->mq_msg_default, 10);
	KT_EXPECT_EQ(ns->mq_msgsize_default, 8192);

	root = ns->mq_mnt->mnt_root;
	KT_EXPECT_EQ(d_inode(root)->i_mode, S_IFDIR | 01777);

	spin_lock(&mq_lock);
	charged = user->mq_bytes;
	spin_unlock(&mq_lock);

	inode_lock(d_inode(root));
	d = lookup_one_len("kt", root, 2);
	err = IS_ERR(d) ? PTR_ERR(d) : vfs_create(d_inode(root), d, S_IFREG | 0600, true);
	inode_unlock(d_inode(root));
	KT_EXPECT_EQ(err, 0);
	if (!IS_ERR(d)) {
		KT_EXPECT(d_inode(d) && d_inode(d)->i_size == 80);
		dput(d);
	}
	KT_EXPECT_EQ(ns->mq_queues_count, 1);
	KT_EXPECT_EQ(init_ipc_ns.mq_queues_count, init_queues);
	spin_lock(&mq_lock);
	KT_EXPECT_EQ(user->mq_bytes - charged, 10 * 48 + 10 * 48 + 10 * 8192);
	spin_unlock(&mq_lock);

	/* What the namespace's last put does. */
	spin_lock(&mq_lock);
	mq_clear_sbinfo(ns);
	spin_unlock(&mq_lock);
	mq_put_mnt(ns);

	spin_lock(&mq_lock);
	KT_EXPECT_EQ(user->mq_bytes, charged);
	spin_unlock(&mq_lock);
	/* The queue went after its namespace was forgotten: the dying
	 * namespace's count is left alone. */
	KT_EXPECT_EQ(ns->mq_queues_count, 1);
	kfree(ns);
}
