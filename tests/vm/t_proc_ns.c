/* Namespace links and files: the ns directory, one inode number per
 * namespace, namespace files kept past their process, the requests on
 * them, setns, and the user namespace's id-map and setgroups files. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../include/uapi/kovra/nsfs.h"

static const char *const kinds[] = { "net", "uts", "ipc", "pid", "user", "mnt", "cgroup" };
#define NKINDS (sizeof(kinds) / sizeof(kinds[0]))

static int write_file(const char *path, const char *text)
{
	return (int)write_text(path, text);
}

static const char *read_file(const char *path)
{
	static char buf[256];

	if (read_text(path, buf, sizeof(buf)) < 0)
		return "(read failed)";
	return buf;
}

static ino_t ns_ino(pid_t pid, const char *kind)
{
	char path[64];
	struct stat st;

	snprintf(path, sizeof(path), "/proc/%d/ns/%s", (int)pid, kind);
	return stat(path, &st) ? 0 : st.st_ino;
}

/* A child that waits for a byte on the pipe, then exits. */
static pid_t parked_child(int *wfd, unsigned long unshare_flags)
{
	int p[2], q[2];
	pid_t pid;
	char c;

	if (pipe(p) || pipe(q))
		return -1;
	pid = fork();
	if (pid == 0) {
		close(p[1]);
		close(q[0]);
		if (unshare_flags && unshare((int)unshare_flags))
			_exit(2);
		c = 1;
		if (write(q[1], &c, 1) != 1)
			_exit(3);
		if (read(p[0], &c, 1) < 0)
			_exit(4);
		_exit(0);
	}
	close(p[0]);
	close(q[1]);
	if (read(q[0], &c, 1) != 1)
		pid = -1;
	close(q[0]);
	*wfd = p[1];
	return pid;
}

static void release_child(pid_t pid, int wfd)
{
	int st;

	close(wfd);
	waitpid(pid, &st, 0);
}

static void test_listing(void)
{
	DIR *d = opendir("/proc/self/ns");
	char got[128] = "", want[128] = "";
	struct dirent *de;
	unsigned int i;

	for (i = 0; i < NKINDS; i++) {
		strcat(want, kinds[i]);
		strcat(want, " ");
	}
	while (d && (de = readdir(d))) {
		if (de->d_name[0] == '.')
			continue;
		strcat(got, de->d_name);
		strcat(got, " ");
	}
	if (d)
		closedir(d);
	check(!strcmp(got, want), "ns lists net, uts, ipc, pid, user, mnt, cgroup", "got \"%s\"", got);
}

static void test_same_namespace(void)
{
	int wfd;
	pid_t pid = parked_child(&wfd, 0);
	unsigned int i;

	for (i = 0; i < NKINDS; i++) {
		char name[96], path[64], link[64], want[64];
		ino_t mine = ns_ino(getpid(), kinds[i]);
		ino_t its = ns_ino(pid, kinds[i]);
		ssize_t n;

		snprintf(path, sizeof(path), "/proc/%d/ns/%s", (int)pid, kinds[i]);
		n = readlink(path, link, sizeof(link) - 1);
		link[n > 0 ? n : 0] = 0;
		snprintf(want, sizeof(want), "%s:[%lu]", kinds[i], (unsigned long)mine);
		snprintf(name, sizeof(name), "%s: one inode number for two processes, link %s",
			 kinds[i], want);
		check(mine && mine == its && !strcmp(link, want), name, "%lu %lu \"%s\"",
		      (unsigned long)mine, (unsigned long)its, link);
	}
	release_child(pid, wfd);

	pid = parked_child(&wfd, CLONE_NEWUTS);
	check(pid > 0 && ns_ino(pid, "uts") && ns_ino(pid, "uts") != ns_ino(getpid(), "uts") &&
	      ns_ino(pid, "net") == ns_ino(getpid(), "net"),
	      "an unshared uts namespace gets a new inode number", "%lu %lu",
	      (unsigned long)ns_ino(pid, "uts"), (unsigned long)ns_ino(getpid(), "uts"));
	release_child(pid, wfd);
}

static void test_kept_past_exit(void)
{
	int wfd, fd;
	char path[64];
	struct stat st;
	ino_t want;
	pid_t pid = parked_child(&wfd, 0);

	snprintf(path, sizeof(path), "/proc/%d/ns/pid", (int)pid);
	fd = open(path, O_RDONLY);
	want = ns_ino(pid, "pid");
	release_child(pid, wfd);
	check(fd >= 0 && !fstat(fd, &st) && st.st_ino == want && (st.st_mode & 0777) == 0444,
	      "an ns/pid descriptor outlives its process", "fd %d ino %lu mode %o", fd,
	      (unsigned long)st.st_ino, st.st_mode);
	check(setns(fd, CLONE_NEWPID) == 0, "and still works for setns", "errno %d", errno);
	check(setns(fd, CLONE_NEWUTS) == -1 && errno == EINVAL, "setns of the wrong kind: EINVAL",
	      "errno %d", errno);
	close(fd);

	fd = open("/proc/self/status", O_RDONLY);
	check(setns(fd, 0) == -1 && errno == EINVAL, "setns of a regular file: EINVAL", "errno %d",
	      errno);
	close(fd);
	check(setns(fd, 0) == -1 && errno == EBADF, "setns of a closed descriptor: EBADF",
	      "errno %d", errno);
}

static void test_requests(void)
{
	int pid_fd = open("/proc/self/ns/pid", O_RDONLY);
	int uts_fd = open("/proc/self/ns/uts", O_RDONLY);
	int user_fd = open("/proc/self/ns/user", O_RDONLY);
	struct stat st;
	int fd;

	check(ioctl(pid_fd, NSFS_IOC_GET_PARENT) == -1 && errno == EPERM,
	      "parent of the initial pid namespace: EPERM", "errno %d", errno);
	check(ioctl(uts_fd, NSFS_IOC_GET_PARENT) == -1 && errno == EINVAL,
	      "parent of a uts namespace: EINVAL", "errno %d", errno);
	check(ioctl(user_fd, NSFS_IOC_GET_OWNER) == -1 && errno == EPERM,
	      "owner of the initial user namespace: EPERM", "errno %d", errno);
	check(ioctl(uts_fd, 0xb7ff) == -1 && errno == ENOTTY, "an unknown request: ENOTTY",
	      "errno %d", errno);
	fd = ioctl(uts_fd, NSFS_IOC_GET_OWNER);
	check(fd >= 0 && !fstat(fd, &st) && st.st_ino == ns_ino(getpid(), "user") &&
	      (fcntl(fd, F_GETFD) & FD_CLOEXEC) && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY,
	      "owner of a uts namespace: the user namespace, read-only, close-on-exec", "fd %d",
	      fd);
	close(fd);
	close(pid_fd);
	close(uts_fd);
	close(user_fd);
}

static void test_access(void)
{
	pid_t pid = fork();

	if (pid == 0) {
		char link[64];
		int bad = 0;

		if (setgid(65534) || setuid(65534))
			_exit(99);
		bad |= readlink("/proc/1/ns/net", link, sizeof(link)) != -1 || errno != EACCES;
		bad |= (open("/proc/1/ns/net", O_RDONLY) != -1 || errno != EACCES) << 1;
		bad |= (readlink("/proc/self/ns/net", link, sizeof(link)) <= 0) << 2;
		_exit(bad);
	}
	int st = 0;

	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "another user's links: EACCES; one's own: readable", "status %#x", st);
}

static void test_bind_mount(void)
{
	char want[64], line[512];
	int fd = open("/ns_uts_bind", O_CREAT | O_WRONLY, 0600);
	int found = 0;
	FILE *f;

	close(fd);
	snprintf(want, sizeof(want), " uts:[%lu] ", (unsigned long)ns_ino(getpid(), "uts"));
	if (mount("/proc/self/ns/uts", "/ns_uts_bind", NULL, MS_BIND, NULL)) {
		check(0, "a namespace file bind-mounts", "errno %d", errno);
		return;
	}
	f = fopen("/proc/self/mountinfo", "r");
	while (f && fgets(line, sizeof(line), f))
		found |= strstr(line, want) != NULL;
	if (f)
		fclose(f);
	check(found, "a bind-mounted namespace file shows as kind:[inode]", "no \"%s\"", want);
	umount("/ns_uts_bind");
	unlink("/ns_uts_bind");
}

/* In a child: a new user namespace made by uid 1000, whose maps it
 * writes itself; the child names each case that fails. */
static void test_id_maps(void)
{
	static const struct {
		const char *file, *text;
		int result;	/* 0: the write's count */
	} cases[] = {
		{ "uid_map", "0 1000", -EINVAL },
		{ "uid_map", "0 1000 0", -EINVAL },
		{ "uid_map", "0 1000 1\n2 1000 1", -EINVAL },
		{ "uid_map", "4294967295 1000 1", -EINVAL },
		{ "uid_map", "0 1000 1 1", -EINVAL },
		{ "uid_map", "0 1000 2", -EPERM },
		{ "uid_map", "0 1000 1\n", 0 },
		{ "uid_map", "0 1000 1", -EPERM },
		{ "gid_map", "0 1000 1", -EPERM },	/* setgroups still allowed */
		{ "setgroups", "deny", 0 },
		{ "gid_map", "0 1000 1", 0 },
		{ "setgroups", "allow", -EPERM },
		{ "projid_map", "0 0 1\n5 5 5\n", 0 },
	};
	const char *old = read_file("/proc/sys/kernel/unprivileged_userns_clone");
	char saved[16];
	unsigned int i;
	pid_t pid;
	int st = 0;

	snprintf(saved, sizeof(saved), "%s", old);
	write_file("/proc/sys/kernel/unprivileged_userns_clone", "1");
	pid = fork();
	if (pid == 0) {
		unsigned int bad = 0;

		if (setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000) ||
		    prctl(PR_SET_DUMPABLE, 1) || unshare(CLONE_NEWUSER))
			_exit(255);
		for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
			char path[64];
			int r;

			snprintf(path, sizeof(path), "/proc/self/%s", cases[i].file);
			r = write_file(path, cases[i].text);
			if (cases[i].result ? r != cases[i].result : r != (int)strlen(cases[i].text)) {
				printf("# t_proc_ns: %s <- \"%s\" gave %d\n", cases[i].file,
				       cases[i].text, r);
				bad |= 1u << i;
			}
		}
		if (strcmp(read_file("/proc/self/uid_map"), "         0       1000          1\n"))
			bad |= 1u << 13;
		if (strcmp(read_file("/proc/self/setgroups"), "deny\n"))
			bad |= 1u << 14;
		if (getuid() != 0 || getgid() != 0)
			bad |= 1u << 15;
		_exit(bad ? 1 + (int)(bad % 254) : 0);
	}
	waitpid(pid, &st, 0);
	write_file("/proc/sys/kernel/unprivileged_userns_clone", saved);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "uid_map and gid_map written once by the owner, setgroups deny first, bad maps EINVAL",
	      "status %#x", st);

	const char *m = read_file("/proc/self/uid_map");

	check(!strcmp(m, "         0          0 4294967295\n"), "the initial namespace's uid_map",
	      "\"%s\"", m);
	check(write_file("/proc/self/uid_map", "0 0 1") == -EPERM,
	      "the initial namespace's map cannot be written", "");
}

/* Root writing the maps of a child's new user namespace from the parent
 * namespace, and the requests on that namespace's file. */
static void test_privileged_maps(void)
{
	static const char five[] = "0 0 1\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n";
	static const char six[] = "0 0 1\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n5 5 1\n";
	char path[64], buf[512];
	struct stat st;
	int wfd, fd, r;
	pid_t pid = parked_child(&wfd, CLONE_NEWUSER);

	snprintf(path, sizeof(path), "/proc/%d/uid_map", (int)pid);
	r = write_file(path, six);
	check(r == -EINVAL, "six map lines: EINVAL", "%d", r);
	r = write_file(path, five);
	check(r == (int)strlen(five), "five map lines by a privileged writer", "%d", r);
	r = read_text(path, buf, sizeof(buf));
	check(r == 5 * 33 && !strncmp(buf + 4 * 33, "         4          4          1\n", 33),
	      "and they read back, one line each", "%d \"%s\"", r, buf);
	snprintf(path, sizeof(path), "/proc/%d/gid_map", (int)pid);
	r = write_file(path, "1 1 4294967295");
	check(r == -EINVAL, "a range ending past the id space: EINVAL", "%d", r);

	snprintf(path, sizeof(path), "/proc/%d/ns/user", (int)pid);
	fd = open(path, O_RDONLY);
	int parent = ioctl(fd, NSFS_IOC_GET_PARENT);

	check(parent >= 0 && !fstat(parent, &st) && st.st_ino == ns_ino(getpid(), "user") &&
	      ns_ino(pid, "user") != st.st_ino,
	      "parent of a child user namespace: the initial one", "fd %d errno %d", parent, errno);
	close(parent);
	close(fd);
	release_child(pid, wfd);

	fd = open("/proc/self/ns/user", O_RDONLY);
	check(setns(fd, CLONE_NEWUSER) == -1 && errno == EINVAL,
	      "setns into one's own user namespace: EINVAL", "errno %d", errno);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_listing();
	test_same_namespace();
	test_kept_past_exit();
	test_requests();
	test_access();
	test_bind_mount();
	test_id_maps();
	test_privileged_maps();
	return tap_end();
}
