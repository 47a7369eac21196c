/* Change notification as the file-system core calls it. */
#ifndef KOVRA_FSNOTIFY_H
#define KOVRA_FSNOTIFY_H

#include <kovra/types.h>

/* Watches on a directory that ask for events of its children. */
#define FS_EVENT_ON_CHILD 0x08000000

struct dentry;
struct inode;
struct super_block;
struct vfsmount;

KOVRA_BEGIN_DECLS
/* A name was removed; isdir when it named a directory. */
void fsnotify_nameremove(struct dentry *dentry, int isdir);
/* The inode lost its last link and is going. */
void fsnotify_inoderemove(struct inode *inode);
/* Removes all marks of an inode being destroyed. */
void __fsnotify_inode_delete(struct inode *inode);
/* Removes the marks of a mount being released. */
void fsnotify_vfsmount_delete(struct vfsmount *mnt);
/* Removes every watch on the inodes of a super block being shut down. */
void fsnotify_unmount_inodes(struct super_block *sb);
KOVRA_END_DECLS

#endif
