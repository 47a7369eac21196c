/* debugfs as a program sees it: mounted on /sys/kernel/debug, its options
 * shared by every mount, the root closed to other users, the files of the
 * kernel's own users, and the dynamic-debug control file; also
 * /sys/kernel/boot_params. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define DBG "/sys/kernel/debug"
#define CONTROL DBG "/dynamic_debug/control"

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t total = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	while (total < size - 1 && (n = read(fd, buf + total, size - 1 - total)) > 0)
		total += (size_t)n;
	close(fd);
	buf[total] = 0;
	return (int)total;
}

/* The write's result, or -errno.  A refused query makes the kernel print
 * its complaint straight to the console: the lines already reported wait
 * in the terminal's queue until then, or the complaint would land inside
 * one of them. */
static long write_file(const char *path, const char *text, size_t len)
{
	int fd = open(path, O_WRONLY);
	long n;

	if (fd < 0)
		return -errno;
	fflush(stdout);
	tcdrain(STDOUT_FILENO);
	n = write(fd, text, len);
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

static int remount(const char *options)
{
	return mount("debugfs", DBG, "debugfs", MS_REMOUNT, options) ? errno : 0;
}

/* The line of the control file that lists a site of file with format
 * text, copied into line; 0 when there is none. */
static int control_line(const char *file, const char *format, char *line, size_t size)
{
	static char buf[1 << 20];
	char *p;
	int n = read_file(CONTROL, buf, sizeof(buf));

	if (n <= 0)
		return 0;
	for (p = buf; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL) {
		char *end = strchr(p, '\n');
		size_t len = end ? (size_t)(end - p) : strlen(p);

		if (len < size && !strncmp(p, file, strlen(file)) && memmem(p, len, format,
									     strlen(format))) {
			memcpy(line, p, len);
			line[len] = 0;
			return 1;
		}
	}
	return 0;
}

static void check_control(void)
{
	static char buf[8192];
	char line[512];
	int n;
	long w;

	n = read_file(CONTROL, buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "# filename:lineno [module]function flags format\n",
				strlen("# filename:lineno [module]function flags format\n")),
	      "control_header", "read %d: %.60s", n, n > 0 ? buf : strerror(-n));

	/* The site of the creation message, its newline escaped in octal. */
	check(control_line("fs/debugfs/inode.cpp:", "[inode]start_creating =_ \"debugfs: creating file '%s'\\012\"",
			   line, sizeof(line)),
	      "control_lists_site", "no line for the creation message");

	w = write_file(CONTROL, "file inode.cpp func start_creating +pf\n", 39);
	check(w == 39, "control_query_accepted", "write: %ld", w);
	check(control_line("fs/debugfs/inode.cpp:", "start_creating =pf ", line, sizeof(line)),
	      "control_query_applied", "flags not shown as =pf");
	w = write_file(CONTROL, "func start_creating =_", 22);
	check(w == 22 && control_line("fs/debugfs/inode.cpp:", "start_creating =_ ", line,
				       sizeof(line)),
	      "control_flags_cleared", "write: %ld", w);

	w = write_file(CONTROL, "nonsense +p", 11);
	check(w == -EINVAL, "control_bad_keyword", "write: %ld", w);
	w = write_file(CONTROL, "func +p", 7);
	check(w == -EINVAL, "control_unpaired", "write: %ld", w);
	w = write_file(CONTROL, "module inode +x", 15);
	check(w == -EINVAL, "control_bad_flag", "write: %ld", w);

	memset(buf, ' ', 4096);
	memcpy(buf, "module nothing_here +p", 22);
	w = write_file(CONTROL, buf, 4096);
	check(w == -E2BIG, "control_4096_too_big", "write: %ld", w);
	w = write_file(CONTROL, buf, 4095);
	check(w == 4095, "control_4095_accepted", "write: %ld", w);
}

/* In a child with user 1000: may it look inside the root? */
static int other_user_sees_inside(void)
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		struct stat st;

		if (setgid(1000) || setuid(1000))
			_exit(2);
		_exit(stat(DBG "/x86", &st) == 0 ? 1 : errno == EACCES ? 0 : 3);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static void check_options(void)
{
	struct stat st = { 0 }, st2 = { 0 };
	int r;

	check(stat(DBG, &st) == 0 && st.st_mode == (S_IFDIR | 0700) && st.st_uid == 0,
	      "root_mode_0700", "mode %o uid %d", st.st_mode, (int)st.st_uid);
	r = other_user_sees_inside();
	check(r == 0, "root_closed_to_others", "child said %d", r);

	/* A second mount shares the super block and takes the options. */
	mkdir("/dbg2", 0755);
	r = mount("debugfs", "/dbg2", "debugfs", 0, "uid=1000,gid=1000,mode=0755,foo=1");
	check(r == 0, "second_mount", "mount: %s", strerror(errno));
	check(stat(DBG, &st) == 0 && stat("/dbg2", &st2) == 0 && st.st_ino == st2.st_ino &&
		      st.st_mode == (S_IFDIR | 0755) && st.st_uid == 1000 && st.st_gid == 1000,
	      "options_shared", "mode %o owner %d:%d", st.st_mode, (int)st.st_uid, (int)st.st_gid);
	check(listed("/dbg2", "dynamic_debug"), "second_mount_lists", "no dynamic_debug");
	r = other_user_sees_inside();
	check(r == 1, "opened_to_owner", "child said %d", r);
	umount("/dbg2");

	check(remount("mode=7777777") == 0 && stat(DBG, &st) == 0 &&
		      (st.st_mode & 07777) == 07777,
	      "mode_low_12_bits", "mode %o", st.st_mode);
	check(remount("uid=abc,mode=9") == 0 && stat(DBG, &st) == 0 &&
		      st.st_mode == (S_IFDIR | 0700) && st.st_uid == 1000,
	      "bad_pieces_ignored", "mode %o uid %d", st.st_mode, (int)st.st_uid);
	r = remount("uid=3000000000");
	check(r == EINVAL, "uid_out_of_range", "remount: %d", r);
	check(remount("uid=0,gid=0") == 0 && stat(DBG, &st) == 0 && st.st_uid == 0 &&
		      st.st_gid == 0 && st.st_mode == (S_IFDIR | 0700),
	      "back_to_defaults", "mode %o owner %d:%d", st.st_mode, (int)st.st_uid,
	      (int)st.st_gid);
}

static void check_boot_params(void)
{
	static char data[8192];
	char buf[64];
	struct stat st = { 0 };
	int n;

	n = read_file("/sys/kernel/boot_params/version", buf, sizeof(buf));
	check(n == 7 && !strncmp(buf, "0x02", 4) && buf[6] == '\n', "boot_params_version",
	      "read %d: '%s'", n, n > 0 ? buf : strerror(-n));
	n = read_file("/sys/kernel/boot_params/data", data, sizeof(data));
	check(n == 4096 && stat("/sys/kernel/boot_params/data", &st) == 0 && st.st_size == 4096,
	      "boot_params_data", "read %d size %ld", n, (long)st.st_size);
	/* The protocol version sits at 0x206 of the block. */
	check(n == 4096 && strtoul(buf, NULL, 16) == (unsigned)(data[0x206] & 0xff) +
							  ((unsigned)(data[0x207] & 0xff) << 8),
	      "boot_params_data_has_version", "version %s", buf);
	check(!listed("/sys/kernel/boot_params", "setup_data"), "no_setup_data",
	      "setup_data listed without a list");
}

int main(int argc, char **argv)
{
	struct statfs sfs;
	struct stat st = { 0 };
	char buf[64];
	int n;

	tap_start(argv[0]);

	check(stat(DBG, &st) == 0 && S_ISDIR(st.st_mode), "mount_point", "stat: %s",
	      strerror(errno));
	check(mount("debugfs", DBG, "debugfs", 0, NULL) == 0, "mount", "mount: %s",
	      strerror(errno));
	check(statfs(DBG, &sfs) == 0 && (uint32_t)sfs.f_type == 0x64626720, "magic",
	      "type %lx", (long)sfs.f_type);
	check(listed(DBG, "dynamic_debug") && listed(DBG, "x86") && listed(DBG, "sleep_time") &&
		      listed(DBG, "fault_around_bytes"),
	      "kernel_files_listed", "an entry is missing");

	n = read_file(DBG "/fault_around_bytes", buf, sizeof(buf));
	check(n > 1 && buf[n - 1] == '\n' && strtoul(buf, NULL, 10) > 0, "proxied_file_reads",
	      "read %d: '%s'", n, n > 0 ? buf : strerror(-n));
	if (n > 0)
		check(write_file(DBG "/fault_around_bytes", buf, (size_t)n) == n,
		      "proxied_file_writes", "writing '%s' back failed", buf);
	/* Its real table has no write: the file layer refuses it. */
	check(write_file(DBG "/sleep_time", "1", 1) < 0, "file_without_write_refuses",
	      "write allowed");

	check_control();
	check_options();
	check_boot_params();

	check(umount(DBG) == 0, "umount", "umount: %s", strerror(errno));
	return tap_end();
}
