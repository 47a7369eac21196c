/* Native asynchronous I/O as a program sees it: reads of the testblk RAM
 * disk completing through the mapped ring, eventfd notification, the
 * checks on control blocks and on io_getevents bounds, ring slots running
 * out and coming back, the ring moved with mremap, the system-wide count
 * and contexts torn down by io_destroy and by exit. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include "testblk_mod.h"
#include "../../include/uapi/kovra/aio_abi.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define DEV "/dev/testblk0"
#define BLK 4096

static long io_setup(unsigned nr, aio_context_t *ctx)
{
	return syscall(SYS_io_setup, nr, ctx) ? -errno : 0;
}

static long io_destroy(aio_context_t ctx)
{
	return syscall(SYS_io_destroy, ctx) ? -errno : 0;
}

static long io_submit(aio_context_t ctx, long nr, struct iocb **iocbs)
{
	long r = syscall(SYS_io_submit, ctx, nr, iocbs);

	return r < 0 ? -errno : r;
}

static long io_getevents(aio_context_t ctx, long min_nr, long nr, struct io_event *ev,
			 struct timespec *ts)
{
	long r = syscall(SYS_io_getevents, ctx, min_nr, nr, ev, ts);

	return r < 0 ? -errno : r;
}

static long io_cancel(aio_context_t ctx, struct iocb *iocb, struct io_event *ev)
{
	return syscall(SYS_io_cancel, ctx, iocb, ev) ? -errno : 0;
}

static int node_ready(void)
{
	struct stat st;

	return !stat(DEV, &st) && S_ISBLK(st.st_mode);
}

static long aio_nr(void)
{
	char buf[64];

	if (read_text("/proc/sys/fs/aio-nr", buf, sizeof(buf)) < 0)
		return -1;
	return atol(buf);
}

static unsigned char pattern(long off)
{
	return (unsigned char)(off * 7 + off / 4096);
}

static void prep_read(struct iocb *cb, int fd, void *buf, size_t len, long off, uint64_t data)
{
	memset(cb, 0, sizeof(*cb));
	cb->aio_data = data;
	cb->aio_lio_opcode = IOCB_CMD_PREAD;
	cb->aio_fildes = (uint32_t)fd;
	cb->aio_buf = (uint64_t)(uintptr_t)buf;
	cb->aio_nbytes = len;
	cb->aio_offset = off;
}

static int matches(const unsigned char *buf, long off, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i] != pattern(off + (long)i))
			return 0;
	return 1;
}

static unsigned char bufs[4][BLK] __attribute__((aligned(4096)));

static void fill_disk(void)
{
	static unsigned char data[16 * BLK];
	int fd = open(DEV, O_WRONLY);

	for (long i = 0; i < (long)sizeof(data); i++)
		data[i] = pattern(i);
	check(fd >= 0 && pwrite(fd, data, sizeof(data), 0) == (ssize_t)sizeof(data) &&
		      fsync(fd) == 0,
	      "the disk holds a pattern", "errno %d", errno);
	close(fd);
}

static void setup_checks(void)
{
	aio_context_t ctx = 0;
	long before = aio_nr();

	check(io_setup(0, &ctx) == -EINVAL, "0 events: EINVAL", "ctx %#lx", ctx);
	check(io_setup(5000000, &ctx) == -EINVAL, "5000000 events: EINVAL", "ctx %#lx", ctx);
	ctx = 1;
	check(io_setup(1, &ctx) == -EINVAL, "a non-zero *ctxp: EINVAL", "ctx %#lx", ctx);
	check(syscall(SYS_io_setup, 1, (void *)8) < 0 && errno == EFAULT,
	      "an unreadable ctxp: EFAULT", "errno %d", errno);
	check(aio_nr() == before, "failed set-ups charge nothing", "%ld -> %ld", before, aio_nr());

	ctx = 0;
	check(io_setup(1, &ctx) == 0 && ctx, "io_setup(1)", "errno %d", errno);
	if (!ctx)
		return;
	struct aio_ring *ring = (struct aio_ring *)ctx;
	check(ring->magic == 0xa10a10a1 && ring->header_length == 32 &&
		      ring->compat_features == 1 && ring->incompat_features == 0,
	      "the header through the mapping", "magic %#x length %u", ring->magic,
	      ring->header_length);
	/* At least 16 doubled slots for one CPU, and the last page filled. */
	check(ring->nr >= 127 && ring->nr % 128 == 127, "the ring fills its pages", "nr %u",
	      ring->nr);
	check(ring->id == 0 && ring->head == 0 && ring->tail == 0, "first context: table slot 0",
	      "id %u head %u tail %u", ring->id, ring->head, ring->tail);
	/* At least 4 slots per CPU, doubled, and all of them fit the ring. */
	long charged = aio_nr() - before;
	check(charged >= 8 && charged % 8 == 0 && ring->nr >= charged + 1,
	      "the doubled count is charged", "%ld -> %ld, nr %u", before, aio_nr(), ring->nr);
	check(io_destroy(ctx) == 0, "io_destroy", "errno %d", errno);
	check(io_destroy(ctx) == -EINVAL, "a second io_destroy: EINVAL", "errno %d", errno);
	check(aio_nr() == before, "destroying gives the charge back", "%ld -> %ld", before,
	      aio_nr());
}

static void reads(int fd)
{
	aio_context_t ctx = 0;
	struct iocb cb[3], *list[3] = { &cb[0], &cb[1], &cb[2] };
	struct io_event ev[4];
	struct iovec iov[2] = { { bufs[2], 100 }, { bufs[2] + 100, BLK - 100 } };

	if (io_setup(8, &ctx))
		return;
	memset(bufs, 0, sizeof(bufs));
	prep_read(&cb[0], fd, bufs[0], BLK, 0, 11);
	prep_read(&cb[1], fd, bufs[1], 1000, 3 * BLK + 5, 12);
	prep_read(&cb[2], fd, iov, 2, 5 * BLK, 13);
	cb[2].aio_lio_opcode = IOCB_CMD_PREADV;
	cb[0].aio_key = 0x55;
	check(io_submit(ctx, 3, list) == 3, "three reads are accepted", "errno %d", errno);
	check(cb[0].aio_key == 0, "submission clears aio_key", "%u", cb[0].aio_key);

	long n = io_getevents(ctx, 3, 4, ev, NULL);
	check(n == 3, "three events", "%ld", n);
	int ok = n == 3;
	for (int i = 0; ok && i < 3; i++) {
		int k = (int)ev[i].data - 11;

		ok = k >= 0 && k < 3 && ev[i].obj == (uint64_t)(uintptr_t)&cb[k] && ev[i].res2 == 0 &&
		     ev[i].res == (k == 1 ? 1000 : BLK);
	}
	check(ok, "each event names its block, data and length", "res %lld %lld %lld",
	      (long long)ev[0].res, (long long)ev[1].res, (long long)ev[2].res);
	check(matches(bufs[0], 0, BLK) && matches(bufs[1], 3 * BLK + 5, 1000) &&
		      matches(bufs[2], 5 * BLK, BLK),
	      "the buffers hold the disk's bytes", "mismatch");
	struct aio_ring *ring = (struct aio_ring *)ctx;
	check(ring->head == ring->tail && ring->tail == 3, "io_getevents consumed the ring",
	      "head %u tail %u", ring->head, ring->tail);

	/* A read past the end completes with 0 bytes, still through the ring. */
	prep_read(&cb[0], fd, bufs[0], BLK, 64LL << 20, 21);
	check(io_submit(ctx, 1, list) == 1, "a read at the end is accepted", "errno %d", errno);
	n = io_getevents(ctx, 1, 1, ev, NULL);
	check(n == 1 && ev[0].data == 21 && ev[0].res == 0, "and completes with 0", "%ld %lld", n,
	      (long long)ev[0].res);

	/* The program may consume directly by advancing head. */
	prep_read(&cb[0], fd, bufs[0], 8, 0, 31);
	check(io_submit(ctx, 1, list) == 1, "another read", "errno %d", errno);
	check(WAIT_FOR(ring->tail != ring->head), "its event appears in the mapping", "tail %u",
	      ring->tail);
	struct io_event *slots = (struct io_event *)(ring + 1);
	check(slots[ring->head].data == 31 && slots[ring->head].res == 8,
	      "the event sits in the slot at head", "%llu", (unsigned long long)slots[ring->head].data);
	ring->head = ring->tail;
	struct timespec zero = { 0, 0 };
	check(io_getevents(ctx, 1, 4, ev, &zero) == 0, "nothing left after consuming directly",
	      "errno %d", errno);
	io_destroy(ctx);
}

/* Direct reads bypass the page cache and may complete from the disk's
 * completion, after io_submit returned. */
static void direct_reads(void)
{
	aio_context_t ctx = 0;
	struct iocb cb[4], *list[4] = { &cb[0], &cb[1], &cb[2], &cb[3] };
	struct io_event ev[4];
	int fd = open(DEV, O_RDONLY | O_DIRECT);

	check(fd >= 0, "open " DEV " with O_DIRECT", "errno %d", errno);
	if (fd < 0 || io_setup(8, &ctx)) {
		close(fd);
		return;
	}
	memset(bufs, 0, sizeof(bufs));
	for (int i = 0; i < 4; i++)
		prep_read(&cb[i], fd, bufs[i], BLK, (long)(i * 3 + 1) * BLK, 90 + i);
	check(io_submit(ctx, 4, list) == 4, "four direct reads are accepted", "errno %d", errno);
	long n = io_getevents(ctx, 4, 4, ev, NULL);
	int ok = n == 4;
	for (int i = 0; ok && i < 4; i++) {
		int k = (int)ev[i].data - 90;

		ok = k >= 0 && k < 4 && ev[i].res == BLK && matches(bufs[k], (long)(k * 3 + 1) * BLK, BLK);
	}
	check(ok, "they complete through the ring with the disk's bytes", "%ld events", n);

	prep_read(&cb[0], fd, bufs[0] + 1, BLK, 0, 99);
	check(io_submit(ctx, 1, list) == 1 && io_getevents(ctx, 1, 1, ev, NULL) == 1 &&
		      ev[0].res == -EINVAL,
	      "a misaligned direct read completes with EINVAL", "res %lld", (long long)ev[0].res);
	io_destroy(ctx);
	close(fd);
}

static void eventfd_notice(int fd)
{
	aio_context_t ctx = 0;
	struct iocb cb, *list[1] = { &cb };
	struct io_event ev;
	uint64_t v = 0;
	int efd = eventfd(0, 0);

	if (io_setup(4, &ctx) || efd < 0)
		return;
	prep_read(&cb, fd, bufs[0], 512, 512, 41);
	cb.aio_flags = IOCB_RESFD_FLAG;
	cb.aio_resfd = (uint32_t)efd;
	check(io_submit(ctx, 1, list) == 1, "a read with IOCB_RESFD_FLAG", "errno %d", errno);
	check(read(efd, &v, sizeof(v)) == 8 && v == 1, "the eventfd counts the completion",
	      "v %llu errno %d", (unsigned long long)v, errno);
	check(io_getevents(ctx, 1, 1, &ev, NULL) == 1 && ev.data == 41 && ev.res == 512,
	      "the event is in the ring too", "res %lld", (long long)ev.res);

	cb.aio_resfd = (uint32_t)fd;
	check(io_submit(ctx, 1, list) == -EINVAL, "a descriptor that is no eventfd: EINVAL",
	      "errno %d", errno);
	cb.aio_resfd = 999;
	check(io_submit(ctx, 1, list) == -EBADF, "a closed eventfd descriptor: EBADF", "errno %d",
	      errno);
	close(efd);
	io_destroy(ctx);
}

static void refusals(int fd)
{
	aio_context_t ctx = 0;
	struct iocb cb[2], *list[2] = { &cb[0], &cb[1] };
	struct io_event ev[2];
	struct timespec zero = { 0, 0 };
	int wfd = open(DEV, O_WRONLY);

	if (io_setup(4, &ctx))
		return;

	static const struct {
		const char *name;
		int field;
		long value;
		long want;
	} cases[] = {
		{ "aio_reserved1 1: EINVAL", 0, 1, -EINVAL },
		{ "aio_reserved2 1: EINVAL", 1, 1, -EINVAL },
		{ "an FSYNC command: EINVAL", 2, IOCB_CMD_FSYNC, -EINVAL },
		{ "an FDSYNC command: EINVAL", 2, IOCB_CMD_FDSYNC, -EINVAL },
		{ "a NOOP command: EINVAL", 2, IOCB_CMD_NOOP, -EINVAL },
		{ "command 5: EINVAL", 2, 5, -EINVAL },
		{ "a negative size: EINVAL", 3, -1, -EINVAL },
		{ "a closed descriptor: EBADF", 4, 999, -EBADF },
		{ "a read on a write-only descriptor: EBADF", 4, -2, -EBADF },
		{ "a buffer beyond the user address limit: EFAULT", 5, (long)0x8000000000000000UL, -EFAULT },
		{ "an unmapped buffer: accepted, EFAULT in the event", 5, 8, 1 },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		prep_read(&cb[0], fd, bufs[0], 512, 0, 50 + i);
		switch (cases[i].field) {
		case 0: cb[0].aio_reserved1 = (uint32_t)cases[i].value; break;
		case 1: cb[0].aio_reserved2 = (uint64_t)cases[i].value; break;
		case 2: cb[0].aio_lio_opcode = (uint16_t)cases[i].value; break;
		case 3: cb[0].aio_nbytes = (uint64_t)cases[i].value; break;
		case 4: cb[0].aio_fildes = (uint32_t)(cases[i].value == -2 ? wfd : cases[i].value);
			break;
		case 5: cb[0].aio_buf = (uint64_t)cases[i].value; break;
		}
		long r = io_submit(ctx, 1, list);
		check(r == cases[i].want, cases[i].name, "got %ld", r);
		if (r == 1) {
			long n = io_getevents(ctx, 1, 1, ev, NULL);

			check(n == 1 && ev[0].res == -EFAULT, "the event carries EFAULT", "%ld %lld",
			      n, (long long)ev[0].res);
		}
	}
	check(io_getevents(ctx, 0, 2, ev, &zero) == 0, "refused blocks leave no event", "errno %d",
	      errno);

	/* A batch stops at its first bad block and counts the good ones. */
	prep_read(&cb[0], fd, bufs[0], 512, 0, 61);
	prep_read(&cb[1], fd, bufs[1], 512, 0, 62);
	cb[1].aio_reserved1 = 1;
	check(io_submit(ctx, 2, list) == 1, "[good, bad] submits 1", "errno %d", errno);
	check(io_getevents(ctx, 1, 2, ev, NULL) == 1 && ev[0].data == 61, "only the good one completes",
	      "data %llu", (unsigned long long)ev[0].data);
	check(io_submit(ctx, -1, list) == -EINVAL, "a negative count: EINVAL", "errno %d", errno);
	check(io_submit(ctx, 0, list) == 0, "a count of 0 submits nothing", "errno %d", errno);
	check(io_submit(ctx, 1, (struct iocb **)8) == -EFAULT, "an unreadable pointer array: EFAULT",
	      "errno %d", errno);
	check(io_submit(ctx + 4096, 1, list) == -EINVAL, "an unknown context id: EINVAL", "errno %d",
	      errno);

	check(io_getevents(ctx, 2, 1, ev, NULL) == -EINVAL, "min_nr 2 with nr 1: EINVAL",
	      "errno %d", errno);
	check(io_getevents(ctx, -1, 1, ev, NULL) == -EINVAL, "a negative min_nr: EINVAL",
	      "errno %d", errno);
	long long t0 = wait_for_now_ns();
	struct timespec short_wait = { 0, 20000000 };
	check(io_getevents(ctx, 1, 1, ev, &short_wait) == 0 && wait_for_now_ns() - t0 >= 20000000,
	      "a timeout with nothing to collect gives 0 after the wait", "errno %d", errno);
	check(io_getevents(ctx, 1, 1, ev, (struct timespec *)8) == -EFAULT,
	      "an unreadable timeout: EFAULT", "errno %d", errno);
	check(io_cancel(ctx, &cb[0], ev) == -EINVAL, "io_cancel of a request without a cancel "
	      "operation: EINVAL", "errno %d", errno);
	close(wfd);
	io_destroy(ctx);
}

/* Slots run out before the ring can overflow, and consumed events give
 * them back. */
static void slots(int fd)
{
	static struct iocb cb[1024];
	static struct io_event ev[1024];
	aio_context_t ctx = 0;
	long accepted = 0, r = 0;

	if (io_setup(1, &ctx))
		return;
	struct aio_ring *ring = (struct aio_ring *)ctx;
	for (long i = 0; i < 1024; i++) {
		struct iocb *p = &cb[i];

		prep_read(p, fd, bufs[0], 64, 0, (uint64_t)i);
		r = io_submit(ctx, 1, &p);
		if (r != 1)
			break;
		accepted++;
	}
	check(r == -EAGAIN && accepted >= 1 && accepted <= (long)ring->nr - 1,
	      "the slots run out with EAGAIN before the ring overflows", "%ld accepted, %ld, nr %u",
	      accepted, r, ring->nr);
	long n = io_getevents(ctx, accepted, 1024, ev, NULL);
	int ordered = n == accepted;
	for (long i = 0; ordered && i < n; i++)
		ordered = ev[i].data == (uint64_t)i;
	check(ordered, "every accepted read completes, in order", "%ld of %ld", n, accepted);
	struct iocb *p = &cb[0];
	check(io_submit(ctx, 1, &p) == 1, "consumed events free their slots", "errno %d", errno);
	io_destroy(ctx);
}

static void moved_ring(int fd)
{
	aio_context_t ctx = 0;
	struct iocb cb, *list[1] = { &cb };
	struct io_event ev;

	if (io_setup(1, &ctx))
		return;
	size_t len = (((struct aio_ring *)ctx)->nr + 1) * 32;
	void *spot = mmap(NULL, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	void *moved = mremap((void *)ctx, len, len, MREMAP_MAYMOVE | MREMAP_FIXED, spot);

	check(moved == spot, "mremap moves the ring", "errno %d", errno);
	prep_read(&cb, fd, bufs[0], 16, 0, 71);
	check(io_submit(ctx, 1, list) == -EINVAL, "the old id is no longer found", "errno %d",
	      errno);
	aio_context_t now = (aio_context_t)moved;
	check(io_submit(now, 1, list) == 1, "the new address is the context id", "errno %d", errno);
	check(io_getevents(now, 1, 1, &ev, NULL) == 1 && ev.data == 71,
	      "its event arrives in the moved ring", "data %llu", (unsigned long long)ev.data);
	check(mremap(moved, len, 2 * len, 0) == MAP_FAILED, "the ring cannot grow", "grew");
	check(io_destroy(now) == 0, "the moved context is destroyed", "errno %d", errno);
}

static void at_exit(int fd)
{
	aio_context_t mine = 0;
	struct iocb pcb, *plist[1] = { &pcb };
	struct io_event ev;
	long before = aio_nr();

	if (io_setup(4, &mine))
		return;
	long with_mine = aio_nr();
	pid_t pid = fork();

	if (pid == 0) {
		aio_context_t a = 0, b = 0, c = 0;
		struct iocb cb, *list[1] = { &cb };

		/* The ring mapping is inherited, the context is not. */
		prep_read(&cb, fd, bufs[0], 16, 0, 1);
		if (io_submit(mine, 1, list) != -EINVAL)
			_exit(4);
		if (io_setup(4, &a) || io_setup(4, &b) || io_setup(4, &c) || io_destroy(b))
			_exit(1);
		/* Leave a completed event behind. */
		prep_read(&cb, fd, bufs[0], 16, 0, 1);
		if (io_submit(a, 1, list) != 1)
			_exit(2);
		_exit(((struct aio_ring *)c)->id == 2 ? 0 : 3);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "a child cannot use its parent's context and sets up three of its own", "status %#x",
	      st);
	check(aio_nr() == with_mine, "exit gives every charge back", "%ld -> %ld", with_mine,
	      aio_nr());
	prep_read(&pcb, fd, bufs[0], 16, 0, 81);
	check(io_submit(mine, 1, plist) == 1 && io_getevents(mine, 1, 1, &ev, NULL) == 1 &&
		      ev.data == 81,
	      "the parent's context outlives the child", "errno %d", errno);
	io_destroy(mine);
	check(aio_nr() == before, "and gives its charge back when destroyed", "%ld -> %ld", before,
	      aio_nr());
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	check(load("") == 0, "testblk loads", "load failed");
	check(WAIT_FOR(node_ready()), DEV " appears", "no node");
	fill_disk();
	int fd = open(DEV, O_RDONLY);
	check(fd >= 0, "open " DEV, "errno %d", errno);
	setup_checks();
	reads(fd);
	direct_reads();
	eventfd_notice(fd);
	refusals(fd);
	slots(fd);
	moved_ring(fd);
	at_exit(fd);
	close(fd);
	check(unload() == 0, "testblk unloads", "unload failed");
	return tap_end();
}
