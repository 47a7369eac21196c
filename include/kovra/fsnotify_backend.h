/* Change notification core: groups (one per listener), their event
 * queues, and marks (one group watching one inode or mount).  inotify,
 * fanotify and dnotify are front ends over it.
 */
#ifndef KOVRA_FSNOTIFY_BACKEND_H
#define KOVRA_FSNOTIFY_BACKEND_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/idr.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/srcu.h>
#include <kovra/wait.h>
#include <kovra/fsnotify.h>

struct fsnotify_group;
struct fsnotify_event;
struct fsnotify_mark;
struct fasync_struct;
struct user_struct;
struct inode;
struct vfsmount;
struct file;
struct seq_file;
struct poll_table_struct;

/* Mark flags. */
#define FSNOTIFY_MARK_FLAG_INODE		0x01
#define FSNOTIFY_MARK_FLAG_VFSMOUNT		0x02
#define FSNOTIFY_MARK_FLAG_OBJECT_PINNED	0x04
#define FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY	0x08
#define FSNOTIFY_MARK_FLAG_ALIVE		0x10
#define FSNOTIFY_MARK_FLAG_ATTACHED		0x20

struct fsnotify_ops {
	int (*handle_event)(struct fsnotify_group *group, struct inode *inode,
			    struct fsnotify_mark *inode_mark, struct fsnotify_mark *vfsmount_mark,
			    u32 mask, const void *data, int data_type,
			    const unsigned char *file_name, u32 cookie);
	void (*free_group_priv)(struct fsnotify_group *group);
	void (*freeing_mark)(struct fsnotify_mark *mark, struct fsnotify_group *group);
	void (*free_event)(struct fsnotify_event *event);
};

/* The header of every queued event. */
struct fsnotify_event {
	struct list_head list;
	struct inode *inode;	/* compared only, not referenced */
	u32 mask;
};

struct inotify_group_private_data {
	spinlock_t idr_lock;
	struct idr idr;
	struct user_struct *user;
};

struct fanotify_group_private_data {
	struct list_head access_list;	/* delivered permission events */
	wait_queue_head_t access_waitq;	/* where accessing tasks wait */
	int f_flags;			/* open flags of event files */
	unsigned int max_marks;
	struct user_struct *user;
};

/* One listener. */
struct fsnotify_group {
	atomic_t refcnt;
	const struct fsnotify_ops *ops;
	spinlock_t notification_lock;
	struct list_head notification_list;
	wait_queue_head_t notification_waitq;
	unsigned int q_len;
	unsigned int max_events;
	unsigned int priority;
	bool shutdown;
	struct mutex mark_mutex;
	atomic_t num_marks;
	struct list_head marks_list;
	struct fasync_struct *fsn_fa;
	struct fsnotify_event *overflow_event;
	union {
		void *private_;
		struct inotify_group_private_data inotify_data;
		struct fanotify_group_private_data fanotify_data;
	};
};

/* One group watching one object. */
struct fsnotify_mark {
	u32 mask;
	atomic_t refcnt;
	struct fsnotify_group *group;
	struct list_head g_list;
	spinlock_t lock;
	struct hlist_node obj_list;
	union {
		struct inode *inode;
		struct vfsmount *mnt;
	};
	u32 ignored_mask;
	unsigned int flags;
	void (*free_mark)(struct fsnotify_mark *mark);
};

KOVRA_BEGIN_DECLS
extern struct srcu_struct fsnotify_mark_srcu;

/* Groups and their queues. */
struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops);
void fsnotify_get_group(struct fsnotify_group *group);
void fsnotify_put_group(struct fsnotify_group *group);
void fsnotify_group_stop_queueing(struct fsnotify_group *group);
void fsnotify_destroy_group(struct fsnotify_group *group);
int fsnotify_fasync(int fd, struct file *file, int on);
/* The read of a front end's file (private data: the group): take (under
 * notification_lock) removes the next event that fits in count bytes, or
 * gives null or an error; deliver writes it at buf and disposes of it.
 * Waits unless non-blocking; whole records only. */
ssize_t fsnotify_read_queue(struct file *file, char __user *buf, size_t count,
			    struct fsnotify_event *(*take)(struct fsnotify_group *, size_t),
			    ssize_t (*deliver)(struct fsnotify_group *, struct fsnotify_event *,
					       char __user *));
/* The ioctl of a front end's file: FIONREAD stores the sum of
 * user_size() over the queued events; other commands -ENOTTY. */
long fsnotify_queue_ioctl(struct file *file, unsigned int cmd, unsigned long arg,
			  int (*user_size)(struct fsnotify_event *));
/* The poll of a front end's file (private data: the group): readable
 * while events are queued. */
unsigned int fsnotify_queue_poll(struct file *file, struct poll_table_struct *wait);
void fsnotify_init_event(struct fsnotify_event *event, struct inode *inode, u32 mask);
/* 0 queued; the merge callback's non-zero result; 2 dropped (shut down or
 * full).  The caller frees an event that was not queued. */
int fsnotify_add_event(struct fsnotify_group *group, struct fsnotify_event *event,
		       int (*merge)(struct list_head *, struct fsnotify_event *));
struct fsnotify_event *fsnotify_remove_first_event(struct fsnotify_group *group)
	__must_hold(group->notification_lock);
struct fsnotify_event *fsnotify_peek_first_event(struct fsnotify_group *group)
	__must_hold(group->notification_lock);
bool fsnotify_notify_queue_is_empty(struct fsnotify_group *group)
	__must_hold(group->notification_lock);
void fsnotify_destroy_event(struct fsnotify_group *group, struct fsnotify_event *event);
void fsnotify_flush_notify(struct fsnotify_group *group);
void __fsnotify_update_child_dentry_flags(struct inode *inode);
void __fsnotify_vfsmount_delete(struct vfsmount *mnt);

/* Marks. */
void fsnotify_init_mark(struct fsnotify_mark *mark, void (*free_mark)(struct fsnotify_mark *));
void fsnotify_get_mark(struct fsnotify_mark *mark);
void fsnotify_put_mark(struct fsnotify_mark *mark);
int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b);
int fsnotify_add_mark(struct fsnotify_mark *mark, struct fsnotify_group *group,
		      struct inode *inode, struct vfsmount *mnt, int allow_dups);
int fsnotify_add_mark_locked(struct fsnotify_mark *mark, struct fsnotify_group *group,
			     struct inode *inode, struct vfsmount *mnt, int allow_dups);
void fsnotify_set_mark_mask_locked(struct fsnotify_mark *mark, u32 mask) __must_hold(mark->lock);
void fsnotify_set_mark_ignored_mask_locked(struct fsnotify_mark *mark, u32 mask)
	__must_hold(mark->lock);
void fsnotify_recalc_inode_mask(struct inode *inode);
void fsnotify_recalc_vfsmount_mask(struct vfsmount *mnt);
struct fsnotify_mark *fsnotify_find_inode_mark(struct fsnotify_group *group,
					       struct inode *inode);
struct fsnotify_mark *fsnotify_find_vfsmount_mark(struct fsnotify_group *group,
						  struct vfsmount *mnt);
void fsnotify_duplicate_mark(struct fsnotify_mark *new_, struct fsnotify_mark *old);
void fsnotify_detach_mark(struct fsnotify_mark *mark);
void fsnotify_free_mark(struct fsnotify_mark *mark);
void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group);
void fsnotify_destroy_marks(struct hlist_head *head, spinlock_t *lock);
void fsnotify_clear_marks_by_group_flags(struct fsnotify_group *group, unsigned int flags);
void fsnotify_clear_inode_marks_by_group(struct fsnotify_group *group);
void fsnotify_clear_vfsmount_marks_by_group(struct fsnotify_group *group);
void fsnotify_detach_group_marks(struct fsnotify_group *group);
void fsnotify_mark_destroy_list(void);

/* fdinfo: the file handle of a marked inode ("fhandle-bytes:..."). */
void show_mark_fhandle(struct seq_file *m, struct inode *inode);
KOVRA_END_DECLS

#endif
