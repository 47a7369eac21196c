/* Pipes and FIFOs as a program sees them: shared and split buffers,
 * packet mode, the missing reader, sizes and FIFO opens. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[8192];

int main(int argc, char **argv)
{
	int p[2], n = -1;
	sigset_t set, pending;

	tap_start(argv[0]);

	check(pipe(p) == 0, "pipe", "errno %d", errno);
	memset(buf, 'a', sizeof(buf));
	check(write(p[1], buf, 100) == 100 && write(p[1], buf, 100) == 100, "two small writes",
	      "errno %d", errno);
	check(ioctl(p[0], FIONREAD, &n) == 0 && n == 200, "FIONREAD after two writes", "%d", n);
	check(read(p[0], buf, sizeof(buf)) == 200, "one read takes both", "errno %d", errno);
	check(write(p[1], buf, 5000) == 5000, "5000 bytes", "errno %d", errno);
	check(ioctl(p[0], FIONREAD, &n) == 0 && n == 5000, "FIONREAD 5000", "%d", n);
	check(read(p[0], buf, sizeof(buf)) == 5000, "read 5000", "errno %d", errno);

	/* Sizes. */
	check(fcntl(p[1], F_GETPIPE_SZ) == 65536, "default size", "%d", fcntl(p[1], F_GETPIPE_SZ));
	check(fcntl(p[1], F_SETPIPE_SZ, 4097) == 8192, "4097 rounds to 8192", "errno %d", errno);
	check(write(p[1], buf, 8192) == 8192, "fill two pages", "errno %d", errno);
	check(fcntl(p[1], F_SETPIPE_SZ, 4096) == -1 && errno == EBUSY, "shrink below the data",
	      "errno %d", errno);
	check(fcntl(p[1], F_SETPIPE_SZ, 0x80000001u) == -1 && errno == EINVAL, "too large",
	      "errno %d", errno);

	/* No reader: EPIPE and SIGPIPE, blocked here so that it stays pending. */
	sigemptyset(&set);
	sigaddset(&set, SIGPIPE);
	sigprocmask(SIG_BLOCK, &set, NULL);
	close(p[0]);
	errno = 0;
	check(write(p[1], "x", 1) == -1 && errno == EPIPE, "EPIPE without a reader", "errno %d",
	      errno);
	sigpending(&pending);
	check(sigismember(&pending, SIGPIPE), "SIGPIPE pending", "not pending");
	close(p[1]);

	/* Packet mode. */
	if (pipe2(p, O_DIRECT) == 0) {
		check(write(p[1], "0123456789", 10) == 10 && write(p[1], "abcdefghij", 10) == 10,
		      "two packets", "errno %d", errno);
		check(read(p[0], buf, 100) == 10, "one read, one packet", "errno %d", errno);
		check(read(p[0], buf, 4) == 4 && memcmp(buf, "abcd", 4) == 0, "short read of a packet",
		      "errno %d", errno);
		fcntl(p[0], F_SETFL, O_NONBLOCK);
		check(read(p[0], buf, 100) == -1 && errno == EAGAIN, "the rest was dropped",
		      "errno %d", errno);
		close(p[0]);
		close(p[1]);
	} else {
		check(0, "pipe2 O_DIRECT", "errno %d", errno);
	}

	/* FIFOs. */
	unlink("/tmp-fifo");
	check(mkfifo("/tmp-fifo", 0600) == 0, "mkfifo", "errno %d", errno);
	errno = 0;
	check(open("/tmp-fifo", O_WRONLY | O_NONBLOCK) == -1 && errno == ENXIO,
	      "non-blocking writer without a reader", "errno %d", errno);
	int r = open("/tmp-fifo", O_RDONLY | O_NONBLOCK);
	check(r >= 0, "non-blocking reader", "errno %d", errno);
	int w = open("/tmp-fifo", O_WRONLY | O_NONBLOCK);
	check(w >= 0 && write(w, "fifo", 4) == 4, "writer with a reader", "errno %d", errno);
	check(read(r, buf, sizeof(buf)) == 4, "read through the FIFO", "errno %d", errno);
	close(w);
	close(r);
	unlink("/tmp-fifo");
	return tap_end();
}
