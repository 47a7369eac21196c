/* Pseudo-terminals as programs use them: the slave lock, the controlling
 * terminal a new session gets from its slave, echo of a canonical line,
 * the hang-up when the master closes and the master's EIO after the last
 * slave close, TIOCSIG, window-size signals, packet-mode flow reports and
 * the slave's forced 8-bit settings; then /proc/tty as it lists drivers. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define PTMX "/dev/ptmx"

/* A master and its slave's path; the slave is unlocked unless asked. */
static int open_master(char *slave, size_t size, int unlock)
{
	int fd = open(PTMX, O_RDWR | O_NOCTTY), n = -1, zero = 0;

	if (fd < 0)
		return -errno;
	if (ioctl(fd, TIOCGPTN, &n) < 0 || (unlock && ioctl(fd, TIOCSPTLCK, &zero) < 0)) {
		close(fd);
		return -errno;
	}
	snprintf(slave, size, "/dev/pts/%d", n);
	return fd;
}

/* Reads what arrives within a short time (the peer's flip work runs
 * asynchronously). */
static ssize_t read_some(int fd, char *buf, size_t size)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };
	ssize_t n;

	if (poll(&p, 1, 2000) <= 0)
		return -ETIMEDOUT;
	n = read(fd, buf, size - 1);
	if (n < 0)
		return -errno;
	buf[n] = 0;
	return n;
}

/* Waits up to 2 s for one byte on a pipe: 1 when it came, 0 if not. */
static int wait_byte(int fd, int ms)
{
	struct pollfd p = { .fd = fd, .events = POLLIN };
	char c;

	if (poll(&p, 1, ms) <= 0)
		return 0;
	return read(fd, &c, 1) == 1;
}

static int child_status(pid_t pid)
{
	int st = 0;

	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

static void test_lock(void)
{
	char slave[32];
	int m = open_master(slave, sizeof(slave), 0), s, lock = -1;

	check(m >= 0, "ptmx opens", "error %d", m);
	if (m < 0)
		return;
	check(ioctl(m, TIOCGPTLCK, &lock) == 0 && lock == 1, "a new slave is locked",
	      "lock %d errno %d", lock, errno);
	s = open(slave, O_RDWR | O_NOCTTY);
	check(s < 0 && errno == EIO, "opening a locked slave: EIO", "fd %d errno %d", s, errno);
	if (s >= 0)
		close(s);
	lock = 0;
	ioctl(m, TIOCSPTLCK, &lock);
	check(ioctl(m, TIOCGPTLCK, &lock) == 0 && lock == 0, "TIOCSPTLCK 0 unlocks", "lock %d",
	      lock);
	s = open(slave, O_RDWR | O_NOCTTY);
	check(s >= 0, "the unlocked slave opens", "errno %d", errno);
	if (s >= 0)
		close(s);
	close(m);
}

static void test_echo(void)
{
	char slave[32], buf[64];
	int m = open_master(slave, sizeof(slave), 1);
	int s = m >= 0 ? open(slave, O_RDWR | O_NOCTTY) : -1;
	ssize_t n;

	if (s < 0) {
		check(0, "canonical line echoed", "no pair (%d, errno %d)", m, errno);
		return;
	}
	check(write(m, "hello\n", 6) == 6, "master writes a line", "errno %d", errno);
	n = read_some(m, buf, sizeof(buf));
	check(n == 7 && !memcmp(buf, "hello\r\n", 7), "the line is echoed back to the master",
	      "%zd '%s'", n, n > 0 ? buf : "");
	n = read_some(s, buf, sizeof(buf));
	check(n == 6 && !memcmp(buf, "hello\n", 6), "the slave reads the line", "%zd", n);
	close(s);
	close(m);
}

/* After the slave's last close the master still reads what the slave
 * wrote, then EIO. */
static void test_slave_close(void)
{
	char slave[32], buf[64];
	int m = open_master(slave, sizeof(slave), 1);
	int s = m >= 0 ? open(slave, O_RDWR | O_NOCTTY) : -1;
	ssize_t n;

	if (s < 0) {
		check(0, "master after the slave's close", "no pair");
		return;
	}
	check(write(s, "abc", 3) == 3, "slave writes", "errno %d", errno);
	close(s);
	n = read_some(m, buf, sizeof(buf));
	check(n == 3 && !memcmp(buf, "abc", 3), "the master reads the rest after the slave closed",
	      "%zd", n);
	n = read(m, buf, sizeof(buf));
	check(n < 0 && errno == EIO, "then the master reads EIO", "%zd errno %d", n, errno);
	close(m);
}

static volatile sig_atomic_t got_hup, got_int, winch_pipe = -1;

static void on_hup(int sig) { got_hup = 1; }
static void on_int(int sig) { got_int = 1; }
static void on_winch(int sig)
{
	char c = 'w';

	if (write(winch_pipe, &c, 1) < 0)
		_exit(99);
}

/* A child that starts a session, opens the slave as its controlling
 * terminal and runs body; it tells the parent through ready.  It keeps no
 * copy of the master, whose close must be the parent's alone. */
static pid_t session_child(int m, const char *slave, int ready, int (*body)(int s))
{
	pid_t pid = fork();

	if (pid == 0) {
		pid_t sid = -1;
		int s, bad = 0;

		close(m);
		setsid();
		s = open(slave, O_RDWR);
		if (s < 0)
			_exit(10);
		if (ioctl(s, TIOCGSID, &sid) < 0 || sid != getpid())
			bad = 20;
		if (write(ready, "r", 1) != 1)
			_exit(11);
		_exit(bad + body(s));
	}
	return pid;
}

static int hup_body(int s)
{
	char c;
	ssize_t r;

	for (int i = 0; i < 500 && !got_hup; i++)
		usleep(10000);
	if (!got_hup)
		return 1;
	r = read(s, &c, 1);
	if (r != 0)
		return 2;
	if (write(s, "x", 1) >= 0 || errno != EIO)
		return 3;
	return 0;
}

static void test_ctty_and_hangup(void)
{
	char slave[32];
	int m = open_master(slave, sizeof(slave), 1), p[2];
	pid_t pid;
	int st;

	if (m < 0 || pipe(p)) {
		check(0, "controlling terminal and hang-up", "no pair");
		return;
	}
	signal(SIGHUP, on_hup);
	got_hup = 0;
	pid = session_child(m, slave, p[1], hup_body);
	signal(SIGHUP, SIG_DFL);
	check(wait_byte(p[0], 5000), "child opened its slave", "");
	close(m);
	st = child_status(pid);
	check(st == 0 || st == 1 || st == 2 || st == 3,
	      "after setsid, opening the slave makes it the controlling terminal (TIOCGSID)",
	      "status %d", st);
	check(st == 0, "closing the master: SIGHUP to the session, then EOF and EIO on the slave",
	      "status %d (1 no SIGHUP, 2 no EOF, 3 write not EIO, 20+ no ctty)", st);
	close(p[0]);
	close(p[1]);
	struct stat sb;
	check(stat(slave, &sb) < 0 && errno == ENOENT, "the slave's node is gone", "errno %d",
	      errno);
}

static int sig_body(int s)
{
	for (int i = 0; i < 500 && !got_int; i++)
		usleep(10000);
	return got_int ? 0 : 1;
}

static void test_tiocsig(void)
{
	char slave[32];
	int m = open_master(slave, sizeof(slave), 1), p[2];
	pid_t pid;
	int r;

	if (m < 0 || pipe(p)) {
		check(0, "TIOCSIG", "no pair");
		return;
	}
	r = ioctl(m, TIOCSIG, SIGKILL);
	check(r < 0 && errno == EINVAL, "TIOCSIG SIGKILL: EINVAL", "%d errno %d", r, errno);
	signal(SIGINT, on_int);
	got_int = 0;
	pid = session_child(m, slave, p[1], sig_body);
	signal(SIGINT, SIG_DFL);
	wait_byte(p[0], 5000);
	r = ioctl(m, TIOCSIG, SIGINT);
	check(r == 0, "TIOCSIG SIGINT", "errno %d", errno);
	r = child_status(pid);
	check(r == 0, "SIGINT reached the slave's foreground group", "status %d", r);
	close(p[0]);
	close(p[1]);
	close(m);
}

static int winch_body(int s)
{
	char c;

	/* Until the parent closes the master (EOF or EIO). */
	for (;;) {
		ssize_t r = read(s, &c, 1);

		if (r == 0 || (r < 0 && errno != EINTR))
			return 0;
	}
}

static void test_winsize(void)
{
	char slave[32];
	int m = open_master(slave, sizeof(slave), 1), p[2], w[2];
	struct winsize a = { .ws_row = 24, .ws_col = 80 }, b = { .ws_row = 50, .ws_col = 132 };
	struct winsize got = { 0 };
	pid_t pid;

	if (m < 0 || pipe(p) || pipe(w)) {
		check(0, "window size", "no pair");
		return;
	}
	winch_pipe = w[1];
	signal(SIGWINCH, on_winch);
	pid = session_child(m, slave, p[1], winch_body);
	signal(SIGWINCH, SIG_DFL);
	wait_byte(p[0], 5000);
	ioctl(m, TIOCSWINSZ, &a);
	check(wait_byte(w[0], 5000), "a new window size sends SIGWINCH", "");
	ioctl(m, TIOCSWINSZ, &a);
	check(!wait_byte(w[0], 500), "an unchanged window size sends no SIGWINCH", "");
	ioctl(m, TIOCSWINSZ, &b);
	check(wait_byte(w[0], 5000), "a changed one does again", "");
	check(ioctl(m, TIOCGWINSZ, &got) == 0 && got.ws_row == 50 && got.ws_col == 132,
	      "the master reports the new size", "%d x %d", got.ws_row, got.ws_col);
	close(m);
	child_status(pid);
	close(p[0]);
	close(p[1]);
	close(w[0]);
	close(w[1]);
}

static void test_packet_and_termios(void)
{
	char slave[32], buf[16];
	int m = open_master(slave, sizeof(slave), 1), s, on = 1, pkt = -1;
	struct termios t;
	ssize_t n;

	s = m >= 0 ? open(slave, O_RDWR | O_NOCTTY) : -1;
	if (s < 0) {
		check(0, "packet mode", "no pair");
		return;
	}
	check(ioctl(m, TIOCPKT, &on) == 0 && ioctl(m, TIOCGPKT, &pkt) == 0 && pkt == 1,
	      "TIOCPKT turns packet mode on", "pkt %d errno %d", pkt, errno);
	tcgetattr(s, &t);
	t.c_iflag &= ~IXON;
	tcsetattr(s, TCSANOW, &t);
	n = read_some(m, buf, sizeof(buf));
	check(n == 1 && buf[0] == TIOCPKT_NOSTOP, "dropping IXON posts no-stop",
	      "%zd byte %#x", n, n > 0 ? buf[0] : 0);
	t.c_iflag |= IXON;
	tcsetattr(s, TCSANOW, &t);
	n = read_some(m, buf, sizeof(buf));
	check(n == 1 && buf[0] == TIOCPKT_DOSTOP, "restoring IXON posts do-stop",
	      "%zd byte %#x", n, n > 0 ? buf[0] : 0);
	write(s, "z", 1);
	n = read_some(m, buf, sizeof(buf));
	check(n == 2 && buf[0] == TIOCPKT_DATA && buf[1] == 'z', "data comes after a 0 byte",
	      "%zd", n);

	t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
	tcsetattr(s, TCSANOW, &t);
	tcgetattr(s, &t);
	check((t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB) && (t.c_cflag & CREAD),
	      "the slave stays 8-bit, no parity, receiver on", "cflag %#o", t.c_cflag);
	close(s);
	close(m);
}

/* /proc/tty: the fixed lines, the serial driver's range and kind, the
 * pseudo-terminal drivers, the disciplines and the closed directory. */
static void test_proc_tty(void)
{
	static char text[8192];
	struct stat st;
	static const char *const lines[] = {
		"/dev/tty             /dev/tty        5       0 system:/dev/tty",
		"/dev/console         /dev/console    5       1 system:console",
		"/dev/ptmx            /dev/ptmx       5       2 system",
		"/dev/vc/0            /dev/vc/0       4       0 system:vtmaster",
		"serial               /dev/ttyS       4 64-95 serial",
		"pty_slave            /dev/pts      136 0-1048575 pty:slave",
		"pty_master           /dev/ptm      128 0-1048575 pty:master",
	};
	int n = read_text("/proc/tty/drivers", text, sizeof(text));

	check(n > 0 && !strncmp(text, lines[0], strlen(lines[0])),
	      "/proc/tty/drivers starts with /dev/tty", "%d '%.80s'", n, n > 0 ? text : "");
	for (size_t i = 1; i < sizeof(lines) / sizeof(lines[0]); i++) {
		char line[128];

		snprintf(line, sizeof(line), "\n%s\n", lines[i]);
		check(n > 0 && strstr(text, line) != NULL, lines[i], "not in\n%s", text);
	}
	n = read_text("/proc/tty/ldiscs", text, sizeof(text));
	check(n > 0 && strstr(text, "n_tty       0\n") != NULL, "/proc/tty/ldiscs lists n_tty",
	      "'%s'", n > 0 ? text : "");
	check(stat("/proc/tty/driver", &st) == 0 && S_ISDIR(st.st_mode) &&
		      (st.st_mode & 07777) == 0500,
	      "/proc/tty/driver is a directory of mode 0500", "mode %o", st.st_mode);
	n = read_text("/proc/tty/driver/serial", text, sizeof(text));
	check(n > 0 && !strncmp(text, "serinfo:1.0", 11), "the serial driver's own file",
	      "%d", n);
	check(stat("/proc/tty/ldisc", &st) == 0 && S_ISDIR(st.st_mode), "/proc/tty/ldisc exists",
	      "errno %d", errno);
}

int main(int argc, char **argv)
{
	struct stat st;

	tap_start(argv[0]);
	/* Until a device file system makes it. */
	if (stat(PTMX, &st) < 0)
		mknod(PTMX, S_IFCHR | 0666, makedev(5, 2));
	mkdir("/dev/pts", 0755);
	if (stat("/dev/pts/ptmx", &st) < 0)
		mount("devpts", "/dev/pts", "devpts", 0, NULL);

	test_lock();
	test_echo();
	test_slave_close();
	test_ctty_and_hangup();
	test_tiocsig();
	test_winsize();
	test_packet_and_termios();
	test_proc_tty();
	return tap_end();
}
