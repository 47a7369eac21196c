/* userfaultfd as a monitor sees it: the handshake, registration and its
 * refusals, a thread that blocks on a registered page until the monitor
 * reads the fault and copies the page in, zero fill, a copy that does not
 * wake followed by a separate wake, unregister and close with a thread
 * asleep, a signal taken while a fault waits, poll and fdinfo. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <kovra/userfaultfd.h>

#ifndef SYS_userfaultfd
#define SYS_userfaultfd 323
#endif

#define PG 4096UL

static int uffd_create(int flags)
{
	return (int)syscall(SYS_userfaultfd, flags);
}

/* A descriptor past the handshake, or -1. */
static int uffd_open(int flags)
{
	int fd = uffd_create(flags);
	struct uffdio_api api = { UFFD_API_VERSION, 0, 0 };

	if (fd < 0 || ioctl(fd, UFFD_IOC_API, &api)) {
		check(0, "descriptor for a case", "errno %d", errno);
		return -1;
	}
	return fd;
}

static int reg(int fd, void *start, unsigned long len, uint64_t mode, uint64_t *ioctls)
{
	struct uffdio_register r = { { (uintptr_t)start, len }, mode, 0 };
	int ret = ioctl(fd, UFFD_IOC_REGISTER, &r);

	if (ioctls)
		*ioctls = r.ioctls;
	return ret;
}

static int range_cmd(int fd, unsigned long cmd, void *start, unsigned long len)
{
	struct uffdio_range r = { (uintptr_t)start, len };

	return ioctl(fd, cmd, &r);
}

static int copy(int fd, void *dst, const void *src, unsigned long len, uint64_t mode,
		int64_t *done)
{
	struct uffdio_copy c = { (uintptr_t)dst, (uintptr_t)src, len, mode, 0x5a5a };
	int ret = ioctl(fd, UFFD_IOC_COPY, &c);

	*done = c.copy;
	return ret;
}

static char *anon(unsigned long len)
{
	void *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	return p == MAP_FAILED ? NULL : p;
}

/* A thread that touches one address and records what it saw. */
struct toucher {
	pthread_t thread;
	volatile char *addr;
	int write;
	volatile int done;
	volatile int signals;
	volatile pid_t tid;
	char seen;
};

static void *touch(void *arg)
{
	struct toucher *t = arg;

	t->tid = (pid_t)syscall(SYS_gettid);
	if (t->write)
		*t->addr = 'w';
	t->seen = *t->addr;
	t->done = 1;
	return NULL;
}

static void start_toucher(struct toucher *t, char *addr, int write)
{
	t->addr = addr;
	t->write = write;
	t->done = 0;
	t->signals = 0;
	t->seen = 0x7f;
	t->tid = 0;
	pthread_create(&t->thread, NULL, touch, t);
}

static void sleep_ms(long ms)
{
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000 };

	nanosleep(&ts, NULL);
}

/* Whether the thread ends (the bound only keeps a fault from hanging the
 * run). */
static int ends(struct toucher *t)
{
	if (!WAIT_FOR(t->done))
		return 0;
	pthread_join(t->thread, NULL);
	return 1;
}

/* Whether the thread went to sleep on its access, short of its end. */
static int sleeps(struct toucher *t)
{
	return WAIT_FOR(t->tid) && wait_asleep(getpid(), t->tid) && !t->done;
}

static ssize_t read_msg(int fd, struct uffd_msg *m, size_t n)
{
	memset(m, 0xee, n * sizeof(*m));
	return read(fd, m, n * sizeof(*m));
}

static void fdinfo_has(int fd, const char *want, const char *name)
{
	char path[64], text[512];

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	if (read_text(path, text, sizeof(text)) < 0) {
		check(0, name, "cannot read %s", path);
		return;
	}
	check(strstr(text, want) != NULL, name, "no \"%s\" in \"%s\"", want, text);
}

static void handshake(void)
{
	int fd = uffd_create(O_CLOEXEC);
	struct uffdio_api api = { 0xAB, 0, 0x1234 };
	struct uffd_msg m;
	struct pollfd p = { fd, POLLIN, 0 };
	char link[64], target[64] = "";

	errno = 0;
	check(uffd_create(0x1) == -1 && errno == EINVAL, "flags other than cloexec and nonblock",
	      "errno %d", errno);
	check(fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC), "created with close-on-exec",
	      "fd %d errno %d", fd, errno);
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	readlink(link, target, sizeof(target) - 1);
	check(!strcmp(target, "anon_inode:[userfaultfd]"), "named anon_inode:[userfaultfd]",
	      "\"%s\"", target);

	errno = 0;
	check(range_cmd(fd, UFFD_IOC_WAKE, (void *)0x100000, PG) == -1 && errno == EINVAL,
	      "a command before the handshake", "errno %d", errno);
	errno = 0;
	check(read(fd, &m, sizeof(m)) == -1 && errno == EINVAL, "read before the handshake",
	      "errno %d", errno);
	check(poll(&p, 1, 0) == 1 && p.revents == POLLERR, "poll before the handshake",
	      "revents %#x", p.revents);
	fdinfo_has(fd, "pending:\t0\ntotal:\t0\nAPI:\taa:0:800000000000001f\n",
		   "fdinfo lines");

	errno = 0;
	check(ioctl(fd, UFFD_IOC_API, &api) == -1 && errno == EINVAL && !api.api &&
	      !api.features && !api.ioctls, "api 0xAB refused and the record zeroed",
	      "errno %d api %#llx ioctls %#llx", errno, (unsigned long long)api.api,
	      (unsigned long long)api.ioctls);
	api = (struct uffdio_api){ UFFD_API_VERSION, 1, 0 };
	errno = 0;
	check(ioctl(fd, UFFD_IOC_API, &api) == -1 && errno == EINVAL, "features other than 0",
	      "errno %d", errno);
	api = (struct uffdio_api){ UFFD_API_VERSION, 0, 0 };
	check(ioctl(fd, UFFD_IOC_API, &api) == 0 && api.ioctls == 0x8000000000000003ULL &&
	      api.features == 0, "handshake", "errno %d ioctls %#llx", errno,
	      (unsigned long long)api.ioctls);
	errno = 0;
	check(ioctl(fd, UFFD_IOC_API, &api) == -1 && errno == EINVAL, "a second handshake",
	      "errno %d", errno);
	errno = 0;
	check(ioctl(fd, 0xC018AA3E, &api) == -1 && errno == EINVAL, "an unknown command",
	      "errno %d", errno);
	p.revents = 0;
	check(poll(&p, 1, 0) == 1 && p.revents == POLLERR, "poll of a blocking descriptor",
	      "revents %#x", p.revents);
	errno = 0;
	check(read(fd, &m, sizeof(m) - 1) == -1 && errno == EINVAL, "a 31-byte read",
	      "errno %d", errno);
	close(fd);
}

static void registration(void)
{
	int fd = uffd_open(0), other = uffd_open(0);
	char *a = anon(4 * PG);
	int file = open("/init", O_RDONLY);
	char *f = file >= 0 ? mmap(NULL, PG, PROT_READ, MAP_PRIVATE, file, 0) : MAP_FAILED;
	uint64_t ioctls = 0;
	static const struct {
		const char *name;
		unsigned long off, len;
		uint64_t mode;
	} bad[] = {
		{ "mode 0", 0, PG, 0 },
		{ "write-protect mode", 0, PG, UFFD_REGISTER_WP },
		{ "missing and write-protect", 0, PG, UFFD_REGISTER_MISSING | UFFD_REGISTER_WP },
		{ "an unknown mode bit", 0, PG, 4 },
		{ "an unaligned start", 8, PG, UFFD_REGISTER_MISSING },
		{ "an unaligned length", 0, 100, UFFD_REGISTER_MISSING },
		{ "length 0", 0, 0, UFFD_REGISTER_MISSING },
	};

	if (fd < 0 || other < 0 || !a || f == MAP_FAILED) {
		check(0, "registration set-up", "errno %d", errno);
		return;
	}
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		check(reg(fd, a + bad[i].off, bad[i].len, bad[i].mode, NULL) == -1 &&
		      errno == EINVAL, bad[i].name, "errno %d", errno);
	}
	errno = 0;
	check(reg(fd, f, PG, UFFD_REGISTER_MISSING, NULL) == -1 && errno == EINVAL,
	      "a range over a file mapping", "errno %d", errno);
	check(reg(fd, a, 2 * PG, UFFD_REGISTER_MISSING, &ioctls) == 0 && ioctls == 0x1C,
	      "register", "errno %d ioctls %#llx", errno, (unsigned long long)ioctls);
	check(reg(fd, a, 2 * PG, UFFD_REGISTER_MISSING, NULL) == 0, "the same range again",
	      "errno %d", errno);
	errno = 0;
	check(reg(other, a + PG, 2 * PG, UFFD_REGISTER_MISSING, NULL) == -1 && errno == EBUSY,
	      "a range of another descriptor", "errno %d", errno);
	check(reg(other, a + 2 * PG, 2 * PG, UFFD_REGISTER_MISSING, NULL) == 0,
	      "the next pages with another descriptor", "errno %d", errno);
	/* Unregistering a part splits the areas; a page outside it still
	 * waits for its descriptor. */
	check(range_cmd(fd, UFFD_IOC_UNREGISTER, a, PG) == 0, "unregister one page",
	      "errno %d", errno);
	check(a[0] == 0, "an unregistered page reads zero", "%d", a[0]);
	munmap(f, PG);
	close(file);
	munmap(a, 4 * PG);
	close(fd);
	close(other);
}

static void resolve(void)
{
	int fd = uffd_open(0);
	char *a = anon(4 * PG), *src = anon(2 * PG);
	struct uffd_msg m[2];
	struct toucher t;
	int64_t done;
	ssize_t n;

	if (fd < 0 || !a || !src || reg(fd, a, 4 * PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "resolve set-up", "errno %d", errno);
		return;
	}
	memset(src, 'c', 2 * PG);

	start_toucher(&t, a + 5, 0);
	n = read_msg(fd, m, 2);
	check(n == 32 && m[0].event == UFFD_EVENT_PAGEFAULT && m[0].reserved1 == 0 &&
	      m[0].reserved2 == 0 && m[0].reserved3 == 0 && m[0].arg.pagefault.flags == 0 &&
	      m[0].arg.pagefault.address == (uintptr_t)(a + 5),
	      "a read fault gives one 32-byte message with event 0x12 and its address",
	      "n %zd event %#x flags %#llx address %#llx", n, m[0].event,
	      (unsigned long long)m[0].arg.pagefault.flags,
	      (unsigned long long)m[0].arg.pagefault.address);
	check(sleeps(&t), "the faulting thread sleeps", "done %d", t.done);
	fdinfo_has(fd, "pending:\t0\ntotal:\t1\n", "fdinfo counts a read fault");
	check(copy(fd, a, src, PG, 0, &done) == 0 && done == 4096, "copy one page",
	      "errno %d copy %lld", errno, (long long)done);
	check(ends(&t) && t.seen == 'c', "the thread continues with the copied page",
	      "seen %#x", t.seen);

	errno = 0;
	check(copy(fd, a, src, PG, 0, &done) == -1 && errno == EEXIST && done == -EEXIST,
	      "a copy starting at a populated page", "errno %d copy %lld", errno, (long long)done);
	errno = 0;
	check(copy(fd, a + 2 * PG, src, 2 * PG, 0, &done) == 0 && done == 8192,
	      "a two-page copy", "errno %d copy %lld", errno, (long long)done);

	start_toucher(&t, a + PG + 100, 1);
	n = read_msg(fd, m, 1);
	check(n == 32 && m[0].arg.pagefault.flags == UFFD_PAGEFAULT_FLAG_WRITE,
	      "a write fault is flagged", "n %zd flags %#llx", n,
	      (unsigned long long)m[0].arg.pagefault.flags);
	errno = 0;
	check(copy(fd, a + PG, src, 2 * PG, 0, &done) == -1 && errno == EAGAIN && done == 4096,
	      "a copy stopped by a populated page is partial", "errno %d copy %lld", errno,
	      (long long)done);
	check(ends(&t) && t.seen == 'w', "the writer continues", "seen %#x", t.seen);
	check(a[PG] == 'c' && a[PG + 100] == 'w' && a[3 * PG] == 'c', "the copied contents",
	      "%#x %#x %#x", a[PG], a[PG + 100], a[3 * PG]);

	errno = 0;
	check(copy(fd, a, (void *)(uintptr_t)-PG, PG, 0, &done) == -1 && errno == EINVAL,
	      "a source that wraps", "errno %d", errno);
	munmap(a, 4 * PG);
	munmap(src, 2 * PG);
	close(fd);
}

static void zero_fill_and_sources(void)
{
	int fd = uffd_open(0), file = open("/init", O_RDONLY);
	char *a = anon(4 * PG), *fresh = anon(PG), *unmapped = anon(PG);
	char *f = file >= 0 ? mmap(NULL, PG, PROT_READ, MAP_PRIVATE, file, 0) : MAP_FAILED;
	struct uffdio_zeropage z;
	int64_t done;
	int ok;

	if (fd < 0 || !a || !fresh || !unmapped || f == MAP_FAILED ||
	    reg(fd, a, 4 * PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "zero-page set-up", "errno %d", errno);
		return;
	}
	munmap(unmapped, PG);
	z = (struct uffdio_zeropage){ { (uintptr_t)a, 2 * PG }, 0, 0 };
	check(ioctl(fd, UFFD_IOC_ZEROPAGE, &z) == 0 && z.zeropage == 8192, "zero-fill two pages",
	      "errno %d zeropage %lld", errno, (long long)z.zeropage);
	ok = 1;
	for (unsigned long i = 0; i < 2 * PG; i++)
		ok &= a[i] == 0;
	check(ok, "zero-filled pages read zeros", "non-zero byte");
	a[10] = 'x';
	check(a[10] == 'x' && a[PG + 10] == 0, "a zero-filled page can be written", "%#x", a[10]);
	z = (struct uffdio_zeropage){ { (uintptr_t)a, PG }, 0, 0 };
	errno = 0;
	check(ioctl(fd, UFFD_IOC_ZEROPAGE, &z) == -1 && errno == EEXIST && z.zeropage == -EEXIST,
	      "zero-fill of a populated page", "errno %d zeropage %lld", errno,
	      (long long)z.zeropage);
	z = (struct uffdio_zeropage){ { (uintptr_t)a + 2 * PG, PG }, 2, 0 };
	errno = 0;
	check(ioctl(fd, UFFD_IOC_ZEROPAGE, &z) == -1 && errno == EINVAL, "an unknown zero-page mode",
	      "errno %d", errno);

	/* A file page not yet mapped cannot be read while the lock is
	 * held: it is read after the lock drops. */
	check(copy(fd, a + 2 * PG, f, PG, 0, &done) == 0 && done == 4096 &&
	      !memcmp(a + 2 * PG, "\177ELF", 4), "a copy from a file page not yet mapped",
	      "errno %d copy %lld", errno, (long long)done);
	fresh[0] = 0;
	errno = 0;
	check(copy(fd, a + 3 * PG, unmapped, PG, 0, &done) == -1 && errno == EFAULT &&
	      done == -EFAULT, "a copy from an unmapped source", "errno %d copy %lld", errno,
	      (long long)done);
	errno = 0;
	check(copy(fd, a + 3 * PG, fresh, PG, 4, &done) == -1 && errno == EINVAL,
	      "an unknown copy mode", "errno %d", errno);
	munmap(f, PG);
	close(file);
	munmap(a, 4 * PG);
	munmap(fresh, PG);
	close(fd);
}

static void dontwake_then_wake(void)
{
	int fd = uffd_open(0);
	char *a = anon(2 * PG), *src = anon(PG);
	struct uffd_msg m;
	struct toucher t;
	int64_t done;

	if (fd < 0 || !a || !src || reg(fd, a, 2 * PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "wake set-up", "errno %d", errno);
		return;
	}
	memset(src, 'd', PG);
	start_toucher(&t, a + PG, 0);
	read_msg(fd, &m, 1);
	check(copy(fd, a + PG, src, PG, UFFD_COPY_DONTWAKE, &done) == 0 && done == 4096,
	      "a copy that does not wake", "errno %d copy %lld", errno, (long long)done);
	sleep_ms(100);
	check(!t.done, "the thread still sleeps after it", "done");
	check(range_cmd(fd, UFFD_IOC_WAKE, a, PG) == 0, "a wake of another page", "errno %d",
	      errno);
	sleep_ms(100);
	check(!t.done, "leaves the thread asleep", "done");
	errno = 0;
	check(range_cmd(fd, UFFD_IOC_WAKE, a + 1, PG) == -1 && errno == EINVAL,
	      "an unaligned wake", "errno %d", errno);
	check(range_cmd(fd, UFFD_IOC_WAKE, a, 2 * PG) == 0 && ends(&t) && t.seen == 'd',
	      "a wake of its page lets it continue", "errno %d seen %#x", errno, t.seen);
	munmap(a, 2 * PG);
	munmap(src, PG);
	close(fd);
}

static void unregister_and_close(void)
{
	int fd = uffd_open(0);
	char *a = anon(2 * PG);
	struct uffd_msg m;
	struct toucher t, u;

	if (fd < 0 || !a || reg(fd, a, 2 * PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "unregister set-up", "errno %d", errno);
		return;
	}
	start_toucher(&t, a, 0);
	read_msg(fd, &m, 1);
	check(range_cmd(fd, UFFD_IOC_UNREGISTER, a, PG) == 0, "unregister under a sleeping fault",
	      "errno %d", errno);
	sleep_ms(100);
	check(!t.done, "unregister does not wake the fault", "done");
	check(range_cmd(fd, UFFD_IOC_WAKE, a, PG) == 0 && ends(&t) && t.seen == 0,
	      "woken, it finds plain anonymous memory", "errno %d seen %#x", errno, t.seen);

	/* One fault read, one left unread: closing lets both go on. */
	start_toucher(&t, a + PG, 0);
	read_msg(fd, &m, 1);
	start_toucher(&u, a + PG + 8, 1);
	check(sleeps(&u), "a second fault sleeps unread", "done %d", u.done);
	fdinfo_has(fd, "pending:\t1\ntotal:\t2\n", "fdinfo counts read and unread faults");
	close(fd);
	check(ends(&t) && ends(&u) && u.seen == 'w' && a[PG + 8] == 'w',
	      "closing the descriptor lets blocked faults proceed", "t %d u %d", t.done, u.done);
	munmap(a, 2 * PG);
}

static struct toucher *signalled;

static void on_usr1(int sig)
{
	signalled->signals++;
}

static void poll_and_signal(void)
{
	int fd = uffd_open(O_NONBLOCK);
	char *a = anon(PG), *src = anon(PG);
	struct pollfd p = { fd, POLLIN, 0 };
	struct uffd_msg m;
	struct toucher t;
	int64_t done;

	if (fd < 0 || !a || !src || reg(fd, a, PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "poll set-up", "errno %d", errno);
		return;
	}
	memset(src, 's', PG);
	signalled = &t;
	signal(SIGUSR1, on_usr1);
	check(poll(&p, 1, 0) == 0, "non-blocking: nothing to read", "revents %#x", p.revents);
	errno = 0;
	check(read(fd, &m, sizeof(m)) == -1 && errno == EAGAIN, "non-blocking read: EAGAIN",
	      "errno %d", errno);
	start_toucher(&t, a, 0);
	check(poll(&p, 1, 30000) == 1 && p.revents == POLLIN, "a fault makes it readable",
	      "revents %#x", p.revents);
	check(read_msg(fd, &m, 1) == 32, "read it", "errno %d", errno);
	check(poll(&p, 1, 0) == 0, "not readable once read", "revents %#x", p.revents);

	/* A signal ends the wait: the handler runs and the access faults
	 * again, which queues a new message. */
	pthread_kill(t.thread, SIGUSR1);
	p.revents = 0;
	check(poll(&p, 1, 30000) == 1 && read_msg(fd, &m, 1) == 32 && t.signals == 1 && !t.done,
	      "a signalled fault handles it and faults again", "signals %d done %d", t.signals,
	      t.done);
	check(copy(fd, a, src, PG, 0, &done) == 0 && ends(&t) && t.seen == 's',
	      "then resolves", "errno %d seen %#x", errno, t.seen);
	signal(SIGUSR1, SIG_DFL);
	munmap(a, PG);
	munmap(src, PG);
	close(fd);
}

static void fork_child(void)
{
	int fd = uffd_open(0), status = -1;
	char *a = anon(PG);
	pid_t pid;

	if (fd < 0 || !a || reg(fd, a, PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "fork set-up", "errno %d", errno);
		return;
	}
	pid = fork();
	if (pid == 0)
		_exit(a[0] == 0 ? 0 : 1);
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "a forked child's copy of the area is not tracked", "status %#x", status);
	munmap(a, PG);
	close(fd);
}

/* In a child of its own: a wake of a fault whose page is still missing
 * lets the access fault once more, and that second attempt may not wait:
 * the thread takes SIGBUS (and with it the process). */
static void wake_without_page(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		int fd = uffd_open(0);
		char *a = anon(PG);
		struct uffd_msg m;
		struct toucher t;

		if (fd < 0 || !a || reg(fd, a, PG, UFFD_REGISTER_MISSING, NULL))
			_exit(2);
		start_toucher(&t, a, 0);
		read_msg(fd, &m, 1);
		range_cmd(fd, UFFD_IOC_WAKE, a, PG);
		ends(&t);
		_exit(3);
	}
	waitpid(pid, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS,
	      "a fault woken without its page takes SIGBUS", "status %#x", status);
}

/* The fill commands work only inside one registered anonymous area. */
static void fill_outside(void)
{
	int fd = uffd_open(0);
	char *a = anon(3 * PG), *src = anon(2 * PG);
	int64_t done;

	if (fd < 0 || !a || !src || reg(fd, a, PG, UFFD_REGISTER_MISSING, NULL)) {
		check(0, "fill set-up", "errno %d", errno);
		return;
	}
	errno = 0;
	check(copy(fd, a + PG, src, PG, 0, &done) == -1 && errno == EINVAL && done == -EINVAL,
	      "a copy into an unregistered area", "errno %d copy %lld", errno, (long long)done);
	errno = 0;
	check(copy(fd, a, src, 2 * PG, 0, &done) == -1 && errno == EINVAL,
	      "a copy past the end of the registered area", "errno %d copy %lld", errno,
	      (long long)done);
	munmap(a, 3 * PG);
	munmap(src, 2 * PG);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	handshake();
	registration();
	resolve();
	zero_fill_and_sources();
	dontwake_then_wake();
	unregister_and_close();
	poll_and_signal();
	fork_child();
	wake_without_page();
	fill_outside();
	return tap_end();
}
