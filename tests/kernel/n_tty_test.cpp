/* Self-tests of N_TTY through the loop-back terminal: canonical editing
 * and echo, end of file, the VMIN/VTIME read table and output processing;
 * and of the flip buffers on a bare port. */
#include <kovra/kselftest.h>
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/jiffies.h>
#include <kovra/workqueue.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/err.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>
#include "sched_tasks.h"
#include "tty_loop.h"
#include "vfs_fixture.h"

namespace {

/* An open line 0 on a fixture instance, torn down in reverse. */
struct nt_env {
	struct vfx_env e;
	struct file *f;
	bool set_up;
};

bool nt_enter(struct kselftest_ctx *__kst_ctx, struct nt_env *n, int flags = O_RDWR)
{
	long err = 0;

	n->f = nullptr;
	n->set_up = false;
	if (!KT_EXPECT(vfx_env_enter(&n->e)))
		return false;
	if (!KT_EXPECT(tty_loop_setup())) {
		vfx_env_leave(&n->e);
		return false;
	}
	n->set_up = true;
	if (KT_EXPECT(tty_loop_node("kl0", 0)))
		n->f = vfx_open_file("kl0", flags | O_NOCTTY, &err);
	KT_EXPECT_EQ(err, 0);
	return n->f != nullptr;
}

void nt_leave(struct nt_env *n)
{
	if (n->f)
		fput(n->f);
	if (n->set_up)
		tty_loop_teardown();
	vfx_env_leave(&n->e);
}

struct tty_struct *nt_tty(struct nt_env *n)
{
	return file_tty(n->f);
}

ssize_t nt_read(struct nt_env *n, char *buf, size_t len)
{
	return n->f->f_op->read(n->f, kt_user(buf), len, &n->f->f_pos);
}

ssize_t nt_write(struct nt_env *n, const char *buf, size_t len)
{
	return n->f->f_op->write(n->f, kt_user(buf), len, &n->f->f_pos);
}

/* A read that may sleep runs in a kernel thread of its own, as a
 * terminal's reader would. */
struct kread {
	struct file *f;
	char *buf;
	size_t len;
	ssize_t ret;
	struct completion done;
};

int kread_fn(void *arg)
{
	struct kread *r = (struct kread *)arg;
	mm_segment_t old_fs = get_fs();

	set_fs(KERNEL_DS);
	r->ret = r->f->f_op->read(r->f, kt_user(r->buf), r->len, &r->f->f_pos);
	set_fs(old_fs);
	complete(&r->done);
	return 0;
}

ssize_t nt_read_kthread(struct nt_env *n, char *buf, size_t len)
{
	struct kread r = { n->f, buf, len, 0, {} };
	struct task_struct *t;

	init_completion(&r.done);
	t = kthread_run(kread_fn, &r, "kst_ntty_read");
	if (IS_ERR(t))
		return PTR_ERR(t);
	wait_for_completion(&r.done);
	return r.ret;
}

void nt_set_cc(struct nt_env *n, unsigned char vmin, unsigned char vtime, bool canon)
{
	struct tty_struct *tty = nt_tty(n);
	struct ktermios kt = tty->termios;

	if (canon)
		kt.c_lflag |= ICANON;
	else
		kt.c_lflag &= ~ICANON;
	kt.c_cc[VMIN] = vmin;
	kt.c_cc[VTIME] = vtime;
	tty_set_termios(tty, &kt);
}

/* Injects bytes into line 0 after a delay, from the system workqueue. */
struct late_input {
	struct delayed_work work;
	const char *bytes;
	size_t len;
	unsigned long sent_at;
} late;

void late_input_fn(struct work_struct *w)
{
	late.sent_at = jiffies;
	tty_loop_input(0, late.bytes, late.len);
}

void send_later(const char *bytes, size_t len, unsigned long delay)
{
	late.bytes = bytes;
	late.len = len;
	late.sent_at = 0;
	INIT_DELAYED_WORK(&late.work, late_input_fn);
	queue_delayed_work(system_wq, &late.work, delay);
}

} // namespace

KST_IN_TASK(n_tty_canonical_editing_and_echo)
{
	struct nt_env n;
	char buf[32];

	if (nt_enter(__kst_ctx, &n)) {
		static const char in[] = "ab\x7f" "c\x15xyz\n";

		tty_loop_clear_output(0);
		tty_loop_input(0, in, sizeof(in) - 1);
		tty_loop_settle(0);
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 4);
		KT_EXPECT(!memcmp(buf, "xyz\n", 4));

		/* b erased as "\b \b"; the kill erases c and a the same way
		 * (ECHOK, ECHOKE and ECHOE); the newline goes out as CR LF. */
		static const char echo[] = "ab\b \bc\b \b\b \bxyz\r\n";
		struct tty_loop_line *l = &tty_loop_lines[0];

		KT_EXPECT_EQ(l->out_len, (int)sizeof(echo) - 1);
		KT_EXPECT(!memcmp(l->out, echo, sizeof(echo) - 1));
	}
	nt_leave(&n);
}

KST_IN_TASK(n_tty_end_of_file_and_short_reads)
{
	struct nt_env n;
	char buf[16];

	if (nt_enter(__kst_ctx, &n)) {
		/* EOF alone: a read of 0; after "abc": the three bytes. */
		tty_loop_input(0, "\x04" "abc\x04", 5);
		tty_loop_settle(0);
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 0);
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 3);
		KT_EXPECT(!memcmp(buf, "abc", 3));

		/* A 2-byte buffer takes a line in pieces, never past its end. */
		tty_loop_input(0, "ab\ncd\n", 6);
		tty_loop_settle(0);
		KT_EXPECT_EQ(nt_read(&n, buf, 2), 2);
		KT_EXPECT(!memcmp(buf, "ab", 2));
		KT_EXPECT_EQ(nt_read(&n, buf, 2), 1);
		KT_EXPECT_EQ(buf[0], '\n');
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 3);
		KT_EXPECT(!memcmp(buf, "cd\n", 3));
	}
	nt_leave(&n);
}

KST_IN_TASK(n_tty_vmin_vtime)
{
	struct nt_env n;
	char buf[16];
	unsigned long t0;

	if (!nt_enter(__kst_ctx, &n)) {
		nt_leave(&n);
		return;
	}

	/* 0/0: whatever is there, at once (here nothing). */
	nt_set_cc(&n, 0, 0, false);
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 0);
	tty_loop_input(0, "xy", 2);
	tty_loop_settle(0);
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 2);

	/* 0/5: at most half a second for the first byte. */
	nt_set_cc(&n, 0, 5, false);
	t0 = jiffies;
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 0);
	KT_EXPECT(jiffies - t0 >= 5 * HZ / 10);
	send_later("q", 1, 2);
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 1);
	flush_delayed_work(&late.work);

	/* 4/0: waits for four bytes, however long they take. */
	nt_set_cc(&n, 4, 0, false);
	tty_loop_input(0, "12", 2);
	tty_loop_settle(0);
	send_later("34", 2, HZ / 10);
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 4);
	KT_EXPECT(late.sent_at != 0);
	KT_EXPECT(!memcmp(buf, "1234", 4));
	flush_delayed_work(&late.work);

	/* 4/2: after the first byte, 0.2 s without more ends the read. */
	nt_set_cc(&n, 4, 2, false);
	tty_loop_input(0, "z", 1);
	tty_loop_settle(0);
	t0 = jiffies;
	KT_EXPECT_EQ(nt_read_kthread(&n, buf, sizeof(buf)), 1);
	KT_EXPECT(jiffies - t0 >= 2 * HZ / 10);

	nt_leave(&n);
}

KST_IN_TASK(n_tty_output_processing)
{
	struct nt_env n;

	if (nt_enter(__kst_ctx, &n)) {
		struct tty_loop_line *l = &tty_loop_lines[0];
		struct tty_struct *tty = nt_tty(&n);
		struct ktermios kt;

		/* OPOST|ONLCR: a, then CR LF in one driver write of 2, then b. */
		tty_loop_clear_output(0);
		KT_EXPECT_EQ(nt_write(&n, "a\nb", 3), 3);
		KT_EXPECT_EQ(l->nchunks, 3);
		KT_EXPECT_EQ(l->chunks[0], 1);
		KT_EXPECT_EQ(l->chunks[1], 2);
		KT_EXPECT_EQ(l->chunks[2], 1);
		KT_EXPECT_EQ(l->out_len, 4);
		KT_EXPECT(!memcmp(l->out, "a\r\nb", 4));

		/* XTABS: a tab at column 3 becomes 5 blanks. */
		kt = tty->termios;
		kt.c_oflag |= XTABS;
		tty_set_termios(tty, &kt);
		tty_loop_clear_output(0);
		KT_EXPECT_EQ(nt_write(&n, "\nabc\t", 5), 5);
		KT_EXPECT_EQ(l->out_len, 10);
		KT_EXPECT(!memcmp(l->out, "\r\nabc     ", 10));

		/* Without room a non-blocking write gives EAGAIN. */
		l->room = 0;
		n.f->f_flags |= O_NONBLOCK;
		KT_EXPECT_EQ(nt_write(&n, "x", 1), -EAGAIN);
		n.f->f_flags &= ~O_NONBLOCK;
		l->room = TTY_LOOP_OUT;
	}
	nt_leave(&n);
}

KST_IN_TASK(n_tty_signals_erase_and_inq)
{
	struct nt_env n;
	char buf[16];
	int inq = -1;

	if (nt_enter(__kst_ctx, &n)) {
		struct tty_loop_line *l = &tty_loop_lines[0];

		/* WERASE over "foo bar  " leaves "foo ". */
		tty_loop_input(0, "foo bar  \x17\n", 11);
		tty_loop_settle(0);
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 5);
		KT_EXPECT(!memcmp(buf, "foo \n", 5));

		/* ECHOCTL: ^A echoes as "^A"; erasing it takes two columns. */
		tty_loop_clear_output(0);
		tty_loop_input(0, "\x01\x7f", 2);
		tty_loop_settle(0);
		KT_EXPECT_EQ(l->out_len, 8);
		KT_EXPECT(!memcmp(l->out, "^A\b \b\b \b", 8));

		/* INTR without NOFLSH throws pending input away. */
		tty_loop_input(0, "lost\x03kept\n", 10);
		tty_loop_settle(0);
		KT_EXPECT_EQ(nt_read(&n, buf, sizeof(buf)), 5);
		KT_EXPECT(!memcmp(buf, "kept\n", 5));

		/* TIOCINQ counts completed lines without EOF markers. */
		tty_loop_input(0, "ab\n\x04", 4);
		tty_loop_settle(0);
		KT_EXPECT_EQ(n.f->f_op->unlocked_ioctl(n.f, TIOCINQ, (unsigned long)&inq), 0);
		KT_EXPECT_EQ(inq, 3);
	}
	nt_leave(&n);
}

namespace {

/* A flip-buffer queue on a port that no terminal uses. */
struct tty_port fb_port;

int fb_buffers(struct tty_port *port)
{
	int n = 0;

	for (struct tty_buffer *b = port->buf.head; b; b = b->next)
		n++;
	return n;
}

int fb_mem_used(struct tty_port *port)
{
	return port->buf.mem_used.read_relaxed();
}

} // namespace

KSELFTEST(tty_flip_buffers_chunks_flags_and_limit)
{
	static unsigned char bytes[3000];
	struct tty_struct fake = {};
	struct tty_buffer *b;

	memset(&fb_port, 0, sizeof(fb_port));
	tty_buffer_init(&fb_port);
	fake.port = &fb_port;

	/* 3000 normal bytes: two requests (1792, 1208), both served by one
	 * normal-only buffer of 1792 whose flag area holds characters. */
	memset(bytes, 'n', sizeof(bytes));
	KT_EXPECT_EQ(tty_insert_flip_string(&fb_port, bytes, sizeof(bytes)), 3000);
	b = fb_port.buf.tail;
	KT_EXPECT(b->flags & TTYB_NORMAL);
	KT_EXPECT_EQ(b->size, 1792);
	KT_EXPECT_EQ(b->used, 3000);
	KT_EXPECT_EQ(fb_mem_used(&fb_port), 1792);

	/* A break cannot go into a normal-only buffer: a new one with a flag
	 * area, the old one committed whole. */
	KT_EXPECT_EQ(tty_insert_flip_char(&fb_port, 0, TTY_FLAG_BREAK), 1);
	KT_EXPECT(fb_port.buf.tail != b);
	KT_EXPECT_EQ(b->commit, 3000);
	KT_EXPECT(!(fb_port.buf.tail->flags & TTYB_NORMAL));
	KT_EXPECT_EQ(*tty_buffer_flags(fb_port.buf.tail, 0), TTY_FLAG_BREAK);
	KT_EXPECT_EQ(fb_buffers(&fb_port), 3);	/* sentinel, normal, flagged */

	/* 300 more flagged bytes chain a buffer of 512; a flush frees all but
	 * the last: the 256-byte one goes to the free list. */
	static char flags[300];
	KT_EXPECT_EQ(tty_insert_flip_string_flags(&fb_port, bytes, flags, 300), 300);
	KT_EXPECT_EQ(fb_port.buf.tail->size, 512);
	tty_buffer_flush(&fake, nullptr);
	KT_EXPECT_EQ(fb_buffers(&fb_port), 1);
	KT_EXPECT_EQ(fb_mem_used(&fb_port), 512);

	/* Limits below 256 are refused. */
	KT_EXPECT_EQ(tty_buffer_set_limit(&fb_port, 255), -EINVAL);
	KT_EXPECT_EQ(tty_buffer_set_limit(&fb_port, 256), 0);
	KT_EXPECT_EQ(tty_buffer_space_avail(&fb_port), 0);

	/* Over the limit a large request gets only the tail's room... */
	KT_EXPECT_EQ(tty_buffer_request_room(&fb_port, 1000), 212);
	KT_EXPECT_EQ(tty_insert_flip_string_flags(&fb_port, bytes, flags, 212), 212);
	/* ...while a small one is still served from the free list. */
	KT_EXPECT_EQ(tty_buffer_request_room(&fb_port, 100), 100);
	KT_EXPECT_EQ(fb_port.buf.tail->size, 256);
	KT_EXPECT_EQ(fb_mem_used(&fb_port), 768);

	tty_buffer_free_all(&fb_port);
	KT_EXPECT_EQ(fb_mem_used(&fb_port), 0);
	KT_EXPECT(fb_port.buf.head == &fb_port.buf.sentinel);
}
