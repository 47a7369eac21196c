/* Self-tests of the kernel side of event counters: signalling with
 * saturation, a kernel user's own wait entry taken off the queue with
 * what a read would take, the POLLHUP of a closed file, a context that
 * outlives its file, and the lookups by file and descriptor. */
#include <kovra/kselftest.h>
#include <kovra/eventfd.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/poll.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/irqflags.h>
#include <kovra/task_work.h>
#include <kovra/read_write.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"

namespace {

/* A kernel user's entry on the counter's queue, put there through the
 * file's poll operation; it records the key of every wake-up. */
struct efd_waiter {
	poll_table pt;
	wait_queue_t wait;
	wait_queue_head_t *head;
	unsigned long keys;
	int wakeups;
};

int efd_wake(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	struct efd_waiter *w = container_of(wait, struct efd_waiter, wait);

	w->keys |= (unsigned long)key;
	w->wakeups++;
	return 0;
}

void efd_queue(struct file *file, wait_queue_head_t *whead, poll_table *pt)
{
	struct efd_waiter *w = container_of(pt, struct efd_waiter, pt);

	w->head = whead;
	add_wait_queue(whead, &w->wait);
}

/* Queues w on the file's counter; the poll result. */
unsigned int efd_attach(struct efd_waiter *w, struct file *file)
{
	*w = {};
	init_poll_funcptr(&w->pt, efd_queue);
	init_waitqueue_func_entry(&w->wait, efd_wake);
	return file->f_op->poll(file, &w->pt);
}

unsigned int efd_poll(struct file *file)
{
	return file->f_op->poll(file, nullptr);
}

/* Drops a file reference and runs the release at once. */
void efd_fput(struct file *file)
{
	fput(file);
	task_work_run();
	flush_delayed_fput();
}

u64 efd_take(struct eventfd_ctx *ctx)
{
	u64 cnt = 0xdead;

	if (eventfd_ctx_read(ctx, 1, &cnt) < 0)
		return 0xdead;
	return cnt;
}

} // namespace

/* eventfd_signal adds what fits and stops at the all-ones value, which
 * polls as an error and leaves no room for any user write. */
KST_IN_TASK(eventfd_signal_saturates)
{
	struct vfx_env e;
	struct eventfd_ctx *ctx;
	struct efd_waiter w;
	struct file *file;
	unsigned long flags;
	u64 zero = 0;
	int fd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fd = (int)SyS_eventfd2(0, EFD_NONBLOCK);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	file = kt_fd_file(fd);
	ctx = eventfd_ctx_fileget(file);
	KT_EXPECT_EQ(efd_attach(&w, file), POLLOUT);
	KT_EXPECT_EQ(eventfd_signal(ctx, 5), 5);
	KT_EXPECT_EQ(w.keys, POLLIN);
	/* As from an interrupt handler. */
	local_irq_save(flags);
	KT_EXPECT(eventfd_signal(ctx, ~0ULL) == EVENTFD_MAX - 5);
	local_irq_restore(flags);
	KT_EXPECT_EQ(efd_poll(file), POLLIN | POLLERR);
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 0);
	KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user((const char *)&zero), sizeof(zero)), -EAGAIN);
	KT_EXPECT(efd_take(ctx) == EVENTFD_MAX);
	KT_EXPECT_EQ(efd_poll(file), POLLOUT);
	remove_wait_queue(w.head, &w.wait);
	eventfd_ctx_put(ctx);
	kt_close(fd);
out:
	vfx_env_leave(&e);
}

/* A kernel user's own entry comes off the queue with what a read would
 * take: nothing from 0 (also in semaphore mode), one from a semaphore,
 * everything otherwise; taking something wakes the writers left. */
KSELFTEST(eventfd_remove_wait_queue_takes_like_a_read)
{
	static const struct {
		int flags;
		u64 start, taken, left;
		int ret;
	} cases[] = {
		{ 0, 0, 0, 0, -EAGAIN },
		{ EFD_SEMAPHORE, 0, 0, 0, -EAGAIN },
		{ 0, 7, 7, 0, 0 },
		{ EFD_SEMAPHORE, 3, 1, 2, 0 },
	};

	for (const auto &c : cases) {
		struct file *file = eventfd_file_create((unsigned int)c.start, c.flags);
		struct efd_waiter w, other;
		struct eventfd_ctx *ctx;
		u64 cnt = 0xdead;

		if (!KT_EXPECT(!IS_ERR(file)))
			return;
		ctx = eventfd_ctx_fileget(file);
		efd_attach(&w, file);
		efd_attach(&other, file);
		KT_EXPECT_EQ(eventfd_ctx_remove_wait_queue(ctx, &w.wait, &cnt), c.ret);
		KT_EXPECT(cnt == c.taken);
		KT_EXPECT_EQ(kst_list_len(&w.head->task_list), 1);
		KT_EXPECT_EQ(other.wakeups, c.taken ? 1 : 0);
		KT_EXPECT_EQ(other.keys, c.taken ? POLLOUT : 0);
		KT_EXPECT(efd_take(ctx) == (c.left ? (c.flags & EFD_SEMAPHORE ? 1 : c.left) : 0xdead));
		remove_wait_queue(other.head, &other.wait);
		eventfd_ctx_put(ctx);
		efd_fput(file);
	}
}

/* Closing the file wakes its pollers with POLLHUP; a kernel user's
 * reference keeps the context, which can still be signalled. */
KST_IN_TASK(eventfd_context_outlives_its_file)
{
	struct vfx_env e;
	struct efd_waiter w;
	struct eventfd_ctx *ctx;
	int fd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fd = (int)SyS_eventfd2(2, EFD_CLOEXEC);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	ctx = eventfd_ctx_fdget(fd);
	if (!KT_EXPECT(!IS_ERR(ctx)))
		goto out;
	KT_EXPECT_EQ(efd_attach(&w, kt_fd_file(fd)), POLLIN | POLLOUT);
	kt_close(fd);
	KT_EXPECT_EQ(w.keys, POLLHUP);
	KT_EXPECT_EQ(eventfd_signal(ctx, 3), 3);
	KT_EXPECT(w.keys & POLLIN);
	KT_EXPECT(efd_take(ctx) == 5);
	remove_wait_queue(w.head, &w.wait);
	eventfd_ctx_put(ctx);
out:
	vfx_env_leave(&e);
}

/* Lookups by descriptor and by file refuse what is not an eventfd. */
KST_IN_TASK(eventfd_lookups)
{
	struct vfx_env e;
	int p[2] = { -1, -1 };
	int fd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fd = (int)SyS_eventfd(4);
	if (!KT_EXPECT(fd >= 0) || !KT_EXPECT_EQ(sys_pipe(kt_user(p)), 0))
		goto out;
	KT_EXPECT_EQ(PTR_ERR(eventfd_ctx_fdget(p[0])), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(eventfd_ctx_fileget(kt_fd_file(p[1]))), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(eventfd_fget(p[0])), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(eventfd_ctx_fdget(p[1] + 1)), -EBADF);
	KT_EXPECT_EQ(PTR_ERR(eventfd_fget(-1)), -EBADF);
	KT_EXPECT_EQ(PTR_ERR(eventfd_file_create(0, 0x2)), -EINVAL);
	{
		struct file *f = eventfd_fget(fd);
		struct file *pf = kt_fd_file(p[0]);
		long before = pf->f_count.read_relaxed();

		/* The pipe's refused lookup gave its reference back. */
		KT_EXPECT_EQ(PTR_ERR(eventfd_fget(p[0])), -EINVAL);
		KT_EXPECT_EQ(pf->f_count.read_relaxed(), before);
		if (KT_EXPECT(!IS_ERR(f))) {
			struct eventfd_ctx *ctx = eventfd_ctx_fileget(f);

			KT_EXPECT(f == kt_fd_file(fd));
			KT_EXPECT(efd_take(ctx) == 4);
			eventfd_ctx_put(ctx);
			fput(f);
		}
	}
	kt_close(p[0]);
	kt_close(p[1]);
	kt_close(fd);
out:
	vfx_env_leave(&e);
}
