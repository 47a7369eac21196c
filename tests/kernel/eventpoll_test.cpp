/* Self-tests of epoll against a file of the test's own, whose readiness
 * and wake-ups the test drives: keys that filter wake-ups, and a wait
 * queue that announces its own release (no user-space file does that
 * here yet). */
#include <kovra/kselftest.h>
#include <kovra/eventpoll.h>
#include <kovra/anon_inodes.h>
#include <kovra/poll.h>
#include <kovra/wait.h>
#include <kovra/fs.h>
#include <kovra/errno.h>
#include <uapi/kovra/eventpoll.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/poll.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"

namespace {

struct kt_epq {
	wait_queue_head_t wq;
	unsigned int ready;
	int polls;
};

kt_epq epq;

unsigned int kt_epq_poll(struct file *file, struct poll_table_struct *pt)
{
	struct kt_epq *q = (struct kt_epq *)file->private_data;

	q->polls++;
	poll_wait(file, &q->wq, pt);
	return q->ready;
}

const struct file_operations kt_epq_fops = {
	.poll = kt_epq_poll,
};

long kt_wait(int ep, struct epoll_event *out)
{
	return SyS_epoll_wait(ep, kt_user(out), 2, 0);
}

} // namespace

KST_IN_TASK(epoll_follows_a_drivers_queue)
{
	struct vfx_env e;
	struct epoll_event ev = { POLLIN | EPOLL_EDGE, 7 }, out[2];
	int fd, ep;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	init_waitqueue_head(&epq.wq);
	epq.ready = 0;
	fd = anon_inode_getfd("[kt-epq]", &kt_epq_fops, &epq, O_RDWR);
	ep = (int)SyS_epoll_create1(0);
	if (!KT_EXPECT(fd >= 0 && ep >= 0))
		goto out;
	KT_EXPECT_EQ(SyS_epoll_ctl(ep, EPOLL_OP_ADD, fd, kt_user(&ev)), 0);
	/* Registered once, at insertion. */
	KT_EXPECT(waitqueue_active(&epq.wq));
	KT_EXPECT_EQ(epq.polls, 1);
	KT_EXPECT_EQ(kt_wait(ep, out), 0);
	KT_EXPECT_EQ(epq.polls, 1);

	/* A wake-up whose key the item does not ask for is ignored. */
	epq.ready = POLLOUT;
	wake_up_poll(&epq.wq, POLLOUT);
	KT_EXPECT_EQ(kt_wait(ep, out), 0);
	KT_EXPECT_EQ(epq.polls, 1);

	epq.ready = POLLIN | POLLOUT;
	wake_up_poll(&epq.wq, POLLIN);
	KT_EXPECT_EQ(kt_wait(ep, out), 1);
	KT_EXPECT_EQ(out[0].events, POLLIN);
	KT_EXPECT_EQ(out[0].data, 7ULL);
	KT_EXPECT_EQ(epq.polls, 2);
	/* A key-less wake-up concerns everybody. */
	wake_up(&epq.wq);
	KT_EXPECT_EQ(kt_wait(ep, out), 1);

	/* The queue goes away: the item takes itself off it, and removing
	 * the item later leaves the queue alone. */
	wake_up_poll(&epq.wq, POLL_FREE_HINT);
	KT_EXPECT(!waitqueue_active(&epq.wq));
	KT_EXPECT_EQ(kt_wait(ep, out), 0);
	KT_EXPECT_EQ(SyS_epoll_ctl(ep, EPOLL_OP_DEL, fd, nullptr), 0);
	KT_EXPECT_EQ(SyS_epoll_ctl(ep, EPOLL_OP_DEL, fd, nullptr), -ENOENT);
out:
	if (ep >= 0)
		kt_close(ep);
	if (fd >= 0)
		kt_close(fd);
	vfx_env_leave(&e);
}
