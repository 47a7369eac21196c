/* Splicing as a program sees it: a 1 MiB file through sendfile into a
 * pipe and spliced back out, file-range copies, tee, vmsplice both ways,
 * and the refusals; then the sync calls. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define MIB (1 << 20)

static char src[MIB], back[MIB];

static int same_file(const char *path, const char *want, size_t len)
{
	int fd = open(path, O_RDONLY);
	ssize_t n, got = 0;

	if (fd < 0)
		return 0;
	memset(back, 0, len);
	while (got < (ssize_t)len && (n = read(fd, back + got, len - got)) > 0)
		got += n;
	close(fd);
	return got == (ssize_t)len && memcmp(back, want, len) == 0;
}

/* A child streams the file into the pipe with sendfile while we splice
 * the pipe into a second file. */
static void sendfile_round_trip(void)
{
	int p[2], in, out, st = -1;
	ssize_t n, moved = 0;
	pid_t pid;

	in = open("/splice_src", O_RDONLY);
	out = open("/splice_dst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (in < 0 || out < 0 || pipe(p)) {
		check(0, "sendfile fixture", "errno %d", errno);
		return;
	}
	pid = fork();
	if (pid == 0) {
		off_t off = 0;
		ssize_t sent = 0;

		close(p[0]);
		while (sent < MIB && (n = sendfile(p[1], in, &off, MIB - sent)) > 0)
			sent += n;
		_exit(sent == MIB && off == MIB && lseek(in, 0, SEEK_CUR) == 0 ? 0 : 1);
	}
	close(p[1]);
	while ((n = splice(p[0], NULL, out, NULL, MIB, SPLICE_F_MOVE)) > 0)
		moved += n;
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "sendfile with an offset moves 1 MiB into a pipe, file position untouched",
	      "status %#x", st);
	check(moved == MIB && lseek(out, 0, SEEK_CUR) == MIB,
	      "splice from the pipe writes it all at the file position", "moved %zd", moved);
	check(same_file("/splice_dst", src, MIB), "the copy equals the source", "differs");
	close(p[0]);
	close(in);
	close(out);
}

static void file_copies(void)
{
	int in = open("/splice_src", O_RDONLY);
	int out = open("/splice_copy", O_RDWR | O_CREAT | O_TRUNC, 0644);
	loff_t off_in = 4096 + 100, off_out = 0;
	ssize_t n;
	int p[2];

	n = syscall(SYS_copy_file_range, in, &off_in, out, &off_out, 10000, 0);
	check(n == 10000 && off_in == 4196 + 10000 && off_out == 10000,
	      "copy_file_range at an unaligned offset", "%zd errno %d", n, errno);
	check(same_file("/splice_copy", src + 4196, 10000), "copied bytes match", "differs");

	/* sendfile without an offset uses and advances the input position. */
	lseek(in, 5, SEEK_SET);
	lseek(out, 0, SEEK_SET);
	n = sendfile(out, in, NULL, 3000);
	check(n == 3000 && lseek(in, 0, SEEK_CUR) == 3005 && lseek(out, 0, SEEK_CUR) == 3000,
	      "sendfile file to file moves both positions", "%zd errno %d", n, errno);

	/* A file into a pipe at an offset given by pointer; both ends files. */
	pipe(p);
	off_in = 100;
	n = splice(in, &off_in, p[1], NULL, 5000, 0);
	check(n == 5000 && off_in == 5100 && lseek(in, 0, SEEK_CUR) == 3005,
	      "splice file to pipe with an offset", "%zd errno %d", n, errno);
	n = read(p[0], back, sizeof(back));
	check(n == 5000 && memcmp(back, src + 100, 5000) == 0, "the pipe holds the file's bytes",
	      "%zd", n);
	errno = 0;
	check(splice(in, NULL, out, NULL, 100, 0) == -1 && errno == EINVAL,
	      "splice with both ends files: EINVAL", "errno %d", errno);
	errno = 0;
	check(splice(p[0], &off_in, out, NULL, 100, 0) == -1 && errno == ESPIPE,
	      "an offset for a pipe end: ESPIPE", "errno %d", errno);
	errno = 0;
	check(splice(p[0], NULL, p[1], NULL, 100, 0) == -1 && errno == EINVAL,
	      "a pipe into itself: EINVAL", "errno %d", errno);
	check(splice(-1, NULL, -1, NULL, 0, 0) == 0, "length 0 checks nothing", "errno %d", errno);
	errno = 0;
	check(sendfile(out, p[0], NULL, 100) == -1 && errno == EINVAL,
	      "sendfile from a pipe: EINVAL", "errno %d", errno);
	{
		int app = open("/splice_copy", O_WRONLY | O_APPEND);

		write(p[1], "abc", 3);
		errno = 0;
		check(splice(p[0], NULL, app, NULL, 3, 0) == -1 && errno == EINVAL,
		      "splice into an append-mode file: EINVAL", "errno %d", errno);
		close(app);
	}
	/* Empty input with a writer: non-blocking is EAGAIN; without writers 0. */
	{
		int q[2];

		read(p[0], back, 3);
		pipe(q);
		errno = 0;
		check(splice(p[0], NULL, q[1], NULL, 10, SPLICE_F_NONBLOCK) == -1 && errno == EAGAIN,
		      "an empty pipe with writers, non-blocking: EAGAIN", "errno %d", errno);
		close(p[1]);
		check(splice(p[0], NULL, q[1], NULL, 10, 0) == 0,
		      "an empty pipe without writers: end of data", "errno %d", errno);
		close(q[0]);
		close(q[1]);
	}
	close(p[0]);
	close(in);
	close(out);
}

/* A device without a read side of its own goes through fresh pages that
 * start at the position's offset in its page. */
static void default_read(void)
{
	int z, p[2], n = -1;
	loff_t off = 100;
	ssize_t got;

	if (mknod("/splice_zero", S_IFCHR | 0600, makedev(1, 5)) && errno != EEXIST) {
		check(0, "a /dev/zero node", "errno %d", errno);
		return;
	}
	z = open("/splice_zero", O_RDONLY);
	pipe(p);
	got = splice(z, &off, p[1], NULL, 5000, 0);
	check(got == 5000 && off == 5100, "splice from a device at offset 100", "%zd errno %d", got,
	      errno);
	ioctl(p[0], FIONREAD, &n);
	check(n == 5000, "the pipe holds exactly what was read", "%d", n);
	memset(back, 1, 8192);
	got = read(p[0], back, 8192);
	check(got == 5000 && back[0] == 0 && back[4999] == 0 && back[5000] == 1,
	      "and reads back zeros", "%zd", got);
	close(z);
	close(p[0]);
	close(p[1]);
	unlink("/splice_zero");
}

static void pipes(void)
{
	int a[2], b[2];
	char buf[64];
	ssize_t n;

	pipe(a);
	pipe(b);
	write(a[1], "hello, world", 12);
	n = tee(a[0], b[1], 5, 0);
	check(n == 5, "tee duplicates what was asked", "%zd errno %d", n, errno);
	n = read(a[0], buf, sizeof(buf));
	check(n == 12 && memcmp(buf, "hello, world", 12) == 0, "tee leaves the input whole", "%zd",
	      n);
	n = read(b[0], buf, sizeof(buf));
	check(n == 5 && memcmp(buf, "hello", 5) == 0, "the output gets the copy", "%zd", n);
	errno = 0;
	check(tee(a[0], a[1], 5, 0) == -1 && errno == EINVAL, "tee into itself: EINVAL",
	      "errno %d", errno);

	/* Part of a buffer, then the rest, from pipe to pipe. */
	write(a[1], "0123456789", 10);
	check(splice(a[0], NULL, b[1], NULL, 4, 0) == 4, "pipe to pipe, part of a buffer",
	      "errno %d", errno);
	check(splice(a[0], NULL, b[1], NULL, 100, 0) == 6, "pipe to pipe, the rest", "errno %d",
	      errno);
	n = read(b[0], buf, sizeof(buf));
	check(n == 10 && memcmp(buf, "0123456789", 10) == 0, "pipe to pipe keeps the order",
	      "%zd", n);

	/* A copy shares the page with its source: a write into either pipe
	 * must not land on the other's bytes. */
	write(a[1], "abcdefghij", 10);
	check(tee(a[0], b[1], 4, 0) == 4, "tee part of a buffer", "errno %d", errno);
	write(b[1], "XY", 2);
	write(a[1], "kl", 2);
	n = read(a[0], buf, sizeof(buf));
	check(n == 12 && memcmp(buf, "abcdefghijkl", 12) == 0,
	      "a write into the tee's output leaves the input alone", "%zd %.*s", n, (int)n, buf);
	n = read(b[0], buf, sizeof(buf));
	check(n == 6 && memcmp(buf, "abcdXY", 6) == 0, "the output reads copy then write",
	      "%zd %.*s", n, (int)n, buf);
	write(a[1], "0123456789", 10);
	check(splice(a[0], NULL, b[1], NULL, 3, 0) == 3, "splice part of a buffer", "errno %d",
	      errno);
	write(b[1], "XY", 2);
	n = read(a[0], buf, sizeof(buf));
	check(n == 7 && memcmp(buf, "3456789", 7) == 0,
	      "a write after a partial splice leaves the input alone", "%zd %.*s", n, (int)n, buf);
	n = read(b[0], buf, sizeof(buf));
	check(n == 5 && memcmp(buf, "012XY", 5) == 0, "the spliced part, then the write", "%zd",
	      n);

	/* vmsplice: user memory into the pipe, and the pipe into user memory. */
	{
		static char page[8192] __attribute__((aligned(4096)));
		struct iovec iov[2] = { { page + 4000, 200 }, { page + 6000, 50 } };
		char out1[150], out2[100];
		struct iovec rio[2] = { { out1, sizeof(out1) }, { out2, sizeof(out2) } };

		for (int i = 0; i < (int)sizeof(page); i++)
			page[i] = (char)(i * 7);
		n = vmsplice(a[1], iov, 2, 0);
		check(n == 250, "vmsplice of two segments across a page", "%zd errno %d", n, errno);
		n = read(a[0], buf, 64);
		check(n == 64 && memcmp(buf, page + 4000, 64) == 0, "the pipe reads them back", "%zd",
		      n);
		n = vmsplice(a[0], rio, 2, 0);
		check(n == 186 && memcmp(out1, page + 4064, 136) == 0 &&
			      memcmp(out1 + 136, page + 6000, 14) == 0 &&
			      memcmp(out2, page + 6014, 36) == 0,
		      "vmsplice from the pipe into user memory", "%zd errno %d", n, errno);
		errno = 0;
		check(vmsplice(a[1], iov, 1025, 0) == -1 && errno == EINVAL,
		      "1025 segments: EINVAL", "errno %d", errno);
		check(vmsplice(a[1], iov, 0, 0) == 0, "0 segments: 0", "errno %d", errno);
		errno = 0;
		check(vmsplice(open("/splice_src", O_RDONLY), iov, 1, 0) == -1 && errno == EBADF,
		      "vmsplice on a file: EBADF", "errno %d", errno);
	}

	/* No reader: EPIPE with SIGPIPE. */
	{
		sigset_t set;
		int q[2];

		sigemptyset(&set);
		sigaddset(&set, SIGPIPE);
		sigprocmask(SIG_BLOCK, &set, NULL);
		pipe(q);
		close(q[0]);
		write(a[1], "x", 1);
		errno = 0;
		check(splice(a[0], NULL, q[1], NULL, 1, 0) == -1 && errno == EPIPE,
		      "splice into a pipe without readers: EPIPE", "errno %d", errno);
		close(q[1]);
	}
	close(a[0]);
	close(a[1]);
	close(b[0]);
	close(b[1]);
}

static void syncs(void)
{
	int fd = open("/splice_src", O_RDONLY), p[2];

	pipe(p);
	sync();
	check(syncfs(fd) == 0, "syncfs", "errno %d", errno);
	check(fsync(fd) == 0 && fdatasync(fd) == 0, "fsync and fdatasync of a file", "errno %d",
	      errno);
	errno = 0;
	check(fsync(-1) == -1 && errno == EBADF, "fsync of a bad descriptor: EBADF", "errno %d",
	      errno);
	errno = 0;
	check(syncfs(1000) == -1 && errno == EBADF, "syncfs of a bad descriptor: EBADF",
	      "errno %d", errno);
	errno = 0;
	check(fsync(p[0]) == -1 && errno == EINVAL, "fsync of a pipe: EINVAL", "errno %d", errno);
	check(sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
						SYNC_FILE_RANGE_WAIT_AFTER) == 0,
	      "sync_file_range of a whole file", "errno %d", errno);
	{
		static const struct {
			const char *what;
			long long off, n;
			unsigned flags;
			int err;
		} bad[] = {
			{ "flags 8", 0, 0, 8, EINVAL },
			{ "offset -1", -1, 0, 0, EINVAL },
			{ "an overflowing range", 0x7ffffffffffffff6LL, 20, 0, EINVAL },
		};

		for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
			errno = 0;
			check(sync_file_range(fd, bad[i].off, bad[i].n, bad[i].flags) == -1 &&
				      errno == bad[i].err,
			      bad[i].what, "errno %d", errno);
		}
	}
	errno = 0;
	check(sync_file_range(p[0], 0, 0, 0) == -1 && errno == ESPIPE,
	      "sync_file_range of a pipe: ESPIPE", "errno %d", errno);
	{
		int dir = open("/", O_RDONLY | O_DIRECTORY);

		check(sync_file_range(dir, 0, 0, SYNC_FILE_RANGE_WRITE) == 0,
		      "sync_file_range of a directory", "errno %d", errno);
		close(dir);
	}
	close(fd);
	close(p[0]);
	close(p[1]);
}

int main(int argc, char **argv)
{
	int fd;

	tap_start(argv[0]);
	for (int i = 0; i < MIB; i++)
		src[i] = (char)(i * 31 + (i >> 12));
	fd = open("/splice_src", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check(fd >= 0 && write(fd, src, MIB) == MIB, "1 MiB source file", "errno %d", errno);
	close(fd);

	sendfile_round_trip();
	file_copies();
	default_read();
	pipes();
	syncs();
	unlink("/splice_src");
	unlink("/splice_dst");
	unlink("/splice_copy");
	return tap_end();
}
