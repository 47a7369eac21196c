/* Randomness as programs see it: getrandom and its flags, /dev/random's
 * accounting and per-read limit, writes to /dev/urandom, the entropy
 * ioctls with their privilege check, and the logged seeding.  The
 * kernel/random sysctls themselves are t_sysctl's. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "../../include/uapi/kovra/random.h"
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SYS_getrandom
#define SYS_getrandom 318
#endif

static long sys_getrandom(void *buf, size_t count, unsigned int flags)
{
	long r = syscall(SYS_getrandom, buf, count, flags);

	return r < 0 ? -errno : r;
}

/* The device by its usual name, or a node of our own when /dev lacks it. */
static int open_dev(const char *name, unsigned int minor, int flags)
{
	char path[64];
	int fd;

	snprintf(path, sizeof(path), "/dev/%s", name);
	fd = open(path, flags);
	if (fd >= 0 || errno != ENOENT)
		return fd;
	snprintf(path, sizeof(path), "/t_random_%s", name);
	unlink(path);
	if (mknod(path, S_IFCHR | 0666, makedev(1, minor)))
		return -1;
	return open(path, flags);
}

static int entropy_avail(void)
{
	char buf[32];

	return read_text("/proc/sys/kernel/random/entropy_avail", buf, sizeof(buf)) > 0 ? atoi(buf)
										     : -1;
}

/* Runs fn in a child that has dropped root; its exit status is the result. */
static int as_nobody(int (*fn)(int), int fd)
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(100);
		_exit(fn(fd));
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static int add_count_errno(int fd)
{
	int bits = 8;

	return ioctl(fd, RNDADDTOENTCNT, &bits) < 0 ? errno : 0;
}

static int zap_errno(int fd)
{
	return ioctl(fd, RNDZAPENTCNT) < 0 ? errno : 0;
}

int main(int argc, char **argv)
{
	unsigned char a[64], b[64], big[1000];
	long r;
	int n, bits;

	tap_start(argv[0]);

	/* Unknown flags are refused before anything else. */
	r = sys_getrandom(a, sizeof(a), 4);
	check(r == -EINVAL, "getrandom_bad_flags", "got %ld", r);

	/* An idle machine may not have seeded the generator yet: then a
	 * non-blocking call is refused, never served unseeded. */
	r = sys_getrandom(a, sizeof(a), GRND_NONBLOCK);
	check(r == 64 || r == -EAGAIN, "getrandom_nonblock_early", "got %ld", r);
	int seeded_before = r == 64;

	int rfd = open_dev("random", 8, O_RDWR | O_NONBLOCK);
	int ufd = open_dev("urandom", 9, O_RDWR);
	check(rfd >= 0 && ufd >= 0, "open_devices", "%s", strerror(errno));
	if (rfd < 0 || ufd < 0)
		return tap_end();

	/* Writes are mixed in but earn no credit. */
	int before = entropy_avail();
	memset(big, 0x5a, sizeof(big));
	r = write(ufd, big, sizeof(big));
	check(r == (long)sizeof(big) && entropy_avail() <= before + 2, "urandom_write_no_credit",
	      "write %ld, entropy %d -> %d", r, before, entropy_avail());

	/* RNDGETENTCNT agrees with entropy_avail. */
	n = ioctl(rfd, RNDGETENTCNT, &bits);
	int avail = entropy_avail();
	check(n == 0 && bits >= 0 && bits <= 4096 && abs(bits - avail) <= 16, "rndgetentcnt",
	      "ioctl %d bits %d avail %d", n, bits, avail);

	/* Only the administrator may claim entropy or clear it. */
	check(as_nobody(add_count_errno, rfd) == EPERM, "rndaddtoentcnt_needs_admin", "errno %d",
	      as_nobody(add_count_errno, rfd));
	check(as_nobody(zap_errno, rfd) == EPERM, "rndzapentcnt_needs_admin", "errno %d",
	      as_nobody(zap_errno, rfd));
	bits = -1;
	check(ioctl(rfd, RNDADDTOENTCNT, &bits) < 0 && errno == EINVAL, "rndaddtoentcnt_negative",
	      "errno %d", errno);
	check(ioctl(rfd, 0x5202) < 0 && errno == EINVAL, "unknown_ioctl", "errno %d", errno);

	/* Clearing leaves nothing: /dev/random then has nothing to give a
	 * non-blocking reader. */
	n = ioctl(rfd, RNDZAPENTCNT);
	check(n == 0 && entropy_avail() < 8, "rndzapentcnt", "ioctl %d avail %d", n, entropy_avail());
	r = read(rfd, big, sizeof(big));
	check(r < 0 && errno == EAGAIN, "random_empty_nonblock", "read %ld errno %d", r, errno);
	struct pollfd pfd = { .fd = rfd, .events = POLLIN | POLLOUT };
	n = poll(&pfd, 1, 0);
	check(n == 1 && (pfd.revents & POLLOUT) && !(pfd.revents & POLLIN), "random_poll_empty",
	      "poll %d revents %#x", n, pfd.revents);

	/* Noise with a generous claim: the estimate grows, but a read takes
	 * at most 512 bytes and only what the accounting allows. */
	/* The record: the bit count, the byte count, then the bytes. */
	int add[2 + 16] = { 4096, 16 * sizeof(int) };
	for (unsigned int i = 0; i < 16; i++)
		add[2 + i] = (int)(i * 0x9e3779b9u);
	n = ioctl(rfd, RNDADDENTROPY, add);
	avail = entropy_avail();
	check(n == 0 && avail > 1000 && avail < 4096, "rndaddentropy", "ioctl %d avail %d", n,
	      avail);
	/* That credit seeds the generator fully: a blocking call returns at
	 * once, a non-blocking one too, and the two differ. */
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	alarm(60);
	r = sys_getrandom(a, sizeof(a), 0);
	alarm(0);
	long r2 = sys_getrandom(b, sizeof(b), GRND_NONBLOCK);
	check(r == 64 && r2 == 64 && memcmp(a, b, sizeof(a)), "getrandom_after_seeding",
	      "got %ld, %ld", r, r2);
	r = sys_getrandom(a, 0, 0);
	check(r == 0, "getrandom_zero_count", "got %ld", r);
	r = sys_getrandom((void *)16, 8, 0);
	check(r == -EFAULT, "getrandom_bad_buffer", "got %ld", r);
	static char log[1 << 17];
	n = klogctl(3, log, sizeof(log) - 1);
	log[n > 0 ? n : 0] = 0;
	/* Seeded before this program began, the generator said so long ago: in
	 * a run of many programs the line may have left the log since. */
	if (seeded_before && !(n > 0 && strstr(log, "random: crng init done")))
		skip("crng_init_logged", "seeded before this program; the line has left the log");
	else
		check(n > 0 && strstr(log, "random: crng init done"), "crng_init_logged",
		      "klogctl %d", n);
	pfd.revents = 0;
	check(poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN), "random_poll_readable",
	      "revents %#x", pfd.revents);
	r = read(rfd, big, sizeof(big));
	check(r > 0 && r <= 512, "random_read_capped", "read %ld errno %d", r, errno);
	/* The read may have taken all the credit: claim it again, so that
	 * the blocking pool has something to give. */
	n = ioctl(rfd, RNDADDENTROPY, add);
	avail = entropy_avail();
	check(n == 0 && avail > 1000, "rndaddentropy_again", "ioctl %d avail %d", n, avail);
	r = sys_getrandom(big, sizeof(big), GRND_RANDOM | GRND_NONBLOCK);
	check(r > 0 && r <= 512, "getrandom_random_capped", "got %ld", r);

	/* /dev/urandom serves any size at once. */
	r = read(ufd, big, sizeof(big));
	check(r == (long)sizeof(big), "urandom_read", "read %ld", r);

	close(rfd);
	close(ufd);
	return tap_end();
}
