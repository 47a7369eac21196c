/* Notification groups and their event queues.  A group is one listener:
 * its front end's operations, the queue its reader drains, and the marks
 * it holds.  A full queue gets the group's one overflow event instead of
 * the event that did not fit.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/ioctls.h>
#include <asm/uaccess.h>
#include <kovra/signal.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

void fsnotify_init_event(struct fsnotify_event *event, struct inode *inode, u32 mask)
{
	INIT_LIST_HEAD(&event->list);
	event->inode = inode;
	event->mask = mask;
}

bool fsnotify_notify_queue_is_empty(struct fsnotify_group *group)
{
	return list_empty(&group->notification_list);
}

void fsnotify_destroy_event(struct fsnotify_group *group, struct fsnotify_event *event)
{
	/* The overflow event lives as long as its group. */
	if (!event || event->mask == FS_Q_OVERFLOW)
		return;
	/* A reader takes events off the queue before freeing them. */
	if (!list_empty(&event->list)) {
		spin_lock(&group->notification_lock);
		WARN_ON(!list_empty(&event->list));
		spin_unlock(&group->notification_lock);
	}
	group->ops->free_event(event);
}

int fsnotify_add_event(struct fsnotify_group *group, struct fsnotify_event *event,
		       int (*merge)(struct list_head *, struct fsnotify_event *))
{
	struct list_head *list = &group->notification_list;
	int ret = 0;

	spin_lock(&group->notification_lock);
	if (group->shutdown) {
		spin_unlock(&group->notification_lock);
		return 2;
	}

	if (group->q_len >= group->max_events) {
		ret = 2;
		/* One overflow event until a reader takes it. */
		if (!list_empty(&group->overflow_event->list)) {
			spin_unlock(&group->notification_lock);
			return ret;
		}
		event = group->overflow_event;
		goto queue;
	}

	if (!list_empty(list) && merge) {
		ret = merge(list, event);
		if (ret) {
			spin_unlock(&group->notification_lock);
			return ret;
		}
	}

queue:
	group->q_len++;
	list_add_tail(&event->list, list);
	spin_unlock(&group->notification_lock);

	wake_up(&group->notification_waitq);
	kill_fasync(&group->fsn_fa, SIGIO, POLL_IN);
	return ret;
}

struct fsnotify_event *fsnotify_remove_first_event(struct fsnotify_group *group)
{
	struct fsnotify_event *event;

	BUG_ON(list_empty(&group->notification_list));
	event = list_first_entry(&group->notification_list, struct fsnotify_event, list);
	list_del_init(&event->list);
	group->q_len--;
	return event;
}

struct fsnotify_event *fsnotify_peek_first_event(struct fsnotify_group *group)
{
	BUG_ON(list_empty(&group->notification_list));
	return list_first_entry(&group->notification_list, struct fsnotify_event, list);
}

void fsnotify_flush_notify(struct fsnotify_group *group)
{
	struct fsnotify_event *event;

	spin_lock(&group->notification_lock);
	while (!fsnotify_notify_queue_is_empty(group)) {
		event = fsnotify_remove_first_event(group);
		spin_unlock(&group->notification_lock);
		fsnotify_destroy_event(group, event);
		spin_lock(&group->notification_lock);
	}
	spin_unlock(&group->notification_lock);
}

struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops)
{
	struct fsnotify_group *group;

	group = (struct fsnotify_group *)kzalloc(sizeof(*group), GFP_KERNEL);
	if (!group)
		return (struct fsnotify_group *)ERR_PTR(-ENOMEM);

	group->refcnt.set(1);
	group->num_marks.set(0);
	spin_lock_init(&group->notification_lock);
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->max_events = 0xffffffffu;
	mutex_init(&group->mark_mutex);
	INIT_LIST_HEAD(&group->marks_list);
	group->ops = ops;
	return group;
}

void fsnotify_get_group(struct fsnotify_group *group)
{
	group->refcnt.inc();
}

void fsnotify_put_group(struct fsnotify_group *group)
{
	if (!group->refcnt.dec_and_test())
		return;
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	kfree(group);
}

void fsnotify_group_stop_queueing(struct fsnotify_group *group)
{
	spin_lock(&group->notification_lock);
	group->shutdown = true;
	spin_unlock(&group->notification_lock);
}

void fsnotify_destroy_group(struct fsnotify_group *group)
{
	fsnotify_group_stop_queueing(group);
	fsnotify_detach_group_marks(group);
	/* After the grace period no fsnotify call still delivers here. */
	fsnotify_mark_destroy_list();
	fsnotify_flush_notify(group);
	if (group->overflow_event)
		group->ops->free_event(group->overflow_event);
	fsnotify_put_group(group);
}

ssize_t fsnotify_read_queue(struct file *file, char __user *buf, size_t count,
			    struct fsnotify_event *(*take)(struct fsnotify_group *, size_t),
			    ssize_t (*deliver)(struct fsnotify_group *, struct fsnotify_event *,
					       char __user *))
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;
	struct fsnotify_event *kevent;
	char __user *start = buf;
	ssize_t ret;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);

	add_wait_queue(&group->notification_waitq, &wait);
	for (;;) {
		spin_lock(&group->notification_lock);
		kevent = take(group, count);
		spin_unlock(&group->notification_lock);

		if (IS_ERR(kevent)) {
			ret = PTR_ERR(kevent);
			break;
		}
		if (kevent) {
			ret = deliver(group, kevent, buf);
			if (ret < 0)
				break;
			buf += ret;
			count -= (size_t)ret;
			continue;
		}

		ret = -EAGAIN;
		if (file->f_flags & O_NONBLOCK)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		if (start != buf)
			break;
		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	}
	remove_wait_queue(&group->notification_waitq, &wait);

	if (start != buf && ret != -EFAULT)
		ret = buf - start;
	return ret;
}

long fsnotify_queue_ioctl(struct file *file, unsigned int cmd, unsigned long arg,
			  int (*user_size)(struct fsnotify_event *))
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;
	struct fsnotify_event *fsn_event;
	int send_len = 0;

	if (cmd != FIONREAD)
		return -ENOTTY;
	spin_lock(&group->notification_lock);
	list_for_each_entry(fsn_event, &group->notification_list, list)
		send_len += user_size(fsn_event);
	spin_unlock(&group->notification_lock);
	return put_user(send_len, (int __user *)arg);
}

unsigned int fsnotify_queue_poll(struct file *file, poll_table *wait)
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;
	unsigned int ret = 0;

	poll_wait(file, &group->notification_waitq, wait);
	spin_lock(&group->notification_lock);
	if (!fsnotify_notify_queue_is_empty(group))
		ret = POLLIN | POLLRDNORM;
	spin_unlock(&group->notification_lock);
	return ret;
}

int fsnotify_fasync(int fd, struct file *file, int on)
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;

	return fasync_helper(fd, file, on, &group->fsn_fa) >= 0 ? 0 : -EIO;
}

KOVRA_END_DECLS
