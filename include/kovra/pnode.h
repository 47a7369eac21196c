/* Mount propagation between peer and slave mounts. */
#ifndef KOVRA_PNODE_H
#define KOVRA_PNODE_H

#include <kovra/types.h>
#include <kovra/mount.h>

#define IS_MNT_SHARED(m)	((m)->mnt.mnt_flags & MNTF_SHARED)
#define IS_MNT_SLAVE(m)		((m)->mnt_master)
#define IS_MNT_UNBINDABLE(m)	((m)->mnt.mnt_flags & MNTF_UNBINDABLE)
#define IS_MNT_MARKED(m)	((m)->mnt.mnt_flags & MNTF_MARKED)
#define IS_MNT_NEW(m)		(!(m)->mnt_ns)
#define IS_MNT_LOCKED(m)	((m)->mnt.mnt_flags & MNTF_LOCKED)
#define CLEAR_MNT_SHARED(m)	((m)->mnt.mnt_flags &= ~MNTF_SHARED)
#define SET_MNT_MARK(m)		((m)->mnt.mnt_flags |= MNTF_MARKED)
#define CLEAR_MNT_MARK(m)	((m)->mnt.mnt_flags &= ~MNTF_MARKED)

static inline void set_mnt_shared(struct mount *mnt)
{
	mnt->mnt.mnt_flags &= ~MNTF_SHARED_MASK;
	mnt->mnt.mnt_flags |= MNTF_SHARED;
}

KOVRA_BEGIN_DECLS
void change_mnt_propagation(struct mount *mnt, int type);
int get_dominating_id(struct mount *mnt, const struct path *root);
struct mount *propagation_next(struct mount *m, struct mount *origin);
struct mount *next_group(struct mount *m, struct mount *origin);
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list);
int propagate_mount_busy(struct mount *mnt, int refcnt);
void propagate_mount_unlock(struct mount *mnt);
int propagate_umount(struct list_head *list);
KOVRA_END_DECLS

#endif
