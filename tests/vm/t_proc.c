/* /proc as a process sees it: the root listing (registered entries, the
 * self links, then the processes), the per-process directories in table
 * order with their link counts, the self links from a thread, and the
 * hidepid levels seen by another user. */
#define _GNU_SOURCE
#include "tap.h"
#include "wait_for.h"
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct dirent64_raw {
	uint64_t d_ino;
	int64_t d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[];
};

#define MAX_NAMES 512

struct listing {
	int n;
	char name[MAX_NAMES][64];
	uint64_t ino[MAX_NAMES];
	unsigned char type[MAX_NAMES];
};

/* Lists path with getdents64 calls of bufsize bytes; -errno on failure. */
static int list(const char *path, size_t bufsize, struct listing *l)
{
	char buf[4096];
	int fd = open(path, O_RDONLY | O_DIRECTORY);

	l->n = 0;
	if (fd < 0)
		return -errno;
	for (;;) {
		long r = syscall(SYS_getdents64, fd, buf, bufsize);

		if (r < 0) {
			int e = errno;
			close(fd);
			return -e;
		}
		if (r == 0)
			break;
		for (long off = 0; off < r;) {
			struct dirent64_raw *d = (struct dirent64_raw *)(buf + off);

			if (l->n < MAX_NAMES) {
				snprintf(l->name[l->n], sizeof(l->name[0]), "%s", d->d_name);
				l->ino[l->n] = d->d_ino;
				l->type[l->n] = d->d_type;
				l->n++;
			}
			off += d->d_reclen;
		}
	}
	close(fd);
	return 0;
}

static int find(const struct listing *l, const char *name)
{
	for (int i = 0; i < l->n; i++)
		if (!strcmp(l->name[i], name))
			return i;
	return -1;
}

static int is_number(const char *s)
{
	if (!*s)
		return 0;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return 0;
	return 1;
}

/* Shorter first, then bytewise. */
static int name_before(const char *a, const char *b)
{
	size_t la = strlen(a), lb = strlen(b);

	return la != lb ? la < lb : strcmp(a, b) < 0;
}

static const char *const tgid_names[] = {
	"task", "fd", "map_files", "fdinfo", "ns", "net", "environ", "auxv", "status",
	"personality", "limits", "sched", "autogroup", "comm", "syscall", "cmdline", "stat",
	"statm", "maps", "numa_maps", "mem", "cwd", "root", "exe", "mounts", "mountinfo",
	"mountstats", "clear_refs", "smaps", "pagemap", "attr", "wchan", "stack", "schedstat",
	"cpuset", "cgroup", "oom_score", "oom_adj", "oom_score_adj", "loginuid", "sessionid",
	"coredump_filter", "io", "uid_map", "gid_map", "projid_map", "setgroups", "timers",
	"timerslack_ns",
};

static const char *const tid_names[] = {
	"fd", "fdinfo", "ns", "net", "environ", "auxv", "status", "personality", "limits",
	"sched", "comm", "syscall", "cmdline", "stat", "statm", "maps", "children",
	"numa_maps", "mem", "cwd", "root", "exe", "mounts", "mountinfo", "clear_refs", "smaps",
	"pagemap", "attr", "wchan", "stack", "schedstat", "cpuset", "cgroup", "oom_score",
	"oom_adj", "oom_score_adj", "loginuid", "sessionid", "io", "uid_map", "gid_map",
	"projid_map", "setgroups",
};

static int same_names(const struct listing *l, const char *const *names, int n)
{
	if (l->n != n + 2 || strcmp(l->name[0], ".") || strcmp(l->name[1], ".."))
		return 0;
	for (int i = 0; i < n; i++)
		if (strcmp(l->name[i + 2], names[i]))
			return 0;
	return 1;
}

static struct listing big, small;

static void root_listing(void)
{
	char me[16];
	struct stat st;
	int i, self, ok = 1;

	snprintf(me, sizeof(me), "%d", getpid());
	check(list("/proc", sizeof(big.name), &big) == 0, "/proc lists", "%s", strerror(errno));
	check(big.n > 4 && !strcmp(big.name[0], ".") && !strcmp(big.name[1], ".."),
	      "/proc starts with . and ..", "%d names", big.n);
	self = find(&big, "self");
	check(self > 2 && self + 1 < big.n && !strcmp(big.name[self + 1], "thread-self"),
	      "self then thread-self follow the registered entries", "self at %d", self);
	for (i = 3; i < self && ok; i++)
		ok = name_before(big.name[i - 1], big.name[i]) && !is_number(big.name[i]);
	check(ok, "registered entries in name order", "%s after %s", big.name[i - 1],
	      big.name[i - 2]);
	ok = self > 0;
	for (i = self + 2; i < big.n && ok; i++)
		ok = is_number(big.name[i]) &&
		     (i == self + 2 || atoi(big.name[i - 1]) < atoi(big.name[i]));
	check(ok, "processes follow in rising order", "at %d", i);
	check(find(&big, "1") > self && find(&big, me) > self, "pid 1 and the caller are listed",
	      "1 at %d, %s at %d", find(&big, "1"), me, find(&big, me));
	if (self > 0) {
		check(big.type[self] == DT_LNK && big.type[self + 1] == DT_LNK,
		      "the self links list as links", "%d %d", big.type[self], big.type[self + 1]);
		check(lstat("/proc/self", &st) == 0 && st.st_ino == big.ino[self] &&
			      S_ISLNK(st.st_mode) && (st.st_mode & 07777) == 0777 && st.st_uid == 0,
		      "stat of /proc/self: a root-owned 0777 link with the listed number",
		      "ino %lu mode %o", (unsigned long)st.st_ino, st.st_mode);
	}
	/* One entry per call resumes without repeating or skipping. */
	check(list("/proc", 40, &small) == 0 && small.n == big.n, "small buffers give the same count",
	      "%d vs %d", small.n, big.n);
	ok = small.n == big.n;
	for (i = 0; i < big.n && ok; i++)
		ok = !strcmp(small.name[i], big.name[i]) || (is_number(small.name[i]) &&
							     is_number(big.name[i]));
	check(ok, "small buffers give the same names", "at %d", i);
}

static char thread_self[64];
static volatile pid_t thread_tid;
static int thread_hold[2];

/* Lives until the checks of it are done and the pipe is closed. */
static void *thread_fn(void *arg)
{
	ssize_t n = readlink("/proc/thread-self", thread_self, sizeof(thread_self) - 1);
	char c;

	if (n > 0)
		thread_self[n] = 0;
	thread_tid = (pid_t)syscall(SYS_gettid);
	read(thread_hold[0], &c, 1);
	return arg;
}

static void process_dirs(void)
{
	char path[128], link[64], want[64];
	struct stat st;
	ssize_t n;
	pid_t pid = getpid();
	pthread_t t;

	n = readlink("/proc/self", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	snprintf(want, sizeof(want), "%d", pid);
	check(!strcmp(link, want), "self reads the thread-group id", "%s", link);
	n = readlink("/proc/thread-self", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	snprintf(want, sizeof(want), "%d/task/%d", pid, pid);
	check(!strcmp(link, want), "thread-self reads <tgid>/task/<tid>", "%s", link);

	snprintf(path, sizeof(path), "/proc/%d", pid);
	check(list(path, 4096, &big) == 0 && same_names(&big, tgid_names, 49),
	      "/proc/N lists its 49 names in table order", "%d names", big.n);
	check(stat(path, &st) == 0 && st.st_nlink == 9 && S_ISDIR(st.st_mode) &&
		      (st.st_mode & 07777) == 0555,
	      "/proc/N: directory 0555 with 9 links", "nlink %lu mode %o",
	      (unsigned long)st.st_nlink, st.st_mode);
	snprintf(path, sizeof(path), "/proc/%d/task/%d", pid, pid);
	check(list(path, 4096, &big) == 0 && same_names(&big, tid_names, 43),
	      "/proc/N/task/T lists its 43 names in table order", "%d names", big.n);
	check(stat(path, &st) == 0 && st.st_nlink == 7, "/proc/N/task/T has 7 links",
	      "nlink %lu", (unsigned long)st.st_nlink);
	snprintf(path, sizeof(path), "/proc/%d/status", pid);
	check(chmod(path, 0666) < 0 && errno == EPERM, "chmod of a process file: EPERM", "%s",
	      strerror(errno));

	if (pipe(thread_hold) || pthread_create(&t, NULL, thread_fn, NULL)) {
		check(0, "a thread starts", "%s", strerror(errno));
		return;
	}
	WAIT_FOR(thread_tid);
	snprintf(want, sizeof(want), "%d/task/%d", pid, thread_tid);
	check(thread_tid && !strcmp(thread_self, want), "thread-self names the thread",
	      "%s, want %s", thread_self, want);
	snprintf(path, sizeof(path), "/proc/%d/task", pid);
	check(stat(path, &st) == 0 && st.st_nlink == 4, "task/ counts 2 links plus its threads",
	      "nlink %lu", (unsigned long)st.st_nlink);
	check(list(path, 4096, &big) == 0 && big.n == 4, "task/ lists both threads", "%d names",
	      big.n);
	snprintf(path, sizeof(path), "/proc/%d", thread_tid);
	check(stat(path, &st) == 0, "/proc/T of a thread opens", "%s", strerror(errno));
	snprintf(want, sizeof(want), "%d", thread_tid);
	check(list("/proc", sizeof(big.name), &big) == 0 && find(&big, want) < 0,
	      "/proc lists only the group leader", "%s listed", want);
	close(thread_hold[1]);
	pthread_join(t, NULL);
	close(thread_hold[0]);
}

/* Runs fn as user 1000 (group gid) in a child; its exit status. */
static int as_user(int (*fn)(void), gid_t gid)
{
	pid_t c = fork();
	int status;

	if (c == 0) {
		struct stat st;

		/* Cached before the change, so that what fn sees of its own
		 * directory comes from revalidation. */
		stat("/proc/self/status", &st);
		if (setgroups(0, NULL) || setgid(gid) || setuid(1000))
			_exit(99);
		_exit(fn());
	}
	if (c < 0 || waitpid(c, &status, 0) != c || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

/* Bit 0: /proc/self shows the caller's uid 1000; bit 1: so does its
 * status file. */
static int owner_view(void)
{
	struct stat d, f;

	if (stat("/proc/self", &d) || stat("/proc/self/status", &f))
		return 9;
	return (d.st_uid == 1000 ? 1 : 0) | (f.st_uid == 1000 ? 2 : 0);
}

static int owner_view_after_exec(void)
{
	execl("/bin/t_proc", "t_proc", "--owner", (char *)NULL);
	return 8;
}

static int remount(const char *options)
{
	return mount("proc", "/proc", "proc", MS_REMOUNT, options) ? errno : 0;
}

/* 0: pid 1 is hidden (listing and stat), 1: listed and stat works but
 * entering fails with EPERM, 2: fully visible; 9 otherwise. */
static int pid1_view(void)
{
	static struct listing l;
	struct stat st;
	int listed, stat_ok, open_errno = 0;
	int fd;

	if (list("/proc", sizeof(l.name), &l))
		return 9;
	listed = find(&l, "1") >= 0;
	stat_ok = stat("/proc/1", &st) == 0;
	if (!stat_ok && errno != ENOENT)
		return 8;
	fd = open("/proc/1/status", O_RDONLY);
	if (fd < 0)
		open_errno = errno;
	else
		close(fd);
	/* The caller's own directory stays visible. */
	if (stat("/proc/self/status", &st))
		return 7;
	if (!listed && !stat_ok && open_errno == ENOENT)
		return 0;
	if (listed && stat_ok && open_errno == EPERM)
		return 1;
	if (listed && stat_ok && !open_errno)
		return 2;
	return 6;
}

static void after_exit(void)
{
	char path[64], buf[64];
	struct stat st;
	int dir, file, status;
	pid_t c = fork();

	if (c == 0) {
		pause();
		_exit(0);
	}
	snprintf(path, sizeof(path), "/proc/%d", c);
	dir = open(path, O_RDONLY | O_DIRECTORY);
	snprintf(path, sizeof(path), "/proc/%d/status", c);
	file = open(path, O_RDONLY);
	check(dir >= 0 && file >= 0, "a child's directory and status open", "%s", strerror(errno));
	kill(c, SIGKILL);
	waitpid(c, &status, 0);
	snprintf(path, sizeof(path), "/proc/%d", c);
	check(stat(path, &st) < 0 && errno == ENOENT, "a reaped child's directory is gone", "%s",
	      strerror(errno));
	check(syscall(SYS_getdents64, dir, buf, sizeof(buf)) < 0 && errno == ENOENT,
	      "listing its open directory: ENOENT", "%s", strerror(errno));
	check(read(file, buf, sizeof(buf)) < 0 && errno == ESRCH,
	      "reading its open status file: ESRCH", "%s", strerror(errno));
	close(dir);
	close(file);
}

static void owners(void)
{
	/* Changing identity makes the process not dumpable: its files turn
	 * root's while its directory follows the ids; a new program makes it
	 * dumpable again. */
	check(as_user(owner_view, 1000) == 1, "after setuid the files are root's, the directory not",
	      "view %d", as_user(owner_view, 1000));
	check(as_user(owner_view_after_exec, 1000) == 3, "after exec the files are the user's",
	      "view %d", as_user(owner_view_after_exec, 1000));
}

static void hidepid(void)
{
	check(remount("hidepid=3") == EINVAL, "hidepid=3 fails the mount", "%s",
	      strerror(remount("hidepid=3")));
	check(remount("hidepid=x") == EINVAL, "a hidepid that is no number fails the mount", "%s",
	      strerror(remount("hidepid=x")));
	check(remount("bogus") == EINVAL, "an unknown option fails the mount", "%s",
	      strerror(remount("bogus")));
	check(as_user(pid1_view, 1000) == 2, "hidepid 0: another user's process is visible",
	      "view %d", as_user(pid1_view, 1000));

	check(remount("gid=100,hidepid=2") == 0, "gid=100,hidepid=2 mounts", "%s",
	      strerror(errno));
	check(as_user(pid1_view, 1000) == 0, "hidepid 2: another user's process is hidden: ENOENT",
	      "view %d", as_user(pid1_view, 1000));
	check(as_user(pid1_view, 100) == 2, "hidepid 2: the gid group sees every process",
	      "view %d", as_user(pid1_view, 100));
	/* A refused remount leaves the level as it was. */
	check(remount("hidepid=0,bogus") == EINVAL && as_user(pid1_view, 1000) == 0,
	      "a refused remount changes nothing", "view %d", as_user(pid1_view, 1000));

	check(remount("hidepid=1") == 0, "hidepid=1 mounts", "%s", strerror(errno));
	check(as_user(pid1_view, 1000) == 1, "hidepid 1: listed, but entering fails with EPERM",
	      "view %d", as_user(pid1_view, 1000));

	check(remount("hidepid=0,gid=0") == 0, "back to hidepid 0", "%s", strerror(errno));
	check(as_user(pid1_view, 1000) == 2, "hidepid 0 again", "view %d",
	      as_user(pid1_view, 1000));
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "--owner"))
		return owner_view();
	tap_start(argv[0]);
	root_listing();
	process_dirs();
	after_exit();
	owners();
	hidepid();
	return tap_end();
}
