/* File locks: POSIX record locks, open-file-description locks, whole-file
 * flock locks and leases share one record and one per-inode context.
 * (The close and release hooks the VFS calls are declared in fs.h.)
 */
#ifndef KOVRA_FILELOCK_H
#define KOVRA_FILELOCK_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/fs.h>
#include <kovra/read_write.h>	/* OFFSET_MAX: a lock ending there runs to end of file */

struct file;
struct inode;
struct pid;
struct flock;
struct seq_file;
struct fasync_struct;
struct file_lock;

/* fl_flags. */
#define FL_POSIX		0x1
#define FL_FLOCK		0x2
/* FL_DELEG 0x4 and FL_LEASE 0x20 live in fs.h beside break_deleg. */
#define FL_ACCESS		0x8	/* only test for conflicts, never insert */
#define FL_EXISTS		0x10	/* unlocking nothing is -ENOENT */
#define FL_CLOSE		0x40	/* unlock on close */
#define FL_SLEEP		0x80	/* the caller will wait */
#define FL_DOWNGRADE_PENDING	0x100
#define FL_UNLOCK_PENDING	0x200
#define FL_OFDLCK		0x400	/* open-file-description lock */
#define FL_LAYOUT		0x800	/* layout lease of a network server */

/* The cancel command of file systems with their own lock managers. */
#define F_CANCELLK		1029

typedef void *fl_owner_t;

struct file_lock_operations {
	void (*fl_copy_lock)(struct file_lock *new_, struct file_lock *fl);
	void (*fl_release_private)(struct file_lock *fl);
};

struct lock_manager_operations {
	int (*lm_compare_owner)(struct file_lock *a, struct file_lock *b);
	unsigned long (*lm_owner_key)(struct file_lock *fl);
	fl_owner_t (*lm_get_owner)(fl_owner_t owner);
	void (*lm_put_owner)(fl_owner_t owner);
	void (*lm_notify)(struct file_lock *fl);
	int (*lm_grant)(struct file_lock *fl, int result);
	bool (*lm_break)(struct file_lock *fl);
	int (*lm_change)(struct file_lock *fl, int arg, struct list_head *dispose);
	void (*lm_setup)(struct file_lock *fl, void **priv);
};

/* One lock, one waiter or one lease. */
struct file_lock {
	struct file_lock *fl_next;	/* a waiter's blocker */
	struct list_head fl_list;	/* in an inode list or a dispose list */
	struct hlist_node fl_link;	/* global list (held) or blocked hash */
	struct list_head fl_block;	/* waiters (lock) or link (waiter) */
	fl_owner_t fl_owner;
	unsigned int fl_flags;
	unsigned char fl_type;
	unsigned int fl_pid;
	int fl_link_cpu;		/* the CPU whose list holds fl_link */
	struct pid *fl_nspid;		/* referenced while inserted */
	wait_queue_head_t fl_wait;
	struct file *fl_file;
	loff_t fl_start;
	loff_t fl_end;
	struct fasync_struct *fl_fasync;
	unsigned long fl_break_time;
	unsigned long fl_downgrade_time;
	const struct file_lock_operations *fl_ops;
	const struct lock_manager_operations *fl_lmops;
};

/* Per inode, installed once on first use. */
struct file_lock_context {
	spinlock_t flc_lock;
	struct list_head flc_flock;
	struct list_head flc_posix;	/* each owner's locks together, by start */
	struct list_head flc_lease;
};

KOVRA_BEGIN_DECLS
struct file_lock *locks_alloc_lock(void);
void locks_init_lock(struct file_lock *fl);
void locks_free_lock(struct file_lock *fl);
void locks_release_private(struct file_lock *fl);
void locks_copy_conflock(struct file_lock *new_, struct file_lock *fl);
void locks_copy_lock(struct file_lock *new_, struct file_lock *fl);

/* 0, 1 when the caller must wait (queued on a blocker), or an error. */
int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock);
int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl,
		  struct file_lock *conf);
void posix_test_lock(struct file *filp, struct file_lock *fl);
int vfs_test_lock(struct file *filp, struct file_lock *fl);
int vfs_cancel_lock(struct file *filp, struct file_lock *fl);
int posix_unblock_lock(struct file_lock *waiter);
int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl);

/* Leases. */
int vfs_setlease(struct file *filp, long arg, struct file_lock **lease, void **priv);
int generic_setlease(struct file *filp, long arg, struct file_lock **flp, void **priv);
int lease_modify(struct file_lock *fl, int arg, struct list_head *dispose);
void lease_get_mtime(struct inode *inode, ktimespec_t *time);
KOVRA_END_DECLS

#endif
