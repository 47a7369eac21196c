/* Network namespaces: unshare and setns of CLONE_NEWNET, /proc/net
 * following the reader's namespace, and the net.core sysctls, global and
 * per namespace. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define CORE "/proc/sys/net/core/"

static const char *read_file(const char *path)
{
	static char buf[512];

	if (read_text(path, buf, sizeof(buf)) < 0)
		return "(read failed)";
	return buf;
}

static ino_t ino_of(const char *path)
{
	struct stat st;

	return stat(path, &st) ? 0 : st.st_ino;
}

/* Runs fn in a child that first entered a new network namespace; the
 * child's exit status is fn's result. */
static int in_new_netns(int (*fn)(void))
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		if (unshare(CLONE_NEWNET))
			_exit(100);
		_exit(fn());
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

static ino_t parent_stat_ino;

static int child_proc_net(void)
{
	int bad = 0;

	bad |= ino_of("/proc/self/ns/net") == ino_of("/proc/1/ns/net");
	/* The child's /proc/net is its own namespace's directory. */
	bad |= (ino_of("/proc/net/stat") == parent_stat_ino) << 1;
	bad |= (ino_of("/proc/net/stat") == 0) << 2;
	return bad;
}

static void test_proc_net(void)
{
	char link[64];
	ssize_t n = readlink("/proc/net", link, sizeof(link) - 1);

	link[n > 0 ? n : 0] = 0;
	check(n > 0 && !strcmp(link, "self/net"), "/proc/net links to self/net", "'%s'", link);
	parent_stat_ino = ino_of("/proc/net/stat");
	check(parent_stat_ino != 0 && listed("/proc/self/net", "stat"), "/proc/net lists stat",
	      "ino %lu", (unsigned long)parent_stat_ino);
	check(ino_of("/proc/1/net/stat") == parent_stat_ino,
	      "/proc/N/net of a process in the same namespace is the same directory", "%s", "");
	n = in_new_netns(child_proc_net);
	check(n == 0, "after unshare(CLONE_NEWNET) /proc/net is the new namespace's", "status %zd",
	      n);
}

static int child_somaxconn(void)
{
	const char *v = read_file(CORE "somaxconn");

	if (strcmp(v, "128\n"))
		return 1;
	if (write_text(CORE "somaxconn", "77") != 2)
		return 2;
	return strcmp(read_file(CORE "somaxconn"), "77\n") ? 3 : 0;
}

static void test_somaxconn(void)
{
	char saved[32];
	int r;

	strncpy(saved, read_file(CORE "somaxconn"), sizeof(saved) - 1);
	saved[sizeof(saved) - 1] = 0;
	check(!strcmp(saved, "128\n"), "somaxconn starts at 128", "'%s'", saved);
	check(write_text(CORE "somaxconn", "300") == 3, "somaxconn can be changed", "%s", "");
	r = in_new_netns(child_somaxconn);
	check(r == 0, "a new namespace's somaxconn is its own, starting at 128", "step %d", r);
	check(!strcmp(read_file(CORE "somaxconn"), "300\n"),
	      "the new namespace's change leaves the first one alone", "'%s'",
	      read_file(CORE "somaxconn"));
	check(write_text(CORE "somaxconn", "-1") < 0, "somaxconn refuses a negative value", "%s", "");
	write_text(CORE "somaxconn", saved);
}

static int child_global_hidden(void)
{
	/* The global table is the initial namespace's only. */
	return access(CORE "wmem_max", F_OK) == 0 || access(CORE "somaxconn", F_OK) != 0;
}

static void test_core_table(void)
{
	struct stat st;
	const char *key = read_file(CORE "netdev_rss_key");
	size_t len = strlen(key);
	int colons = 0;

	for (size_t i = 0; i < len; i++)
		colons += key[i] == ':';
	check(len == 156 && key[155] == '\n' && colons == 51, "netdev_rss_key: 52 bytes, 155 chars",
	      "len %zu colons %d", len, colons);
	check(!stat(CORE "netdev_rss_key", &st) && (st.st_mode & 0777) == 0444,
	      "netdev_rss_key is mode 0444", "mode %o", st.st_mode & 0777);
	check(write_text(CORE "netdev_rss_key", "00") < 0, "netdev_rss_key cannot be written", "%s", "");

	check(write_text(CORE "rps_sock_flow_entries", "1000") == 4 &&
		      !strcmp(read_file(CORE "rps_sock_flow_entries"), "1024\n"),
	      "rps_sock_flow_entries 1000 makes a 1024-entry table", "'%s'",
	      read_file(CORE "rps_sock_flow_entries"));
	check(write_text(CORE "rps_sock_flow_entries", "536870913") == -EINVAL &&
		      !strcmp(read_file(CORE "rps_sock_flow_entries"), "1024\n"),
	      "rps_sock_flow_entries above 2^29: EINVAL, table kept", "'%s'",
	      read_file(CORE "rps_sock_flow_entries"));
	check(write_text(CORE "rps_sock_flow_entries", "0") == 1 &&
		      !strcmp(read_file(CORE "rps_sock_flow_entries"), "0\n"),
	      "rps_sock_flow_entries 0 removes the table", "'%s'",
	      read_file(CORE "rps_sock_flow_entries"));

	check(write_text(CORE "flow_limit_table_len", "100") == -EINVAL &&
		      !strcmp(read_file(CORE "flow_limit_table_len"), "4096\n"),
	      "flow_limit_table_len 100: EINVAL, 4096 kept", "'%s'",
	      read_file(CORE "flow_limit_table_len"));
	check(write_text(CORE "flow_limit_table_len", "8192") == 4 &&
		      write_text(CORE "flow_limit_table_len", "4096") == 4,
	      "flow_limit_table_len takes powers of two", "%s", "");

	int two = sysconf(_SC_NPROCESSORS_CONF) >= 2;
	const char *mask = two ? "3" : "1", *shown = two ? "3\n" : "1\n";

	check(write_text(CORE "flow_limit_cpu_bitmap", mask) == 1 &&
		      !strcmp(read_file(CORE "flow_limit_cpu_bitmap"), shown),
	      "flow_limit_cpu_bitmap gives the CPUs written a table", "'%s'",
	      read_file(CORE "flow_limit_cpu_bitmap"));
	check(write_text(CORE "flow_limit_cpu_bitmap", "0") == 1 &&
		      !strcmp(read_file(CORE "flow_limit_cpu_bitmap"), "0\n"),
	      "flow_limit_cpu_bitmap 0 removes them", "'%s'",
	      read_file(CORE "flow_limit_cpu_bitmap"));

	static const struct {
		const char *name, *value;
	} refused[] = {
		{ "max_skb_frags", "18" }, { "max_skb_frags", "0" },
		{ "tstamp_allow_data", "2" }, { "wmem_max", "4607" },
		{ "rmem_default", "2303" },
	};
	for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		char path[96], before[32];

		snprintf(path, sizeof(path), CORE "%s", refused[i].name);
		snprintf(before, sizeof(before), "%s", read_file(path));
		check(write_text(path, refused[i].value) == -EINVAL &&
			      !strcmp(read_file(path), before),
		      "out-of-range net.core value refused", "%s=%s", refused[i].name,
		      refused[i].value);
	}
	check(!strcmp(read_file(CORE "message_cost"), "5\n"), "message_cost shows seconds", "'%s'",
	      read_file(CORE "message_cost"));
	check(write_text(CORE "default_qdisc", "nosuchqdisc") < 0 &&
		      !strcmp(read_file(CORE "default_qdisc"), "pfifo_fast\n"),
	      "default_qdisc refuses an unknown discipline", "'%s'",
	      read_file(CORE "default_qdisc"));
	check(in_new_netns(child_global_hidden) == 0,
	      "a new namespace sees only its own net.core entries", "%s", "");
}

static void test_setns(void)
{
	int p[2], fd, status;
	char c = 0, path[64];
	pid_t pid;

	if (pipe(p))
		return;
	pid = fork();
	if (pid == 0) {
		close(p[1]);
		if (unshare(CLONE_NEWNET))
			_exit(1);
		read(p[0], &c, 1);
		_exit(0);
	}
	close(p[0]);
	/* Wait until the child has its own namespace. */
	snprintf(path, sizeof(path), "/proc/%d/ns/net", (int)pid);
	for (int i = 0; i < 100000 && ino_of(path) == ino_of("/proc/self/ns/net"); i++)
		sched_yield();

	fd = open(path, O_RDONLY);
	pid_t walker = fork();
	if (walker == 0) {
		int bad = 0;

		bad |= setns(fd, CLONE_NEWNET) != 0;
		bad |= (ino_of("/proc/self/ns/net") != ino_of(path)) << 1;
		/* Without CAP_SYS_ADMIN over the owners: refused. */
		int back = open("/proc/self/ns/net", O_RDONLY);
		if (setresuid(1000, 1000, 1000))
			_exit(8);
		bad |= (setns(back, CLONE_NEWNET) != -1 || errno != EPERM) << 2;
		_exit(bad);
	}
	waitpid(walker, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "setns enters another network namespace; without CAP_SYS_ADMIN: EPERM",
	      "status %#x", status);
	close(fd);
	write(p[1], &c, 1);
	close(p[1]);
	waitpid(pid, &status, 0);
}

#define PROTOCOLS_HEAD "protocol  size sockets  memory press maxhdr  slab module     cl co "

/* A file of /proc/N/net keeps its namespace while it is open, after the
 * namespace's last process has gone. */
static void test_open_file_outlives_namespace(void)
{
	int ready[2], go[2], fd, status;
	char c = 0, path[64], buf[256];
	ssize_t n;
	pid_t pid;

	check(!strncmp(read_file("/proc/net/protocols"), PROTOCOLS_HEAD, strlen(PROTOCOLS_HEAD)),
	      "/proc/net/protocols starts with its heading", "'%.40s'",
	      read_file("/proc/net/protocols"));
	if (pipe(ready) || pipe(go))
		return;
	pid = fork();
	if (pid == 0) {
		close(ready[0]);
		close(go[1]);
		if (unshare(CLONE_NEWNET))
			_exit(1);
		write(ready[1], &c, 1);
		read(go[0], &c, 1);
		_exit(0);
	}
	close(ready[1]);
	close(go[0]);
	read(ready[0], &c, 1);
	snprintf(path, sizeof(path), "/proc/%d/net/protocols", (int)pid);
	fd = open(path, O_RDONLY);
	write(go[1], &c, 1);
	close(go[1]);
	close(ready[0]);
	waitpid(pid, &status, 0);
	check(open(path, O_RDONLY) < 0, "the gone process's net directory cannot be opened",
	      "%s", path);
	n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	buf[n > 0 ? n : 0] = 0;
	check(n > 0 && !strncmp(buf, PROTOCOLS_HEAD, strlen(PROTOCOLS_HEAD)),
	      "an open /proc/N/net file stays readable after its namespace's last process exits",
	      "fd %d read %zd '%.40s'", fd, n, buf);
	if (fd >= 0)
		close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_proc_net();
	test_somaxconn();
	test_core_table();
	test_setns();
	test_open_file_outlives_namespace();
	return tap_end();
}
