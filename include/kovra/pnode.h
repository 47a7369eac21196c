/* Mount propagation between peer and slave mounts. */
#ifndef KOVRA_PNODE_H
#define KOVRA_PNODE_H

#include <kovra/types.h>
#include <kovra/mount.h>

/* Propagation types. */
#define MS_UNBINDABLE	(1 << 17)
#define MS_PRIVATE	(1 << 18)
#define MS_SLAVE	(1 << 19)
#define MS_SHARED	(1 << 20)

#define IS_MNT_SHARED(m)	((m)->mnt.mnt_flags & MNTF_SHARED)
#define IS_MNT_SLAVE(m)		((m)->mnt_master)
#define IS_MNT_UNBINDABLE(m)	((m)->mnt.mnt_flags & MNTF_UNBINDABLE)
#define IS_MNT_MARKED(m)	((m)->mnt.mnt_flags & MNTF_MARKED)

static inline void set_mnt_shared(struct mount *mnt)
{
	mnt->mnt.mnt_flags &= ~MNTF_SHARED_MASK;
	mnt->mnt.mnt_flags |= MNTF_SHARED;
}

KOVRA_BEGIN_DECLS
void change_mnt_propagation(struct mount *mnt, int type);
void propagate_mount_unlock(struct mount *mnt);
int propagate_umount(struct list_head *list);
KOVRA_END_DECLS

#endif
