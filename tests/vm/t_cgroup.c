/* Control groups through their file systems: groups made and removed,
 * tasks moved through cgroup.procs and tasks, controllers enabled per
 * subtree, the pids limit at fork, the v1 freezer, and the paths that a
 * cgroup namespace shows. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

#ifndef CLONE_NEWCGROUP
#define CLONE_NEWCGROUP 0x02000000
#endif

static int putint(const char *path, int v)
{
	char b[32];

	snprintf(b, sizeof(b), "%d", v);
	return put_text(path, b);
}

/* The default hierarchy's line of a /proc/N/cgroup file. */
static void dfl_line(const char *path, char *out, size_t len)
{
	char buf[512], *l;

	out[0] = 0;
	if (get_text(path, buf, sizeof(buf)))
		return;
	for (l = strtok(buf, "\n"); l; l = strtok(NULL, "\n"))
		if (!strncmp(l, "0::", 3))
			snprintf(out, len, "%s", l);
}

/* A child that sleeps until killed. */
static pid_t sleeper(void)
{
	pid_t p = fork();

	if (p == 0) {
		for (;;)
			pause();
	}
	return p;
}

static void reap(pid_t p)
{
	kill(p, SIGKILL);
	waitpid(p, NULL, 0);
}

static void test_v2(void)
{
	char buf[512], path[128];
	pid_t s, p;
	int st, r;

	mkdir("/cg2", 0755);
	r = mount("none", "/cg2", "cgroup2", 0, NULL);
	check(r == 0, "mount cgroup2", "errno %d", errno);
	if (r)
		return;
	r = mount("none", "/cg2", "cgroup2", 0, "foo");
	check(r < 0 && errno == EINVAL, "cgroup2 refuses every option", "r %d errno %d", r, errno);

	check(mkdir("/cg2/a", 0755) == 0, "mkdir a group", "errno %d", errno);
	check(access("/cg2/a/cgroup.events", F_OK) == 0 && access("/cg2/cgroup.events", F_OK) < 0,
	      "cgroup.events only below the root", "%s", "");
	r = mkdir("/cg2/x\ny", 0755);
	check(r < 0 && errno == EINVAL, "a name with a newline is refused", "r %d errno %d", r, errno);

	s = sleeper();
	check(putint("/cg2/a/cgroup.procs", s) == 0, "write a pid to cgroup.procs", "%s", "");
	snprintf(path, sizeof(path), "/proc/%d/cgroup", s);
	dfl_line(path, buf, sizeof(buf));
	check(!strcmp(buf, "0::/a"), "/proc/N/cgroup shows the group", "'%s'", buf);
	get_text("/cg2/a/cgroup.events", buf, sizeof(buf));
	check(!strcmp(buf, "populated 1\n"), "cgroup.events: populated", "'%s'", buf);
	r = rmdir("/cg2/a");
	check(r < 0 && errno == EBUSY, "rmdir of a group with a task", "r %d errno %d", r, errno);

	/* "0" moves the writer's whole thread group. */
	p = fork();
	if (p == 0) {
		if (put_text("/cg2/a/cgroup.procs", "0"))
			_exit(1);
		dfl_line("/proc/self/cgroup", buf, sizeof(buf));
		_exit(strcmp(buf, "0::/a") ? 2 : 0);
	}
	waitpid(p, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "0 to cgroup.procs moves the writer", "status %#x", st);

	get_text("/cg2/cgroup.controllers", buf, sizeof(buf));
	check(strstr(buf, "pids") != NULL && !strstr(buf, "freezer"), "root cgroup.controllers",
	      "'%s'", buf);
	r = put_text("/cg2/a/cgroup.subtree_control", "+pids");
	check(r == -ENOENT, "+pids below a parent without it", "r %d", r);
	check(put_text("/cg2/cgroup.subtree_control", "+pids") == 0, "+pids in the root", "%s", "");
	get_text("/cg2/cgroup.subtree_control", buf, sizeof(buf));
	check(!strcmp(buf, "pids\n"), "root subtree_control reads pids", "'%s'", buf);
	r = put_text("/cg2/a/cgroup.subtree_control", "+pids");
	check(r == -EBUSY, "+pids in a non-root group holding a task", "r %d", r);

	mkdir("/cg2/b", 0755);
	mkdir("/cg2/b/c", 0755);
	check(put_text("/cg2/b/cgroup.subtree_control", "+pids -pids") == 0 &&
		      get_text("/cg2/b/cgroup.subtree_control", buf, sizeof(buf)) == 0 && !buf[0],
	      "+pids -pids leaves pids off", "'%s'", buf);
	check(put_text("/cg2/b/cgroup.subtree_control", "+pids") == 0, "+pids in an empty group", "%s", "");
	r = putint("/cg2/b/cgroup.procs", s);
	check(r == -EBUSY, "no task in a group that enables controllers", "r %d", r);
	r = put_text("/cg2/cgroup.subtree_control", "-pids");
	check(r == -EBUSY, "-pids while a child enables it", "r %d", r);

	/* pids.max 2: one task there, the first fork passes, the second not. */
	check(put_text("/cg2/a/pids.max", "4194305") == -EINVAL && put_text("/cg2/a/pids.max", "-1") == -EINVAL,
	      "pids.max range", "%s", "");
	check(put_text("/cg2/a/pids.max", "2") == 0, "pids.max 2", "%s", "");
	p = fork();
	if (p == 0) {
		pid_t q;

		/* s and this child are in a: another fork would make 3. */
		if (put_text("/cg2/a/cgroup.procs", "0"))
			_exit(1);
		q = fork();
		if (q == 0)
			_exit(0);
		_exit(q < 0 && errno == EAGAIN ? 0 : 3);
	}
	waitpid(p, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the third task's fork fails with EAGAIN",
	      "status %#x", st);
	get_text("/cg2/a/pids.events", buf, sizeof(buf));
	check(!strcmp(buf, "max 1\n"), "pids.events counts the refusal", "'%s'", buf);
	check(put_text("/cg2/a/pids.max", "max") == 0 && get_text("/cg2/a/pids.max", buf, sizeof(buf)) == 0 &&
		      !strcmp(buf, "max\n"),
	      "pids.max back to max", "'%s'", buf);

	/* A namespace made in /a/b shows /a as "/..". */
	mkdir("/cg2/a/b", 0755);
	p = fork();
	if (p == 0) {
		char own[128], other[128], pp[64];

		if (put_text("/cg2/a/b/cgroup.procs", "0") || unshare(CLONE_NEWCGROUP))
			_exit(1);
		dfl_line("/proc/self/cgroup", own, sizeof(own));
		snprintf(pp, sizeof(pp), "/proc/%d/cgroup", s);
		dfl_line(pp, other, sizeof(other));
		if (strcmp(own, "0::/"))
			_exit(2);
		_exit(strcmp(other, "0::/..") ? 3 : 0);
	}
	waitpid(p, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "a cgroup namespace roots paths", "status %#x",
	      st);

	reap(s);
	check(rmdir("/cg2/a/b") == 0 && rmdir("/cg2/a") == 0, "rmdir of emptied groups", "errno %d",
	      errno);
	rmdir("/cg2/b/c");
	rmdir("/cg2/b");
	put_text("/cg2/cgroup.subtree_control", "-pids");
	umount("/cg2");
}

static void test_v1_freezer(void)
{
	char buf[128];
	pid_t s;
	int r, i;

	mkdir("/cgf", 0755);
	r = mount("none", "/cgf", "cgroup", 0, "freezer");
	check(r == 0, "mount a v1 freezer hierarchy", "errno %d", errno);
	if (r)
		return;
	mkdir("/cgf/p", 0755);
	mkdir("/cgf/p/c", 0755);
	s = sleeper();
	check(putint("/cgf/p/c/tasks", s) == 0, "tasks moves a thread", "%s", "");
	r = put_text("/cgf/p/freezer.state", "FREEZING");
	check(r == -EINVAL, "FREEZING cannot be written", "r %d", r);
	check(put_text("/cgf/p/freezer.state", "FROZEN") == 0, "freeze the parent", "%s", "");
	get_text("/cgf/p/c/freezer.parent_freezing", buf, sizeof(buf));
	check(!strcmp(buf, "1\n"), "the child is freezing through its parent", "'%s'", buf);
	get_text("/cgf/p/c/freezer.self_freezing", buf, sizeof(buf));
	check(!strcmp(buf, "0\n"), "and not by itself", "'%s'", buf);
	for (i = 0; i < 200; i++) {
		get_text("/cgf/p/c/freezer.state", buf, sizeof(buf));
		if (!strcmp(buf, "FROZEN\n"))
			break;
		usleep(10000);
	}
	check(!strcmp(buf, "FROZEN\n"), "the child reads FROZEN once its task froze", "'%s'", buf);
	check(put_text("/cgf/p/freezer.state", "THAWED") == 0, "thaw", "%s", "");
	get_text("/cgf/p/c/freezer.state", buf, sizeof(buf));
	check(!strcmp(buf, "THAWED\n"), "the child thawed", "'%s'", buf);
	reap(s);
	rmdir("/cgf/p/c");
	rmdir("/cgf/p");
	umount("/cgf");
}

/* A group with notify_on_release that empties starts the agent with the
 * group's path; a root of a user namespace may not choose the agent. */
static void test_release_agent(void)
{
	char buf[128];
	int pfd[2], i, r, st;
	pid_t s, p;

	mkdir("/cgr", 0755);
	r = mount("none", "/cgr", "cgroup", 0, "none,name=rel");
	check(r == 0, "mount a named v1 hierarchy without controllers", "errno %d", errno);
	if (r)
		return;
	unlink("/cgagent.out");
	check(put_text("/cgr/release_agent", "/bin/t_cgroup\n") == 0 &&
		      get_text("/cgr/release_agent", buf, sizeof(buf)) == 0 && !strcmp(buf, "/bin/t_cgroup\n"),
	      "release_agent written and read", "'%s'", buf);

	/* Root of a new user namespace, mapped to the global root. */
	if (pipe(pfd) == 0) {
		p = fork();
		if (p == 0) {
			char c;

			close(pfd[1]);
			if (unshare(CLONE_NEWUSER))
				_exit(1);
			if (read(pfd[0], &c, 1) != 1)
				_exit(2);
			_exit(put_text("/cgr/release_agent", "/bin/evil") == -EPERM ? 0 : 3);
		}
		close(pfd[0]);
		snprintf(buf, sizeof(buf), "/proc/%d/uid_map", p);
		for (i = 0; i < 200 && put_text(buf, "0 0 1") < 0; i++)
			usleep(10000);
		write(pfd[1], "x", 1);
		close(pfd[1]);
		waitpid(p, &st, 0);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
		      "release_agent refused to the root of a user namespace", "status %#x", st);
	}

	mkdir("/cgr/g", 0755);
	check(put_text("/cgr/g/notify_on_release", "1") == 0, "notify_on_release", "%s", "");
	s = sleeper();
	check(putint("/cgr/g/cgroup.procs", s) == 0, "a task into the group", "%s", "");
	reap(s);
	buf[0] = 0;
	for (i = 0; i < 500; i++) {
		if (get_text("/cgagent.out", buf, sizeof(buf)) == 0 && buf[0])
			break;
		usleep(10000);
	}
	check(!strcmp(buf, "/g"), "the agent gets the emptied group's path", "'%s'", buf);
	rmdir("/cgr/g");
	umount("/cgr");
}

static void test_cgroups_file(void)
{
	char buf[1024];

	get_text("/proc/cgroups", buf, sizeof(buf));
	check(!strncmp(buf, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n", 43) &&
		      strstr(buf, "\nblkio\t") && strstr(buf, "\npids\t"),
	      "/proc/cgroups lists the controllers", "'%s'", buf);
}

int main(int argc, char **argv)
{
	/* Started as the release agent: the kernel's helper environment has
	 * no TERM, and the one argument is the group's path. */
	if (argc == 2 && !getenv("TERM")) {
		int fd = open("/cgagent.out.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);

		if (fd >= 0) {
			write(fd, argv[1], strlen(argv[1]));
			close(fd);
			rename("/cgagent.out.tmp", "/cgagent.out");
		}
		return 0;
	}
	tap_start(argv[0]);
	test_cgroups_file();
	test_v2();
	test_v1_freezer();
	test_release_agent();
	return tap_end();
}
