/* N_TTY, the built-in line discipline (number 0).
 *
 * Input side: bytes handed over by the flip-buffer work are filtered and
 * mapped by the terminal's input and local flags; flow-control and
 * signal characters act at once; canonical mode edits lines and publishes
 * them at terminators; echoes go through an echo ring that is written to
 * the driver when output room allows; the driver is throttled when the
 * read ring fills.
 *
 * User side: canonical reads (one line each) and non-canonical reads
 * (VMIN/VTIME), packet mode, writes with output processing, poll, the
 * queue-size ioctls and the restart of throttled input as readers drain.
 *
 * The receive path (producer) and the reader (consumer) share the rings
 * without a lock: the producer publishes commit_head and canon_head with
 * release order, the reader read_tail; each reads the other's index with
 * acquire order.  All positions are free-running counters taken modulo
 * the ring size. */
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/tty_ldisc.h>
#include <kovra/poll.h>
#include <kovra/fs.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/pid.h>
#include <kovra/wait.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/jiffies.h>
#include <kovra/vmalloc.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <uapi/kovra/poll.h>
#include <asm/uaccess.h>

#define N_TTY_BUF_SIZE	4096

/* Throttle when the read ring has fewer free bytes than this; unthrottle
 * when no more than this many unread bytes remain. */
#define TTY_THRESHOLD_THROTTLE		128
#define TTY_THRESHOLD_UNTHROTTLE	128

/* Echo ring encoding: ECHO_OP_START introduces an operation. */
#define ECHO_OP_START		0xff
#define ECHO_OP_MOVE_BACK_COL	0x80
#define ECHO_OP_SET_CANON_COL	0x81
#define ECHO_OP_ERASE_TAB	0x82

#define ECHO_COMMIT_WATERMARK	256
#define ECHO_BLOCK		256
#define ECHO_DISCARD_WATERMARK	(N_TTY_BUF_SIZE - (ECHO_BLOCK + 32))

/* VTIME counts tenths of a second. */
#define VTIME_JIFFIES		(HZ / 10)

/* A disabled control character; also the EOF marker in the read ring. */
#define __DISABLED_CHAR		'\0'

#define SIGIO_POLL_IN		0x20001
#define SIGIO_POLL_OUT		0x20002

struct n_tty_data {
	/* producer-published */
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	/* The echo bytes released to output and the receive path's mark of
	 * what it queued: output state, under output_lock. */
	size_t echo_commit __guarded_by(output_lock);
	size_t echo_mark __guarded_by(output_lock);
	DECLARE_BITMAP(char_map, 256);

	/* private to the receive path */
	unsigned long overrun_time;
	int num_overrun;

	/* non-atomic */
	bool no_room;

	/* must hold the write side of termios_rwsem to change */
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char push : 1;

	/* shared by producer and consumer */
	char read_buf[N_TTY_BUF_SIZE];
	DECLARE_BITMAP(read_flags, N_TTY_BUF_SIZE);
	unsigned char echo_buf[N_TTY_BUF_SIZE];

	/* consumer-published */
	size_t read_tail;
	size_t line_start;

	/* The output processing state: the cursor column, the column where
	 * the canonical line began and the next echo byte to write out. */
	unsigned int column __guarded_by(output_lock);
	unsigned int canon_column __guarded_by(output_lock);
	size_t echo_tail __guarded_by(output_lock);

	struct mutex atomic_read_lock;
	/* Serialises everything written to the driver (output processing,
	 * echoes, plain writes), so that the column follows what was sent.
	 * Taken inside the read side of termios_rwsem (the write path and
	 * the receive path hold it), so a holder of its write side excludes
	 * every holder of this lock. */
	struct mutex output_lock;
};

#define MASK(x) ((x) & (N_TTY_BUF_SIZE - 1))

KOVRA_BEGIN_DECLS

static inline struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return (struct n_tty_data *)tty->disc_data;
}

/* ldata is the discipline data of tty (ldata_of(tty)), so a hold of its
 * output_lock under one name is a hold under the other, which the analysis
 * cannot equate: the output helpers take the tty, their callers lock
 * through their own pointer.  They check nothing at run time. */
static inline void tty_output_lock_held(struct tty_struct *tty, struct n_tty_data *ldata)
	__must_hold(ldata->output_lock) __asserts_held(ldata_of(tty)->output_lock)
{
	(void)tty;
	(void)ldata;
}

static inline void ldata_output_lock_held(struct n_tty_data *ldata, struct tty_struct *tty)
	__must_hold(ldata_of(tty)->output_lock) __asserts_held(ldata->output_lock)
{
	(void)tty;
	(void)ldata;
}

static inline size_t load_acquire(const size_t *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static inline void store_release(size_t *p, size_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static inline size_t read_cnt(struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}

static inline unsigned char read_buf(struct n_tty_data *ldata, size_t i)
{
	return (unsigned char)ldata->read_buf[MASK(i)];
}

static inline unsigned char *read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return (unsigned char *)&ldata->read_buf[MASK(i)];
}

static inline unsigned char echo_buf(struct n_tty_data *ldata, size_t i)
{
	return ldata->echo_buf[MASK(i)];
}

static inline unsigned char *echo_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->echo_buf[MASK(i)];
}

/* Character classes of Latin-1, as the editing rules see them. */
static inline bool n_tty_iscntrl(unsigned char c)
{
	return c < 0x20 || c == 0x7f;
}

static inline bool n_tty_isupper(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
}

static inline bool n_tty_islower(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 0xdf && c != 0xf7);
}

static inline bool n_tty_isalnum(unsigned char c)
{
	return (c >= '0' && c <= '9') || n_tty_isupper(c) || n_tty_islower(c);
}

static inline unsigned char n_tty_tolower(unsigned char c)
{
	return n_tty_isupper(c) ? (unsigned char)(c + 0x20) : c;
}

static inline unsigned char n_tty_toupper(unsigned char c)
{
	return n_tty_islower(c) ? (unsigned char)(c - 0x20) : c;
}

static inline bool is_utf8_continuation(unsigned char c)
{
	return (c & 0xc0) == 0x80;
}

static inline bool is_continuation(unsigned char c, struct tty_struct *tty)
{
	return (tty->termios.c_iflag & IUTF8) && is_utf8_continuation(c);
}

/* Settings shorthands the discipline tests. */
#define TC(tty, f, b)	((tty)->termios.c_##f & (b))
#define I_FLAG(tty, b)	TC(tty, iflag, b)
#define O_FLAG(tty, b)	TC(tty, oflag, b)
#define L_FLAG(tty, b)	TC(tty, lflag, b)
#define CC(tty, v)	((tty)->termios.c_cc[v])

static void tty_wake_readers(struct tty_struct *tty)
{
	__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)POLLIN);
}

static void n_tty_kill_fasync(struct tty_struct *tty, int band)
{
	kill_fasync(&tty->fasync, SIGIO, band);
}

static int tty_copy_to_user(struct tty_struct *tty, void __user *to, size_t tail, size_t n)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t size = N_TTY_BUF_SIZE - tail;
	void *from = read_buf_addr(ldata, tail);
	unsigned long uncopied;

	if (n > size) {
		tty_audit_add_data(tty, from, size);
		uncopied = copy_to_user(to, from, size);
		if (uncopied)
			return (int)uncopied;
		to = (char __user *)to + size;
		n -= size;
		from = ldata->read_buf;
	}
	tty_audit_add_data(tty, from, n);
	return (int)copy_to_user(to, from, n);
}

/* Restarts the flip work if the last receive stopped it for lack of room. */
static void n_tty_kick_worker(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (unlikely(ldata->no_room)) {
		ldata->no_room = false;
		if (!tty->port->itty && printk_ratelimit())
			printk(KERN_WARNING "scheduling with invalid itty\n");
		if (test_bit(TTYF_LDISC_HALTED, &tty->flags) && printk_ratelimit())
			printk(KERN_WARNING "scheduling buffer work for halted ldisc\n");
		tty_buffer_restart_work(tty->port);
	}
}

static ssize_t chars_in_buffer(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (ldata->icanon && !L_FLAG(tty, EXTPROC))
		return (ssize_t)(ldata->canon_head - ldata->read_tail);
	return (ssize_t)(ldata->commit_head - ldata->read_tail);
}

static void n_tty_write_wakeup(struct tty_struct *tty)
{
	clear_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	n_tty_kill_fasync(tty, SIGIO_POLL_OUT);
}

static void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	/* An over-long line is still edited: never throttle then. */
	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;
	while (1) {
		int throttled;

		tty->flow_change = FLOW_CHANGE_THROTTLE;
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		throttled = tty_throttle_safe(tty);
		if (!throttled)
			break;
	}
	tty->flow_change = FLOW_CHANGE_NONE;
}

static void n_tty_check_unthrottle(struct tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		tty_wakeup(tty->link);
		return;
	}

	while (1) {
		int unthrottled;

		tty->flow_change = FLOW_CHANGE_UNTHROTTLE;
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		unthrottled = tty_unthrottle_safe(tty);
		if (!unthrottled)
			break;
	}
	tty->flow_change = FLOW_CHANGE_NONE;
}

static inline void put_tty_queue(unsigned char c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

/* Empties the echo ring's output side without output_lock: the caller
 * holds termios_rwsem for writing (every output_lock holder holds it for
 * reading), or the discipline is not open yet. */
static void reset_echo_output(struct n_tty_data *ldata) __no_thread_safety_analysis
{
	ldata->echo_tail = ldata->echo_commit = 0;
	ldata->echo_mark = 0;
}

static void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->echo_head = 0;
	reset_echo_output(ldata);
	ldata->commit_head = 0;
	ldata->line_start = 0;

	ldata->erasing = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
	ldata->push = 0;
}

static void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	unsigned long flags;

	if (tty->link && tty->link->packet) {
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		tty->ctrl_status |= TIOCPKT_FLUSHREAD;
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		__wake_up(&tty->link->read_wait, TASK_INTERRUPTIBLE, 1, nullptr);
	}
}

static void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags(ldata_of(tty));
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

/* Output processing of one byte (also used by echo): bytes written, or -1
 * when the driver has no room for what the byte needs. */
int do_output_char(unsigned char c, struct tty_struct *tty, int space)
	__must_hold(ldata_of(tty)->output_lock)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int spaces;

	ldata_output_lock_held(ldata, tty);

	if (!space)
		return -1;

	switch (c) {
	case '\n':
		if (O_FLAG(tty, ONLRET))
			ldata->column = 0;
		if (O_FLAG(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, (const unsigned char *)"\r\n", 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (O_FLAG(tty, ONOCR) && ldata->column == 0)
			return 0;
		if (O_FLAG(tty, OCRNL)) {
			c = '\n';
			if (O_FLAG(tty, ONLRET))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - (int)(ldata->column & 7);
		if (O_FLAG(tty, TABDLY) == XTABS) {
			if (space < spaces)
				return -1;
			ldata->column += (unsigned int)spaces;
			tty->ops->write(tty, (const unsigned char *)"        ", spaces);
			return spaces;
		}
		ldata->column += (unsigned int)spaces;
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!n_tty_iscntrl(c)) {
			if (O_FLAG(tty, OLCUC))
				c = n_tty_toupper(c);
			if (!is_continuation(c, tty))
				ldata->column++;
		}
		break;
	}

	tty_put_char(tty, c);
	return 1;
}
EXPORT_SYMBOL_GPL(do_output_char);

static int process_output(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, retval;

	mutex_lock(&ldata->output_lock);
	tty_output_lock_held(tty, ldata);
	space = tty_write_room(tty);
	retval = do_output_char(c, tty, space);
	mutex_unlock(&ldata->output_lock);
	return retval < 0 ? -1 : 0;
}

/* Writes the longest run of bytes that need no processing (within the
 * write room) in one driver call, keeping the column. */
static ssize_t process_output_block(struct tty_struct *tty, const unsigned char *buf,
				    unsigned int nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space;
	ssize_t i;
	const unsigned char *cp;

	mutex_lock(&ldata->output_lock);

	space = tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&ldata->output_lock);
		return space;
	}
	if ((unsigned int)space < nr)
		nr = (unsigned int)space;

	for (i = 0, cp = buf; i < (ssize_t)nr; i++, cp++) {
		unsigned char c = *cp;

		switch (c) {
		case '\n':
			if (O_FLAG(tty, ONLRET))
				ldata->column = 0;
			if (O_FLAG(tty, ONLCR))
				goto break_out;
			ldata->canon_column = ldata->column;
			break;
		case '\r':
			if (O_FLAG(tty, ONOCR) && ldata->column == 0)
				goto break_out;
			if (O_FLAG(tty, OCRNL))
				goto break_out;
			ldata->canon_column = ldata->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (ldata->column > 0)
				ldata->column--;
			break;
		default:
			if (!n_tty_iscntrl(c)) {
				if (O_FLAG(tty, OLCUC))
					goto break_out;
				if (!is_continuation(c, tty))
					ldata->column++;
			}
			break;
		}
	}
break_out:
	i = tty->ops->write(tty, buf, (int)i);

	mutex_unlock(&ldata->output_lock);
	return i;
}

/* Writes committed echo bytes within the driver's room; caller holds
 * output_lock.  Returns the room used. */
static size_t __process_echoes(struct tty_struct *tty)
	__must_hold(ldata_of(tty)->output_lock)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, old_space;
	size_t tail;
	unsigned char c;

	ldata_output_lock_held(ldata, tty);

	old_space = space = tty_write_room(tty);

	tail = ldata->echo_tail;
	while (MASK(ldata->echo_commit) != MASK(tail)) {
		c = echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			unsigned char op;
			int no_space_left = 0;

			/* Nothing past the op byte yet: wait for the rest. */
			if (MASK(ldata->echo_commit) == MASK(tail + 1))
				goto not_yet_stored;
			op = echo_buf(ldata, tail + 1);

			switch (op) {
				unsigned int num_chars, num_bs;

			case ECHO_OP_ERASE_TAB:
				if (MASK(ldata->echo_commit) == MASK(tail + 2))
					goto not_yet_stored;
				num_chars = echo_buf(ldata, tail + 2);

				/* Without a previous tab the count starts at
				 * the start of canonical input. */
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);

				if ((int)num_bs > space) {
					no_space_left = 1;
					break;
				}
				space -= (int)num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;

			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;

			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;

			case ECHO_OP_START:
				/* A literal 0xff. */
				if (space < 1) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;

			default:
				/* A control character shown as ^X. */
				if (space < 2) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, (unsigned char)(op ^ 0100));
				ldata->column += 2;
				space -= 2;
				tail += 2;
			}

			if (no_space_left)
				break;
		} else {
			if (O_FLAG(tty, OPOST)) {
				int retval = do_output_char(c, tty, space);

				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	/* Keep the ring from wrapping over unread echoes: drop the oldest
	 * whole entries. */
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (echo_buf(ldata, tail) == ECHO_OP_START) {
			if (echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}

not_yet_stored:
	ldata->echo_tail = tail;
	return (size_t)(old_space - space);
}

static void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t nr, old, echoed;
	size_t head;

	mutex_lock(&ldata->output_lock);
	head = ldata->echo_head;
	ldata->echo_mark = head;
	old = ldata->echo_commit - ldata->echo_tail;

	/* Release only at whole blocks, so that a long run of echoes is
	 * written in batches. */
	nr = head - ldata->echo_tail;
	if (nr < ECHO_COMMIT_WATERMARK || (nr % ECHO_BLOCK > old % ECHO_BLOCK)) {
		mutex_unlock(&ldata->output_lock);
		return;
	}

	ldata->echo_commit = head;
	tty_output_lock_held(tty, ldata);
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

/* Whether echoes were marked that are not written yet, and whether the
 * receive path queued echoes past the committed ones: peeks without
 * output_lock, to skip taking it when there is nothing to do.  A stale
 * "yes" finds nothing under the lock; a stale "no" only leaves the echo
 * to the next pass, and the receive path flushes what it queued at the
 * end of every chunk. */
static bool echoes_marked_hint(struct n_tty_data *ldata) __no_thread_safety_analysis
{
	return ldata->echo_mark != ldata->echo_tail;
}

static bool echoes_uncommitted_hint(struct n_tty_data *ldata) __no_thread_safety_analysis
{
	return ldata->echo_commit != ldata->echo_head;
}

static void process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t echoed;

	if (!echoes_marked_hint(ldata))
		return;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_mark;
	tty_output_lock_held(tty, ldata);
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);

	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

/* Pending echoes out at the end of a receive chunk. */
static void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if ((!L_FLAG(tty, ECHO) && !L_FLAG(tty, ECHONL)) || !echoes_uncommitted_hint(ldata))
		return;

	mutex_lock(&ldata->output_lock);
	ldata->echo_commit = ldata->echo_head;
	tty_output_lock_held(tty, ldata);
	__process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
}

static inline void add_echo_byte(unsigned char c, struct n_tty_data *ldata)
{
	*echo_buf_addr(ldata, ldata->echo_head) = c;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);	/* the byte before the head */
	ldata->echo_head++;
}

static void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

static void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

static void echo_erase_tab(unsigned int num_chars, int after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);

	/* Only the column modulo 8 matters. */
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, ldata);
}

static void echo_char_raw(unsigned char c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

static void echo_char(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (L_FLAG(tty, ECHOCTL) && n_tty_iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

static inline void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

/* ERASE, WERASE and KILL in canonical mode. */
static void eraser(unsigned char c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	enum { ERASE, WERASE, KILL } kill_type;
	size_t head;
	size_t cnt;
	int seen_alnums;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == CC(tty, VERASE))
		kill_type = ERASE;
	else if (c == CC(tty, VWERASE))
		kill_type = WERASE;
	else {
		if (!L_FLAG(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!L_FLAG(tty, ECHOK) || !L_FLAG(tty, ECHOKE) || !L_FLAG(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(c, tty);
			/* Add a newline if ECHOK is on and ECHOKE is off. */
			if (L_FLAG(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (MASK(ldata->read_head) != MASK(ldata->canon_head)) {
		head = ldata->read_head;

		/* A whole UTF-8 character at a time. */
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(c, tty) && MASK(head) != MASK(ldata->canon_head));

		/* Only continuation bytes left: leave them. */
		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			/* Letters, digits and underscores make a word. */
			if (n_tty_isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (L_FLAG(tty, ECHO)) {
			if (L_FLAG(tty, ECHOPRT)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				/* The character, its continuation bytes raw. */
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !L_FLAG(tty, ECHOE)) {
				echo_char(CC(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;

				/* Columns since the line start or the previous
				 * tab; a tab erase is relative to that point. */
				while (MASK(tail) != MASK(ldata->canon_head)) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (n_tty_iscntrl(c)) {
						if (L_FLAG(tty, ECHOCTL))
							num_chars += 2;
					} else if (!is_continuation(c, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (n_tty_iscntrl(c) && L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!n_tty_iscntrl(c) || L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && L_FLAG(tty, ECHO))
		finish_erasing(ldata);
}

static void __isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);

	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

/* Takes or releases tty->termios_rwsem on some paths only: not checked. */
static void isig(int sig, struct tty_struct *tty)
	__no_thread_safety_analysis
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (L_FLAG(tty, NOFLSH)) {
		/* signal only */
		__isig(sig, tty);
	} else {
		/* The write side empties the rings; retake the read side
		 * afterwards, as the receive path expects. */
		up_read(&tty->termios_rwsem);
		down_write(&tty->termios_rwsem);

		__isig(sig, tty);

		/* clear echo buffer */
		mutex_lock(&ldata->output_lock);
		ldata->echo_head = ldata->echo_tail = 0;
		ldata->echo_mark = ldata->echo_commit = 0;
		mutex_unlock(&ldata->output_lock);

		/* clear output buffer */
		tty_driver_flush_buffer(tty);

		/* clear input buffer */
		reset_buffer_flags(ldata);

		/* notify pty master of flush */
		if (tty->link)
			n_tty_packet_mode_flush(tty);

		up_write(&tty->termios_rwsem);
		down_read(&tty->termios_rwsem);
	}
}

static void n_tty_receive_break(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, IGNBRK))
		return;
	if (I_FLAG(tty, BRKINT)) {
		isig(SIGINT, tty);
		return;
	}
	if (I_FLAG(tty, PARMRK)) {
		put_tty_queue('\377', ldata);
		put_tty_queue('\0', ldata);
	}
	put_tty_queue('\0', ldata);
}

static void n_tty_receive_overrun(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->num_overrun++;
	if (time_after(jiffies, ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		printk(KERN_WARNING "%s %s: %d input overrun(s)\n", tty_driver_name(tty),
		       tty_name(tty), ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

static void n_tty_receive_parity_error(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, INPCK)) {
		if (I_FLAG(tty, IGNPAR))
			return;
		if (I_FLAG(tty, PARMRK)) {
			put_tty_queue('\377', ldata);
			put_tty_queue('\0', ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue('\0', ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
	tty_wake_readers(tty);
}

static void n_tty_receive_signal_char(struct tty_struct *tty, int signal, unsigned char c)
{
	isig(signal, tty);
	if (I_FLAG(tty, IXON))
		start_tty(tty);
	if (L_FLAG(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

/* Marks the end of a canonical line at read_head and publishes it. */
static void n_tty_terminate_line(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	set_bit((long)MASK(ldata->read_head), ldata->read_flags);
	put_tty_queue(c, ldata);
	store_release(&ldata->canon_head, ldata->read_head);
	n_tty_kill_fasync(tty, SIGIO_POLL_IN);
	tty_wake_readers(tty);
}

/* Characters of char_map: 1 when the next one is to be taken literally. */
static int n_tty_receive_char_special(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, IXON)) {
		if (c == START_CHAR(tty)) {
			start_tty(tty);
			process_echoes(tty);
			return 0;
		}
		if (c == STOP_CHAR(tty)) {
			stop_tty(tty);
			return 0;
		}
	}

	if (L_FLAG(tty, ISIG)) {
		if (c == CC(tty, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return 0;
		} else if (c == CC(tty, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return 0;
		} else if (c == CC(tty, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return 0;
		}
	}

	if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (c == '\r') {
		if (I_FLAG(tty, IGNCR))
			return 0;
		if (I_FLAG(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I_FLAG(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon) {
		if (c == CC(tty, VERASE) || c == CC(tty, VKILL) ||
		    (c == CC(tty, VWERASE) && L_FLAG(tty, IEXTEN))) {
			eraser(c, tty);
			commit_echoes(tty);
			return 0;
		}
		if (c == CC(tty, VLNEXT) && L_FLAG(tty, IEXTEN)) {
			ldata->lnext = 1;
			if (L_FLAG(tty, ECHO)) {
				finish_erasing(ldata);
				if (L_FLAG(tty, ECHOCTL)) {
					echo_char_raw('^', ldata);
					echo_char_raw('\b', ldata);
					commit_echoes(tty);
				}
			}
			return 1;
		}
		if (c == CC(tty, VREPRINT) && L_FLAG(tty, ECHO) && L_FLAG(tty, IEXTEN)) {
			size_t tail = ldata->canon_head;

			finish_erasing(ldata);
			echo_char(c, tty);
			echo_char_raw('\n', ldata);
			while (MASK(tail) != MASK(ldata->read_head)) {
				echo_char(read_buf(ldata, tail), tty);
				tail++;
			}
			commit_echoes(tty);
			return 0;
		}
		if (c == '\n') {
			if (L_FLAG(tty, ECHO) || L_FLAG(tty, ECHONL)) {
				echo_char_raw('\n', ldata);
				commit_echoes(tty);
			}
			n_tty_terminate_line(tty, c);
			return 0;
		}
		if (c == CC(tty, VEOF)) {
			/* Marks end of file; never returned to readers. */
			n_tty_terminate_line(tty, __DISABLED_CHAR);
			return 0;
		}
		if (c == CC(tty, VEOL) || (c == CC(tty, VEOL2) && L_FLAG(tty, IEXTEN))) {
			if (L_FLAG(tty, ECHO)) {
				/* Record the column of first canon char. */
				if (ldata->canon_head == ldata->read_head)
					echo_set_canon_col(ldata);
				echo_char(c, tty);
				commit_echoes(tty);
			}
			/* A 0xff EOL is doubled for PARMRK readers. */
			if (c == (unsigned char)'\377' && I_FLAG(tty, PARMRK))
				put_tty_queue(c, ldata);
			n_tty_terminate_line(tty, c);
			return 0;
		}
	}

	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		if (c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			/* Record the column of first canon char. */
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}

	/* PARMRK doubling check */
	if (c == (unsigned char)'\377' && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);

	put_tty_queue(c, ldata);
	return 0;
}

static void n_tty_receive_char_inline(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}
	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		/* Record the column of first canon char. */
		if (ldata->canon_head == ldata->read_head)
			echo_set_canon_col(ldata);
		echo_char(c, tty);
		commit_echoes(tty);
	}
	/* PARMRK doubling check */
	if (c == (unsigned char)'\377' && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

static void n_tty_receive_char_flow_ctrl(struct tty_struct *tty, unsigned char c)
{
	if (I_FLAG(tty, ISTRIP))
		c &= 0x7f;
	if (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN))
		c = n_tty_tolower(c);

	if (I_FLAG(tty, IXON)) {
		if (c == STOP_CHAR(tty)) {
			stop_tty(tty);
		} else if ((c == START_CHAR(tty)) ||
			   (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXANY) &&
			    c != CC(tty, VINTR) && c != CC(tty, VQUIT) && c != CC(tty, VSUSP))) {
			start_tty(tty);
			process_echoes(tty);
		}
	}
}

static void n_tty_receive_char_flagged(struct tty_struct *tty, unsigned char c, char flag)
{
	switch (flag) {
	case TTY_FLAG_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_FLAG_PARITY:
	case TTY_FLAG_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_FLAG_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		printk(KERN_ERR "%s %s: unknown flag %d\n", tty_driver_name(tty), tty_name(tty),
		       flag);
		break;
	}
}

static void n_tty_receive_char_lnext(struct tty_struct *tty, unsigned char c, char flag)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->lnext = 0;
	if (likely(flag == TTY_FLAG_NORMAL)) {
		if (I_FLAG(tty, ISTRIP))
			c &= 0x7f;
		if (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN))
			c = n_tty_tolower(c);
		n_tty_receive_char_inline(tty, c);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

static void n_tty_receive_buf_real_raw(struct tty_struct *tty, const unsigned char *cp,
				       char *fp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, head;

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = min((size_t)count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= (int)n;

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = min((size_t)count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

static void n_tty_receive_buf_raw(struct tty_struct *tty, const unsigned char *cp, char *fp,
				  int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_FLAG_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_FLAG_NORMAL))
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

static void n_tty_receive_buf_closing(struct tty_struct *tty, const unsigned char *cp, char *fp,
				      int count)
{
	char flag = TTY_FLAG_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == TTY_FLAG_NORMAL))
			n_tty_receive_char_flow_ctrl(tty, *cp++);
		else
			cp++;
	}
}

/* The standard path: each byte mapped, then ordinary or special. */
static void n_tty_receive_buf_standard(struct tty_struct *tty, const unsigned char *cp, char *fp,
				       int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_FLAG_NORMAL;

	while (count--) {
		unsigned char c;

		if (fp)
			flag = *fp++;
		c = *cp++;
		if (unlikely(flag != TTY_FLAG_NORMAL)) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		if (I_FLAG(tty, ISTRIP))
			c &= 0x7f;
		if (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN))
			c = n_tty_tolower(c);
		if (L_FLAG(tty, EXTPROC)) {
			put_tty_queue(c, ldata);
			continue;
		}
		if (!test_bit(c, ldata->char_map)) {
			n_tty_receive_char_inline(tty, c);
		} else if (n_tty_receive_char_special(tty, c) && count) {
			/* LNEXT: the next byte, with its flag, literally. */
			if (fp)
				flag = *fp++;
			n_tty_receive_char_lnext(tty, *cp++, flag);
			count--;
		}
	}
}

static void __receive_buf(struct tty_struct *tty, const unsigned char *cp, char *fp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	bool preops = I_FLAG(tty, ISTRIP) || (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN));

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, fp, count);
	} else if (ldata->raw || (L_FLAG(tty, EXTPROC) && !preops)) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !L_FLAG(tty, EXTPROC)) {
		n_tty_receive_buf_closing(tty, cp, fp, count);
	} else {
		if (ldata->lnext) {
			char flag = TTY_FLAG_NORMAL;

			if (fp)
				flag = *fp++;
			n_tty_receive_char_lnext(tty, *cp++, flag);
			count--;
		}
		n_tty_receive_buf_standard(tty, cp, fp, count);

		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	if (ldata->icanon && !L_FLAG(tty, EXTPROC))
		return;

	/* publish read_head to consumer */
	store_release(&ldata->commit_head, ldata->read_head);

	if (read_cnt(ldata)) {
		n_tty_kill_fasync(tty, SIGIO_POLL_IN);
		tty_wake_readers(tty);
	}
}

/* Takes what fits of count bytes: the room is counted on the ring's
 * free space (a third of it with PARMRK, where a byte may become three). */
static int n_tty_receive_buf_common(struct tty_struct *tty, const unsigned char *cp, char *fp,
				    int count, int flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int room, n, rcvd = 0, overflow;

	down_read(&tty->termios_rwsem);

	while (1) {
		size_t tail = load_acquire(&ldata->read_tail);

		room = (int)(N_TTY_BUF_SIZE - (ldata->read_head - tail));
		if (I_FLAG(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			ldata->no_room = flow && !room;
		} else {
			overflow = 0;
		}

		n = min(count, room);
		if (!n)
			break;

		/* ignore parity errors if handling overflow */
		if (!overflow || !fp || *fp != TTY_FLAG_PARITY)
			__receive_buf(tty, cp, fp, n);

		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	}

	tty->receive_room = (unsigned int)(room > 0 ? room : 0);

	/* Unthrottle if handling overflow on pty */
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY) {
		if (overflow) {
			tty->flow_change = FLOW_CHANGE_UNTHROTTLE;
			tty_unthrottle_safe(tty);
			tty->flow_change = FLOW_CHANGE_NONE;
		}
	} else {
		n_tty_check_throttle(tty);
	}

	up_read(&tty->termios_rwsem);
	return rcvd;
}

static void n_tty_receive_buf(struct tty_struct *tty, const unsigned char *cp, char *fp, int count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, 0);
}

static int n_tty_receive_buf2(struct tty_struct *tty, const unsigned char *cp, char *fp,
			      int count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, 1);
}

static void n_tty_set_termios(struct tty_struct *tty, struct ktermios *old)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & ICANON) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		ldata->line_start = ldata->read_tail;
		if (!L_FLAG(tty, ICANON) || !read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
			ldata->push = 0;
		} else {
			/* Pending raw input becomes one readable line. */
			set_bit((long)MASK(ldata->read_head - 1), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
			ldata->push = 1;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = L_FLAG(tty, ICANON) ? 1 : 0;

	if (I_FLAG(tty, ISTRIP) || I_FLAG(tty, IUCLC) || I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL) ||
	    I_FLAG(tty, INLCR) || L_FLAG(tty, ICANON) || I_FLAG(tty, IXON) || L_FLAG(tty, ISIG) ||
	    L_FLAG(tty, ECHO) || I_FLAG(tty, PARMRK)) {
		bitmap_zero(ldata->char_map, 256);

		if (I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL))
			set_bit('\r', ldata->char_map);
		if (I_FLAG(tty, INLCR))
			set_bit('\n', ldata->char_map);

		if (L_FLAG(tty, ICANON)) {
			set_bit(CC(tty, VERASE), ldata->char_map);
			set_bit(CC(tty, VKILL), ldata->char_map);
			set_bit(CC(tty, VEOF), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(CC(tty, VEOL), ldata->char_map);
			if (L_FLAG(tty, IEXTEN)) {
				set_bit(CC(tty, VWERASE), ldata->char_map);
				set_bit(CC(tty, VLNEXT), ldata->char_map);
				set_bit(CC(tty, VEOL2), ldata->char_map);
				if (L_FLAG(tty, ECHO))
					set_bit(CC(tty, VREPRINT), ldata->char_map);
			}
		}
		if (I_FLAG(tty, IXON)) {
			set_bit(START_CHAR(tty), ldata->char_map);
			set_bit(STOP_CHAR(tty), ldata->char_map);
		}
		if (L_FLAG(tty, ISIG)) {
			set_bit(CC(tty, VINTR), ldata->char_map);
			set_bit(CC(tty, VQUIT), ldata->char_map);
			set_bit(CC(tty, VSUSP), ldata->char_map);
		}
		/* A disabled control character never matches. */
		clear_bit(__DISABLED_CHAR, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((I_FLAG(tty, IGNBRK) || (!I_FLAG(tty, BRKINT) && !I_FLAG(tty, PARMRK))) &&
		    (I_FLAG(tty, IGNPAR) || !I_FLAG(tty, INPCK)) &&
		    (tty->driver->flags & TTYDRV_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}
	/* Switching IXON off restarts output that was stopped with STOP. */
	if (old && (old->c_iflag & IXON) && !I_FLAG(tty, IXON) && !tty->flow_stopped) {
		start_tty(tty);
		process_echoes(tty);
	}

	/* The termios change makes the tty ready for I/O */
	__wake_up(&tty->write_wait, TASK_INTERRUPTIBLE, 1, nullptr);
	__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1, nullptr);
}

static void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);
	vfree(ldata);
	tty->disc_data = nullptr;
}

/* Before the discipline is open no writer can hold output_lock. */
static void reset_output_column(struct n_tty_data *ldata) __no_thread_safety_analysis
{
	ldata->column = 0;
	ldata->canon_column = 0;
}

static int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata;

	/* Currently a malloc failure here can panic */
	ldata = (struct n_tty_data *)vmalloc(sizeof(*ldata));
	if (!ldata)
		return -ENOMEM;
	memset(ldata, 0, sizeof(*ldata));

	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);

	tty->disc_data = ldata;
	reset_buffer_flags(ldata);
	reset_output_column(ldata);
	ldata->num_overrun = 0;
	ldata->no_room = false;
	ldata->lnext = 0;
	tty->closing = 0;
	/* indicate buffer work may resume */
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

static inline bool input_available_p(struct tty_struct *tty, int poll)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t amt = poll && !TC(tty, cc[VTIME], 0xff) && TC(tty, cc[VMIN], 0xff) ?
			     CC(tty, VMIN) : 1;

	if (ldata->icanon && !L_FLAG(tty, EXTPROC))
		return ldata->canon_head != ldata->read_tail;
	return ldata->commit_head - ldata->read_tail >= amt;
}

/* Non-canonical copy: at most up to the ring end; the caller calls twice
 * for the part after the wrap. */
static int copy_from_read_buf(struct tty_struct *tty, unsigned char __user **b, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int retval;
	size_t n;
	bool is_eof;
	size_t head = load_acquire(&ldata->commit_head);
	size_t tail = ldata->read_tail & (N_TTY_BUF_SIZE - 1);

	retval = 0;
	n = min(head - ldata->read_tail, N_TTY_BUF_SIZE - tail);
	n = min(*nr, n);
	if (n) {
		unsigned char *from = read_buf_addr(ldata, tail);
		size_t uncopied = copy_to_user(*b, from, n);

		if (uncopied) {
			n -= uncopied;
			retval = -EFAULT;
		}
		is_eof = n == 1 && *from == CC(tty, VEOF);
		tty_audit_add_data(tty, from, n);
		store_release(&ldata->read_tail, ldata->read_tail + n);
		/* Turn single EOF into zero-length read */
		if (L_FLAG(tty, EXTPROC) && ldata->icanon && is_eof &&
		    (head == ldata->read_tail))
			n = 0;
		*b += n;
		*nr -= n;
	}
	return retval;
}

/* Canonical copy: at most one line, never past its end; an EOF marker
 * ends the line and is consumed without being copied. */
static int canon_copy_from_read_buf(struct tty_struct *tty, unsigned char __user **b, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t m, size, more, eol, tail, k, consumed, ncopy;
	bool found, eof_marker, reached;

	if (!*nr)
		return 0;

	/* One byte beyond the request tells whether the line ends there. */
	m = min(*nr + 1, load_acquire(&ldata->canon_head) - ldata->read_tail);
	tail = MASK(ldata->read_tail);
	size = min(tail + m, (size_t)N_TTY_BUF_SIZE);

	eol = find_next_bit(ldata->read_flags, size, tail);
	more = m - (size - tail);
	if (eol == size && more) {
		/* scan wrapped without finding set bit */
		eol = find_next_bit(ldata->read_flags, more, 0);
		found = eol != more;
	} else {
		found = eol != size;
	}

	k = found ? MASK(eol - tail) : m;
	consumed = k + (found ? 1 : 0);
	eof_marker = found && read_buf(ldata, eol) == __DISABLED_CHAR;
	if (!eof_marker) {
		consumed = min(*nr, consumed);
		ncopy = consumed;
	} else {
		ncopy = k;
	}

	if (tty_copy_to_user(tty, *b, tail, ncopy))
		return -EFAULT;
	*b += ncopy;
	*nr -= ncopy;

	/* A copy cut short before the line end leaves it for the next read. */
	reached = found && consumed > k;
	if (reached)
		clear_bit((long)eol, ldata->read_flags);
	store_release(&ldata->read_tail, ldata->read_tail + consumed);

	if (reached) {
		if (!ldata->push)
			ldata->line_start = ldata->read_tail;
		else
			ldata->push = 0;
		tty_audit_push();
	}
	return 0;
}

static int job_control(struct tty_struct *tty, struct file *file)
{
	/* /dev/console's write is the redirecting one: no job control. */
	if (file->f_op->write == redirected_tty_write)
		return 0;
	return __tty_check_change(tty, SIGTTIN);
}

static ssize_t n_tty_read(struct tty_struct *tty, struct file *file, unsigned char __user *buf,
			  size_t nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	unsigned char __user *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int c;
	int minimum, time;
	ssize_t retval = 0;
	long timeout;
	bool packet;
	size_t tail;

	c = job_control(tty, file);
	if (c < 0)
		return c;

	/* Internal serialization of reads. */
	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}

	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = CC(tty, VMIN);
		if (minimum) {
			time = (int)(VTIME_JIFFIES * CC(tty, VTIME));
		} else {
			timeout = (long)(VTIME_JIFFIES * CC(tty, VTIME));
			minimum = 1;
		}
	}

	packet = tty->packet;
	tail = ldata->read_tail;

	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		/* First test for status change. */
		if (packet && tty->link->ctrl_status) {
			unsigned char cs;

			if (b != buf)
				break;
			spin_lock_irq(&tty->link->ctrl_lock);
			cs = tty->link->ctrl_status;
			tty->link->ctrl_status = 0;
			spin_unlock_irq(&tty->link->ctrl_lock);
			if (put_user(cs, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (test_bit(TTYF_OTHER_CLOSED, &tty->flags)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				if (!timeout)
					break;
				if (file->f_flags & O_NONBLOCK) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				up_read(&tty->termios_rwsem);

				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);

				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !L_FLAG(tty, EXTPROC)) {
			retval = canon_copy_from_read_buf(tty, &b, &nr);
			if (retval)
				break;
		} else {
			int uncopied;

			/* Deal with packet mode. */
			if (packet && b == buf) {
				if (put_user((u8)TIOCPKT_DATA, b)) {
					retval = -EFAULT;
					break;
				}
				b++;
				nr--;
			}

			uncopied = copy_from_read_buf(tty, &b, &nr);
			uncopied += copy_from_read_buf(tty, &b, &nr);
			if (uncopied) {
				retval = -EFAULT;
				break;
			}
		}

		n_tty_check_unthrottle(tty);

		if (b - buf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (tail != ldata->read_tail)
		n_tty_kick_worker(tty);
	up_read(&tty->termios_rwsem);

	remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (b - buf)
		retval = b - buf;

	return retval;
}

static ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const unsigned char *buf,
			   size_t nr)
{
	const unsigned char *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int c;
	ssize_t retval = 0;

	/* Job control check -- must be done at start (POSIX.1 7.1.1.4). */
	if (L_FLAG(tty, TOSTOP) && file->f_op->write != redirected_tty_write) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);

	/* Write out any echoed characters that are still pending */
	process_echoes(tty);

	add_wait_queue(&tty->write_wait, &wait);
	while (1) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (O_FLAG(tty, OPOST)) {
			while (nr > 0) {
				ssize_t num = process_output_block(tty, b, (unsigned int)nr);

				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= (size_t)num;
				if (nr == 0)
					break;
				c = *b;
				if (process_output((unsigned char)c, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			struct n_tty_data *ldata = ldata_of(tty);

			while (nr > 0) {
				mutex_lock(&ldata->output_lock);
				c = tty->ops->write(tty, b, (int)nr);
				mutex_unlock(&ldata->output_lock);
				if (c < 0) {
					retval = c;
					goto break_out;
				}
				if (!c)
					break;
				b += c;
				nr -= (size_t)c;
			}
		}
		if (!nr)
			break;
		if (file->f_flags & O_NONBLOCK) {
			retval = -EAGAIN;
			break;
		}
		up_read(&tty->termios_rwsem);

		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);

		down_read(&tty->termios_rwsem);
	}
break_out:
	remove_wait_queue(&tty->write_wait, &wait);
	if (nr && tty->fasync)
		set_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

static unsigned int n_tty_poll(struct tty_struct *tty, struct file *file, poll_table *wait)
{
	unsigned int mask = 0;

	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	if (input_available_p(tty, 1)) {
		mask |= POLLIN | POLLRDNORM;
	} else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, 1))
			mask |= POLLIN | POLLRDNORM;
	}
	if (tty->packet && tty->link->ctrl_status)
		mask |= POLLPRI | POLLIN | POLLRDNORM;
	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags))
		mask |= POLLHUP;
	if (tty_hung_up_p(file))
		mask |= POLLHUP;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < WAKEUP_CHARS && tty_write_room(tty) > 0)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

static unsigned long inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;

	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	/* Skip EOF-chars.. */
	while (MASK(head) != MASK(tail)) {
		if (test_bit((long)MASK(tail), ldata->read_flags) &&
		    read_buf(ldata, tail) == __DISABLED_CHAR)
			nr--;
		tail++;
	}
	return nr;
}

static int n_tty_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd,
		       unsigned long arg)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int retval;

	switch (cmd) {
	case TIOCOUTQ:
		return put_user((u32)tty_chars_in_buffer(tty), (int __user *)arg);
	case TIOCINQ:
		down_write(&tty->termios_rwsem);
		if (L_FLAG(tty, ICANON))
			retval = (int)inq_canon(ldata);
		else
			retval = (int)read_cnt(ldata);
		up_write(&tty->termios_rwsem);
		return put_user((u32)retval, (unsigned int __user *)arg);
	default:
		return n_tty_ioctl_helper(tty, file, cmd, arg);
	}
}

static struct tty_ldisc_ops n_tty_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = N_TTY,
	.flags = 0,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.hangup = nullptr,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.dcd_change = nullptr,
	.receive_buf2 = n_tty_receive_buf2,
	.owner = nullptr,
	.refcount = 0,
};

void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
	ops->refcount = ops->flags = 0;
}
EXPORT_SYMBOL_GPL(n_tty_inherit_ops);

void __init n_tty_init(void)
{
	tty_register_ldisc(N_TTY, &n_tty_ops);
}

KOVRA_END_DECLS
