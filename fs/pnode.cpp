/* Propagation between mounts: peer groups that repeat each other's mount
 * events, slaves that receive them from a master, and private and
 * unbindable mounts that take part in none of it.  Everything here runs
 * with namespace_sem held for writing. */
#include <kovra/pnode.h>
#include <kovra/mount.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/sched.h>
#include <kovra/nsproxy.h>

static inline struct mount *next_peer(struct mount *p)
{
	return list_entry(p->mnt_share.next, struct mount, mnt_share);
}

static inline struct mount *first_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.next, struct mount, mnt_slave);
}

static inline struct mount *next_slave(struct mount *p)
{
	return list_entry(p->mnt_slave.next, struct mount, mnt_slave);
}

static inline bool peers(struct mount *m1, struct mount *m2)
{
	return m1->mnt_group_id == m2->mnt_group_id && m1->mnt_group_id;
}

/* The peer of mnt (in mnt's namespace, under root) nearest in its group. */
static struct mount *get_peer_under_root(struct mount *mnt, struct mnt_namespace *ns,
					 const struct path *root)
{
	struct mount *m = mnt;

	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt.mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

static void do_make_slave(struct mount *mnt)
{
	struct mount *peer = nullptr, *master, *slave_mnt, *m;

	/* A peer with the same root sees the same events: prefer it. */
	if (!list_empty(&mnt->mnt_share)) {
		for (m = next_peer(mnt); m != mnt; m = next_peer(m)) {
			if (m->mnt.mnt_root == mnt->mnt.mnt_root) {
				peer = m;
				break;
			}
		}
		if (!peer)
			peer = next_peer(mnt);
	}

	if (mnt->mnt_group_id && IS_MNT_SHARED(mnt) && list_empty(&mnt->mnt_share))
		mnt_release_group_id(mnt);
	list_del_init(&mnt->mnt_share);
	mnt->mnt_group_id = 0;

	master = peer ? peer : mnt->mnt_master;
	if (master) {
		list_for_each_entry(slave_mnt, &mnt->mnt_slave_list, mnt_slave)
			slave_mnt->mnt_master = master;
		list_move(&mnt->mnt_slave, &master->mnt_slave_list);
		list_splice(&mnt->mnt_slave_list, master->mnt_slave_list.prev);
		INIT_LIST_HEAD(&mnt->mnt_slave_list);
	} else {
		struct list_head *p = &mnt->mnt_slave_list;

		while (!list_empty(p)) {
			slave_mnt = list_first_entry(p, struct mount, mnt_slave);
			list_del_init(&slave_mnt->mnt_slave);
			slave_mnt->mnt_master = nullptr;
		}
	}
	mnt->mnt_master = master;
	CLEAR_MNT_SHARED(mnt);
}

KOVRA_BEGIN_DECLS

int get_dominating_id(struct mount *mnt, const struct path *root)
{
	struct mount *m;

	for (m = mnt->mnt_master; m; m = m->mnt_master) {
		struct mount *d = get_peer_under_root(m, mnt->mnt_ns, root);

		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

/* Mount hash lock held. */
void change_mnt_propagation(struct mount *mnt, int type)
{
	if (type == MSF_SHARED) {
		set_mnt_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != MSF_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == MSF_UNBINDABLE)
			mnt->mnt.mnt_flags |= MNTF_UNBINDABLE;
		else
			mnt->mnt.mnt_flags &= ~MNTF_UNBINDABLE;
	}
}

/* Depth first over every mount that receives from origin's group. */
struct mount *propagation_next(struct mount *m, struct mount *origin)
{
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);

	for (;;) {
		struct mount *master = m->mnt_master;

		if (master == origin->mnt_master) {
			struct mount *next = next_peer(m);

			return next == origin ? nullptr : next;
		}
		if (m->mnt_slave.next != &master->mnt_slave_list)
			return next_slave(m);
		m = master;
	}
}

/* From one receiving peer group to the next, each group once. */
struct mount *next_group(struct mount *m, struct mount *origin)
{
	for (;;) {
		for (;;) {
			struct mount *next;

			if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
				return first_slave(m);
			next = next_peer(m);
			if (m->mnt_group_id == origin->mnt_group_id) {
				if (next == origin)
					return nullptr;
			} else if (m->mnt_slave.next != &next->mnt_slave) {
				break;
			}
			m = next;
		}
		/* m is the last of its group on its master's slave list. */
		for (;;) {
			struct mount *master = m->mnt_master;

			if (m->mnt_slave.next != &master->mnt_slave_list)
				return next_slave(m);
			m = next_peer(master);
			if (master->mnt_group_id == origin->mnt_group_id)
				break;
			if (master->mnt_slave.next == &m->mnt_slave)
				break;
			m = master;
		}
		if (m == origin)
			return nullptr;
	}
}

KOVRA_END_DECLS

/* One propagate_mnt run; the namespace lock serialises runs. */
static struct user_namespace *pm_user_ns;
static struct mount *last_dest, *first_source, *last_source, *dest_master;
static struct mountpoint *pm_mp;
static struct hlist_head *pm_list;

static int propagate_one(struct mount *m)
{
	struct mount *child;
	int type;

	if (IS_MNT_NEW(m))
		return 0;
	/* A bind of a subdirectory does not see the mountpoint. */
	if (!is_subdir(pm_mp->m_dentry, m->mnt.mnt_root))
		return 0;
	if (peers(m, last_dest)) {
		type = CLM_MAKE_SHARED;
	} else {
		struct mount *n, *p;
		bool done;

		for (n = m;; n = p) {
			p = n->mnt_master;
			if (p == dest_master || IS_MNT_MARKED(p))
				break;
		}
		/* Copy from the copy that m's master group received, so that
		 * m ends up a slave of that group's copy. */
		do {
			struct mount *parent = last_source->mnt_parent;

			if (last_source == first_source)
				break;
			done = parent->mnt_master == p;
			if (done && peers(n, parent))
				break;
			last_source = last_source->mnt_master;
		} while (!done);

		type = CLM_SLAVE;
		if (IS_MNT_SHARED(m))
			type |= CLM_MAKE_SHARED;
	}

	if (m->mnt_ns->user_ns != pm_user_ns)
		type |= CLM_UNPRIVILEGED;
	child = copy_tree(last_source, last_source->mnt.mnt_root, type);
	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	child->mnt.mnt_flags &= ~MNTF_LOCKED;
	mnt_set_mountpoint(m, pm_mp, child);
	last_dest = m;
	last_source = child;
	if (m->mnt_master != dest_master) {
		read_seqlock_excl(&mount_lock);
		SET_MNT_MARK(m->mnt_master);
		read_sequnlock_excl(&mount_lock);
	}
	hlist_add_head(&child->mnt_hash, pm_list);
	return count_mounts(m->mnt_ns, child);
}

KOVRA_BEGIN_DECLS

int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list)
{
	struct mount *m, *n;
	int ret = 0;

	pm_user_ns = current_mnt_ns()->user_ns;
	last_dest = dest_mnt;
	first_source = source_mnt;
	last_source = source_mnt;
	pm_mp = dest_mp;
	pm_list = tree_list;
	dest_master = dest_mnt->mnt_master;

	for (n = next_peer(dest_mnt); n != dest_mnt; n = next_peer(n)) {
		ret = propagate_one(n);
		if (ret)
			goto out;
	}

	for (m = next_group(dest_mnt, dest_mnt); m; m = next_group(m, dest_mnt)) {
		n = m;
		do {
			ret = propagate_one(n);
			if (ret)
				goto out;
			n = next_peer(n);
		} while (n != m);
	}
out:
	read_seqlock_excl(&mount_lock);
	hlist_for_each_entry(n, tree_list, mnt_hash) {
		m = n->mnt_parent;
		if (m->mnt_master != dest_mnt->mnt_master)
			CLEAR_MNT_MARK(m->mnt_master);
	}
	read_sequnlock_excl(&mount_lock);
	return ret;
}

KOVRA_END_DECLS

static inline bool do_refcount_check(struct mount *mnt, int count)
{
	return mnt_get_count(mnt) > count;
}

KOVRA_BEGIN_DECLS

int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	struct mount *m, *child;
	struct mount *parent = mnt->mnt_parent;

	if (mnt == parent)
		return do_refcount_check(mnt, refcnt);

	if (!list_empty(&mnt->mnt_mounts) || do_refcount_check(mnt, refcnt))
		return 1;

	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		child = __lookup_mnt_last(&m->mnt, mnt->mnt_mountpoint);
		if (child && list_empty(&child->mnt_mounts) && do_refcount_check(child, 1))
			return 1;
	}
	return 0;
}

void propagate_mount_unlock(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m, *child;

	BUG_ON(parent == mnt);
	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		child = __lookup_mnt_last(&m->mnt, mnt->mnt_mountpoint);
		if (child)
			child->mnt.mnt_flags &= ~MNTF_LOCKED;
	}
}

KOVRA_END_DECLS

static void mark_umount_candidates(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;

	BUG_ON(parent == mnt);
	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		struct mount *child = __lookup_mnt_last(&m->mnt, mnt->mnt_mountpoint);

		if (child && (!IS_MNT_LOCKED(child) || IS_MNT_MARKED(m)))
			SET_MNT_MARK(child);
	}
}

static void __propagate_umount(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;

	BUG_ON(parent == mnt);
	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		struct mount *child = __lookup_mnt_last(&m->mnt, mnt->mnt_mountpoint);

		if (!child || !IS_MNT_MARKED(child))
			continue;
		CLEAR_MNT_MARK(child);
		/* A receiver with mounts of its own stays. */
		if (list_empty(&child->mnt_mounts)) {
			list_del_init(&child->mnt_child);
			child->mnt.mnt_flags |= MNTF_UMOUNT;
			list_move_tail(&child->mnt_list, &mnt->mnt_list);
		}
	}
}

KOVRA_BEGIN_DECLS

int propagate_umount(struct list_head *list)
{
	struct mount *mnt;

	list_for_each_entry_reverse(mnt, list, mnt_list)
		mark_umount_candidates(mnt);
	list_for_each_entry(mnt, list, mnt_list)
		__propagate_umount(mnt);
	return 0;
}

KOVRA_END_DECLS
