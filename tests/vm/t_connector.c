/* The process-event connector as a listener sees it: subscribing draws an
 * acknowledgement, forks and exits of a child arrive as records with the
 * right ids, bad operations and unprivileged senders are answered or
 * ignored as they should be, the listener count never goes below zero,
 * and /proc/net/connector lists the registration. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl.h"
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/connector.h>
#include <kovra/cn_proc.h>

struct record {
	struct nlmsghdr nlh;
	struct cn_msg msg;
	struct proc_event ev;
} __attribute__((packed));

static uint32_t ctl_seq;

/* Sends a control message of len data bytes (op first) to {1, 1}. */
static long control(int fd, uint32_t op, uint16_t len, uint32_t ack)
{
	struct {
		struct nlmsghdr nlh;
		struct cn_msg msg;
		uint32_t data[2];
	} __attribute__((packed)) m;

	memset(&m, 0, sizeof(m));
	m.nlh.nlmsg_len = sizeof(m.nlh) + sizeof(m.msg) + len;
	m.nlh.nlmsg_type = NLMSG_DONE;
	m.nlh.nlmsg_pid = nl_portid(fd);
	m.msg.id.idx = CN_IDX_PROC;
	m.msg.id.val = CN_VAL_PROC;
	m.msg.seq = ++ctl_seq;
	m.msg.ack = ack;
	m.msg.len = len;
	m.data[0] = op;
	return nl_send_raw(fd, &m, m.nlh.nlmsg_len);
}

/* The next record within the bound: 1, or 0 when none came. */
static int next_record(int fd, struct record *r, int timeout_ms)
{
	struct pollfd p = { fd, POLLIN, 0 };

	for (;;) {
		if (poll(&p, 1, timeout_ms) <= 0)
			return 0;
		if (nl_recv(fd, r, sizeof(*r), MSG_DONTWAIT) == (long)sizeof(*r))
			return 1;
	}
}

/* Waits for a record of kind what about pid; other processes' records
 * are passed over. */
static int find_record(int fd, uint32_t what, int pid, struct record *r)
{
	while (next_record(fd, r, 30000)) {
		if (r->ev.what != what)
			continue;
		if (what == PROC_EVENT_NONE || r->ev.event_data.exec.process_pid == pid ||
		    (what == PROC_EVENT_FORK && r->ev.event_data.fork.child_pid == pid))
			return 1;
	}
	return 0;
}

static int quiet(int fd)
{
	struct record r;

	return !next_record(fd, &r, 0);
}

static pid_t fork_and_reap(void)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(3);
	waitpid(pid, NULL, 0);
	return pid;
}

int main(int argc, char **argv)
{
	int fd, s;
	struct record r = { 0 };
	pid_t child;
	char text[4096];

	tap_start(argv[0]);
	fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_CONNECTOR);
	check(fd >= 0, "a connector socket", "errno %d", errno);
	check(nl_bind(fd, 0, 1u << (CN_IDX_PROC - 1)) == 0, "it joins group 1", "errno %d", errno);

	fork_and_reap();
	check(quiet(fd), "without a listener a fork sends nothing", "what %#x", r.ev.what);

	check(control(fd, PROC_CN_MCAST_LISTEN, 4, 5) > 0, "LISTEN is sent", "errno %d", errno);
	check(find_record(fd, PROC_EVENT_NONE, 0, &r) && r.ev.event_data.ack.err == 0 &&
		      r.msg.ack == 6 && r.msg.len == 40 && r.nlh.nlmsg_len == 76 &&
		      r.nlh.nlmsg_type == NLMSG_DONE && r.msg.id.idx == 1 && r.msg.id.val == 1,
	      "LISTEN is acknowledged: what 0, err 0, ack + 1, 76 bytes", "err %u ack %u len %u",
	      r.ev.event_data.ack.err, r.msg.ack, r.nlh.nlmsg_len);

	child = fork_and_reap();
	check(find_record(fd, PROC_EVENT_FORK, child, &r) &&
		      r.ev.event_data.fork.parent_pid == getpid() &&
		      r.ev.event_data.fork.parent_tgid == getpid() &&
		      r.ev.event_data.fork.child_tgid == child,
	      "a fork gives a record of what 1 with both ids", "parent %d child %d",
	      r.ev.event_data.fork.parent_pid, r.ev.event_data.fork.child_pid);
	check(find_record(fd, PROC_EVENT_EXIT, child, &r) &&
		      r.ev.event_data.exit.exit_code == 3 << 8 &&
		      r.ev.event_data.exit.exit_signal == 17,
	      "its exit gives a record with the exit code and signal", "code %#x signal %u",
	      r.ev.event_data.exit.exit_code, r.ev.event_data.exit.exit_signal);

	control(fd, 3, 4, 0);
	check(find_record(fd, PROC_EVENT_NONE, 0, &r) && r.ev.event_data.ack.err == 22,
	      "operation 3 is answered with err 22", "err %u", r.ev.event_data.ack.err);
	control(fd, PROC_CN_MCAST_LISTEN, 8, 0);
	control(fd, 3, 4, 40);
	check(find_record(fd, PROC_EVENT_NONE, 0, &r) && r.msg.ack == 41,
	      "an 8-byte control message is ignored", "ack %u", r.msg.ack);

	/* An unprivileged LISTEN is refused and counts for nothing. */
	s = fork();
	if (s == 0) {
		int u = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_CONNECTOR);

		nl_bind(u, 0, 0);
		if (setuid(65534))
			_exit(1);
		_exit(control(u, PROC_CN_MCAST_LISTEN, 4, 70) > 0 ? 0 : 2);
	}
	check(find_record(fd, PROC_EVENT_NONE, 0, &r) && r.msg.ack == 71 &&
		      r.ev.event_data.ack.err == 1,
	      "an unprivileged LISTEN is answered with err 1", "ack %u err %u", r.msg.ack,
	      r.ev.event_data.ack.err);
	waitpid(s, NULL, 0);
	/* Its exit record comes after the wait may return. */
	check(find_record(fd, PROC_EVENT_EXIT, s, &r), "the unprivileged child's exit is seen",
	      "what %#x", r.ev.what);
	control(fd, PROC_CN_MCAST_IGNORE, 4, 0);
	while (next_record(fd, &r, 0))
		;
	fork_and_reap();
	check(quiet(fd), "after one IGNORE nobody listens: it did not count", "what %#x",
	      r.ev.what);

	/* A surplus IGNORE leaves the count at 0: the next LISTEN works. */
	control(fd, PROC_CN_MCAST_IGNORE, 4, 0);
	check(quiet(fd), "an IGNORE with no listener draws no acknowledgement", "what %#x",
	      r.ev.what);
	control(fd, PROC_CN_MCAST_LISTEN, 4, 90);
	check(find_record(fd, PROC_EVENT_NONE, 0, &r) && r.msg.ack == 91,
	      "a LISTEN after a surplus IGNORE is acknowledged", "ack %u", r.msg.ack);
	child = fork_and_reap();
	check(find_record(fd, PROC_EVENT_FORK, child, &r), "and events flow again", "what %#x",
	      r.ev.what);

	control(fd, PROC_CN_MCAST_IGNORE, 4, 0);

	check(read_text("/proc/net/connector", text, sizeof(text)) > 0 &&
		      strstr(text, "Name            ID\n") && strstr(text, "cn_proc         1:1\n"),
	      "/proc/net/connector lists cn_proc at 1:1", "%s", text);
	close(fd);
	return tap_end();
}
