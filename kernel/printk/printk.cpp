/* printk and the consoles.
 *
 * A message is formatted into one staging line, stored in the log (one
 * record, or a fragment gathered in the continuation buffer), and then
 * whoever gets the console lock prints every record the consoles have not
 * seen yet to every enabled console before releasing it.  Callers that do
 * not get the lock return at once: the holder prints their records too.
 *
 * Lock order: console_sem before logbuf_lock; no console driver is ever
 * called with logbuf_lock held (interrupts stay off across the call).
 */
#define MODULE_PARAM_PREFIX "printk."

#include <kovra/export.h>
#include <asm/delay.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/cpumask.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kstrtox.h>
#include <kovra/moduleparam.h>
#include <kovra/notifier.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/taint.h>
#include <kovra/semaphore.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/wait.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <generated/version.h>
#include "internal.h"
#include <kovra/cpuhotplug.h>

KOVRA_BEGIN_DECLS

int console_printk[4] = {
	7, /* console_loglevel */
	4, /* default_message_loglevel */
	1, /* minimum_console_loglevel */
	7, /* default_console_loglevel */
};

/* Log readers (the log system call, /dev/kmsg) sleep here. */
DECLARE_WAIT_QUEUE_HEAD(log_wait);

struct console *console_drivers;
struct console *early_console;

/* Held by whoever prints to the consoles or changes their list. */
static DEFINE_SEMAPHORE(console_sem);
int console_locked;
int console_suspended;
int console_may_schedule;

/* Next record for the consoles and the flags of the last one printed. */
u64 console_seq;
u32 console_idx;
enum log_flags console_prev;

/* While set, only this console is written to: the replay of the log to a
 * console that just registered. */
struct console *exclusive_console;
int nr_ext_console_drivers;

struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int selected_console = -1;
int preferred_console = -1;
int console_set_on_cmdline;

bool ignore_loglevel;
int keep_bootcon;
bool console_suspend_enabled = true;
int printk_delay_msec;
int boot_delay;
unsigned long long loops_per_msec;
char dump_stack_arch_desc_str[128];

DEFINE_PER_CPU(printk_func_t, printk_func) = vprintk_default;
DEFINE_PER_CPU(int, printk_pending);

static void wake_up_klogd_work_func(struct irq_work *work);
DEFINE_PER_CPU(struct irq_work, wake_up_klogd_work) = {
	IRQ_WORK_LAZY, { nullptr }, wake_up_klogd_work_func,
};

module_param_named(time, printk_time, bool, 0644);
module_param_named(ignore_loglevel, ignore_loglevel, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

/* ---------------------------------------------------------------- intake */

static bool time_after_(unsigned long a, unsigned long b)
{
	return (long)(b - a) < 0;
}

/* Slows start-up messages down so that they can be read (or filmed) as
 * they scroll by. */
static void boot_delay_msec(int level)
{
	unsigned long long k;
	unsigned long timeout;

	if (boot_delay == 0 || system_state != SYSTEM_BOOTING || suppress_message_printing(level))
		return;

	k = loops_per_msec * (unsigned long long)boot_delay;
	timeout = jiffies + msecs_to_jiffies(boot_delay);
	while (k) {
		k--;
		cpu_relax();
		if (time_after_(jiffies, timeout))
			break;
		touch_nmi_watchdog();
	}
}

static void printk_delay(void)
{
	int m = READ_ONCE(printk_delay_msec);

	while (m-- > 0) {
		udelay(1000);
		touch_nmi_watchdog();
	}
}

/* An oops while this CPU held the log lock: break the locks, but not more
 * than once per 30 seconds, so that a second oops cannot keep breaking a
 * lock that another CPU holds legitimately. */
static void zap_locks(void)
{
	static bool zapped;
	static unsigned long oops_timestamp;
	unsigned long now = jiffies;

	if (zapped && !time_after_(oops_timestamp, now) &&
	    !time_after_(now, oops_timestamp + 30 * HZ))
		return;

	zapped = true;
	oops_timestamp = now;
	debug_locks_off();
	raw_spin_lock_init(&logbuf_lock);
	sema_init(&console_sem, 1);
}

static int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'd':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

/* Where one line goes: onto the continuation buffer, or into a record. */
static size_t log_output(int facility, int level, enum log_flags lflags, const char *dict,
			 size_t dictlen, const char *text, size_t text_len)
{
	if (cont.len) {
		if (cont.owner == get_current() && (lflags & LOG_CONT)) {
			if (cont_add(facility, level, lflags, text, text_len))
				return text_len;
		}
		/* Another task's line, or a new line: close the old one. */
		cont_flush();
	}

	/* An empty continuation that could not be added only flushes. */
	if (!text_len && (lflags & LOG_CONT))
		return 0;

	if (!(lflags & LOG_NEWLINE)) {
		if (cont_add(facility, level, lflags, text, text_len))
			return text_len;
	}

	return log_store(facility, level, lflags, 0, dict, dictlen, text, text_len);
}

static unsigned int logbuf_cpu = UINT_MAX;

int vprintk_emit(int facility, int level, const char *dict, size_t dictlen,
		 const char *fmt, va_list args)
{
	static bool recursion_bug;
	static char textbuf[LOG_LINE_MAX];
	char *text = textbuf;
	size_t text_len;
	enum log_flags lflags = (enum log_flags)0;
	unsigned long flags;
	unsigned int this_cpu;
	int printed_len = 0;
	int lost;
	bool in_sched = false;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	boot_delay_msec(level);
	printk_delay();

	local_irq_save(flags);
	this_cpu = smp_processor_id();

	if (unlikely(logbuf_cpu == this_cpu)) {
		/* A message from inside this routine on this CPU.  Outside
		 * an oops, drop it and say so with the next one; during an
		 * oops the log lock may never be released: break it. */
		if (!oops_in_progress) {
			recursion_bug = true;
			local_irq_restore(flags);
			return 0;
		}
		zap_locks();
	}

	raw_spin_lock(&logbuf_lock);
	logbuf_cpu = this_cpu;

	if (unlikely(recursion_bug)) {
		static const char recursion_msg[] = "BUG: recent printk recursion!";

		recursion_bug = false;
		printed_len += log_store(0, 2, LOG_PREFIX | LOG_NEWLINE, 0, nullptr, 0,
					 recursion_msg, strlen(recursion_msg));
	}

	lost = nmi_message_lost.xchg(0);
	if (unlikely(lost)) {
		text_len = scnprintf(textbuf, sizeof(textbuf),
				     "BAD LUCK: lost %d message(s) from NMI context!", lost);
		printed_len += log_store(0, 2, LOG_PREFIX | LOG_NEWLINE, 0, nullptr, 0,
					 textbuf, text_len);
	}

	text_len = vscnprintf(text, sizeof(textbuf), fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= LOG_NEWLINE;
	}

	/* The kernel's own messages carry their level in band. */
	if (facility == 0) {
		int kern_level;

		while (text_len >= 2 && (kern_level = printk_get_level(text)) != 0) {
			switch (kern_level) {
			case '0' ... '7':
				if (level == LOGLEVEL_DEFAULT)
					level = kern_level - '0';
				lflags |= LOG_PREFIX;
				break;
			case 'd':
				lflags |= LOG_PREFIX;
				break;
			case 'c':
				lflags |= LOG_CONT;
				break;
			}
			text_len -= 2;
			text += 2;
		}
	}

	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;

	if (dict)
		lflags |= LOG_PREFIX | LOG_NEWLINE;

	printed_len += log_output(facility, level, lflags, dict, dictlen, text, text_len);

	logbuf_cpu = UINT_MAX;
	raw_spin_unlock(&logbuf_lock);
	local_irq_restore(flags);

	/* Scheduler-safe messages leave the printing to the deferred work:
	 * releasing the console lock may wake a task. */
	if (!in_sched) {
		if (console_trylock())
			console_unlock();
	}

	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, 0, fmt, args);
}

int vprintk(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, 0, fmt, args);
}
EXPORT_SYMBOL(vprintk);

int printk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_emit(facility, level, dict, dictlen, fmt, args);
	va_end(args);
	return r;
}

int printk(const char *fmt, ...)
{
	printk_func_t vprintk_func;
	va_list args;
	int r;

	va_start(args, fmt);
	vprintk_func = this_cpu_read(printk_func);
	r = vprintk_func(fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(printk);

static void printk_pending_or(int bits)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(&printk_pending) |= bits;
	local_irq_restore(flags);
}

int printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	preempt_disable();
	va_start(args, fmt);
	r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, 0, fmt, args);
	va_end(args);

	printk_pending_or(PRINTK_PENDING_OUTPUT);
	irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
	preempt_enable();
	return r;
}

void early_printk(const char *fmt, ...)
{
	va_list ap;
	char buf[512];
	int n;

	if (!early_console || !early_console->write)
		return;

	va_start(ap, fmt);
	n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);

	early_console->write(early_console, buf, n);
}

/* ------------------------------------------------------- deferred work */

static void wake_up_klogd_work_func(struct irq_work *work)
{
	unsigned long flags;
	int pending;

	local_irq_save(flags);
	pending = *this_cpu_ptr(&printk_pending);
	*this_cpu_ptr(&printk_pending) = 0;
	local_irq_restore(flags);

	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}

	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible(&log_wait);
}

void wake_up_klogd(void)
{
	preempt_disable();
	if (waitqueue_active(&log_wait)) {
		printk_pending_or(PRINTK_PENDING_WAKEUP);
		irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
	}
	preempt_enable();
}

/* ------------------------------------------------------- console lock */

void console_lock(void)
{
	down(&console_sem);
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock(void)
{
	if (down_trylock(&console_sem))
		return 0;
	if (console_suspended) {
		up(&console_sem);
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

int is_console_locked(void)
{
	return console_locked;
}

void console_conditional_schedule(void)
{
	if (console_may_schedule)
		_cond_resched();
}

/* Whether an enabled console may be called on a CPU that is not online. */
static bool have_callable_console(void)
{
	struct console *con;

	for_each_console(con)
		if ((con->flags & CONSOLE_ENABLED) && (con->flags & CONSOLE_ANY_CPU))
			return true;
	return false;
}

static bool can_use_console(void)
{
	return cpu_online(raw_smp_processor_id()) || have_callable_console();
}

/* Writes one rendered record to every console that should see it.  Called
 * with the console lock held and interrupts off, logbuf_lock released. */
static void call_console_drivers(const char *ext_text, size_t ext_len, const char *text,
				 size_t len)
{
	struct console *con;
	bool online = cpu_online(smp_processor_id());

	for_each_console(con) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CONSOLE_ENABLED))
			continue;
		if (!con->write)
			continue;
		if (!online && !(con->flags & CONSOLE_ANY_CPU))
			continue;
		if (con->flags & CONSOLE_EXTENDED)
			con->write(con, ext_text, (unsigned int)ext_len);
		else
			con->write(con, text, (unsigned int)len);
	}
}

/* The bytes of the pending line that the consoles have not printed yet,
 * with its timestamp when the line starts here. */
static size_t cont_print_text(char *text, size_t size)
{
	size_t textlen = 0;
	size_t len;

	if (cont.cons == 0 && (console_prev & LOG_NEWLINE)) {
		textlen += print_time(cont.ts_nsec, text);
		size -= textlen;
	}

	len = cont.len - cont.cons;
	if (len > 0) {
		if (len + 1 > size)
			len = size - 1;
		memcpy(text + textlen, cont.buf + cont.cons, len);
		textlen += len;
		cont.cons += len;
	}

	if (cont.flushed) {
		if (cont.flags & LOG_NEWLINE)
			text[textlen++] = '\n';
		cont.len = 0;
	}
	return textlen;
}

static void console_cont_flush(char *text, char *ext_text, size_t size)
{
	unsigned long flags;
	size_t len;

	raw_spin_lock_irqsave(&logbuf_lock, flags);

	if (!cont.len)
		goto out;

	if (suppress_message_printing(cont.level)) {
		cont.cons = cont.len;
		if (cont.flushed)
			cont.len = 0;
		goto out;
	}

	/* Earlier records come first; a line already begun on the consoles
	 * is continued at once. */
	if (console_seq < log_next_seq && !cont.cons)
		goto out;

	len = cont_print_text(text, size);
	raw_spin_unlock(&logbuf_lock);
	ext_text[0] = '\0';
	call_console_drivers(ext_text, 0, text, len);
	local_irq_restore(flags);
	return;
out:
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);
}

void console_unlock(void)
{
	static char ext_text[CONSOLE_EXT_LOG_MAX];
	static char text[LOG_LINE_MAX + PREFIX_MAX];
	static u64 seen_seq;
	unsigned long flags;
	bool wake_klogd = false;
	bool do_cond_resched, retry;

	if (console_suspended) {
		up(&console_sem);
		return;
	}

	do_cond_resched = console_may_schedule;
	console_may_schedule = 0;

again:
	/* Consoles that cannot run on an offline CPU keep their records
	 * until a CPU that can print takes the lock. */
	if (!can_use_console()) {
		console_locked = 0;
		up(&console_sem);
		return;
	}

	console_cont_flush(text, ext_text, sizeof(text));

	for (;;) {
		struct printk_log *msg;
		size_t ext_len = 0;
		size_t len;

		raw_spin_lock_irqsave(&logbuf_lock, flags);
		if (seen_seq != log_next_seq) {
			wake_klogd = true;
			seen_seq = log_next_seq;
		}

		if (console_seq < log_first_seq) {
			len = sprintf(text, "** %u printk messages dropped ** ",
				      (unsigned int)(log_first_seq - console_seq));
			console_seq = log_first_seq;
			console_idx = log_first_idx;
			console_prev = (enum log_flags)0;
		} else {
			len = 0;
		}
skip:
		if (console_seq == log_next_seq)
			break;

		msg = log_from_idx(console_idx);
		if ((msg->flags & LOG_NOCONS) || suppress_message_printing(msg->level)) {
			/* Printed as fragments already, or too unimportant;
			 * a later replay prints it in full. */
			console_idx = log_next(console_idx);
			console_seq++;
			msg->flags = msg->flags & ~LOG_NOCONS;
			console_prev = (enum log_flags)msg->flags;
			goto skip;
		}

		len += msg_print_text(msg, console_prev, false, text + len, sizeof(text) - len);
		if (nr_ext_console_drivers) {
			ext_len = msg_print_ext_header(ext_text, sizeof(ext_text), msg, console_seq,
						       console_prev);
			ext_len += msg_print_ext_body(ext_text + ext_len, sizeof(ext_text) - ext_len,
						      log_dict(msg), msg->dict_len, log_text(msg),
						      msg->text_len);
		} else {
			ext_text[0] = '\0';
		}
		console_idx = log_next(console_idx);
		console_seq++;
		console_prev = (enum log_flags)msg->flags;
		raw_spin_unlock(&logbuf_lock);

		call_console_drivers(ext_text, ext_len, text, len);
		local_irq_restore(flags);

		if (do_cond_resched)
			_cond_resched();
	}
	console_locked = 0;
	exclusive_console = nullptr;
	raw_spin_unlock(&logbuf_lock);

	up(&console_sem);

	/* A record stored after the last check but before the release found
	 * the lock taken and left its printing to us. */
	raw_spin_lock(&logbuf_lock);
	retry = console_seq != log_next_seq;
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);

	if (retry && console_trylock())
		goto again;

	if (wake_klogd)
		wake_up_klogd();
}

void console_unblank(void)
{
	struct console *c;

	/* During an oops the lock may be held by the code that died. */
	if (oops_in_progress) {
		if (down_trylock(&console_sem) != 0)
			return;
	} else {
		console_lock();
	}

	console_locked = 1;
	console_may_schedule = 0;
	for_each_console(c)
		if ((c->flags & CONSOLE_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

void console_flush_on_panic(void)
{
	/* The holder may never release the lock: print regardless. */
	(void)console_trylock();
	console_may_schedule = 0;
	console_unlock();
}

struct tty_driver *console_device(int *index)
{
	struct console *c;
	struct tty_driver *driver = nullptr;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

void console_stop(struct console *console)
{
	console_lock();
	console->flags &= ~CONSOLE_ENABLED;
	console_unlock();
}

void console_start(struct console *console)
{
	console_lock();
	console->flags |= CONSOLE_ENABLED;
	console_unlock();
}

void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	printk("Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	up(&console_sem);
}

void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down(&console_sem);
	console_suspended = 0;
	console_unlock();
}

/* ------------------------------------------------- console registration */

static int __add_preferred_console(const char *name, int idx, char *options, char *brl_options)
{
	struct console_cmdline *c;
	char cname[sizeof(c->name)];
	int i;

	strlcpy(cname, name, sizeof(cname));

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, cname) == 0 && c->index == idx) {
			if (!brl_options)
				selected_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	if (!brl_options)
		selected_console = i;
	strlcpy(c->name, cname, sizeof(c->name));
	c->options = options;
	c->brl_options = brl_options;
	c->index = idx;
	return 0;
}

int add_preferred_console(char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, nullptr);
}

/* "console=[brl,|brl=<braille options>,]<name>[<index>][,<options>]"; a
 * value starting with a digit names a serial port ("ttyS" + value). */
int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4];
	char *s, *options, *brl_options = nullptr;
	int idx;

	if (!strncmp(str, "brl,", 4)) {
		brl_options = (char *)"";
		str += 4;
	} else if (!strncmp(str, "brl=", 4)) {
		brl_options = str + 4;
		str = strchr(brl_options, ',');
		if (!str) {
			printk(KERN_ERR "braille: need port name after brl=\n");
			return 1;
		}
		*(str++) = 0;
	}

	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strncpy(buf + 4, str, sizeof(buf) - 5);
	} else {
		strncpy(buf, str, sizeof(buf) - 1);
	}
	buf[sizeof(buf) - 1] = 0;

	options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	idx = (int)simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options, brl_options);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup);

static int __init console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

static int __init keep_bootcon_setup(char *str)
{
	keep_bootcon = 1;
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

static int __init ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

static int __init boot_delay_setup(char *str)
{
	unsigned long lpj;

	lpj = preset_lpj ? preset_lpj : 1000000;
	loops_per_msec = (unsigned long long)lpj / 1000 * HZ;

	if (str)
		get_option(&str, &boot_delay);
	if (boot_delay > 10 * 1000 || boot_delay < 0)
		boot_delay = 0;

	printk(KERN_DEBUG "boot_delay: %u, preset_lpj: %ld, lpj: %lu, HZ: %d, loops_per_msec: %llu\n",
	       boot_delay, (long)preset_lpj, lpj, HZ, loops_per_msec);
	return 1;
}
__setup("boot_delay=", boot_delay_setup);

static void braille_attach(struct console *con, struct console_cmdline *c, int *rtn)
{
	*rtn = 0;
	if (c->brl_options) {
		*rtn = braille_register_console(con, c->index, c->options, c->brl_options);
		if (!*rtn)
			con->flags |= CONSOLE_BRAILLE;
	}
}

static int __unregister_console(struct console *console);

void register_console(struct console *newcon)
{
	struct console *dropped[8];
	unsigned int nr_dropped;
	int i;
	unsigned long flags;
	struct console *bcon = nullptr;
	struct console_cmdline *c;

	for_each_console(bcon) {
		if (WARN(bcon == newcon, "console '%s%d' already registered\n", bcon->name,
			 bcon->index))
			return;
	}

	/* Early consoles only come before the real ones. */
	if (console_drivers && (newcon->flags & CONSOLE_BOOT)) {
		for_each_console(bcon) {
			if (!(bcon->flags & CONSOLE_BOOT)) {
				pr_info("Too late to register bootconsole %s%d\n", newcon->name,
					newcon->index);
				return;
			}
		}
	}

	bcon = (console_drivers && (console_drivers->flags & CONSOLE_BOOT)) ? console_drivers
									   : nullptr;

	if (preferred_console < 0 || bcon || !console_drivers)
		preferred_console = selected_console;

	/* No console chosen on the command line: the first one that can be
	 * set up takes the job. */
	if (preferred_console < 0) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (newcon->setup == nullptr || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CONSOLE_ENABLED;
			if (newcon->device) {
				newcon->flags |= CONSOLE_PRIMARY;
				preferred_console = 0;
			}
		}
	}

	/* A console named on the command line. */
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			static_assert(sizeof(c->name) == sizeof(newcon->name));
			int rtn;

			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (short)c->index;

			braille_attach(newcon, c, &rtn);
			if (rtn)
				return;

			if (newcon->setup && newcon->setup(newcon, c->options) != 0)
				break;
		}

		newcon->flags |= CONSOLE_ENABLED;
		if (i == selected_console) {
			newcon->flags |= CONSOLE_PRIMARY;
			preferred_console = selected_console;
		}
		break;
	}

	if (!(newcon->flags & CONSOLE_ENABLED))
		return;

	/* The early console showed everything already. */
	if (bcon && ((newcon->flags & (CONSOLE_PRIMARY | CONSOLE_BOOT)) == CONSOLE_PRIMARY))
		newcon->flags &= ~CONSOLE_REPLAY;

	console_lock();
	if ((newcon->flags & CONSOLE_PRIMARY) || console_drivers == nullptr) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONSOLE_PRIMARY;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	if (newcon->flags & CONSOLE_EXTENDED)
		if (!nr_ext_console_drivers++)
			pr_info("printk: continuation disabled due to ext consoles, expect more fragments in /dev/kmsg\n");

	if (newcon->flags & CONSOLE_REPLAY) {
		raw_spin_lock_irqsave(&logbuf_lock, flags);
		console_seq = syslog_seq;
		console_idx = syslog_idx;
		console_prev = syslog_prev;
		raw_spin_unlock_irqrestore(&logbuf_lock, flags);
		exclusive_console = newcon;
	}
	console_unlock();
	console_sysfs_notify();

	/* The real console has taken over.  An early console usually
	 * drives the same hardware, so it goes before anything more is
	 * printed: otherwise the lines in between would appear twice. */
	nr_dropped = 0;
	if (bcon && ((newcon->flags & (CONSOLE_PRIMARY | CONSOLE_BOOT)) == CONSOLE_PRIMARY) &&
	    !keep_bootcon) {
		for_each_console(bcon) {
			if ((bcon->flags & CONSOLE_BOOT) && nr_dropped < ARRAY_SIZE(dropped) &&
			    __unregister_console(bcon) == 0)
				dropped[nr_dropped++] = bcon;
		}
	}

	pr_info("%sconsole [%s%d] enabled\n", (newcon->flags & CONSOLE_BOOT) ? "boot" : "",
		newcon->name, newcon->index);
	for (i = 0; i < (int)nr_dropped; i++)
		pr_info("bootconsole [%s%d] disabled\n", dropped[i]->name, dropped[i]->index);
}

int unregister_console(struct console *console)
{
	pr_info("%sconsole [%s%d] disabled\n", (console->flags & CONSOLE_BOOT) ? "boot" : "",
		console->name, console->index);
	return __unregister_console(console);
}

/* Takes the console off the list without a word. */
static int __unregister_console(struct console *console)
{
	struct console *a, *b;
	int res;

	if (console->flags & CONSOLE_BRAILLE) {
		res = braille_unregister_console(console);
		if (res)
			return res;
	}

	res = 1;
	console_lock();
	if (console_drivers == console) {
		console_drivers = console->next;
		res = 0;
	} else if (console_drivers) {
		for (a = console_drivers->next, b = console_drivers; a; b = a, a = b->next) {
			if (a == console) {
				b->next = a->next;
				res = 0;
				break;
			}
		}
	}

	if (!res && (console->flags & CONSOLE_EXTENDED))
		nr_ext_console_drivers--;

	/* The new head, if any, is /dev/console now. */
	if (console_drivers != nullptr && (console->flags & CONSOLE_PRIMARY))
		console_drivers->flags |= CONSOLE_PRIMARY;

	console->flags &= ~CONSOLE_ENABLED;
	console_unlock();
	console_sysfs_notify();
	return res;
}

/* A CPU came (or stayed) online, or one went away: records that an
 * offline CPU could not print get printed now. */
int console_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	switch (action) {
	case CPU_ONLINE:
	case CPU_DEAD:
	case CPU_DOWN_FAILED:
	case CPU_UP_CANCELED:
		console_lock();
		console_unlock();
	}
	return NOTIFY_OK;
}

static struct notifier_block console_cpu_notifier = {
	console_cpu_notify, nullptr, 0,
};

/* Boot consoles whose object is in start-up memory must go before that
 * memory is freed. */
static bool init_section_contains(const void *p)
{
	return (const char *)p >= __init_begin && (const char *)p < __init_end;
}

int __init printk_late_init(void)
{
	struct console *con;

	for_each_console(con) {
		if (!keep_bootcon && (con->flags & CONSOLE_BOOT) &&
		    (init_section_contains(con) || init_section_contains((const char *)(con + 1) - 1)))
			unregister_console(con);
	}
	register_cpu_notifier(&console_cpu_notifier);
	return 0;
}
late_initcall(printk_late_init);

/* ----------------------------------------------------------- helpers */

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;

	if (*caller_jiffies && elapsed <= msecs_to_jiffies(interval_msecs))
		return false;

	*caller_jiffies = jiffies;
	return true;
}

void __init dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

/* The version string is shown up to its first blank: "#1". */
static const char kovra_version_string[] = "#1 SMP " KOVRA_BUILD_DATE;
/* No build identification string is recorded in the image. */
static const char build_id_string[] = "";

void dump_stack_print_info(const char *log_lvl)
{
	printk("%sCPU: %d PID: %d Comm: %.20s %s %s %.*s%s\n", log_lvl, raw_smp_processor_id(),
	       task_pid_nr(current), task_comm(current), print_tainted(), KOVRA_RELEASE,
	       (int)strcspn(kovra_version_string, " "), kovra_version_string, build_id_string);
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	printk("%stask: %p task.stack: %p\n", log_lvl, current, task_stack_page(current));
}

KOVRA_END_DECLS
