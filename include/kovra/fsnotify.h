/* Change notification as the file-system core calls it. */
#ifndef KOVRA_FSNOTIFY_H
#define KOVRA_FSNOTIFY_H

#include <kovra/types.h>

/* Event bits. */
#define FS_ACCESS		0x00000001
#define FS_MODIFY		0x00000002
#define FS_ATTRIB		0x00000004
#define FS_CLOSE_WRITE		0x00000008
#define FS_CLOSE_NOWRITE	0x00000010
#define FS_OPEN			0x00000020
#define FS_MOVED_FROM		0x00000040
#define FS_MOVED_TO		0x00000080
#define FS_CREATE		0x00000100
#define FS_DELETE		0x00000200
#define FS_DELETE_SELF		0x00000400
#define FS_MOVE_SELF		0x00000800
#define FS_UNMOUNT		0x00002000
#define FS_Q_OVERFLOW		0x00004000
#define FS_IN_IGNORED		0x00008000
#define FS_OPEN_PERM		0x00010000
#define FS_ACCESS_PERM		0x00020000
#define FS_EXCL_UNLINK		0x04000000
/* Watches on a directory that ask for events of its children. */
#define FS_EVENT_ON_CHILD	0x08000000
#define FS_DN_RENAME		0x10000000	/* both names in one directory */
#define FS_DN_MULTISHOT		0x20000000
#define FS_ISDIR		0x40000000
#define FS_IN_ONESHOT		0x80000000

#define ALL_FSNOTIFY_PERM_EVENTS	(FS_OPEN_PERM | FS_ACCESS_PERM)
/* What a directory can hear about its children. */
#define FS_EVENTS_POSS_ON_CHILD		0x000303ff

/* What the data pointer of fsnotify is. */
#define FSNOTIFY_EVENT_NONE	0
#define FSNOTIFY_EVENT_PATH	1
#define FSNOTIFY_EVENT_INODE	2

struct dentry;
struct path;
struct file;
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
/* Sends FS_UNMOUNT to the inodes in use of a super block being shut down
 * and removes their marks. */
void fsnotify_unmount_inodes(struct super_block *sb);
/* Delivers mask to the watchers of to_tell; data is described by data_is,
 * name is the child's name for directory events, cookie ties the two
 * events of a rename together.  0, or a permission event's denial. */
int fsnotify(struct inode *to_tell, u32 mask, const void *data, int data_is,
	     const unsigned char *name, u32 cookie);
/* Tells a watched parent of path's entry (or of dentry's when path is
 * null) about mask happening to its child. */
int __fsnotify_parent(const struct path *path, struct dentry *dentry, u32 mask);
/* The attributes in ia_valid (IA_*) of dentry's inode changed. */
void fsnotify_change(struct dentry *dentry, unsigned int ia_valid);
/* A new rename cookie. */
u32 fsnotify_get_cookie(void);
/* Asks the permission listeners about an open (PERM_OPEN in mask) or a
 * read (PERM_READ) of file: 0, or the denial. */
int fsnotify_perm(struct file *file, int mask);
/* The last reference of an open file is going. */
void fsnotify_close(struct file *file);
KOVRA_END_DECLS

#endif
