/* The "TASKSTATS" generic-netlink family: resolved through the
 * controller, a task's record on request (with the run-queue delay it
 * built up beside a CPU hog), and the exit records of children sent to a
 * registered processor list (one aggregate for a single thread, two for
 * the last thread of a group), and the state counts of a control group's
 * tasks. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl.h"
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <kovra/genetlink.h>
#include <kovra/taskstats.h>
#include <kovra/cgroupstats.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

static int fd;
static uint16_t family_id;
static uint32_t seq = 100;

static long get_family(void)
{
	static struct nl_msg m, reply;
	struct genlmsghdr *g = nl_msg_init(&m, GENL_ID_CTRL, NLM_F_REQUEST, seq++, sizeof(*g));
	struct nlattr *tb[CTRL_ATTR_MAX + 1];
	long n;

	g->cmd = CTRL_CMD_GETFAMILY;
	g->version = 1;
	nl_attr_put_str(&m, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME);
	n = nl_transact(fd, &m, &reply, sizeof(reply));
	if (n < 0)
		return n;
	nl_parse_msg(tb, CTRL_ATTR_MAX, &reply.nlh, GENL_HDRLEN);
	if (!tb[CTRL_ATTR_FAMILY_ID] || !tb[CTRL_ATTR_VERSION] || !tb[CTRL_ATTR_MAXATTR])
		return -EPROTO;
	family_id = nl_attr_u16(tb[CTRL_ATTR_FAMILY_ID]);
	if (nl_attr_u32(tb[CTRL_ATTR_VERSION]) != TASKSTATS_GENL_VERSION ||
	    nl_attr_u32(tb[CTRL_ATTR_MAXATTR]) != TASKSTATS_CMD_ATTR_MAX)
		return -EPROTO;
	return 0;
}

/* What one message carries: the aggregates' ids and records. */
struct record {
	int has_pid, has_tgid;
	uint32_t pid, tgid;
	struct taskstats pid_stats, tgid_stats;
};

static void parse_record(const struct nlmsghdr *nlh, struct record *r)
{
	struct nlattr *tb[TASKSTATS_TYPE_MAX + 1], *in[TASKSTATS_TYPE_MAX + 1];

	memset(r, 0, sizeof(*r));
	nl_parse_msg(tb, TASKSTATS_TYPE_MAX, nlh, GENL_HDRLEN);
	for (int aggr = TASKSTATS_TYPE_AGGR_PID; aggr <= TASKSTATS_TYPE_AGGR_TGID; aggr++) {
		int id = aggr == TASKSTATS_TYPE_AGGR_PID ? TASKSTATS_TYPE_PID : TASKSTATS_TYPE_TGID;

		if (!tb[aggr])
			continue;
		nl_parse_attrs(in, TASKSTATS_TYPE_MAX, nl_attr_data(tb[aggr]), nl_attr_len(tb[aggr]));
		if (!in[id] || !in[TASKSTATS_TYPE_STATS] ||
		    nl_attr_len(in[TASKSTATS_TYPE_STATS]) != sizeof(struct taskstats))
			continue;
		if (aggr == TASKSTATS_TYPE_AGGR_PID) {
			r->has_pid = 1;
			r->pid = nl_attr_u32(in[id]);
			memcpy(&r->pid_stats, nl_attr_data(in[TASKSTATS_TYPE_STATS]), sizeof(r->pid_stats));
		} else {
			r->has_tgid = 1;
			r->tgid = nl_attr_u32(in[id]);
			memcpy(&r->tgid_stats, nl_attr_data(in[TASKSTATS_TYPE_STATS]), sizeof(r->tgid_stats));
		}
	}
}

/* A CGROUPSTATS_CMD_GET for fd (none when fd < 0): 0 with the counts in
 * *cs when a reply came, 1 when only an acknowledgement did, or the
 * error. */
static long cgroup_request(int fd_attr, struct cgroupstats *cs)
{
	static struct nl_msg m, reply;
	struct genlmsghdr *g = nl_msg_init(&m, family_id, NLM_F_REQUEST | NLM_F_ACK, seq++,
					   sizeof(*g));
	struct nlattr *tb[CGROUPSTATS_TYPE_MAX + 1];
	long n;

	g->cmd = CGROUPSTATS_CMD_GET;
	g->version = TASKSTATS_GENL_VERSION;
	if (fd_attr >= 0)
		nl_attr_put_u32(&m, CGROUPSTATS_CMD_ATTR_FD, (uint32_t)fd_attr);
	memset(&reply, 0, sizeof(reply));
	n = nl_transact(fd, &m, &reply, sizeof(reply));
	if (n < 0)
		return n;
	if (!reply.nlh.nlmsg_len)
		return 1;
	if (((struct genlmsghdr *)NLMSG_DATA(&reply.nlh))->cmd != CGROUPSTATS_CMD_NEW)
		return -EPROTO;
	nl_parse_msg(tb, CGROUPSTATS_TYPE_MAX, &reply.nlh, GENL_HDRLEN);
	if (!tb[CGROUPSTATS_TYPE_CGROUP_STATS] ||
	    nl_attr_len(tb[CGROUPSTATS_TYPE_CGROUP_STATS]) != sizeof(*cs))
		return -EPROTO;
	memcpy(cs, nl_attr_data(tb[CGROUPSTATS_TYPE_CGROUP_STATS]), sizeof(*cs));
	return 0;
}

/* Waits until the task's state letter in /proc/PID/stat is want. */
static void wait_state(pid_t pid, char want)
{
	char path[64], buf[512];

	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	for (;;) {
		char *p;

		if (read_text(path, buf, sizeof(buf)) <= 0)
			return;
		p = strrchr(buf, ')');
		if (p && p[1] == ' ' && p[2] == want)
			return;
		usleep(1000);
	}
}

static void join_group(const char *procs, pid_t pid)
{
	char num[16];

	snprintf(num, sizeof(num), "%d\n", pid);
	write_text(procs, num);
}

static void cgroups(void)
{
	struct cgroupstats cs;
	pid_t sleeper, stopped;
	int p[2], dfd;
	long e;
	char c;

	e = cgroup_request(-1, &cs);
	check(e == -EINVAL, "a group request without a descriptor", "%ld", e);

	mkdir("/cgts", 0755);
	if (mount("none", "/cgts", "cgroup", 0, "none,name=tstat")) {
		check(0, "mount a named hierarchy", "errno %d", errno);
		return;
	}
	mkdir("/cgts/g", 0755);
	if (pipe(p)) {
		check(0, "pipe", "errno %d", errno);
		return;
	}
	sleeper = fork();
	if (sleeper == 0) {
		read(p[0], &c, 1);
		_exit(0);
	}
	stopped = fork();
	if (stopped == 0) {
		for (;;)
			pause();
	}
	kill(stopped, SIGSTOP);
	waitpid(stopped, NULL, WUNTRACED);
	join_group("/cgts/g/cgroup.procs", sleeper);
	join_group("/cgts/g/cgroup.procs", stopped);
	wait_state(sleeper, 'S');

	dfd = open("/cgts/g", O_RDONLY | O_DIRECTORY);
	memset(&cs, 0xff, sizeof(cs));
	e = cgroup_request(dfd, &cs);
	check(e == 0 && cs.nr_sleeping == 1 && cs.nr_stopped == 1 && cs.nr_running == 0 &&
		      cs.nr_uninterruptible == 0 && cs.nr_io_wait == 0,
	      "a group's tasks counted by state", "%ld: sleeping %llu stopped %llu running %llu",
	      e, (unsigned long long)cs.nr_sleeping, (unsigned long long)cs.nr_stopped,
	      (unsigned long long)cs.nr_running);
	close(dfd);

	dfd = open("/proc", O_RDONLY | O_DIRECTORY);
	e = cgroup_request(dfd, &cs);
	check(e == -EINVAL, "a directory that is no group", "%ld", e);
	close(dfd);
	e = cgroup_request(dfd, &cs);
	check(e == 1, "a closed descriptor: no reply", "%ld", e);

	kill(stopped, SIGKILL);
	write(p[1], &c, 1);
	waitpid(stopped, NULL, 0);
	waitpid(sleeper, NULL, 0);
	close(p[0]);
	close(p[1]);
	rmdir("/cgts/g");
	umount("/cgts");
}

/* A TASKSTATS_CMD_GET with one attribute: 0 with the reply parsed into
 * *r (when given), or the error. */
static long request(int attr, const void *data, size_t len, struct record *r)
{
	static struct nl_msg m, reply;
	struct genlmsghdr *g = nl_msg_init(&m, family_id, NLM_F_REQUEST | (r ? 0 : NLM_F_ACK),
					   seq++, sizeof(*g));
	long n;

	g->cmd = TASKSTATS_CMD_GET;
	g->version = TASKSTATS_GENL_VERSION;
	nl_attr_put(&m, (uint16_t)attr, data, len);
	n = nl_transact(fd, &m, r ? &reply : NULL, sizeof(reply));
	if (n < 0)
		return n;
	if (r) {
		if (((struct genlmsghdr *)NLMSG_DATA(&reply.nlh))->cmd != TASKSTATS_CMD_NEW)
			return -EPROTO;
		parse_record(&reply.nlh, r);
	}
	return 0;
}

static long get_u32(int attr, uint32_t id, struct record *r)
{
	return request(attr, &id, sizeof(id), r);
}

static long cpumask(int attr, const char *list)
{
	return request(attr, list, strlen(list) + 1, NULL);
}

/* Reads the queued exit messages and keeps the one about pid (or
 * returns 0 when none came). */
static int exit_record(uint32_t pid, struct record *out)
{
	static char buf[16384] __attribute__((aligned(8)));
	int found = 0;
	long n;

	while ((n = nl_recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
		int len = (int)n;

		for (struct nlmsghdr *nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, len);
		     nlh = NLMSG_NEXT(nlh, len)) {
			struct record r;

			if (nlh->nlmsg_type != family_id)
				continue;
			parse_record(nlh, &r);
			if (r.has_pid && r.pid == pid) {
				*out = r;
				found = 1;
			}
		}
	}
	return found;
}

static double cpu_seconds(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void pin_cpu0(void)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(0, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

static void query(void)
{
	int ready[2], go[2];
	pid_t hog, worker;
	struct record r;
	char c = 0;
	long e;

	/* A hog and a worker on one CPU: the worker waits for it. */
	if (pipe(ready) || pipe(go)) {
		check(0, "pipes", "%d", errno);
		return;
	}
	hog = fork();
	if (hog == 0) {
		pin_cpu0();
		for (;;)
			;
	}
	worker = fork();
	if (worker == 0) {
		pin_cpu0();
		while (cpu_seconds() < 0.05)
			;
		write(ready[1], &c, 1);
		read(go[0], &c, 1);
		_exit(0);
	}
	read(ready[0], &c, 1);
	kill(hog, SIGKILL);
	waitpid(hog, NULL, 0);

	e = get_u32(TASKSTATS_CMD_ATTR_PID, (uint32_t)worker, &r);
	check(e == 0 && r.has_pid && !r.has_tgid && r.pid == (uint32_t)worker,
	      "a pid's record comes as one AGGR_PID", "%ld, %d/%d, pid %u", e, r.has_pid,
	      r.has_tgid, r.pid);
	check(r.pid_stats.version == TASKSTATS_VERSION && r.pid_stats.ac_pid == (uint32_t)worker &&
		      r.pid_stats.ac_ppid == (uint32_t)getpid(),
	      "version 8 with its ids", "version %u, pid %u, ppid %u", r.pid_stats.version,
	      r.pid_stats.ac_pid, r.pid_stats.ac_ppid);
	check(r.pid_stats.cpu_delay_total > 0 && r.pid_stats.cpu_count > 0 &&
		      r.pid_stats.cpu_run_virtual_total >= 50000000ULL,
	      "its run-queue delay beside the hog", "delay %llu, count %llu, run %llu",
	      (unsigned long long)r.pid_stats.cpu_delay_total,
	      (unsigned long long)r.pid_stats.cpu_count,
	      (unsigned long long)r.pid_stats.cpu_run_virtual_total);

	e = get_u32(TASKSTATS_CMD_ATTR_TGID, (uint32_t)worker, &r);
	check(e == 0 && r.has_tgid && !r.has_pid && r.tgid == (uint32_t)worker &&
		      r.tgid_stats.version == TASKSTATS_VERSION && r.tgid_stats.cpu_count > 0,
	      "a group's record comes as one AGGR_TGID", "%ld, %d/%d", e, r.has_pid, r.has_tgid);

	write(go[1], &c, 1);
	waitpid(worker, NULL, 0);
	close(ready[0]);
	close(ready[1]);
	close(go[0]);
	close(go[1]);

	e = get_u32(TASKSTATS_CMD_ATTR_PID, 0x3ffffff0, &r);
	check(e == -ESRCH, "no such pid", "%ld", e);
	e = request(TASKSTATS_CMD_ATTR_UNSPEC, NULL, 0, NULL);
	check(e == -EINVAL, "a request without an attribute", "%ld", e);
}

static void *thread_fn(void *arg)
{
	return arg;
}

static void exits(const char *cpus)
{
	struct record r;
	pid_t child;
	long e;
	int got;

	e = cpumask(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, "abc");
	check(e == -EINVAL, "a processor list that does not parse", "%ld", e);
	e = cpumask(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, "511");
	check(e == -EINVAL, "a processor that is not possible", "%ld", e);
	e = cpumask(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus);
	check(e == 0, "listening on every processor", "%ld (%s)", e, cpus);
	/* Twice is still one listener per processor. */
	e = cpumask(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus);
	check(e == 0, "registering again", "%ld", e);

	child = fork();
	if (child == 0)
		_exit(3);
	waitpid(child, NULL, 0);
	memset(&r, 0, sizeof(r));
	got = exit_record((uint32_t)child, &r);
	check(got && r.has_pid && !r.has_tgid &&
		      r.pid_stats.ac_pid == (uint32_t)child && r.pid_stats.ac_exitcode == 0x300,
	      "a single thread's exit: one AGGR_PID", "%d %d/%d, pid %u, exit %#x", got, r.has_pid,
	      r.has_tgid, r.pid_stats.ac_pid, r.pid_stats.ac_exitcode);

	child = fork();
	if (child == 0) {
		pthread_t t;

		if (pthread_create(&t, NULL, thread_fn, NULL) || pthread_join(t, NULL))
			_exit(1);
		_exit(0);
	}
	waitpid(child, NULL, 0);
	memset(&r, 0, sizeof(r));
	got = exit_record((uint32_t)child, &r);
	check(got && r.has_pid && r.has_tgid &&
		      r.tgid == (uint32_t)child && r.tgid_stats.version == TASKSTATS_VERSION &&
		      r.tgid_stats.cpu_count > 0,
	      "the group's last exit: AGGR_PID and AGGR_TGID", "%d %d/%d, tgid %u version %u", got,
	      r.has_pid, r.has_tgid, r.tgid, r.tgid_stats.version);

	e = cpumask(TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK, cpus);
	check(e == 0, "deregistering", "%ld", e);
	child = fork();
	if (child == 0)
		_exit(0);
	waitpid(child, NULL, 0);
	check(!exit_record((uint32_t)child, &r), "no record after deregistering", "one came");
}

int main(int argc, char **argv)
{
	char cpus[64];
	long e;
	int n;

	tap_start(argv[0]);
	fd = nl_open(NETLINK_GENERIC);
	if (fd < 0 || nl_bind(fd, 0, 0) < 0) {
		check(0, "generic netlink socket", "%d", fd);
		return tap_end();
	}
	e = get_family();
	check(e == 0, "the controller resolves TASKSTATS", "%ld", e);
	if (e)
		return tap_end();

	query();
	cgroups();

	n = read_text("/sys/devices/system/cpu/possible", cpus, sizeof(cpus));
	if (n <= 0) {
		skip("exit records", "no possible-CPU list (%d)", n);
		return tap_end();
	}
	cpus[strcspn(cpus, "\n")] = 0;
	exits(cpus);
	return tap_end();
}
