/* Line disciplines: the registry of discipline types by number, the
 * instance each terminal carries, switching (TIOCSETD), and the
 * discipline's part of hang-up and final release. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/slab.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/module.h>
#include <kovra/kmod.h>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include <kovra/bitops.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <uapi/kovra/poll.h>

namespace {

/* Guards the table and the registered disciplines' refcount (which the
 * header cannot name it for); innermost, interrupts off. */
DEFINE_RAW_SPINLOCK(tty_ldiscs_lock);
struct tty_ldisc_ops *tty_ldiscs[NR_LDISCS] __guarded_by(tty_ldiscs_lock);

struct tty_ldisc_ops *get_ldops(int disc)
{
	unsigned long flags;
	struct tty_ldisc_ops *ldops, *ret;

	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	ret = (struct tty_ldisc_ops *)ERR_PTR(-EINVAL);
	ldops = tty_ldiscs[disc];
	if (ldops) {
		ret = (struct tty_ldisc_ops *)ERR_PTR(-EAGAIN);
		if (try_module_get(ldops->owner)) {
			ldops->refcount++;
			ret = ldops;
		}
	}
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return ret;
}

void put_ldops(struct tty_ldisc_ops *ldops)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	ldops->refcount--;
	module_put(ldops->owner);
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
}

int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTYF_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);

		if (ret)
			clear_bit(TTYF_LDISC_OPEN, &tty->flags);
		return ret;
	}
	return 0;
}

void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTYF_LDISC_OPEN, &tty->flags));
	clear_bit(TTYF_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

/* Attach an instance; its number goes into the settings too. */
void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (cc_t)disc;
	up_write(&tty->termios_rwsem);
	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

void tty_ldisc_attach(struct tty_struct *tty, struct tty_ldisc *ld)
	__must_hold(tty->ldisc_sem)
{
	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, ld->ops->num);
}

void tty_ldisc_kill(struct tty_struct *tty)
	__must_hold(tty->ldisc_sem)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

/* After a failed switch: back to the old number, or to N_TTY. */
void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
	__must_hold(tty->ldisc_sem)
{
	struct tty_ldisc *ld;
	int r;

	ld = tty_ldisc_get(tty, old->ops->num);
	if (IS_ERR(ld)) {
		pr_warn("%s: restoring the old line discipline %d failed\n", tty_name(tty),
			old->ops->num);
	} else {
		tty_ldisc_attach(tty, ld);
		r = tty_ldisc_open(tty, ld);
		if (r == 0)
			return;
		tty_ldisc_put(ld);
	}
	ld = tty_ldisc_get(tty, N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: get");
	tty_ldisc_attach(tty, ld);
	r = tty_ldisc_open(tty, ld);
	if (r < 0)
		panic("Couldn't open N_TTY ldisc for %s --- error %d.", tty_name(tty), r);
}

/* Locks one terminal or both of a pair, in address order; 0 with both
 * held.  Not checked: the partner may be absent. */
int tty_ldisc_lock_pair_timeout(struct tty_struct *tty, struct tty_struct *tty2,
				unsigned long timeout)
	__no_thread_safety_analysis
{
	int ret;

	if (tty < tty2) {
		ret = ldsem_down_write(&tty->ldisc_sem, (long)timeout);
		if (ret) {
			ret = ldsem_down_write(&tty2->ldisc_sem, (long)timeout);
			if (!ret)
				ldsem_up_write(&tty->ldisc_sem);
		}
	} else {
		if (tty2) {
			ret = ldsem_down_write(&tty2->ldisc_sem, (long)timeout);
			if (ret) {
				ret = ldsem_down_write(&tty->ldisc_sem, (long)timeout);
				if (!ret)
					ldsem_up_write(&tty2->ldisc_sem);
			}
		} else {
			ret = ldsem_down_write(&tty->ldisc_sem, (long)timeout);
		}
	}
	if (!ret)
		return -EBUSY;
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	if (tty2)
		set_bit(TTYF_LDISC_HALTED, &tty2->flags);
	return 0;
}

void tty_reset_termios(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	tty->termios = tty->driver->init_termios;
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	up_write(&tty->termios_rwsem);
}

void *tty_ldiscs_seq_start(struct seq_file *m, loff_t *pos)
{
	return (*pos < NR_LDISCS) ? pos : nullptr;
}

void *tty_ldiscs_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(*pos)++;
	return (*pos < NR_LDISCS) ? pos : nullptr;
}

void tty_ldiscs_seq_stop(struct seq_file *m, void *v)
{
}

/* Each line holds its type while it is printed; empty slots print
 * nothing. */
int tty_ldiscs_seq_show(struct seq_file *m, void *v)
{
	int i = (int)*(loff_t *)v;
	struct tty_ldisc_ops *ldops;

	ldops = get_ldops(i);
	if (IS_ERR(ldops))
		return 0;
	seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
	put_ldops(ldops);
	return 0;
}

} // namespace

KOVRA_BEGIN_DECLS

const struct seq_operations tty_ldiscs_seq_ops = {
	.start = tty_ldiscs_seq_start,
	.stop = tty_ldiscs_seq_stop,
	.next = tty_ldiscs_seq_next,
	.show = tty_ldiscs_seq_show,
};

KOVRA_END_DECLS

namespace {

int proc_tty_ldiscs_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &tty_ldiscs_seq_ops);
}

} // namespace

KOVRA_BEGIN_DECLS

const struct file_operations tty_ldiscs_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_tty_ldiscs_open,
	.release = seq_release,
};

int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc)
{
	unsigned long flags;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return 0;
}

int tty_unregister_ldisc(int disc)
{
	unsigned long flags;
	int ret = 0;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	if (tty_ldiscs[disc] && tty_ldiscs[disc]->refcount)
		ret = -EBUSY;
	else
		tty_ldiscs[disc] = nullptr;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return ret;
}

struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	struct tty_ldisc_ops *ldops;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return (struct tty_ldisc *)ERR_PTR(-EINVAL);
	ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return (struct tty_ldisc *)ERR_CAST(ldops);
	}
	ld = (struct tty_ldisc *)kmalloc(sizeof(*ld), GFP_KERNEL);
	if (!ld) {
		put_ldops(ldops);
		return (struct tty_ldisc *)ERR_PTR(-ENOMEM);
	}
	ld->ops = ldops;
	ld->tty = tty;
	return ld;
}

void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	put_ldops(ld->ops);
	kfree(ld);
}

/* The reader side hands the semaphore over through the returned
 * discipline (tty_ldisc_deref releases it through ld->tty): not checked. */
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct tty_ldisc *ld;

	ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

/* See tty_ldisc_ref_wait. */
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct tty_ldisc *ld = nullptr;

	if (ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

/* See tty_ldisc_ref_wait. */
void tty_ldisc_deref(struct tty_ldisc *ld)
	__no_thread_safety_analysis
{
	ldsem_up_read(&ld->tty->ldisc_sem);
}

int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	if (!ldsem_down_write(&tty->ldisc_sem, (long)timeout))
		return -EBUSY;
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	return 0;
}

/* Not checked: with no time limit the lock cannot fail, which the
 * analysis cannot know. */
void tty_ldisc_lock_wait(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT);
}

void tty_ldisc_unlock(struct tty_struct *tty)
{
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	ldsem_up_write(&tty->ldisc_sem);
}

void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	tty_buffer_flush(tty, ld);
	if (ld)
		tty_ldisc_deref(ld);
}

int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *old_ldisc, *new_ldisc;
	int retval;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);

	tty_lock(tty);
	retval = tty_ldisc_lock(tty, msecs_to_jiffies(TTY_LDISC_SWITCH_TIMEOUT_MS));
	if (retval)
		goto err;

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	/* The same discipline: nothing to do. */
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		retval = -EIO;
		goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);
	tty_ldisc_attach(tty, new_ldisc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}

	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}

	/* The instance no longer in use: the old one after a switch; after a
	 * failed one the restore made a fresh instance, so the old goes too. */
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	/* Input may have arrived while the discipline was held. */
	tty_buffer_restart_work(tty->port);
err:
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

int tty_ldisc_reinit(struct tty_struct *tty, int disc)
	__must_hold(tty->ldisc_sem)
{
	struct tty_ldisc *ld;
	int retval;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return (int)PTR_ERR(ld);
	}

	if (tty->ldisc) {
		tty_ldisc_close(tty, tty->ldisc);
		tty_ldisc_put(tty->ldisc);
	}
	tty_ldisc_attach(tty, ld);
	retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		if (!WARN_ON(disc == N_TTY)) {
			tty_ldisc_put(tty->ldisc);
			tty->ldisc = nullptr;
		}
	}
	return retval;
}

void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}

	wake_up_interruptible_poll(&tty->write_wait, POLLOUT);
	wake_up_interruptible_poll(&tty->read_wait, POLLIN);

	/* Wait for every reader to leave the discipline. */
	tty_ldisc_lock_wait(tty);

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS)
		tty_reset_termios(tty);

	if (tty->ldisc) {
		if (reinit) {
			if (tty_ldisc_reinit(tty, tty->termios.c_line) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_TTY) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

/* Not checked: the terminals are being opened for the first time, and
 * nobody else reaches them yet. */
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
	__no_thread_safety_analysis
{
	int retval = tty_ldisc_open(tty, tty->ldisc);

	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

/* Not checked: holds one terminal's semaphore or a pair's, as the
 * partner is there or not. */
void tty_ldisc_release(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct tty_struct *o_tty = tty->link;

	WARN_ONCE(o_tty == tty, "%s: terminal paired with itself\n", tty_name(tty));
	if (o_tty == tty)
		o_tty = nullptr;
	tty_ldisc_lock_pair_timeout(tty, o_tty, MAX_SCHEDULE_TIMEOUT);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	/* The halted flags stay: both terminals are being destroyed. */
	ldsem_up_write(&tty->ldisc_sem);
	if (o_tty)
		ldsem_up_write(&o_tty->ldisc_sem);
}

/* Not checked: the terminal is new, nobody else reaches it. */
void tty_ldisc_init(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);

	if (IS_ERR(ld))
		panic("n_tty: init_tty");
	tty->ldisc = ld;
}

/* Not checked: the terminal's last reference is gone. */
void tty_ldisc_deinit(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

KOVRA_END_DECLS
