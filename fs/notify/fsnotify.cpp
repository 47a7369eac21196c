/* The change-notification dispatcher: every file operation calls fsnotify
 * for the object it changed (and __fsnotify_parent for a watching parent
 * directory); the marks of the inode and of the mount are walked in step,
 * group by group, under fsnotify_mark_srcu and without locks.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/mount.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/srcu.h>
#include <kovra/stat.h>

KOVRA_BEGIN_DECLS

struct srcu_struct fsnotify_mark_srcu;

static u32 fsnotify_sync_cookie;

u32 fsnotify_get_cookie(void)
{
	return __atomic_add_fetch(&fsnotify_sync_cookie, 1, __ATOMIC_RELAXED);
}

void __fsnotify_inode_delete(struct inode *inode)
{
	fsnotify_destroy_marks(&inode->i_fsnotify_marks, &inode->i_lock);
}

void __fsnotify_vfsmount_delete(struct vfsmount *mnt)
{
	fsnotify_destroy_marks(&real_mount(mnt)->mnt_fsnotify_marks, &mnt->mnt_root->d_lock);
}

void fsnotify_vfsmount_delete(struct vfsmount *mnt)
{
	__fsnotify_vfsmount_delete(mnt);
}

static bool fsnotify_inode_watches_children(struct inode *inode)
{
	if (!(inode->i_fsnotify_mask & FS_EVENT_ON_CHILD))
		return false;
	return inode->i_fsnotify_mask & FS_EVENTS_POSS_ON_CHILD;
}

/* Each child's d_child is guarded by its parent's d_lock: the alias's,
 * which the walk holds. */
void __fsnotify_update_child_dentry_flags(struct inode *inode) __no_thread_safety_analysis
{
	struct dentry *alias;
	bool watched;

	if (!S_ISDIR(inode->i_mode))
		return;

	watched = fsnotify_inode_watches_children(inode);

	spin_lock(&inode->i_lock);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		struct dentry *child;

		spin_lock(&alias->d_lock);
		list_for_each_entry(child, &alias->d_subdirs, d_child) {
			if (!child->d_inode)
				continue;
			spin_lock(&child->d_lock);
			if (watched)
				child->d_flags |= DENTRY_PARENT_WATCHED;
			else
				child->d_flags &= ~DENTRY_PARENT_WATCHED;
			spin_unlock(&child->d_lock);
		}
		spin_unlock(&alias->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

static noinline int fsnotify_watched_parent(const struct path *path, struct dentry *dentry,
					    u32 mask)
{
	struct dentry *parent;
	struct inode *p_inode;
	int ret = 0;

	parent = dget_parent(dentry);
	p_inode = parent->d_inode;

	if (unlikely(!fsnotify_inode_watches_children(p_inode))) {
		__fsnotify_update_child_dentry_flags(p_inode);
	} else if (p_inode->i_fsnotify_mask & mask) {
		/* The name is stable while the parent reference is held. */
		mask |= FS_EVENT_ON_CHILD;
		if (path)
			ret = fsnotify(p_inode, mask, path, FSNOTIFY_EVENT_PATH,
				       dentry->d_name.name, 0);
		else
			ret = fsnotify(p_inode, mask, dentry->d_inode, FSNOTIFY_EVENT_INODE,
				       dentry->d_name.name, 0);
	}

	dput(parent);
	return ret;
}

/* Every read and write asks: the unwatched answer sets up no frame. */
int __fsnotify_parent(const struct path *path, struct dentry *dentry, u32 mask)
{
	if (!dentry)
		dentry = path->dentry;
	if (!(READ_ONCE(dentry->d_flags) & DENTRY_PARENT_WATCHED))
		return 0;
	return fsnotify_watched_parent(path, dentry, mask);
}

static int send_to_group(struct inode *to_tell, struct fsnotify_mark *inode_mark,
			 struct fsnotify_mark *vfsmount_mark, u32 mask, const void *data,
			 int data_is, u32 cookie, const unsigned char *file_name)
{
	struct fsnotify_group *group = nullptr;
	u32 test_mask = mask & ~FS_EVENT_ON_CHILD;
	u32 inode_test_mask = 0;
	u32 vfsmount_test_mask = 0;

	if (unlikely(!inode_mark && !vfsmount_mark)) {
		BUG();
		return 0;
	}

	/* A modification ends what the marks chose to ignore. */
	if (mask & FS_MODIFY) {
		if (inode_mark && !(inode_mark->flags & FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY))
			inode_mark->ignored_mask = 0;
		if (vfsmount_mark &&
		    !(vfsmount_mark->flags & FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY))
			vfsmount_mark->ignored_mask = 0;
	}

	if (inode_mark) {
		group = inode_mark->group;
		inode_test_mask = test_mask & inode_mark->mask & ~inode_mark->ignored_mask;
	}
	if (vfsmount_mark) {
		group = vfsmount_mark->group;
		vfsmount_test_mask = test_mask & vfsmount_mark->mask & ~vfsmount_mark->ignored_mask;
		if (inode_mark)
			vfsmount_test_mask &= ~inode_mark->ignored_mask;
	}

	pr_debug("%s: group=%p to_tell=%p mask=%x inode_mark=%p inode_test_mask=%x "
		 "vfsmount_mark=%p vfsmount_test_mask=%x data=%p data_is=%d cookie=%d\n",
		 __func__, group, to_tell, mask, inode_mark, inode_test_mask, vfsmount_mark,
		 vfsmount_test_mask, data, data_is, cookie);

	if (!inode_test_mask && !vfsmount_test_mask)
		return 0;

	return group->ops->handle_event(group, to_tell, inode_mark, vfsmount_mark, mask, data,
					data_is, file_name, cookie);
}

static struct hlist_node *srcu_first(struct hlist_head *head)
{
	return __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);
}

static struct hlist_node *srcu_next(struct hlist_node *node)
{
	return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}

static noinline int fsnotify_marked(struct inode *to_tell, struct mount *mnt, u32 mask,
				    const void *data, int data_is,
				    const unsigned char *file_name, u32 cookie)
{
	struct hlist_node *inode_node = nullptr, *vfsmount_node = nullptr;
	struct fsnotify_mark *inode_mark = nullptr, *vfsmount_mark = nullptr;
	struct fsnotify_group *inode_group, *vfsmount_group;
	int idx, ret = 0;
	u32 test_mask = mask & ~FS_EVENT_ON_CHILD;

	if (!(mask & FS_MODIFY) && !(test_mask & to_tell->i_fsnotify_mask) &&
	    !(mnt && (test_mask & mnt->mnt_fsnotify_mask)))
		return 0;

	idx = srcu_read_lock(&fsnotify_mark_srcu);

	if ((mask & FS_MODIFY) || (test_mask & to_tell->i_fsnotify_mask))
		inode_node = srcu_first(&to_tell->i_fsnotify_marks);

	if (mnt && ((mask & FS_MODIFY) || (test_mask & mnt->mnt_fsnotify_mask))) {
		vfsmount_node = srcu_first(&mnt->mnt_fsnotify_marks);
		/* Inode ignored masks may suppress what the mount marks want. */
		inode_node = srcu_first(&to_tell->i_fsnotify_marks);
	}

	while (inode_node || vfsmount_node) {
		inode_group = nullptr;
		inode_mark = nullptr;
		vfsmount_group = nullptr;
		vfsmount_mark = nullptr;

		if (inode_node) {
			inode_mark = hlist_entry(inode_node, struct fsnotify_mark, obj_list);
			inode_group = inode_mark->group;
		}
		if (vfsmount_node) {
			vfsmount_mark = hlist_entry(vfsmount_node, struct fsnotify_mark, obj_list);
			vfsmount_group = vfsmount_mark->group;
		}

		if (inode_group && vfsmount_group) {
			int cmp = fsnotify_compare_groups(inode_group, vfsmount_group);

			if (cmp > 0) {
				inode_group = nullptr;
				inode_mark = nullptr;
			} else if (cmp < 0) {
				vfsmount_group = nullptr;
				vfsmount_mark = nullptr;
			}
		}

		ret = send_to_group(to_tell, inode_mark, vfsmount_mark, mask, data, data_is,
				    cookie, file_name);
		if (ret && (mask & ALL_FSNOTIFY_PERM_EVENTS))
			goto out;

		if (inode_group)
			inode_node = srcu_next(inode_node);
		if (vfsmount_group)
			vfsmount_node = srcu_next(vfsmount_node);
	}
	ret = 0;
out:
	srcu_read_unlock(&fsnotify_mark_srcu, idx);
	return ret;
}

int fsnotify(struct inode *to_tell, u32 mask, const void *data, int data_is,
	     const unsigned char *file_name, u32 cookie)
{
	struct mount *mnt = nullptr;

	if (data_is == FSNOTIFY_EVENT_PATH)
		mnt = real_mount(((const struct path *)data)->mnt);

	/* Nothing watched: two emptiness tests and out, with no frame set
	 * up for the delivery. */
	if (hlist_empty(&to_tell->i_fsnotify_marks) &&
	    (!mnt || hlist_empty(&mnt->mnt_fsnotify_marks)))
		return 0;
	return fsnotify_marked(to_tell, mnt, mask, data, data_is, file_name, cookie);
}
EXPORT_SYMBOL_GPL(fsnotify);

/* The VFS hooks. */

void fsnotify_nameremove(struct dentry *dentry, int isdir)
{
	u32 mask = FS_DELETE;

	if (isdir)
		mask |= FS_ISDIR;
	__fsnotify_parent(nullptr, dentry, mask);
}

void fsnotify_inoderemove(struct inode *inode)
{
	fsnotify(inode, FS_DELETE_SELF, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	__fsnotify_inode_delete(inode);
}

void fsnotify_close(struct file *file)
{
	const struct path *path = &file->f_path;
	struct inode *inode = file_inode(file);
	u32 mask = (file->f_mode & FMODE_WRITE) ? FS_CLOSE_WRITE : FS_CLOSE_NOWRITE;

	if (file->f_mode & FILE_MODE_NO_NOTIFY)
		return;
	if (S_ISDIR(inode->i_mode))
		mask |= FS_ISDIR;
	__fsnotify_parent(path, nullptr, mask);
	fsnotify(inode, mask, path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

void fsnotify_change(struct dentry *dentry, unsigned int ia_valid)
{
	struct inode *inode = dentry->d_inode;
	u32 mask = 0;

	if (ia_valid & (IA_UID | IA_GID | IA_MODE))
		mask |= FS_ATTRIB;
	if (ia_valid & IA_SIZE)
		mask |= FS_MODIFY;
	/* Both times: a utimes call. */
	if ((ia_valid & (IA_ATIME | IA_MTIME)) == (IA_ATIME | IA_MTIME))
		mask |= FS_ATTRIB;
	else if (ia_valid & IA_ATIME)
		mask |= FS_ACCESS;
	else if (ia_valid & IA_MTIME)
		mask |= FS_MODIFY;

	if (mask) {
		if (S_ISDIR(inode->i_mode))
			mask |= FS_ISDIR;
		__fsnotify_parent(nullptr, dentry, mask);
		fsnotify(inode, mask, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	}
}

int fsnotify_perm(struct file *file, int mask)
{
	const struct path *path = &file->f_path;
	struct inode *inode = file_inode(file);
	u32 fsnotify_mask;
	int ret;

	if (file->f_mode & FILE_MODE_NO_NOTIFY)
		return 0;
	if (mask & PERM_OPEN)
		fsnotify_mask = FS_OPEN_PERM;
	else if (mask & PERM_READ)
		fsnotify_mask = FS_ACCESS_PERM;
	else
		return 0;

	ret = __fsnotify_parent(path, nullptr, fsnotify_mask);
	if (ret)
		return ret;
	return fsnotify(inode, fsnotify_mask, path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

static int __init fsnotify_init(void)
{
	if (init_srcu_struct(&fsnotify_mark_srcu))
		panic("initializing fsnotify_mark_srcu");
	return 0;
}
core_initcall(fsnotify_init);

KOVRA_END_DECLS
