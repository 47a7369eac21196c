/* Log readers that leave the consoles alone: /dev/kmsg, the log system
 * call (and /proc/kmsg through it) and the log dumpers; and the policy
 * settings they obey.
 *
 * Lock order: a reader's mutex before logbuf_lock.  Nothing is copied to
 * or from user memory with logbuf_lock held. */
#define MODULE_PARAM_PREFIX "printk."

#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/syscalls.h>
#include <kovra/export.h>
#include <kovra/kmsg_dump.h>
#include <kovra/list.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/syslog.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <uapi/kovra/fs.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* Unprivileged readers may not read the log. */
int dmesg_restrict = 1;

unsigned int devkmsg_log;
char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE] = "ratelimit";

KOVRA_END_DECLS

/* ------------------------------------------------------- write policy */

/* The policy a keyword names; -EINVAL when the text starts with none.
 * Keywords match as prefixes of the text, so "on\n" and "onward" name "on". */
static int devkmsg_parse(const char *str, size_t *kwlen)
{
	static const struct {
		const char *kw;
		unsigned int mask;
	} policies[] = {
		{ "ratelimit", 0 },
		{ "on", DEVKMSG_LOG_MASK_ON },
		{ "off", DEVKMSG_LOG_MASK_OFF },
	};

	if (!str)
		return -EINVAL;
	for (const auto &p : policies) {
		size_t len = strlen(p.kw);
		if (!strncmp(str, p.kw, len)) {
			*kwlen = len;
			return (int)p.mask;
		}
	}
	return -EINVAL;
}

static int control_devkmsg(char *str)
{
	size_t len;
	int mask = devkmsg_parse(str, &len);

	if (mask < 0)
		return 1;
	devkmsg_log = (unsigned int)mask | DEVKMSG_LOG_MASK_LOCK;
	/* A ratelimit value keeps the initial text. */
	if (mask == DEVKMSG_LOG_MASK_ON)
		strscpy(devkmsg_log_str, "on", sizeof(devkmsg_log_str));
	else if (mask == DEVKMSG_LOG_MASK_OFF)
		strscpy(devkmsg_log_str, "off", sizeof(devkmsg_log_str));
	return 1;
}
__setup("printk.devkmsg=", control_devkmsg);

KOVRA_BEGIN_DECLS

int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos)
{
	char old_str[DEVKMSG_STR_MAX_SIZE];
	unsigned int old = devkmsg_log;
	size_t kwlen;
	int err, mask;

	if (write) {
		if (devkmsg_log & DEVKMSG_LOG_MASK_LOCK)
			return -EINVAL;
		strscpy(old_str, devkmsg_log_str, sizeof(old_str));
	}

	err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;

	/* Exactly one keyword and one more byte (the newline echo adds). */
	mask = devkmsg_parse(devkmsg_log_str, &kwlen);
	if (mask < 0 || *lenp != kwlen + 1) {
		devkmsg_log = old;
		strscpy(devkmsg_log_str, old_str, sizeof(devkmsg_log_str));
		return -EINVAL;
	}
	devkmsg_log = (unsigned int)mask;
	return 0;
}

KOVRA_END_DECLS

/* ---------------------------------------------------- the log system call */

KOVRA_BEGIN_DECLS

int check_syslog_permissions(int type, int source)
{
	static bool warned;

	/* /proc/kmsg was checked when it was opened. */
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		goto ok;

	if (dmesg_restrict || (type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER)) {
		if (capable(CAP_SYSLOG))
			goto ok;
		if (capable(CAP_SYS_ADMIN)) {
			if (!warned) {
				warned = true;
				pr_warn("%s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG (deprecated).\n",
					current->comm, current->pid);
			}
			goto ok;
		}
		return -EPERM;
	}
ok:
	return security_syslog(type);
}

KOVRA_END_DECLS

/* Moves a reader that fell behind the ring to its oldest record; true when
 * it had to. */
static bool catch_up(u64 *seq, u32 *idx)
{
	if (*seq >= log_first_seq)
		return false;
	*seq = log_first_seq;
	*idx = log_first_idx;
	return true;
}

/* A walk over records with the flags of the one before, which the
 * rendering of continuation lines needs. */
struct log_pos {
	u64 seq;
	u32 idx;
	enum log_flags prev;
};

static void pos_advance(struct log_pos *p, const struct printk_log *msg)
{
	p->prev = (enum log_flags)msg->flags;
	p->idx = log_next(p->idx);
	p->seq++;
}

/* The rendered length (with the "<prio>" prefix) of the records from p
 * up to end. */
static size_t records_len(struct log_pos p, u64 end)
{
	size_t len = 0;

	while (p.seq < end) {
		struct printk_log *msg = log_from_idx(p.idx);

		len += msg_print_text(msg, p.prev, true, nullptr, 0);
		pos_advance(&p, msg);
	}
	return len;
}

/* Moves p past the oldest records until the len bytes from p on fit into
 * size; returns the length left. */
static size_t skip_to_fit(struct log_pos *p, u64 end, size_t len, size_t size)
{
	while (len > size && p->seq < end) {
		struct printk_log *msg = log_from_idx(p->idx);

		len -= msg_print_text(msg, p->prev, true, nullptr, 0);
		pos_advance(p, msg);
	}
	return len;
}

static void syslog_catch_up(void)
{
	if (catch_up(&syslog_seq, &syslog_idx)) {
		syslog_prev = (enum log_flags)0;
		syslog_partial = 0;
	}
}

static int syslog_print(char __user *buf, int size)
{
	char *text = (char *)kmalloc(LOG_LINE_MAX + PREFIX_MAX, GFP_KERNEL);
	int printed = 0;

	if (!text)
		return -ENOMEM;

	while (size > 0) {
		size_t n, skip;

		raw_spin_lock_irq(&logbuf_lock);
		syslog_catch_up();
		if (syslog_seq == log_next_seq) {
			raw_spin_unlock_irq(&logbuf_lock);
			break;
		}

		skip = syslog_partial;
		struct printk_log *msg = log_from_idx(syslog_idx);
		n = msg_print_text(msg, syslog_prev, true, text, LOG_LINE_MAX + PREFIX_MAX);
		if (n - syslog_partial <= (size_t)size) {
			/* The rest of the record fits. */
			syslog_idx = log_next(syslog_idx);
			syslog_seq++;
			syslog_prev = (enum log_flags)msg->flags;
			n -= syslog_partial;
			syslog_partial = 0;
		} else if (!printed) {
			/* A record larger than the buffer: hand out a piece. */
			n = (size_t)size;
			syslog_partial += n;
		} else {
			n = 0;
		}
		raw_spin_unlock_irq(&logbuf_lock);

		if (!n)
			break;
		if (copy_to_user(buf, text + skip, n)) {
			if (!printed)
				printed = -EFAULT;
			break;
		}
		printed += (int)n;
		size -= (int)n;
		buf += n;
	}

	kfree(text);
	return printed;
}

static int syslog_print_all(char __user *buf, int size, bool clear)
{
	char *text = (char *)kmalloc(LOG_LINE_MAX + PREFIX_MAX, GFP_KERNEL);
	int len = 0;

	if (!text)
		return -ENOMEM;

	raw_spin_lock_irq(&logbuf_lock);
	if (buf) {
		/* Everything since the last clear, then only the newest part
		 * that fits. */
		struct log_pos p = { clear_seq, clear_idx, (enum log_flags)0 };
		u64 next_seq = log_next_seq;

		skip_to_fit(&p, next_seq, records_len(p, next_seq), (size_t)size);
		while (len >= 0 && p.seq < next_seq) {
			struct printk_log *msg = log_from_idx(p.idx);
			int textlen = (int)msg_print_text(msg, p.prev, true, text,
							  LOG_LINE_MAX + PREFIX_MAX);

			if (textlen > size - len)
				break;
			pos_advance(&p, msg);

			raw_spin_unlock_irq(&logbuf_lock);
			if (copy_to_user(buf + len, text, (unsigned long)textlen))
				len = -EFAULT;
			else
				len += textlen;
			raw_spin_lock_irq(&logbuf_lock);

			if (catch_up(&p.seq, &p.idx))
				p.prev = (enum log_flags)0;
		}
	}

	if (clear) {
		clear_seq = log_next_seq;
		clear_idx = log_next_idx;
	}
	raw_spin_unlock_irq(&logbuf_lock);

	kfree(text);
	return len;
}

static int saved_console_loglevel = -1;

KOVRA_BEGIN_DECLS

int do_syslog(int type, char __user *buf, int len, int source)
{
	int error = check_syslog_permissions(type, source);

	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		return 0;
	case SYSLOG_ACTION_READ:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = wait_event_interruptible(log_wait, READ_ONCE(syslog_seq) != READ_ONCE(log_next_seq));
		if (error)
			return error;
		return syslog_print(buf, len);
	case SYSLOG_ACTION_READ_CLEAR:
	case SYSLOG_ACTION_READ_ALL:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		return syslog_print_all(buf, len, type == SYSLOG_ACTION_READ_CLEAR);
	case SYSLOG_ACTION_CLEAR:
		syslog_print_all(nullptr, 0, true);
		return 0;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		return 0;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		return 0;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = -1;
		return 0;
	case SYSLOG_ACTION_SIZE_UNREAD:
		raw_spin_lock_irq(&logbuf_lock);
		syslog_catch_up();
		if (source == SYSLOG_FROM_PROC) {
			error = (int)(log_next_seq - syslog_seq);
		} else {
			struct log_pos p = { syslog_seq, syslog_idx, syslog_prev };

			error = (int)(records_len(p, log_next_seq) - syslog_partial);
		}
		raw_spin_unlock_irq(&logbuf_lock);
		return error;
	case SYSLOG_ACTION_SIZE_BUFFER:
		return (int)log_buf_len;
	default:
		return -EINVAL;
	}
}

long sys_syslog(int type, char __user *buf, int len)
{
	return do_syslog(type, buf, len, SYSLOG_FROM_READER);
}

KOVRA_END_DECLS

/* ------------------------------------------------------------ /dev/kmsg */

struct devkmsg_user {
	u64 seq;
	u32 idx;
	enum log_flags prev;
	struct ratelimit_state rs;
	struct mutex lock;
	char buf[CONSOLE_EXT_LOG_MAX];
};

KOVRA_BEGIN_DECLS

static ssize_t devkmsg_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct devkmsg_user *user = (struct devkmsg_user *)iocb->ki_filp->private_data;
	size_t len = iov_iter_count(from);
	ssize_t ret = (ssize_t)len;
	int level = default_message_loglevel;
	int facility = 1; /* "user" */
	char *buf, *line;

	if (!user || len > LOG_LINE_MAX)
		return -EINVAL;

	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return ret;
	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON) && !___ratelimit(&user->rs, current->comm))
		return ret;

	buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	buf[len] = '\0';
	if (copy_from_iter(buf, len, from) != len) {
		kfree(buf);
		return -EFAULT;
	}

	/* "<N>": the low three bits the level, the next eight the facility
	 * (0, the kernel's, stays "user"). */
	line = buf;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned int u = (unsigned int)simple_strtoul(line + 1, &endp, 10);

		if (endp && endp[0] == '>' && endp != line + 1) {
			level = (int)(u & 7);
			if (u & 0x7f8)
				facility = (int)((u & 0x7f8) >> 3);
			line = endp + 1;
		}
	}

	printk_emit(facility, level, nullptr, 0, "%s", line);
	kfree(buf);
	return ret;
}

static ssize_t devkmsg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;
	struct printk_log *msg;
	size_t len;
	ssize_t ret;

	if (!user)
		return -EBADF;

	ret = mutex_lock_interruptible(&user->lock);
	if (ret)
		return ret;
	raw_spin_lock_irq(&logbuf_lock);
	while (user->seq == log_next_seq) {
		if (file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
			raw_spin_unlock_irq(&logbuf_lock);
			goto out;
		}
		raw_spin_unlock_irq(&logbuf_lock);
		ret = wait_event_interruptible(log_wait, READ_ONCE(user->seq) != READ_ONCE(log_next_seq));
		if (ret)
			goto out;
		raw_spin_lock_irq(&logbuf_lock);
	}

	if (catch_up(&user->seq, &user->idx)) {
		/* The reader lost records; the next read goes on from here. */
		raw_spin_unlock_irq(&logbuf_lock);
		ret = -EPIPE;
		goto out;
	}

	msg = log_from_idx(user->idx);
	len = msg_print_ext_header(user->buf, sizeof(user->buf), msg, user->seq, user->prev);
	len += msg_print_ext_body(user->buf + len, sizeof(user->buf) - len, log_dict(msg),
				  msg->dict_len, log_text(msg), msg->text_len);
	user->prev = (enum log_flags)msg->flags;
	user->idx = log_next(user->idx);
	user->seq++;
	raw_spin_unlock_irq(&logbuf_lock);

	if (len > count) {
		ret = -EINVAL;
		goto out;
	}
	if (copy_to_user(buf, user->buf, len)) {
		ret = -EFAULT;
		goto out;
	}
	ret = (ssize_t)len;
out:
	mutex_unlock(&user->lock);
	return ret;
}

static loff_t devkmsg_llseek(struct file *file, loff_t offset, int whence)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;
	loff_t ret = 0;

	if (!user)
		return -EBADF;
	if (offset)
		return -ESPIPE;

	raw_spin_lock_irq(&logbuf_lock);
	switch (whence) {
	case SEEK_SET:
		user->idx = log_first_idx;
		user->seq = log_first_seq;
		break;
	case SEEK_DATA:
		/* The first record after the last clear by the log system
		 * call, as "dmesg -c" leaves it. */
		user->idx = clear_idx;
		user->seq = clear_seq;
		break;
	case SEEK_END:
		user->idx = log_next_idx;
		user->seq = log_next_seq;
		break;
	default:
		ret = -EINVAL;
	}
	raw_spin_unlock_irq(&logbuf_lock);
	return ret;
}

static unsigned int devkmsg_poll(struct file *file, poll_table *wait)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;
	unsigned int ret = 0;

	if (!user)
		return POLLERR | POLLNVAL;

	poll_wait(file, &log_wait, wait);

	raw_spin_lock_irq(&logbuf_lock);
	if (user->seq < log_next_seq) {
		if (user->seq < log_first_seq)
			ret = POLLIN | POLLRDNORM | POLLERR | POLLPRI;
		else
			ret = POLLIN | POLLRDNORM;
	}
	raw_spin_unlock_irq(&logbuf_lock);
	return ret;
}

static int devkmsg_open(struct inode *inode, struct file *file)
{
	struct devkmsg_user *user;
	int err;

	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return -EPERM;

	/* Writers need no right to read the log. */
	if ((file->f_flags & O_ACCMODE) != O_WRONLY) {
		err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return err;
	}

	user = (struct devkmsg_user *)kmalloc(sizeof(*user), GFP_KERNEL);
	if (!user)
		return -ENOMEM;

	ratelimit_state_init(&user->rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	ratelimit_set_flags(&user->rs, RATELIMIT_MSG_ON_RELEASE);
	mutex_init(&user->lock);
	user->prev = (enum log_flags)0;

	raw_spin_lock_irq(&logbuf_lock);
	user->idx = log_first_idx;
	user->seq = log_first_seq;
	raw_spin_unlock_irq(&logbuf_lock);

	file->private_data = user;
	return 0;
}

static int devkmsg_release(struct inode *inode, struct file *file)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;

	if (!user)
		return 0;
	if (user->rs.missed)
		pr_warn("%s: %d output lines suppressed due to ratelimiting\n", current->comm,
			user->rs.missed);
	kfree(user);
	return 0;
}

const struct file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.write_iter = devkmsg_write,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};

KOVRA_END_DECLS

/* ------------------------------------------------------------- dumpers */

static LIST_HEAD(dump_list);
static DEFINE_SPINLOCK(dump_list_lock);

static bool always_kmsg_dump;
module_param_named(always_kmsg_dump, always_kmsg_dump, bool, 0644);

KOVRA_BEGIN_DECLS

int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EBUSY;

	if (!dumper->dump)
		return -EINVAL;

	spin_lock_irqsave(&dump_list_lock, flags);
	if (!dumper->registered) {
		dumper->registered = true;
		list_add_tail_rcu(&dumper->list, &dump_list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	return err;
}
EXPORT_SYMBOL_GPL(kmsg_dump_register);

int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;

	spin_lock_irqsave(&dump_list_lock, flags);
	if (dumper->registered) {
		dumper->registered = false;
		list_del_rcu(&dumper->list);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	synchronize_rcu();
	return err;
}
EXPORT_SYMBOL_GPL(kmsg_dump_unregister);

void kmsg_dump(enum kmsg_dump_reason reason)
{
	struct kmsg_dumper *dumper;
	unsigned long flags;

	if (reason > KMSG_DUMP_OOPS && !always_kmsg_dump)
		return;

	rcu_read_lock();
	list_for_each_entry_rcu(dumper, &dump_list, list) {
		if (dumper->max_reason && reason > dumper->max_reason)
			continue;

		dumper->active = true;
		raw_spin_lock_irqsave(&logbuf_lock, flags);
		dumper->cur_seq = clear_seq;
		dumper->cur_idx = clear_idx;
		dumper->next_seq = log_next_seq;
		dumper->next_idx = log_next_idx;
		raw_spin_unlock_irqrestore(&logbuf_lock, flags);

		dumper->dump(dumper, reason);
		dumper->active = false;
	}
	rcu_read_unlock();
}

bool kmsg_dump_get_line_nolock(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size,
			       size_t *len)
{
	size_t l = 0;
	bool ret = false;

	if (!dumper->active)
		goto out;

	catch_up(&dumper->cur_seq, &dumper->cur_idx);
	if (dumper->cur_seq >= log_next_seq)
		goto out;

	l = msg_print_text(log_from_idx(dumper->cur_idx), (enum log_flags)0, syslog, line, size);
	dumper->cur_idx = log_next(dumper->cur_idx);
	dumper->cur_seq++;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

bool kmsg_dump_get_line(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size,
			size_t *len)
{
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave(&logbuf_lock, flags);
	ret = kmsg_dump_get_line_nolock(dumper, syslog, line, size, len);
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(kmsg_dump_get_line);

bool kmsg_dump_get_buffer(struct kmsg_dumper *dumper, bool syslog, char *buf, size_t size,
			  size_t *len)
{
	unsigned long flags;
	struct log_pos p;
	u64 first_seq;
	u32 first_idx;
	size_t l = 0;
	bool ret = false;

	if (!dumper->active)
		goto out;

	raw_spin_lock_irqsave(&logbuf_lock, flags);
	catch_up(&dumper->cur_seq, &dumper->cur_idx);
	if (dumper->cur_seq >= dumper->next_seq) {
		raw_spin_unlock_irqrestore(&logbuf_lock, flags);
		goto out;
	}

	/* Everything from cur to next, then only the newest part that fits. */
	p = { dumper->cur_seq, dumper->cur_idx, (enum log_flags)0 };
	skip_to_fit(&p, dumper->next_seq, records_len(p, dumper->next_seq), size);
	if (p.seq == dumper->next_seq) {
		/* The newest record alone does not fit: this block is what of
		 * it fits (whole lines), and the next call moves on to older
		 * records instead of finding the same one again. */
		p = { dumper->cur_seq, dumper->cur_idx, (enum log_flags)0 };
		while (p.seq + 1 < dumper->next_seq)
			pos_advance(&p, log_from_idx(p.idx));
	}

	/* The next call returns the block before this one. */
	first_seq = p.seq;
	first_idx = p.idx;

	while (p.seq < dumper->next_seq) {
		struct printk_log *msg = log_from_idx(p.idx);

		l += msg_print_text(msg, p.prev, syslog, buf + l, size - l);
		pos_advance(&p, msg);
	}

	dumper->next_seq = first_seq;
	dumper->next_idx = first_idx;
	ret = true;
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);
out:
	if (len)
		*len = l;
	return ret;
}
EXPORT_SYMBOL_GPL(kmsg_dump_get_buffer);

void kmsg_dump_rewind_nolock(struct kmsg_dumper *dumper)
{
	dumper->cur_seq = clear_seq;
	dumper->cur_idx = clear_idx;
	dumper->next_seq = log_next_seq;
	dumper->next_idx = log_next_idx;
}

void kmsg_dump_rewind(struct kmsg_dumper *dumper)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&logbuf_lock, flags);
	kmsg_dump_rewind_nolock(dumper);
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);
}
EXPORT_SYMBOL_GPL(kmsg_dump_rewind);

KOVRA_END_DECLS
