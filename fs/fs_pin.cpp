/* Pins: objects tied to a mount (and to a group list) that whoever tears
 * the mount or group down must kill first.  A kill runs once; concurrent
 * killers wait until the pin is removed. */
#include <kovra/fs_pin.h>
#include <kovra/mount.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/rcupdate.h>

KOVRA_BEGIN_DECLS

DEFINE_SPINLOCK(pin_lock);

void pin_remove(struct fs_pin *pin)
{
	spin_lock(&pin_lock);
	hlist_del_init(&pin->m_list);
	hlist_del_init(&pin->s_list);
	spin_unlock(&pin_lock);
	spin_lock_irq(&pin->wait.lock);
	pin->done = 1;
	wake_up_locked(&pin->wait);
	spin_unlock_irq(&pin->wait.lock);
}

void pin_insert_group(struct fs_pin *pin, struct vfsmount *m, struct hlist_head *p)
{
	spin_lock(&pin_lock);
	if (p)
		hlist_add_head(&pin->s_list, p);
	hlist_add_head(&pin->m_list, &real_mount(m)->mnt_pins);
	spin_unlock(&pin_lock);
}

void pin_insert(struct fs_pin *pin, struct vfsmount *m)
{
	pin_insert_group(pin, m, &m->mnt_sb->s_pins);
}

/* Drops and retakes the RCU read lock inside its loop: not checked. */
void pin_kill(struct fs_pin *p)
	__no_thread_safety_analysis
{
	wait_queue_t wait;

	if (!p) {
		rcu_read_unlock();
		return;
	}
	wait.flags = 0;
	wait.private_ = current;
	wait.func = autoremove_wake_function;
	INIT_LIST_HEAD(&wait.task_list);
	spin_lock_irq(&p->wait.lock);
	if (likely(!p->done)) {
		p->done = -1;
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		p->kill(p);
		return;
	}
	if (p->done > 0) {
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		return;
	}
	__add_wait_queue(&p->wait, &wait);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		schedule();
		rcu_read_lock();
		/* Woken and dequeued: the pin may be gone already. */
		if (likely(list_empty(&wait.task_list)))
			break;
		spin_lock_irq(&p->wait.lock);
		if (p->done > 0) {
			spin_unlock_irq(&p->wait.lock);
			break;
		}
	}
	rcu_read_unlock();
}

/* Drops and retakes the RCU read lock inside its loop: not checked. */
void mnt_pin_kill(struct mount *m)
	__no_thread_safety_analysis
{
	for (;;) {
		struct hlist_node *q;

		rcu_read_lock();
		q = READ_ONCE(m->mnt_pins.first);
		if (!q) {
			rcu_read_unlock();
			break;
		}
		pin_kill(hlist_entry(q, struct fs_pin, m_list));
	}
}

/* Drops and retakes the RCU read lock inside its loop: not checked. */
void group_pin_kill(struct hlist_head *p)
	__no_thread_safety_analysis
{
	for (;;) {
		struct hlist_node *q;

		rcu_read_lock();
		q = READ_ONCE(p->first);
		if (!q) {
			rcu_read_unlock();
			break;
		}
		pin_kill(hlist_entry(q, struct fs_pin, s_list));
	}
}

KOVRA_END_DECLS
