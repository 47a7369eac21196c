/* Every file of /proc/sys, /proc/self and /sys read whole, as root and as
 * an unprivileged user, and what was read written back wherever the mode
 * lets the reader write: no access may fault the kernel or kill the
 * reader, whatever subsystem stands behind the file.  Every /proc/sys
 * value reads as a line of text and takes itself back. */
#define _GNU_SOURCE
#include "tap.h"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHUNK 65536
#define MAX_NOTES 1536

/* Shared with the runner of each walk: the file being handled when the
 * walker died, and what it found wrong. */
struct walk_log {
	char current[512];
	const char *what;
	int files, writes, bad;
	char notes[MAX_NOTES];
};

static struct walk_log *wlog;
static char data[CHUNK + 1];

static void note(const char *path, const char *fmt, long v)
{
	size_t n = strlen(wlog->notes);
	char one[320];

	wlog->bad++;
	snprintf(one, sizeof(one), "%s%s: ", n ? "; " : "", path);
	snprintf(one + strlen(one), sizeof(one) - strlen(one), fmt, v);
	if (n + strlen(one) < MAX_NOTES - 4)
		strcat(wlog->notes, one);
	else if (n < MAX_NOTES - 4 && !strstr(wlog->notes, "..."))
		strcat(wlog->notes, "...");
}

/* /proc/sys files whose own value is refused when written back: the
 * one-way switches (set only to 1), a cache drop that takes 1 to 4 only,
 * byte limits whose resting 0 ("use the ratio") lies below the least
 * value a write may set, the IPC next-id requests, which rest at -1
 * and take only ids, and TCP's default congestion control, whose name is
 * empty while no algorithm is registered. */
static int refuses_itself(const char *path)
{
	static const char *const names[] = {
		"/proc/sys/net/ipv4/tcp_congestion_control",
		"/proc/sys/kernel/modules_disabled",
		"/proc/sys/kernel/kexec_load_disabled",
		"/proc/sys/kernel/unprivileged_bpf_disabled",
		"/proc/sys/vm/drop_caches",
		"/proc/sys/vm/dirty_background_bytes",
		"/proc/sys/vm/dirty_bytes",
		"/proc/sys/kernel/msg_next_id",
		"/proc/sys/kernel/sem_next_id",
		"/proc/sys/kernel/shm_next_id",
	};

	for (unsigned int i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (!strcmp(path, names[i]))
			return 1;
	return 0;
}

/* Whether the mode bits let this reader write, root taking the owner's. */
static int mode_allows_write(const struct stat *st)
{
	uid_t uid = geteuid();

	if (uid == 0)
		return (st->st_mode & 0222) != 0;
	if (st->st_uid == uid)
		return (st->st_mode & 0200) != 0;
	if (st->st_gid == getegid())
		return (st->st_mode & 0020) != 0;
	return (st->st_mode & 0002) != 0;
}

static void visit_file(const char *path, const struct stat *st, int sysctl)
{
	ssize_t total = 0, r;
	int fd;

	wlog->files++;
	fd = open(path, O_RDONLY | O_NONBLOCK);
	if (fd < 0) {
		if (errno == EFAULT)
			note(path, "open: EFAULT%.0ld", 0);
		return;
	}
	/* Whole, in pieces, up to a bound: pagemap and the like are vast. */
	while (total < CHUNK) {
		r = read(fd, data + total, CHUNK - total);
		if (r < 0) {
			if (errno == EFAULT)
				note(path, "read: EFAULT%.0ld", 0);
			total = total ? total : -errno;
			break;
		}
		if (r == 0)
			break;
		if (r > CHUNK - total) {
			note(path, "read returned %ld, more than asked", (long)r);
			break;
		}
		total += r;
	}
	close(fd);
	if (sysctl && geteuid() == 0 && (st->st_mode & 0444)) {
		/* The refresh of the memory counters has no value to show. */
		if (!strcmp(path, "/proc/sys/vm/stat_refresh"))
			;
		else if (total <= 0)
			note(path, "reads nothing (%ld)", (long)total);
		else if (data[total - 1] != '\n')
			note(path, "no newline after %ld bytes", (long)total);
	}
	if (total <= 0 || total >= CHUNK || !mode_allows_write(st))
		return;

	fd = open(path, O_WRONLY | O_NONBLOCK);
	if (fd < 0)
		return;
	wlog->writes++;
	r = write(fd, data, (size_t)total);
	if (r < 0 && errno == EFAULT)
		note(path, "write: EFAULT%.0ld", 0);
	else if (r > total)
		note(path, "write took %ld bytes, more than given", (long)r);
	else if (sysctl && geteuid() == 0 && r != total && !refuses_itself(path))
		note(path, "its own value refused (%ld)", r < 0 ? -errno : (long)r);
	close(fd);
}

static void walk(const char *dir, int depth, int sysctl)
{
	DIR *d;
	struct dirent *e;

	if (depth > 16)
		return;
	d = opendir(dir);
	if (!d)
		return;
	while ((e = readdir(d))) {
		char path[512];
		struct stat st;

		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		snprintf(path, sizeof(path), "%s/%s", dir, e->d_name);
		snprintf(wlog->current, sizeof(wlog->current), "%s", path);
		/* Links lead elsewhere: to the whole tree, to terminals. */
		if (lstat(path, &st))
			continue;
		if (S_ISDIR(st.st_mode))
			walk(path, depth + 1, sysctl);
		else if (S_ISREG(st.st_mode))
			visit_file(path, &st, sysctl);
	}
	closedir(d);
}

static void run_walk(const char *root, int unprivileged)
{
	char name[96];
	int status = 0;
	pid_t pid;

	memset(wlog, 0, sizeof(*wlog));
	pid = fork();
	if (pid == 0) {
		if (unprivileged && (setgid(1000) || setuid(1000)))
			_exit(99);
		walk(root, 0, !strcmp(root, "/proc/sys"));
		_exit(0);
	}
	waitpid(pid, &status, 0);
	snprintf(name, sizeof(name), "walk %s as %s", root, unprivileged ? "user" : "root");
	if (!WIFEXITED(status) || WEXITSTATUS(status)) {
		check(0, name, "walker ended with status %#x at %s", status, wlog->current);
		return;
	}
	check(wlog->files > 0 && !wlog->bad, name, "%d files, %d written: %s", wlog->files,
	      wlog->writes, wlog->notes);
}

int main(int argc, char **argv)
{
	static const char *const roots[] = { "/proc/sys", "/proc/self", "/sys" };

	(void)argc;
	tap_start(argv[0]);
	wlog = mmap(NULL, sizeof(*wlog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
		    -1, 0);
	if (wlog == MAP_FAILED) {
		check(0, "log", "mmap: %s", strerror(errno));
		return tap_end();
	}
	for (unsigned int i = 0; i < sizeof(roots) / sizeof(roots[0]); i++) {
		run_walk(roots[i], 0);
		run_walk(roots[i], 1);
	}
	return tap_end();
}
