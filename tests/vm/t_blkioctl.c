/* The block ioctls as a program sees them, on the testblk RAM disk:
 * partition editing with BLKPG, discard and zero-out ranges, read-ahead
 * in whole pages, the read-only switch kept for administrators, the size
 * queries; disk events of a removable disk (the poll interval file and
 * the uevent a media change sends); and, from a 32-bit program
 * (/bin/blkioctl_ia32), the same ioctls in their 32-bit forms on a sparse
 * 3 TiB disk answering SCSI commands. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include "../../include/uapi/kovra/blkdev_ioctl.h"

#define AF_NETLINK_ 16
#define NETLINK_KOBJECT_UEVENT_ 15
#define DBG "/sys/kernel/debug"
#define SYSDISK "/sys/block/testblk0"

struct nl_addr {
	unsigned short family;
	unsigned short pad;
	unsigned int pid;
	unsigned int groups;
};

static int debugfs_mount(void)
{
	if (mkdir(DBG, 0755) && errno != EEXIST)
		return 0;
	return !mount("debugfs", DBG, "debugfs", 0, NULL);
}

static int err_of(int r)
{
	return r < 0 ? errno : 0;
}

/* BLKPG of one operation on partition pno, start and length in sectors. */
static int blkpg(int fd, int op, int pno, long long start, long long len)
{
	struct blkpg_partition p = { .start = start * 512, .length = len * 512, .pno = pno };
	struct blkpg_ioctl_arg a = { .op = op, .datalen = sizeof(p), .data = &p };

	return err_of(ioctl(fd, BLKPG, &a));
}

static int range_ioctl(int fd, unsigned long cmd, uint64_t start, uint64_t len)
{
	uint64_t r[2] = { start, len };

	return err_of(ioctl(fd, cmd, r));
}

static void partitions(int fd)
{
	static const struct {
		const char *name;
		int op, pno;
		long long start, len;
		int err;
	} cases[] = {
		{ "BLKPG adds partition 1 at 2048", BLKPG_ADD_PARTITION, 1, 2048, 2048, 0 },
		{ "a partition ending where 1 starts is added", BLKPG_ADD_PARTITION, 2, 1024, 1024, 0 },
		{ "one sector of overlap gives EBUSY", BLKPG_ADD_PARTITION, 3, 4095, 1024, EBUSY },
		{ "a partition starting where 1 ends is added", BLKPG_ADD_PARTITION, 3, 4096, 1024, 0 },
		{ "partition number 0 gives EINVAL", BLKPG_ADD_PARTITION, 0, 6000, 8, EINVAL },
		{ "an unknown operation gives EINVAL", 9, 4, 6000, 8, EINVAL },
		{ "resizing with another start gives EINVAL", BLKPG_RESIZE_PARTITION, 1, 2049, 2048,
		  EINVAL },
		{ "growing into the next partition gives EBUSY", BLKPG_RESIZE_PARTITION, 1, 2048, 2049,
		  EBUSY },
		{ "shrinking in place passes", BLKPG_RESIZE_PARTITION, 1, 2048, 1024, 0 },
		{ "resizing a missing partition gives ENXIO", BLKPG_RESIZE_PARTITION, 7, 0, 8, ENXIO },
		{ "deleting a missing partition gives ENXIO", BLKPG_DEL_PARTITION, 7, 0, 0, ENXIO },
	};
	char text[64];
	int p2, e;

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		e = blkpg(fd, cases[i].op, cases[i].pno, cases[i].start, cases[i].len);
		check(e == cases[i].err, cases[i].name, "errno %d, expected %d", e, cases[i].err);
	}
	check(read_text(SYSDISK "/testblk0p1/size", text, sizeof(text)) > 0 && atoi(text) == 1024,
	      "the resized partition's size is 1024 sectors", "%s", text);
	check(read_text(SYSDISK "/testblk0p3/start", text, sizeof(text)) > 0 && atoi(text) == 4096,
	      "the added partition starts at 4096", "%s", text);

	p2 = open("/dev/testblk0p2", O_RDONLY);
	check(p2 >= 0, "the added partition opens", "errno %d", errno);
	e = blkpg(fd, BLKPG_DEL_PARTITION, 2, 0, 0);
	check(e == EBUSY, "deleting an open partition gives EBUSY", "errno %d", e);
	if (p2 >= 0) {
		e = blkpg(p2, BLKPG_ADD_PARTITION, 4, 6000, 8);
		check(e == EINVAL, "BLKPG on a partition gives EINVAL", "errno %d", e);
		close(p2);
	}
	e = blkpg(fd, BLKPG_DEL_PARTITION, 2, 0, 0);
	check(e == 0, "a closed partition is deleted", "errno %d", e);
	check(access(SYSDISK "/testblk0p2", F_OK) != 0, "its sysfs directory is gone", "still there");
	blkpg(fd, BLKPG_DEL_PARTITION, 1, 0, 0);
	blkpg(fd, BLKPG_DEL_PARTITION, 3, 0, 0);
}

static void ranges(int fd, int rofd)
{
	static const struct {
		const char *name;
		unsigned long cmd;
		uint64_t start, len;
		int err;
	} cases[] = {
		{ "BLKDISCARD of 4096 at 512 passes", BLKDISCARD, 512, 4096, 0 },
		{ "BLKDISCARD at 100 gives EINVAL", BLKDISCARD, 100, 4096, EINVAL },
		{ "BLKDISCARD of 100 bytes gives EINVAL", BLKDISCARD, 512, 100, EINVAL },
		{ "BLKDISCARD past the end gives EINVAL", BLKDISCARD, 8192ULL * 512 - 512, 1024,
		  EINVAL },
		{ "BLKZEROOUT of length 0 gives EINVAL", BLKZEROOUT, 512, 0, EINVAL },
		{ "BLKZEROOUT ending at the last byte passes", BLKZEROOUT, 8192ULL * 512 - 4096, 4096,
		  0 },
		{ "BLKZEROOUT past the end gives EINVAL", BLKZEROOUT, 8192ULL * 512 - 4096, 4608,
		  EINVAL },
		{ "BLKZEROOUT that wraps gives EINVAL", BLKZEROOUT, 1024, ~0ULL - 511, EINVAL },
	};
	static unsigned char buf[4096];
	int e;

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		e = range_ioctl(fd, cases[i].cmd, cases[i].start, cases[i].len);
		check(e == cases[i].err, cases[i].name, "errno %d, expected %d", e, cases[i].err);
	}
	e = range_ioctl(rofd, BLKDISCARD, 512, 4096);
	check(e == EBADF, "BLKDISCARD on a read-only open gives EBADF", "errno %d", e);
	e = range_ioctl(rofd, BLKZEROOUT, 512, 4096);
	check(e == EBADF, "BLKZEROOUT on a read-only open gives EBADF", "errno %d", e);

	/* Zero-out drops the cached copy: the zeroes are read back. */
	memset(buf, 0x5a, sizeof(buf));
	check(pwrite(fd, buf, sizeof(buf), 65536) == (ssize_t)sizeof(buf) && fsync(fd) == 0,
	      "a block is written", "errno %d", errno);
	e = range_ioctl(fd, BLKZEROOUT, 65536, 4096);
	check(e == 0 && pread(fd, buf, sizeof(buf), 65536) == (ssize_t)sizeof(buf) &&
		      buf[0] == 0 && buf[4095] == 0,
	      "the zeroed block reads back as zeroes", "errno %d byte %d", e, buf[0]);
}

static void queries(int fd)
{
	unsigned long long bytes = 0;
	unsigned long sectors = 0;
	long ra = -1;
	int ssz = 0, ro = -1, one = 1, zero = 0, e;
	unsigned short maxsec = 0, rot = 9;

	check(ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 8192ULL * 512,
	      "BLKGETSIZE64 gives the size in bytes", "%llu", bytes);
	check(ioctl(fd, BLKGETSIZE, &sectors) == 0 && sectors == 8192,
	      "BLKGETSIZE gives 512-byte sectors", "%lu", sectors);
	check(ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz == 512, "BLKSSZGET gives 512", "%d", ssz);
	check(ioctl(fd, BLKSECTGET, &maxsec) == 0 && maxsec > 0, "BLKSECTGET answers",
	      "%u errno %d", maxsec, errno);
	check(ioctl(fd, BLKROTATIONAL, &rot) == 0 && rot <= 1, "BLKROTATIONAL answers 0 or 1",
	      "%u", rot);
	check(ioctl(fd, BLKRASET, 7UL) == 0 && ioctl(fd, BLKRAGET, &ra) == 0 && ra == 0,
	      "BLKRASET 7 reads back 0 (whole pages only)", "%ld", ra);
	check(ioctl(fd, BLKRASET, 256UL) == 0 && ioctl(fd, BLKRAGET, &ra) == 0 && ra == 256,
	      "BLKRASET 256 reads back 256", "%ld", ra);
	e = err_of(ioctl(fd, BLKRAGET, NULL));
	check(e == EINVAL, "BLKRAGET without a pointer gives EINVAL", "errno %d", e);
	e = err_of(ioctl(fd, 0x12ff, 0));
	check(e == ENOTTY, "a command the driver does not know gives ENOTTY", "errno %d", e);

	check(ioctl(fd, BLKROSET, &one) == 0 && ioctl(fd, BLKROGET, &ro) == 0 && ro == 1,
	      "BLKROSET 1 makes the device read-only", "%d", ro);
	check(ioctl(fd, BLKROSET, &zero) == 0 && ioctl(fd, BLKROGET, &ro) == 0 && ro == 0,
	      "BLKROSET 0 makes it writable again", "%d", ro);

	/* Without CAP_SYS_ADMIN (a process of another user). */
	pid_t pid = fork();

	if (pid == 0) {
		int r1, r2;

		if (setgid(65534) || setuid(65534))
			_exit(2);
		r1 = err_of(ioctl(fd, BLKROSET, &one));
		r2 = err_of(ioctl(fd, BLKRASET, 64UL));
		_exit(r1 == EACCES && r2 == EACCES ? 0 : 1);
	}
	int status = -1;

	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "BLKROSET and BLKRASET without CAP_SYS_ADMIN give EACCES", "status %#x", status);
	check(ioctl(fd, BLKROGET, &ro) == 0 && ro == 0, "the device stayed writable", "%d", ro);
}

static void block_ioctls(void)
{
	int fd, rofd;
	long u;

	check(load("minors=16 capacity=8192 discard=1 discard_zeroes=1") == 0,
	      "testblk loads with 16 minors", "load failed");
	fd = open("/dev/testblk0", O_RDWR);
	rofd = open("/dev/testblk0", O_RDONLY);
	check(fd >= 0 && rofd >= 0, "the disk opens", "errno %d", errno);
	if (fd >= 0 && rofd >= 0) {
		partitions(fd);
		ranges(fd, rofd);
		queries(fd);
	}
	if (fd >= 0)
		close(fd);
	if (rofd >= 0)
		close(rofd);
	u = unload();
	check(u == 0, "testblk unloads", "errno %ld", -u);
}

/* Waits for the disk's change event; its text (variables separated by
 * NULs) in buf, or 0 bytes. */
static long disk_change(int nl, char *buf, size_t size)
{
	struct pollfd p = { nl, POLLIN, 0 };

	while (poll(&p, 1, 30000) > 0) {
		long n = recv(nl, buf, size - 1, MSG_DONTWAIT);

		if (n > 0) {
			buf[n] = 0;
			if (!strncmp(buf, "change@", 7) && strstr(buf, "/testblk0"))
				return n;
		}
	}
	return 0;
}

static int has_var(const char *buf, long n, const char *var)
{
	for (long off = 0; off < n; off += (long)strlen(buf + off) + 1)
		if (!strcmp(buf + off, var))
			return 1;
	return 0;
}

static void events(void)
{
	static char buf[4096];
	struct nl_addr a = { .family = AF_NETLINK_, .groups = 1 };
	char text[64];
	int dbg = debugfs_mount();
	long r, n, u;
	int nl;

	check(load("removable=1 capacity=2048") == 0, "testblk loads removable", "load failed");
	check(read_text(SYSDISK "/events", text, sizeof(text)) > 0 &&
		      !strcmp(text, "media_change eject_request\n"),
	      "events lists both", "'%s'", text);
	check(read_text(SYSDISK "/events_async", text, sizeof(text)) == 0,
	      "events_async is empty", "'%s'", text);
	check(read_text(SYSDISK "/removable", text, sizeof(text)) > 0 && text[0] == '1',
	      "the disk is removable", "'%s'", text);
	check(read_text(SYSDISK "/events_poll_msecs", text, sizeof(text)) > 0 &&
		      !strcmp(text, "-1\n"),
	      "events_poll_msecs starts at -1", "'%s'", text);

	static const struct {
		const char *text;
		long ret;
		const char *after;
	} writes[] = {
		{ "-2", -EINVAL, "-1\n" },
		{ "12x", -EINVAL, "-1\n" },
		{ "2000", 4, "2000\n" },
		{ "-1\n", 3, "-1\n" },
	};

	for (size_t i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		r = write_text(SYSDISK "/events_poll_msecs", writes[i].text);
		read_text(SYSDISK "/events_poll_msecs", text, sizeof(text));
		check(r == writes[i].ret && !strcmp(text, writes[i].after),
		      "events_poll_msecs takes a valid write and refuses others",
		      "'%s': %ld then '%s'", writes[i].text, r, text);
	}

	nl = socket(AF_NETLINK_, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT_);
	check(nl >= 0 && bind(nl, (struct sockaddr *)&a, sizeof(a)) == 0,
	      "a uevent listener joins group 1", "errno %d", errno);
	check(write_text(DBG "/testblk0_media", "3") > 0, "the drive latches two events",
	      "errno %d", errno);
	/* A new interval checks at once. */
	check(write_text(SYSDISK "/events_poll_msecs", "0") == 1, "events_poll_msecs takes 0",
	      "errno %d", errno);
	n = disk_change(nl, buf, sizeof(buf));
	check(n > 0 && has_var(buf, n, "DISK_MEDIA_CHANGE=1") && has_var(buf, n, "DISK_EJECT_REQUEST=1"),
	      "one change event carries both variables", "%ld bytes", n);
	if (nl >= 0)
		close(nl);
	u = unload();
	check(u == 0, "testblk unloads", "errno %ld", -u);
	if (dbg)
		umount(DBG);
}

/* The 32-bit program's checks, on a sparse 3 TiB disk with a SCSI
 * responder. */
static void ia32(void)
{
	unsigned long long bytes = 0;
	int status = -1, fd;
	pid_t pid;
	long u;

	check(load("mode=rq scsi=1 capacity=6442450944") == 0, "testblk loads with 3 TiB",
	      "load failed");
	fd = open("/dev/testblk0", O_RDWR);
	check(fd >= 0 && ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 3298534883328ULL,
	      "the 64-bit BLKGETSIZE64 gives 3 TiB", "%llu", bytes);
	pid = fork();
	if (pid == 0) {
		/* The program has no open of its own: the disk is its fd 3. */
		if (fd < 0 || dup2(fd, 3) != 3)
			_exit(126);
		execl("/bin/blkioctl_ia32", "blkioctl_ia32", (char *)NULL);
		_exit(127);
	}
	if (fd >= 0)
		close(fd);
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the 32-bit block ioctls",
	      "status %#x (the program's lines above)", status);
	u = unload();
	check(u == 0, "testblk unloads", "errno %ld", -u);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	block_ioctls();
	events();
	ia32();
	return tap_end();
}
