/* BLKRRPART on the testblk RAM disk: after an MS-DOS table with two
 * primaries is written, re-reading it shows testblk0p1 and testblk0p2 in
 * /proc/partitions and sysfs; a partition's read equals the disk's at its
 * start; only administrators may re-read, and only on the whole disk.
 * (Waits for the partition-table rescan before it joins the VM tests.) */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include "../../include/uapi/kovra/blkdev_ioctl.h"

static unsigned char sector[512];

static void put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

/* Primary slot i: type 0x83 from start for len sectors. */
static void primary(int i, uint32_t start, uint32_t len)
{
	unsigned char *e = sector + 446 + 16 * i;

	e[4] = 0x83;
	put32(e + 8, start);
	put32(e + 12, len);
}

int main(int argc, char **argv)
{
	static char text[4096];
	static unsigned char a[512], b[512];
	int fd, p1, status = -1, e;
	pid_t pid;

	tap_start(argv[0]);
	check(load("minors=16 capacity=8192") == 0, "testblk loads with 16 minors", "load failed");
	fd = open("/dev/testblk0", O_RDWR);
	check(fd >= 0, "the disk opens", "errno %d", errno);
	if (fd < 0)
		return tap_end();

	primary(0, 2048, 2048);
	primary(1, 4096, 2048);
	sector[510] = 0x55;
	sector[511] = 0xaa;
	check(pwrite(fd, sector, 512, 0) == 512 && fsync(fd) == 0, "an MBR is written", "errno %d",
	      errno);
	memset(a, 0x3c, sizeof(a));
	check(pwrite(fd, a, 512, 2048 * 512 + 1024) == 512 && fsync(fd) == 0,
	      "a sector inside the first partition is written", "errno %d", errno);

	check(ioctl(fd, BLKRRPART, 0) == 0, "BLKRRPART re-reads the table", "errno %d", errno);
	check(read_text("/proc/partitions", text, sizeof(text)) > 0 && strstr(text, "testblk0p1") &&
		      strstr(text, "testblk0p2"),
	      "/proc/partitions lists testblk0p1 and testblk0p2", "%s", text);
	check(read_text("/sys/block/testblk0/testblk0p2/start", text, sizeof(text)) > 0 &&
		      atoi(text) == 4096,
	      "sysfs shows the second partition at 4096", "%s", text);

	p1 = open("/dev/testblk0p1", O_RDONLY);
	check(p1 >= 0 && pread(p1, b, 512, 1024) == 512 && !memcmp(a, b, 512),
	      "a partition read equals the disk read at start + offset", "errno %d", errno);
	if (p1 >= 0) {
		e = ioctl(p1, BLKRRPART, 0) ? errno : 0;
		check(e == EINVAL, "BLKRRPART on a partition gives EINVAL", "errno %d", e);
	}

	pid = fork();
	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(2);
		_exit(ioctl(fd, BLKRRPART, 0) && errno == EACCES ? 0 : 1);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "BLKRRPART without CAP_SYS_ADMIN gives EACCES", "status %#x", status);
	/* An open partition keeps the table from being replaced. */
	e = ioctl(fd, BLKRRPART, 0) ? errno : 0;
	check(e == EBUSY, "BLKRRPART while a partition is open gives EBUSY", "errno %d", e);
	if (p1 >= 0)
		close(p1);
	close(fd);
	long u = unload();

	/* A refusal names the holders' count: this program closed all it
	 * opened, so any reference left is the kernel's or a stray task's. */
	if (u && read_text("/sys/module/testblk/refcnt", text, sizeof(text)) <= 0)
		strcpy(text, "?\n");
	check(u == 0, "testblk unloads", "errno %ld, refcnt %s", -u, u ? text : "");
	return tap_end();
}
