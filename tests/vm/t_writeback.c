/* Inode writeback as programs see it, on the test module's file system,
 * whose device counts the pages and inodes it writes and takes a settable
 * time per page: fsync waits for every page; fdatasync leaves time-stamp
 * dirt alone, fsync writes it and so does its expiry; a writer against a
 * small dirty limit is held back; old data reaches the device without any
 * sync, unless the periodic write-out is switched off. */
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MODPATH "/lib/modules/wbtestfs.ko"
#define PARAMS "/sys/module/wbtestfs/parameters/"
#define MNT "/mnt/wbtest"
#ifndef MS_LAZYTIME
#define MS_LAZYTIME (1 << 25)
#endif

static const char *const vm_rows[] = {
	"dirty_ratio", "dirty_bytes", "dirty_background_ratio", "dirty_background_bytes",
	"dirty_expire_centisecs", "dirty_writeback_centisecs", "dirtytime_expire_seconds",
};
#define NROWS (sizeof(vm_rows) / sizeof(vm_rows[0]))
static char saved[NROWS][32];

static long param(const char *name)
{
	char path[128], buf[32];

	snprintf(path, sizeof(path), PARAMS "%s", name);
	return read_text(path, buf, sizeof(buf)) > 0 ? strtol(buf, NULL, 10) : -1;
}

static void set_delay_us(int us)
{
	char buf[16];

	snprintf(buf, sizeof(buf), "%d", us);
	write_text(PARAMS "delay_us", buf);
}

static void vm_set(const char *row, const char *value)
{
	char path[96];

	snprintf(path, sizeof(path), "/proc/sys/vm/%s", row);
	if (write_text(path, value) < 0)
		printf("# t_writeback: cannot set %s to %s\n", row, value);
}

static void vm_save(void)
{
	char path[96];

	for (size_t i = 0; i < NROWS; i++) {
		snprintf(path, sizeof(path), "/proc/sys/vm/%s", vm_rows[i]);
		read_text(path, saved[i], sizeof(saved[i]));
	}
}

/* The byte forms go back after the ratios, so that whichever was set
 * wins again. */
static void vm_restore(void)
{
	for (size_t i = 0; i < NROWS; i++)
		if (saved[i][0] && strcmp(saved[i], "0\n"))
			vm_set(vm_rows[i], saved[i]);
}

static long long now_ms(void)
{
	return wait_for_now_ns() / 1000000;
}

static long meminfo_kb(const char *key)
{
	char text[4096];
	const char *p;

	if (read_text("/proc/meminfo", text, sizeof(text)) <= 0 || !(p = strstr(text, key)))
		return -1;
	return strtol(p + strlen(key), NULL, 10);
}

/* Writes pages of 4 KiB filled with c; the descriptor stays open. */
static int write_file(const char *name, int pages, int flags)
{
	static char page[4096];
	char path[128];
	int fd;

	snprintf(path, sizeof(path), MNT "/%s", name);
	fd = open(path, O_RDWR | O_CREAT | flags, 0644);
	if (fd < 0)
		return -1;
	memset(page, 'w', sizeof(page));
	for (int i = 0; i < pages; i++)
		if (write(fd, page, sizeof(page)) != (ssize_t)sizeof(page)) {
			close(fd);
			return -1;
		}
	return fd;
}

static void fsync_waits(void)
{
	long before = param("pages_written");
	int fd;

	/* 256 pages at 2 ms each keep the device busy for half a second. */
	set_delay_us(2000);
	fd = write_file("fsync", 256, O_TRUNC);
	check(fd >= 0, "a file of 256 pages is written", "errno %d", errno);
	if (fd < 0)
		return;
	check(fsync(fd) == 0 && param("pages_written") - before >= 256,
	      "fsync returns once the device has counted every page", "counted %ld",
	      param("pages_written") - before);
	close(fd);
	set_delay_us(0);
}

/* The statistics line of the module's device, or -1. */
static long bdi_list_count(const char *key)
{
	char path[128], text[2048];
	const char *p;

	for (int n = 1; n < 100; n++) {
		snprintf(path, sizeof(path), "/sys/kernel/debug/bdi/wbtestfs-%d/stats", n);
		if (read_text(path, text, sizeof(text)) > 0 && (p = strstr(text, key)))
			return strtol(p + strlen(key), NULL, 10);
	}
	return -1;
}

static void time_stamps(void)
{
	char buf[64];
	long inodes;
	int fd;

	/* A remount with lazytime: time stamps become dirt of their own. */
	if (mount("none", MNT, "wbtestfs", MS_REMOUNT | MS_LAZYTIME, NULL)) {
		skip("time-stamp dirt", "no lazytime remount (%d)", errno);
		return;
	}
	fd = write_file("lazy", 1, O_TRUNC);
	check(fd >= 0 && fsync(fd) == 0, "a lazytime file is written and synced", "errno %d", errno);
	if (fd < 0)
		return;
	/* Reading it moves its access time on (it is older than the
	 * modification): time stamps alone are dirty now.  Time stamps come
	 * from the tick-granular clock, and a read within the tick of the
	 * write would find the access time current: wait for the next tick. */
	struct stat st;
	struct timespec now;

	fstat(fd, &st);
	do {
		usleep(1000);
		clock_gettime(CLOCK_REALTIME_COARSE, &now);
	} while (now.tv_sec == st.st_atim.tv_sec && now.tv_nsec == st.st_atim.tv_nsec);
	lseek(fd, 0, SEEK_SET);
	check(read(fd, buf, sizeof(buf)) == sizeof(buf), "the file reads back", "errno %d", errno);
	if (bdi_list_count("\nb_dirty_time:") >= 0)
		check(bdi_list_count("\nb_dirty_time:") == 1 && bdi_list_count("\nb_dirty:") == 0,
		      "an inode with time-stamp dirt alone waits on b_dirty_time", "b_dirty_time %ld",
		      bdi_list_count("\nb_dirty_time:"));
	inodes = param("inodes_written");
	check(fdatasync(fd) == 0 && param("inodes_written") == inodes,
	      "fdatasync does not write an inode whose only dirt is its time stamps",
	      "inodes written %ld -> %ld", inodes, param("inodes_written"));

	/* Left alone, the time stamps are written once they expire. */
	vm_set("dirtytime_expire_seconds", "1");
	check(WAIT_FOR(param("inodes_written") > inodes),
	      "time-stamp dirt is written after dirtytime_expire_seconds without a sync",
	      "inodes written %ld", param("inodes_written"));
	vm_set("dirtytime_expire_seconds", "43200");

	/* A write dirties pages and, lazily, the modification time:
	 * fdatasync writes the pages alone, fsync the time stamps too. */
	check(pwrite(fd, buf, sizeof(buf), 0) == sizeof(buf), "the file is written again",
	      "errno %d", errno);
	inodes = param("inodes_written");
	check(fdatasync(fd) == 0 && param("inodes_written") == inodes,
	      "fdatasync writes the pages but not the time stamps", "inodes written %ld -> %ld",
	      inodes, param("inodes_written"));
	check(fsync(fd) == 0 && param("inodes_written") == inodes + 1,
	      "fsync writes the time stamps", "inodes written %ld -> %ld", inodes,
	      param("inodes_written"));
	close(fd);
	mount("none", MNT, "wbtestfs", MS_REMOUNT, NULL);
}

/* A writer of 16 MiB against a limit of 4 MiB on a device that takes
 * 250 us a page: it cannot get ahead of the device by much more than the
 * limit, and the dirty memory stays near the limit. */
static void throttled_writer(void)
{
	int sample[2], fd;
	long before, written, max_dirty = 0;
	pid_t sampler;

	if (pipe(sample))
		return;
	vm_set("dirty_bytes", "4194304");
	set_delay_us(250);
	sampler = fork();
	if (sampler == 0) {
		long max = 0;

		close(sample[0]);
		for (;;) {
			long d = meminfo_kb("\nDirty:");

			if (d > max) {
				max = d;
				if (write(sample[1], &max, sizeof(max)) != sizeof(max))
					_exit(0);
			}
			usleep(5000);
		}
	}
	close(sample[1]);
	before = param("pages_written");
	fd = write_file("big", 4096, O_TRUNC);
	written = param("pages_written") - before;
	kill(sampler, SIGKILL);
	waitpid(sampler, NULL, 0);
	for (long v; read(sample[0], &v, sizeof(v)) == sizeof(v);)
		max_dirty = v;
	close(sample[0]);
	check(fd >= 0, "16 MiB are written against a 4 MiB dirty limit", "errno %d", errno);
	/* Dirty and writeback pages together stay below the limit, give
	 * or take the pages each check lets through. */
	check(written >= 4096 - 1536, "the writer is held back until the device has written the rest",
	      "the device had counted %ld of 4096 pages when the write returned", written);
	check(max_dirty > 0 && max_dirty <= 6 * 1024, "Dirty stays near 4 MiB", "Dirty reached %ld kB",
	      max_dirty);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
	set_delay_us(0);
	vm_set("dirty_ratio", "20");
}

/* Expiry 1 s, period 0.5 s: a page written and left alone reaches the
 * device after its second, without any sync. */
static void periodic_writeback(void)
{
	long before;
	long long t0, t1;
	int fd;

	vm_set("dirty_expire_centisecs", "100");
	vm_set("dirty_writeback_centisecs", "50");
	before = param("pages_written");
	t0 = now_ms();
	fd = write_file("old", 1, O_TRUNC);
	check(fd >= 0, "a page is written for the periodic write-out", "errno %d", errno);
	if (fd < 0)
		return;
	check(WAIT_FOR(param("pages_written") > before), "an expired page reaches the device without a sync",
	      "still %ld", param("pages_written"));
	t1 = now_ms();
	check(t1 - t0 >= 900, "the page waits until it is older than the expiry",
	      "written after %lld ms", t1 - t0);
	printf("# t_writeback: written by the periodic write-out after %lld ms\n", t1 - t0);
	close(fd);

	/* Without the period nothing is written, however old. */
	vm_set("dirty_writeback_centisecs", "0");
	before = param("pages_written");
	fd = write_file("idle", 1, O_TRUNC);
	usleep(2500000);
	check(fd >= 0 && param("pages_written") == before,
	      "dirty_writeback_centisecs 0 stops the periodic write-out", "counted %ld",
	      param("pages_written") - before);
	sync();
	check(param("pages_written") > before, "sync still writes the page", "counted %ld",
	      param("pages_written") - before);
	if (fd >= 0)
		close(fd);
}

int main(int argc, char **argv)
{
	int fd = open(MODPATH, O_RDONLY);
	long r;

	tap_start(argv[0]);
	r = fd >= 0 && syscall(SYS_finit_module, fd, "", 0) == 0 ? 0 : -errno;
	if (fd >= 0)
		close(fd);
	check(r == 0, "the test module loads", "got %ld", r);
	if (r)
		return tap_failed;
	mkdir("/mnt", 0755);
	mkdir(MNT, 0755);
	r = mount("none", MNT, "wbtestfs", 0, NULL) ? -errno : 0;
	check(r == 0, "wbtestfs mounts", "got %ld", r);
	if (r == 0) {
		int mounted = !mkdir("/sys/kernel/debug", 0755) || errno == EEXIST;

		if (mounted)
			mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL);
		vm_save();
		/* First, while no earlier write-out has armed the flusher
		 * for the default period. */
		periodic_writeback();
		vm_restore();
		fsync_waits();
		time_stamps();
		throttled_writer();
		vm_restore();
		check(umount(MNT) == 0, "wbtestfs unmounts", "errno %d", errno);
		umount("/sys/kernel/debug");
	}
	check(syscall(SYS_delete_module, "wbtestfs", O_NONBLOCK) == 0, "the test module unloads",
	      "errno %d", errno);
	return tap_failed;
}
