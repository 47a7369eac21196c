/* The terminal lock: a sleeping lock per terminal that holds a terminal
 * reference while it is held. */
#include <kovra/tty.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

/* A missing tty is reported and nothing taken: the declaration states the hold. */
void tty_lock(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	if (WARN(tty->magic != TTY_MAGIC, "L Bad %p\n", tty))
		return;
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

/* 0 with the lock held, or an error without it. */
int tty_lock_interruptible(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	int ret;

	if (WARN(tty->magic != TTY_MAGIC, "L Bad %p\n", tty))
		return -EIO;
	tty_kref_get(tty);
	ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

/* See tty_lock. */
void tty_unlock(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	if (WARN(tty->magic != TTY_MAGIC, "U Bad %p\n", tty))
		return;
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

/* Only a pty master's slave is locked: not checked. */
void tty_lock_slave(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	if (tty && tty != tty->link)
		tty_lock(tty);
}

/* Only a pty master's slave is unlocked: not checked. */
void tty_unlock_slave(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	if (tty && tty != tty->link)
		tty_unlock(tty);
}

void tty_set_lock_subclass(struct tty_struct *tty)
{
}

KOVRA_END_DECLS
