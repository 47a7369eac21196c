/* Terminal settings: applying new settings with the locked items, the
 * three user formats, the extended settings, soft carrier, flushing,
 * flow control, waiting for output to drain, and throttling input at
 * the driver. */
#include <kovra/tty.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/capability.h>
#include <kovra/uaccess.h>
#include <kovra/fs.h>
#include <kovra/bitops.h>

static_assert(TERMIOS_SOFT_CFLAG == 0xC80);

KOVRA_BEGIN_DECLS

int tty_chars_in_buffer(struct tty_struct *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}

int tty_write_room(struct tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return TTY_DEFAULT_WRITE_ROOM;
}

void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

void tty_throttle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (!test_and_set_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
	tty->flow_change = FLOW_CHANGE_NONE;
	up_write(&tty->termios_rwsem);
}

void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (test_and_clear_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = FLOW_CHANGE_NONE;
	up_write(&tty->termios_rwsem);
}

int tty_throttle_safe(struct tty_struct *tty)
{
	int ret = 0;

	mutex_lock(&tty->throttle_mutex);
	if (!tty_throttled(tty)) {
		if (tty->flow_change != FLOW_CHANGE_THROTTLE)
			ret = 1;
		else {
			set_bit(TTYF_THROTTLED, &tty->flags);
			if (tty->ops->throttle)
				tty->ops->throttle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

int tty_unthrottle_safe(struct tty_struct *tty)
{
	int ret = 0;

	mutex_lock(&tty->throttle_mutex);
	if (tty_throttled(tty)) {
		if (tty->flow_change != FLOW_CHANGE_UNTHROTTLE)
			ret = 1;
		else {
			clear_bit(TTYF_THROTTLED, &tty->flags);
			if (tty->ops->unthrottle)
				tty->ops->unthrottle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;

	timeout = wait_event_interruptible_timeout(tty->write_wait, !tty_chars_in_buffer(tty),
						   timeout);
	if (timeout <= 0)
		return;
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

speed_t tty_get_baud_rate(struct tty_struct *tty)
{
	return tty_termios_baud_rate(&tty->termios);
}

KOVRA_END_DECLS

namespace {

/* Locked items keep their old value. */
void unset_locked_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct ktermios *termios = &tty->termios;
	const struct ktermios *locked = &tty->termios_locked;
	int i;

#define NOSET_MASK(x, y, z) (x = ((x) & ~(z)) | ((y) & (z)))
	NOSET_MASK(termios->c_iflag, old->c_iflag, locked->c_iflag);
	NOSET_MASK(termios->c_oflag, old->c_oflag, locked->c_oflag);
	NOSET_MASK(termios->c_cflag, old->c_cflag, locked->c_cflag);
	NOSET_MASK(termios->c_lflag, old->c_lflag, locked->c_lflag);
#undef NOSET_MASK
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (i = 0; i < NCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
}

/* termios and termios2 share their first 36 bytes. */
constexpr size_t TERMIOS_V1_SIZE = sizeof(struct termios);

void termio_to_ktermios(struct ktermios *k, const struct termio *t)
{
	k->c_iflag = (k->c_iflag & 0xffff0000u) | t->c_iflag;
	k->c_oflag = (k->c_oflag & 0xffff0000u) | t->c_oflag;
	k->c_cflag = (k->c_cflag & 0xffff0000u) | t->c_cflag;
	k->c_lflag = (k->c_lflag & 0xffff0000u) | t->c_lflag;
	k->c_line = t->c_line;
	memcpy(k->c_cc, t->c_cc, KOVRA_NCC);
}

void ktermios_to_termio(struct termio *t, const struct ktermios *k)
{
	memset(t, 0, sizeof(*t));
	t->c_iflag = (unsigned short)k->c_iflag;
	t->c_oflag = (unsigned short)k->c_oflag;
	t->c_cflag = (unsigned short)k->c_cflag;
	t->c_lflag = (unsigned short)k->c_lflag;
	t->c_line = k->c_line;
	memcpy(t->c_cc, k->c_cc, KOVRA_NCC);
}

/* Before new settings apply: the discipline's pending input goes when
 * asked, and output already written drains first when asked. */
static int tty_settings_flush_wait(struct tty_struct *tty, int opt)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	if (ld) {
		if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	return 0;
}

int set_termios(struct tty_struct *tty, void __user *arg, int opt)
{
	struct ktermios tmp_termios;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	if (opt & TERMIOS_TERMIO) {
		struct termio t;

		if (copy_from_user(&t, arg, sizeof(t)))
			return -EFAULT;
		termio_to_ktermios(&tmp_termios, &t);
	} else if (opt & TERMIOS_OLD) {
		if (copy_from_user(&tmp_termios, arg, TERMIOS_V1_SIZE))
			return -EFAULT;
	} else {
		if (copy_from_user(&tmp_termios, arg, sizeof(struct termios2)))
			return -EFAULT;
	}

	/* A classic speed code always yields the real speed. */
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	retval = tty_settings_flush_wait(tty, opt);
	if (retval)
		return retval;

	tty_set_termios(tty, &tmp_termios);
	return 0;
}

void copy_termios(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios;
	up_read(&tty->termios_rwsem);
}

void copy_termios_locked(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios_locked;
	up_read(&tty->termios_rwsem);
}

int get_termio(struct tty_struct *tty, struct termio __user *termio)
{
	struct ktermios kterm;
	struct termio t;

	copy_termios(tty, &kterm);
	ktermios_to_termio(&t, &kterm);
	return copy_to_user(termio, &t, sizeof(t)) ? -EFAULT : 0;
}

int set_termiox(struct tty_struct *tty, void __user *arg, int opt)
{
	struct termiox tnew;
	int ret;

	if (tty->termiox == nullptr)
		return -EINVAL;
	if (copy_from_user(&tnew, arg, sizeof(tnew)))
		return -EFAULT;

	ret = tty_settings_flush_wait(tty, opt);
	if (ret)
		return ret;

	down_write(&tty->termios_rwsem);
	if (tty->ops->set_termiox)
		tty->ops->set_termiox(tty, &tnew);
	up_write(&tty->termios_rwsem);
	return 0;
}

int put_user_u32(unsigned int val, void __user *p)
{
	return copy_to_user(p, &val, sizeof(val)) ? -EFAULT : 0;
}

} // namespace

KOVRA_BEGIN_DECLS

int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	struct ktermios old_termios;
	struct tty_ldisc *ld;

	WARN_ON(tty->driver->type == TTY_DRIVER_TYPE_PTY &&
		tty->driver->subtype == PTY_TYPE_MASTER);

	down_write(&tty->termios_rwsem);
	old_termios = tty->termios;
	tty->termios = *new_termios;
	unset_locked_termios(tty, &old_termios);

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	ld = tty_ldisc_ref(tty);
	if (ld != nullptr) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

int tty_change_softcar(struct tty_struct *tty, int arg)
{
	int ret = 0;
	tcflag_t bit = arg ? CLOCAL : 0;
	struct ktermios old;

	down_write(&tty->termios_rwsem);
	old = tty->termios;
	tty->termios.c_cflag &= ~CLOCAL;
	tty->termios.c_cflag |= bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	if ((tty->termios.c_cflag & CLOCAL) != bit)
		ret = -EINVAL;
	up_write(&tty->termios_rwsem);
	return ret;
}

int tty_mode_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd,
		   unsigned long arg)
{
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	int ret = 0;
	struct ktermios kterm;

	BUG_ON(file == nullptr);

	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TCGETS:
		copy_termios(real_tty, &kterm);
		if (copy_to_user(p, &kterm, TERMIOS_V1_SIZE))
			ret = -EFAULT;
		return ret;
	case TCGETS2:
		copy_termios(real_tty, &kterm);
		if (copy_to_user(p, &kterm, sizeof(struct termios2)))
			ret = -EFAULT;
		return ret;
	case TCSETSF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, p, TERMIOS_OLD);
	case TCSETSF2:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, p, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, p, 0);
	case TCGETA:
		return get_termio(real_tty, (struct termio __user *)p);
	case TCSETAF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, p, TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		copy_termios_locked(real_tty, &kterm);
		if (copy_to_user(p, &kterm, TERMIOS_V1_SIZE))
			ret = -EFAULT;
		return ret;
	case TIOCSLCKTRMIOS:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		copy_termios_locked(real_tty, &kterm);
		if (copy_from_user(&kterm, p, TERMIOS_V1_SIZE))
			return -EFAULT;
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	case TCGETX: {
		struct termiox ktermx;

		if (real_tty->termiox == nullptr)
			return -EINVAL;
		down_read(&real_tty->termios_rwsem);
		memcpy(&ktermx, real_tty->termiox, sizeof(struct termiox));
		up_read(&real_tty->termios_rwsem);
		if (copy_to_user(p, &ktermx, sizeof(struct termiox)))
			ret = -EFAULT;
		return ret;
	}
	case TCSETX:
		return set_termiox(real_tty, p, 0);
	case TCSETXW:
		return set_termiox(real_tty, p, TERMIOS_WAIT);
	case TCSETXF:
		return set_termiox(real_tty, p, TERMIOS_FLUSH);
	case TIOCGSOFTCAR:
		copy_termios(real_tty, &kterm);
		return put_user_u32((kterm.c_cflag & CLOCAL) ? 1 : 0, p);
	case TIOCSSOFTCAR: {
		int arg_val;

		if (copy_from_user(&arg_val, p, sizeof(arg_val)))
			return -EFAULT;
		return tty_change_softcar(real_tty, arg_val);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

/* Flushes through ld, the discipline the caller holds a reference to
 * (null: none, only the driver's output goes). */
static int tty_flush_through(struct tty_struct *tty, struct tty_ldisc *ld, unsigned long arg)
{
	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

/* The discipline whose ioctl runs: its caller's reference holds the
 * semaphore's read side, which the analysis cannot see through the
 * reference. */
static struct tty_ldisc *tty_ldisc_of_ioctl(struct tty_struct *tty)
	__no_thread_safety_analysis
{
	return tty->ldisc;
}

int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	return tty_flush_through(tty, tty_ldisc_of_ioctl(tty), arg);
}

int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;
	ld = tty_ldisc_ref_wait(tty);
	retval = tty_flush_through(tty, ld, arg);
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

int n_tty_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd,
		       unsigned long arg)
{
	int retval;

	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			spin_lock_irq(&tty->flow_lock);
			if (!tty->flow_stopped) {
				tty->flow_stopped = 1;
				__stop_tty(tty);
			}
			spin_unlock_irq(&tty->flow_lock);
			break;
		case TCOON:
			spin_lock_irq(&tty->flow_lock);
			if (tty->flow_stopped) {
				tty->flow_stopped = 0;
				__start_tty(tty);
			}
			spin_unlock_irq(&tty->flow_lock);
			break;
		case TCIOFF:
			if (STOP_CHAR(tty) != 0)
				retval = tty_send_xchar(tty, (char)STOP_CHAR(tty));
			break;
		case TCION:
			if (START_CHAR(tty) != 0)
				retval = tty_send_xchar(tty, (char)START_CHAR(tty));
			break;
		default:
			return -EINVAL;
		}
		return retval;
	case TCFLSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, file, cmd, arg);
	}
}

long n_tty_compat_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd,
			       unsigned long arg)
{
	switch (cmd) {
	case TIOCGLCKTRMIOS:
	case TIOCSLCKTRMIOS:
		return tty_mode_ioctl(tty, file, cmd, (unsigned long)(u32)arg);
	default:
		return -ENOIOCTLCMD;
	}
}

KOVRA_END_DECLS
