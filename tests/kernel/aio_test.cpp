/* Self-tests of asynchronous I/O against a file whose reads always queue:
 * the request stays outstanding until the test completes it, registers a
 * cancel operation, and completes from a work item when cancelled.  This
 * shows what the RAM disk (which completes at once) cannot: cancellation
 * delivered through the ring, and io_destroy waiting for the request. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/aio.h>
#include <kovra/anon_inodes.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/uaccess.h>
#include <kovra/workqueue.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>
#include "kt_in_task.h"

namespace {

struct kt_aio {
	struct kiocb *queued;
	int cancels;
	bool complete_on_cancel;
	struct work_struct work;
	volatile int completed;
};

static struct kt_aio kt_aio;

static void kt_aio_complete_work(struct work_struct *work)
{
	/* Set first: the destroyer may return as soon as the request
	 * completes. */
	WRITE_ONCE(kt_aio.completed, 1);
	aio_complete(kt_aio.queued, -ECANCELED, 0);
}

/* Runs under the context's lock: the completion must come later. */
static int kt_aio_cancel(struct kiocb *iocb)
{
	kt_aio.cancels++;
	if (kt_aio.complete_on_cancel)
		schedule_work(&kt_aio.work);
	return 0;
}

static ssize_t kt_aio_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	kt_aio.queued = iocb;
	kiocb_set_cancel_fn(iocb, kt_aio_cancel);
	return -EIOCBQUEUED;
}

static const struct file_operations kt_aio_fops = {
	.read_iter = kt_aio_read_iter,
};

/* Where the calls' user records live in the task's data page. */
struct kt_user_layout {
	aio_context_t ctx;
	u64 pad[7];
	struct iocb iocb;
	u64 list[1];		/* the pointer array io_submit reads */
	u64 pad2[7];
	struct io_event ev[2];
	char buf[64];
};

#define KT_U ((struct kt_user_layout __user *)KT_UDATA)

/* A context and one queued read of fd submitted on it; the context id, or
 * 0 when something failed (with the check that failed recorded). */
static aio_context_t kt_submit_queued(struct kselftest_ctx *__kst_ctx, int fd)
{
	struct kt_user_layout l = {};

	if (KT_EXPECT_EQ(copy_to_user(KT_U, &l, sizeof(l)), 0) == 0)
		return 0;
	if (KT_EXPECT_EQ(SyS_io_setup(2, &KT_U->ctx), 0) == 0)
		return 0;
	if (get_user(l.ctx, &KT_U->ctx))
		return 0;
	l.iocb.aio_data = 77;
	l.iocb.aio_lio_opcode = IOCB_CMD_PREAD;
	l.iocb.aio_fildes = (u32)fd;
	l.iocb.aio_buf = (u64)(unsigned long)KT_U->buf;
	l.iocb.aio_nbytes = sizeof(l.buf);
	l.list[0] = (u64)(unsigned long)&KT_U->iocb;
	if (copy_to_user(KT_U, &l, sizeof(l)))
		return 0;
	kt_aio = {};
	INIT_WORK(&kt_aio.work, kt_aio_complete_work);
	if (KT_EXPECT_EQ(SyS_io_submit(l.ctx, 1, (struct iocb __user *__user *)KT_U->list), 1) == 0)
		return 0;
	KT_EXPECT(kt_aio.queued != nullptr);
	return l.ctx;
}

} // namespace

/* io_cancel of a request with a cancel operation answers EINPROGRESS, a
 * second one EINVAL, and the event still arrives through the ring. */
KT_TASK_TEST(aio_cancel_delivers_through_the_ring)
{
	int fd = anon_inode_getfd("[kt-aio]", &kt_aio_fops, nullptr, O_RDWR);
	struct io_event ev;
	aio_context_t ctx;

	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	ctx = kt_submit_queued(__kst_ctx, fd);
	if (ctx && kt_aio.queued) {
		struct timespec zero = {};

		KT_EXPECT_EQ(sys_io_cancel(ctx, &KT_U->iocb, KT_U->ev), -EINPROGRESS);
		KT_EXPECT_EQ(kt_aio.cancels, 1);
		KT_EXPECT_EQ(sys_io_cancel(ctx, &KT_U->iocb, KT_U->ev), -EINVAL);
		KT_EXPECT_EQ(kt_aio.cancels, 1);
		/* Nothing in the ring until the file completes the request. */
		KT_EXPECT_EQ(copy_to_user(KT_U->buf, &zero, sizeof(zero)), 0);
		KT_EXPECT_EQ(SyS_io_getevents(ctx, 1, 1, KT_U->ev, (struct timespec __user *)KT_U->buf),
			     0);
		aio_complete(kt_aio.queued, -ECANCELED, 0);
		KT_EXPECT_EQ(SyS_io_getevents(ctx, 1, 2, KT_U->ev, nullptr), 1);
		KT_EXPECT_EQ(copy_from_user(&ev, KT_U->ev, sizeof(ev)), 0);
		KT_EXPECT_EQ(ev.data, 77);
		KT_EXPECT_EQ(ev.res, -ECANCELED);
		KT_EXPECT(ev.obj == (u64)(unsigned long)&KT_U->iocb);
		KT_EXPECT_EQ(sys_io_cancel(ctx, &KT_U->iocb, KT_U->ev), -EINVAL);
	}
	if (ctx)
		KT_EXPECT_EQ(sys_io_destroy(ctx), 0);
	SyS_close((unsigned)fd);
}

/* io_destroy cancels what registered a cancel operation and returns only
 * once the request has completed (here from a work item). */
KT_TASK_TEST(aio_destroy_waits_for_outstanding_requests)
{
	int fd = anon_inode_getfd("[kt-aio]", &kt_aio_fops, nullptr, O_RDWR);
	aio_context_t ctx;

	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	ctx = kt_submit_queued(__kst_ctx, fd);
	if (ctx && kt_aio.queued) {
		kt_aio.complete_on_cancel = true;
		KT_EXPECT_EQ(sys_io_destroy(ctx), 0);
		KT_EXPECT_EQ(kt_aio.cancels, 1);
		KT_EXPECT_EQ(READ_ONCE(kt_aio.completed), 1);
		KT_EXPECT_EQ(sys_io_destroy(ctx), -EINVAL);
	} else if (ctx) {
		sys_io_destroy(ctx);
	}
	SyS_close((unsigned)fd);
}
