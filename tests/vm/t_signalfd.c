/* signalfd as a program sees it: creation errors, the records of kill,
 * sigqueue and child signals, reads of several records, a blocked signal
 * taken instead of delivered, changing the set of a descriptor (which
 * wakes a reader blocked on it), poll, and the descriptor's fdinfo. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static sigset_t set_of(int a, int b)
{
	sigset_t s;

	sigemptyset(&s);
	if (a)
		sigaddset(&s, a);
	if (b)
		sigaddset(&s, b);
	return s;
}

static int revents(int fd, int timeout)
{
	struct pollfd p = { fd, POLLIN, 0 };

	if (poll(&p, 1, timeout) < 0)
		return -errno;
	return p.revents;
}

/* True when every byte of the record past signo, errno and code is zero,
 * apart from the fields listed in `keep` (offset and size pairs, ended
 * by 0, 0). */
static int rest_zero(const struct signalfd_siginfo *r, const int *keep)
{
	unsigned char bytes[128];

	memcpy(bytes, r, sizeof(bytes));
	memset(bytes, 0, 12);	/* signo, errno and code are always there */
	for (; keep[1]; keep += 2)
		memset(bytes + keep[0], 0, (size_t)keep[1]);
	for (int i = 0; i < 128; i++)
		if (bytes[i])
			return 0;
	return 1;
}

#define FIELD(f) (int)offsetof(struct signalfd_siginfo, f), (int)sizeof(((struct signalfd_siginfo *)0)->f)

static volatile int usr1_delivered;

static void on_usr1_count(int sig)
{
	usr1_delivered++;
}

static volatile int alarms;

static void on_alarm(int sig)
{
	alarms++;
}

static void creation(void)
{
	sigset_t s = set_of(SIGUSR1, 0);

	errno = 0;
	check(syscall(SYS_signalfd4, -1, &s, 16, 0) == -1 && errno == EINVAL,
	      "a 16-byte set is EINVAL", "errno %d", errno);
	errno = 0;
	check(syscall(SYS_signalfd4, -1, &s, 8, 0x1) == -1 && errno == EINVAL,
	      "an unknown flag is EINVAL", "errno %d", errno);
	errno = 0;
	check(syscall(SYS_signalfd4, -1, (void *)8, 8, 0) == -1 && errno == EINVAL,
	      "an unreadable set is EINVAL", "errno %d", errno);

	int p[2];
	pipe(p);
	errno = 0;
	check(syscall(SYS_signalfd4, p[0], &s, 8, 0) == -1 && errno == EINVAL,
	      "a pipe is no signalfd", "errno %d", errno);
	close(p[0]);
	close(p[1]);
	errno = 0;
	check(syscall(SYS_signalfd4, p[0], &s, 8, 0) == -1 && errno == EBADF,
	      "a closed descriptor is EBADF", "errno %d", errno);

	int fd = signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
	int fl = fcntl(fd, F_GETFL);
	check(fd >= 0 && (fl & O_ACCMODE) == O_RDWR && (fl & O_NONBLOCK) &&
	      fcntl(fd, F_GETFD) == FD_CLOEXEC, "flags reach the file and descriptor",
	      "fd %d flags %#x", fd, fl);

	char path[64], text[256];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	int n = read_text(path, text, sizeof(text));
	check(n > 0 && strstr(text, "\nsigmask:\t0000000000000200\n") != NULL,
	      "fdinfo shows the set", "%s", n > 0 ? text : strerror(-n));
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	n = (int)readlink(path, text, sizeof(text) - 1);
	if (n >= 0)
		text[n] = 0;
	check(n > 0 && strcmp(text, "anon_inode:[signalfd]") == 0, "the descriptor's link", "%s",
	      n >= 0 ? text : strerror(errno));

	/* SIGKILL and SIGSTOP are dropped from any set. */
	s = set_of(SIGKILL, SIGSTOP);
	check(signalfd(fd, &s, 0) == fd, "a set of SIGKILL and SIGSTOP is accepted", "errno %d",
	      errno);
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	n = read_text(path, text, sizeof(text));
	check(n > 0 && strstr(text, "\nsigmask:\t0000000000000000\n") != NULL,
	      "and shows as empty", "%s", n > 0 ? text : strerror(-n));
	/* Flags given with an existing descriptor are not applied. */
	s = set_of(SIGUSR1, SIGRTMIN);
	check(syscall(SYS_signalfd4, fd, &s, 8, 0) == fd && (fcntl(fd, F_GETFL) & O_NONBLOCK),
	      "changing the set keeps the file's flags", "%#x", fcntl(fd, F_GETFL));
	char want[64];
	snprintf(want, sizeof(want), "\nsigmask:\t%016llx\n",
		 (1ULL << (SIGRTMIN - 1)) | (1ULL << (SIGUSR1 - 1)));
	n = read_text(path, text, sizeof(text));
	check(n > 0 && strstr(text, want) != NULL, "the new set with a real-time signal", "%s",
	      n > 0 ? text : strerror(-n));
	close(fd);
}

static void records(void)
{
	sigset_t s = set_of(SIGUSR1, SIGUSR2), old;
	struct signalfd_siginfo r[3];
	union sigval val = { .sival_int = 42 };

	sigaddset(&s, SIGRTMIN);
	sigprocmask(SIG_BLOCK, &s, &old);
	int fd = signalfd(-1, &s, SFD_NONBLOCK);

	check(read(fd, r, sizeof(r[0])) < 0 && errno == EAGAIN, "nothing pending: EAGAIN",
	      "errno %d", errno);
	check(revents(fd, 0) == 0, "nothing pending polls 0", "%#x", revents(fd, 0));
	kill(getpid(), SIGUSR2);
	kill(getpid(), SIGUSR1);
	sigqueue(getpid(), SIGRTMIN, val);
	check(revents(fd, 0) == POLLIN, "pending signals poll POLLIN", "%#x", revents(fd, 0));
	check(read(fd, r, 127) < 0 && errno == EINVAL, "a 127-byte read is EINVAL", "errno %d",
	      errno);

	memset(r, 0xa5, sizeof(r));
	check(read(fd, r, 300) == 256, "a 300-byte read returns two records", "errno %d", errno);
	static const int kill_fields[] = { FIELD(ssi_pid), FIELD(ssi_uid), 0, 0 };
	check(r[0].ssi_signo == SIGUSR1 && r[0].ssi_code == SI_USER &&
	      r[0].ssi_pid == (uint32_t)getpid() && r[0].ssi_uid == getuid() && r[0].ssi_errno == 0 &&
	      rest_zero(&r[0], kill_fields), "the kill record: pid and uid only",
	      "signo %u code %d pid %u", r[0].ssi_signo, r[0].ssi_code, r[0].ssi_pid);
	check(r[1].ssi_signo == SIGUSR2 && rest_zero(&r[1], kill_fields), "lowest signal first",
	      "signo %u", r[1].ssi_signo);
	check(((unsigned char *)r)[256] == 0xa5, "nothing written past two records", "%#x",
	      ((unsigned char *)r)[256]);

	static const int rt_fields[] = { FIELD(ssi_pid), FIELD(ssi_uid), FIELD(ssi_int),
					 FIELD(ssi_ptr), 0, 0 };
	check(read(fd, r, sizeof(r)) == 128 && r[0].ssi_signo == (uint32_t)SIGRTMIN &&
	      r[0].ssi_code == SI_QUEUE && r[0].ssi_int == 42 && r[0].ssi_ptr == 42 &&
	      r[0].ssi_pid == (uint32_t)getpid() && rest_zero(&r[0], rt_fields),
	      "the sigqueue record carries the value", "signo %u code %d int %d",
	      r[0].ssi_signo, r[0].ssi_code, r[0].ssi_int);

	/* A blocked signal is read, not delivered. */
	struct sigaction sa = { 0 };
	sa.sa_handler = on_usr1_count;
	sigaction(SIGUSR1, &sa, NULL);
	usr1_delivered = 0;
	kill(getpid(), SIGUSR1);
	check(read(fd, r, sizeof(r)) == 128 && r[0].ssi_signo == SIGUSR1, "the handled signal is read",
	      "errno %d", errno);
	sigprocmask(SIG_SETMASK, &old, NULL);
	check(usr1_delivered == 0, "and never delivered", "%d", usr1_delivered);
	signal(SIGUSR1, SIG_DFL);
	close(fd);
}

static volatile int profs;

static void on_prof(int sig)
{
	profs++;
}

/* A SIGCHLD record: pid, uid, status and the child's times. */
static void child_record(void)
{
	sigset_t s = set_of(SIGCHLD, 0), old;
	struct signalfd_siginfo r;
	int fd;

	sigprocmask(SIG_BLOCK, &s, &old);
	fd = signalfd(-1, &s, 0);
	pid_t child = fork();
	if (child == 0) {
		/* Some time to report: the times are sampled by the tick, which
		 * a loaded host may hold back for any span of time the child
		 * spins, so it spins until 20 ms were charged to it (SIGPROF
		 * of its profiling timer: two hundredths, the record's unit),
		 * up to half a minute. */
		struct itimerval prof = { { 0, 0 }, { 0, 20000 } };
		struct timespec t0, t;

		signal(SIGPROF, on_prof);
		setitimer(ITIMER_PROF, &prof, NULL);
		clock_gettime(CLOCK_MONOTONIC, &t0);
		do
			clock_gettime(CLOCK_MONOTONIC, &t);
		while (!profs && t.tv_sec - t0.tv_sec < 30);
		_exit(7);
	}
	static const int chld_fields[] = { FIELD(ssi_pid), FIELD(ssi_uid), FIELD(ssi_status),
					   FIELD(ssi_utime), FIELD(ssi_stime), 0, 0 };
	check(read(fd, &r, sizeof(r)) == 128, "a blocking read waits for SIGCHLD", "errno %d",
	      errno);
	check(r.ssi_signo == SIGCHLD && r.ssi_code == CLD_EXITED && r.ssi_pid == (uint32_t)child &&
	      r.ssi_uid == getuid() && r.ssi_status == 7 && rest_zero(&r, chld_fields),
	      "the SIGCHLD record carries pid, uid and status",
	      "signo %u code %d pid %u status %d", r.ssi_signo, r.ssi_code, r.ssi_pid,
	      r.ssi_status);
	check(r.ssi_utime + r.ssi_stime > 0, "and the child's times", "%llu %llu",
	      (unsigned long long)r.ssi_utime, (unsigned long long)r.ssi_stime);
	waitpid(child, NULL, 0);
	sigprocmask(SIG_SETMASK, &old, NULL);
	close(fd);
}

struct waker {
	int fd;
	long got;
	struct signalfd_siginfo r;
};

static void *blocked_reader(void *arg)
{
	struct waker *w = arg;

	w->got = read(w->fd, &w->r, sizeof(w->r));
	if (w->got < 0)
		w->got = -errno;
	return NULL;
}

/* Both threads block SIGUSR1 and SIGUSR2 (the mask is inherited); a
 * SIGUSR1 is pending for the process while a thread reads a descriptor
 * for SIGUSR2 only.  Changing the set to SIGUSR1 wakes it with that
 * signal. */
static void set_change_wakes(void)
{
	sigset_t both = set_of(SIGUSR1, SIGUSR2), only2 = set_of(SIGUSR2, 0),
		 only1 = set_of(SIGUSR1, 0), old;
	struct waker w = { .got = 1 };
	pthread_t t;

	sigprocmask(SIG_BLOCK, &both, &old);
	w.fd = signalfd(-1, &only2, 0);
	kill(getpid(), SIGUSR1);
	pthread_create(&t, NULL, blocked_reader, &w);
	usleep(200000);
	check(__atomic_load_n(&w.got, __ATOMIC_ACQUIRE) == 1, "the reader waits for SIGUSR2",
	      "%ld", w.got);
	check(signalfd(w.fd, &only1, 0) == w.fd, "change the set to SIGUSR1", "errno %d", errno);
	pthread_join(t, NULL);
	check(w.got == 128 && w.r.ssi_signo == SIGUSR1, "the change wakes the reader",
	      "got %ld signo %u", w.got, w.r.ssi_signo);
	sigprocmask(SIG_SETMASK, &old, NULL);
	close(w.fd);
}

/* The descriptor speaks for the task using it: a child polls and reads
 * its own signals, not the parent's; another signal interrupts a read,
 * or restarts it. */
static void other_tasks(void)
{
	sigset_t s = set_of(SIGUSR1, 0), old;
	int fd, status;

	sigprocmask(SIG_BLOCK, &s, &old);
	fd = signalfd(-1, &s, SFD_NONBLOCK);
	kill(getpid(), SIGUSR1);
	pid_t child = fork();
	if (child == 0) {
		struct signalfd_siginfo r;
		int bad = 0;

		if (revents(fd, 0) != 0)
			bad |= 1;
		if (read(fd, &r, sizeof(r)) >= 0 || errno != EAGAIN)
			bad |= 2;
		kill(getpid(), SIGUSR1);
		if (revents(fd, 0) != POLLIN)
			bad |= 4;
		if (read(fd, &r, sizeof(r)) != 128 || r.ssi_pid != (uint32_t)getpid())
			bad |= 8;
		_exit(bad);
	}
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "a child sees its own signals through the parent's descriptor", "%#x", status);
	check(revents(fd, 0) == POLLIN, "the parent's signal is still there", "%#x",
	      revents(fd, 0));
	struct signalfd_siginfo r;
	check(read(fd, &r, sizeof(r)) == 128 && r.ssi_pid == (uint32_t)getpid(),
	      "the parent reads its own", "pid %u", r.ssi_pid);
	close(fd);

	/* A blocking read ends with EINTR when a handled signal outside the
	 * set arrives. */
	struct sigaction sa = { 0 };
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);
	fd = signalfd(-1, &s, 0);
	alarm(1);
	check(read(fd, &r, sizeof(r)) < 0 && errno == EINTR, "another signal interrupts a read",
	      "errno %d", errno);

	/* With SA_RESTART the read goes on and takes the signal that
	 * arrives later. */
	sa.sa_flags = SA_RESTART;
	sigaction(SIGALRM, &sa, NULL);
	alarms = 0;
	child = fork();
	if (child == 0) {
		usleep(100000);
		kill(getppid(), SIGALRM);
		usleep(100000);
		kill(getppid(), SIGUSR1);
		_exit(0);
	}
	check(read(fd, &r, sizeof(r)) == 128 && r.ssi_signo == SIGUSR1 && alarms == 1,
	      "a restartable handler leaves the read waiting", "signo %u handler %d",
	      r.ssi_signo, alarms);
	waitpid(child, &status, 0);
	signal(SIGALRM, SIG_DFL);
	sigprocmask(SIG_SETMASK, &old, NULL);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	creation();
	records();
	child_record();
	set_change_wakes();
	other_tasks();
	return tap_end();
}
