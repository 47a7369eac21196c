/* Notification marks: one group watching one inode or mount.  A mark is
 * on its object's list (sorted by group, walked lock-free by fsnotify
 * under fsnotify_mark_srcu) and on its group's list.  Detached marks are
 * freed only after an SRCU grace period, in batches by a delayed work
 * item.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/bug.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/mount.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/srcu.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(destroy_lock);
static LIST_HEAD(destroy_list);

static void fsnotify_mark_destroy_workfn(struct work_struct *work);
static DECLARE_DELAYED_WORK(reaper_work, fsnotify_mark_destroy_workfn);

void fsnotify_get_mark(struct fsnotify_mark *mark)
{
	mark->refcnt.inc();
}

void fsnotify_put_mark(struct fsnotify_mark *mark)
{
	if (mark->refcnt.dec_and_test()) {
		if (mark->group)
			fsnotify_put_group(mark->group);
		mark->free_mark(mark);
	}
}

void fsnotify_init_mark(struct fsnotify_mark *mark, void (*free_mark)(struct fsnotify_mark *))
{
	memset(mark, 0, sizeof(*mark));
	spin_lock_init(&mark->lock);
	mark->refcnt.set(1);
	mark->free_mark = free_mark;
}

/* Highest priority first; within a priority, descending address. */
int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b)
{
	if (a == b)
		return 0;
	if (!a)
		return 1;
	if (!b)
		return -1;
	if (a->priority < b->priority)
		return 1;
	if (a->priority > b->priority)
		return -1;
	if (a < b)
		return 1;
	return -1;
}

static u32 fsnotify_recalc_mask(struct hlist_head *head)
{
	struct fsnotify_mark *mark;
	u32 new_mask = 0;

	hlist_for_each_entry(mark, head, obj_list)
		new_mask |= mark->mask;
	return new_mask;
}

static int fsnotify_add_mark_list(struct hlist_head *head, struct fsnotify_mark *mark,
				  int allow_dups)
{
	struct fsnotify_mark *lmark, *last = nullptr;
	int cmp;

	if (hlist_empty(head)) {
		hlist_add_head_rcu(&mark->obj_list, head);
		return 0;
	}

	hlist_for_each_entry(lmark, head, obj_list) {
		last = lmark;
		if (lmark->group == mark->group && !allow_dups)
			return -EEXIST;
		cmp = fsnotify_compare_groups(lmark->group, mark->group);
		if (cmp >= 0) {
			hlist_add_before_rcu(&mark->obj_list, &lmark->obj_list);
			return 0;
		}
	}

	hlist_add_behind_rcu(&mark->obj_list, &last->obj_list);
	return 0;
}

void fsnotify_recalc_inode_mask(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	inode->i_fsnotify_mask = fsnotify_recalc_mask(&inode->i_fsnotify_marks);
	spin_unlock(&inode->i_lock);
	__fsnotify_update_child_dentry_flags(inode);
}

void fsnotify_recalc_vfsmount_mask(struct vfsmount *mnt)
{
	struct mount *m = real_mount(mnt);

	spin_lock(&mnt->mnt_root->d_lock);
	m->mnt_fsnotify_mask = fsnotify_recalc_mask(&m->mnt_fsnotify_marks);
	spin_unlock(&mnt->mnt_root->d_lock);
}

static void fsnotify_set_inode_mark_mask_locked(struct fsnotify_mark *mark, u32 mask)
	__must_hold(mark->lock)
{
	if (mask && mark->inode && !(mark->flags & FSNOTIFY_MARK_FLAG_OBJECT_PINNED)) {
		struct inode *inode;

		mark->flags |= FSNOTIFY_MARK_FLAG_OBJECT_PINNED;
		inode = igrab(mark->inode);
		/* The inode is in use: its mark is being set. */
		BUG_ON(!inode);
	}
}

void fsnotify_set_mark_mask_locked(struct fsnotify_mark *mark, u32 mask)
{
	mark->mask = mask;
	if (mark->flags & FSNOTIFY_MARK_FLAG_INODE)
		fsnotify_set_inode_mark_mask_locked(mark, mask);
}

void fsnotify_set_mark_ignored_mask_locked(struct fsnotify_mark *mark, u32 mask)
{
	mark->ignored_mask = mask;
}

static struct fsnotify_mark *fsnotify_find_mark(struct hlist_head *head,
						struct fsnotify_group *group)
{
	struct fsnotify_mark *mark;

	hlist_for_each_entry(mark, head, obj_list) {
		if (mark->group == group) {
			fsnotify_get_mark(mark);
			return mark;
		}
	}
	return nullptr;
}

struct fsnotify_mark *fsnotify_find_inode_mark(struct fsnotify_group *group,
					       struct inode *inode)
{
	struct fsnotify_mark *mark;

	spin_lock(&inode->i_lock);
	mark = fsnotify_find_mark(&inode->i_fsnotify_marks, group);
	spin_unlock(&inode->i_lock);
	return mark;
}

struct fsnotify_mark *fsnotify_find_vfsmount_mark(struct fsnotify_group *group,
						  struct vfsmount *mnt)
{
	struct fsnotify_mark *mark;

	spin_lock(&mnt->mnt_root->d_lock);
	mark = fsnotify_find_mark(&real_mount(mnt)->mnt_fsnotify_marks, group);
	spin_unlock(&mnt->mnt_root->d_lock);
	return mark;
}

void fsnotify_duplicate_mark(struct fsnotify_mark *new_, struct fsnotify_mark *old)
{
	new_->group = old->group;
	fsnotify_get_group(new_->group);
	new_->inode = old->inode;
	new_->mask = old->mask;
	new_->free_mark = old->free_mark;
}

static int fsnotify_add_inode_mark(struct fsnotify_mark *mark, struct fsnotify_group *group,
				   struct inode *inode, int allow_dups)
{
	int ret;

	mark->flags |= FSNOTIFY_MARK_FLAG_INODE;
	spin_lock(&inode->i_lock);
	mark->inode = inode;
	ret = fsnotify_add_mark_list(&inode->i_fsnotify_marks, mark, allow_dups);
	inode->i_fsnotify_mask = fsnotify_recalc_mask(&inode->i_fsnotify_marks);
	spin_unlock(&inode->i_lock);
	return ret;
}

static int fsnotify_add_vfsmount_mark(struct fsnotify_mark *mark, struct fsnotify_group *group,
				      struct vfsmount *mnt, int allow_dups)
{
	struct mount *m = real_mount(mnt);
	int ret;

	mark->flags |= FSNOTIFY_MARK_FLAG_VFSMOUNT;
	spin_lock(&mnt->mnt_root->d_lock);
	mark->mnt = mnt;
	ret = fsnotify_add_mark_list(&m->mnt_fsnotify_marks, mark, allow_dups);
	m->mnt_fsnotify_mask = fsnotify_recalc_mask(&m->mnt_fsnotify_marks);
	spin_unlock(&mnt->mnt_root->d_lock);
	return ret;
}

static void fsnotify_queue_for_destroy(struct fsnotify_mark *mark)
{
	spin_lock(&destroy_lock);
	list_add(&mark->g_list, &destroy_list);
	spin_unlock(&destroy_lock);
}

int fsnotify_add_mark_locked(struct fsnotify_mark *mark, struct fsnotify_group *group,
			     struct inode *inode, struct vfsmount *mnt, int allow_dups)
{
	int ret;

	BUG_ON(inode && mnt);
	BUG_ON(!inode && !mnt);
	BUG_ON(!mutex_is_locked(&group->mark_mutex));

	spin_lock(&mark->lock);
	mark->flags |= FSNOTIFY_MARK_FLAG_ALIVE | FSNOTIFY_MARK_FLAG_ATTACHED;
	fsnotify_get_group(group);
	mark->group = group;
	list_add(&mark->g_list, &group->marks_list);
	group->num_marks.inc();
	fsnotify_get_mark(mark);	/* for the object and group lists */

	if (inode)
		ret = fsnotify_add_inode_mark(mark, group, inode, allow_dups);
	else
		ret = fsnotify_add_vfsmount_mark(mark, group, mnt, allow_dups);
	if (ret)
		goto err;

	fsnotify_set_mark_mask_locked(mark, mark->mask);
	spin_unlock(&mark->lock);

	if (inode)
		__fsnotify_update_child_dentry_flags(inode);
	return 0;

err:
	mark->flags &= ~FSNOTIFY_MARK_FLAG_ALIVE;
	list_del_init(&mark->g_list);
	fsnotify_put_group(group);
	mark->group = nullptr;
	group->num_marks.dec();
	spin_unlock(&mark->lock);

	fsnotify_queue_for_destroy(mark);
	queue_delayed_work(system_unbound_wq, &reaper_work, 1);
	return ret;
}

int fsnotify_add_mark(struct fsnotify_mark *mark, struct fsnotify_group *group,
		      struct inode *inode, struct vfsmount *mnt, int allow_dups)
{
	int ret;

	mutex_lock(&group->mark_mutex);
	ret = fsnotify_add_mark_locked(mark, group, inode, mnt, allow_dups);
	mutex_unlock(&group->mark_mutex);
	return ret;
}

/* Returns the inode whose pin the caller drops, or null. */
static struct inode *fsnotify_destroy_inode_mark(struct fsnotify_mark *mark)
	__must_hold(mark->lock)
{
	struct inode *inode = mark->inode;

	spin_lock(&inode->i_lock);
	hlist_del_init_rcu(&mark->obj_list);
	mark->inode = nullptr;
	inode->i_fsnotify_mask = fsnotify_recalc_mask(&inode->i_fsnotify_marks);
	spin_unlock(&inode->i_lock);
	return inode;
}

static void fsnotify_destroy_vfsmount_mark(struct fsnotify_mark *mark) __must_hold(mark->lock)
{
	struct vfsmount *mnt = mark->mnt;
	struct mount *m = real_mount(mnt);

	spin_lock(&mnt->mnt_root->d_lock);
	hlist_del_init_rcu(&mark->obj_list);
	mark->mnt = nullptr;
	m->mnt_fsnotify_mask = fsnotify_recalc_mask(&m->mnt_fsnotify_marks);
	spin_unlock(&mnt->mnt_root->d_lock);
}

void fsnotify_detach_mark(struct fsnotify_mark *mark)
{
	struct inode *inode = nullptr;
	struct fsnotify_group *group = mark->group;

	BUG_ON(!mutex_is_locked(&group->mark_mutex));

	spin_lock(&mark->lock);
	if (!(mark->flags & FSNOTIFY_MARK_FLAG_ATTACHED)) {
		spin_unlock(&mark->lock);
		return;
	}
	mark->flags &= ~FSNOTIFY_MARK_FLAG_ATTACHED;

	if (mark->flags & FSNOTIFY_MARK_FLAG_INODE)
		inode = fsnotify_destroy_inode_mark(mark);
	else if (mark->flags & FSNOTIFY_MARK_FLAG_VFSMOUNT)
		fsnotify_destroy_vfsmount_mark(mark);
	else
		BUG();
	list_del_init(&mark->g_list);
	spin_unlock(&mark->lock);

	if (inode && (mark->flags & FSNOTIFY_MARK_FLAG_OBJECT_PINNED))
		iput(inode);

	group->num_marks.dec();
}

/* Steps 1-3 of freeing: false when someone else already handed it over. */
static bool __fsnotify_free_mark(struct fsnotify_mark *mark)
{
	struct fsnotify_group *group = mark->group;

	spin_lock(&mark->lock);
	if (!(mark->flags & FSNOTIFY_MARK_FLAG_ALIVE)) {
		spin_unlock(&mark->lock);
		return false;
	}
	mark->flags &= ~FSNOTIFY_MARK_FLAG_ALIVE;
	spin_unlock(&mark->lock);

	if (group->ops->freeing_mark)
		group->ops->freeing_mark(mark, group);

	fsnotify_queue_for_destroy(mark);
	return true;
}

void fsnotify_free_mark(struct fsnotify_mark *mark)
{
	if (__fsnotify_free_mark(mark))
		queue_delayed_work(system_unbound_wq, &reaper_work, 1);
}

void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	mutex_lock(&group->mark_mutex);
	fsnotify_detach_mark(mark);
	mutex_unlock(&group->mark_mutex);
	fsnotify_free_mark(mark);
}

void fsnotify_destroy_marks(struct hlist_head *head, spinlock_t *lock)
{
	struct fsnotify_mark *mark;

	for (;;) {
		spin_lock(lock);
		if (hlist_empty(head)) {
			spin_unlock(lock);
			break;
		}
		mark = hlist_entry(head->first, struct fsnotify_mark, obj_list);
		/* The object is going: its mask no longer matters. */
		hlist_del_init_rcu(&mark->obj_list);
		fsnotify_get_mark(mark);
		spin_unlock(lock);
		fsnotify_destroy_mark(mark, mark->group);
		fsnotify_put_mark(mark);
	}
}

void fsnotify_clear_marks_by_group_flags(struct fsnotify_group *group, unsigned int flags)
{
	struct fsnotify_mark *lmark, *mark;
	LIST_HEAD(to_free);

	mutex_lock(&group->mark_mutex);
	list_for_each_entry_safe(mark, lmark, &group->marks_list, g_list) {
		if (mark->flags & flags)
			list_move(&mark->g_list, &to_free);
	}
	mutex_unlock(&group->mark_mutex);

	/* Object teardown may destroy marks of to_free meanwhile: only its
	 * first element is ever touched after the mutex was dropped. */
	for (;;) {
		mutex_lock(&group->mark_mutex);
		if (list_empty(&to_free)) {
			mutex_unlock(&group->mark_mutex);
			break;
		}
		mark = list_first_entry(&to_free, struct fsnotify_mark, g_list);
		fsnotify_get_mark(mark);
		fsnotify_detach_mark(mark);
		mutex_unlock(&group->mark_mutex);
		fsnotify_free_mark(mark);
		fsnotify_put_mark(mark);
	}
}

void fsnotify_clear_inode_marks_by_group(struct fsnotify_group *group)
{
	fsnotify_clear_marks_by_group_flags(group, FSNOTIFY_MARK_FLAG_INODE);
}

void fsnotify_clear_vfsmount_marks_by_group(struct fsnotify_group *group)
{
	fsnotify_clear_marks_by_group_flags(group, FSNOTIFY_MARK_FLAG_VFSMOUNT);
}

void fsnotify_detach_group_marks(struct fsnotify_group *group)
{
	struct fsnotify_mark *mark;

	for (;;) {
		mutex_lock(&group->mark_mutex);
		if (list_empty(&group->marks_list)) {
			mutex_unlock(&group->mark_mutex);
			break;
		}
		mark = list_first_entry(&group->marks_list, struct fsnotify_mark, g_list);
		fsnotify_get_mark(mark);
		fsnotify_detach_mark(mark);
		mutex_unlock(&group->mark_mutex);
		__fsnotify_free_mark(mark);
		fsnotify_put_mark(mark);
	}
}

void fsnotify_mark_destroy_list(void)
{
	struct fsnotify_mark *mark, *next;
	LIST_HEAD(private_destroy_list);

	spin_lock(&destroy_lock);
	list_splice_init(&destroy_list, &private_destroy_list);
	spin_unlock(&destroy_lock);

	synchronize_srcu(&fsnotify_mark_srcu);

	list_for_each_entry_safe(mark, next, &private_destroy_list, g_list) {
		list_del_init(&mark->g_list);
		fsnotify_put_mark(mark);
	}
}

static void fsnotify_mark_destroy_workfn(struct work_struct *work)
{
	fsnotify_mark_destroy_list();
}

void fsnotify_unmount_inodes(struct super_block *sb)
{
	struct inode *inode, *iput_inode = nullptr;

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (INODE_NEW | INODE_WILL_FREE | INODE_FREEING)) ||
		    inode->i_count.read() == 0) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&sb->s_inode_list_lock);

		if (iput_inode)
			iput(iput_inode);

		fsnotify(inode, FS_UNMOUNT, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_inode_delete(inode);

		iput_inode = inode;
		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);

	if (iput_inode)
		iput(iput_inode);
}

KOVRA_END_DECLS
