/* Generic netlink as a program sees it: the controller resolves "nlctrl"
 * and the test module's families, ids and group numbers come out as
 * allocated, requests reach a family's commands with their checks, a
 * long dump spans many reads, groups beyond 32 work, and unloading the
 * family announces it and drops its groups' members. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/genetlink.h>

#define MODPATH "/lib/modules/genl_test.ko"

enum { GT_CMD_ECHO = 1, GT_CMD_LIST, GT_CMD_ADMIN, GT_CMD_NOTIFY, GT_CMD_BADGROUP };
enum { GT_ATTR_VALUE = 1, GT_ATTR_PAD };

static long load(void)
{
	int fd = open(MODPATH, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, "", 0) ? -errno : 0;
	close(fd);
	return r;
}

static long unload(void)
{
	return syscall(SYS_delete_module, "genl_test", O_NONBLOCK) ? -errno : 0;
}

static long param(const char *name)
{
	char path[128], buf[32];

	snprintf(path, sizeof(path), "/sys/module/genl_test/parameters/%s", name);
	if (read_text(path, buf, sizeof(buf)) < 0)
		return 1;
	return strtol(buf, NULL, 10);
}

/* What the controller says of one family. */
struct family {
	int id, version, hdrsize, maxattr, n_ops, op_cmd[8], op_flags[8];
	int n_grps, grp_id[8];
	char grp_name[8][16];
	char name[16];
};

static void parse_family(const struct nlmsghdr *nlh, struct family *f)
{
	struct nlattr *tb[CTRL_ATTR_MAX + 1];

	memset(f, 0, sizeof(*f));
	f->id = -1;
	nl_parse_msg(tb, CTRL_ATTR_MAX, nlh, GENL_HDRLEN);
	if (tb[CTRL_ATTR_FAMILY_ID])
		f->id = nl_attr_u16(tb[CTRL_ATTR_FAMILY_ID]);
	if (tb[CTRL_ATTR_FAMILY_NAME])
		snprintf(f->name, sizeof(f->name), "%s", (char *)nl_attr_data(tb[CTRL_ATTR_FAMILY_NAME]));
	if (tb[CTRL_ATTR_VERSION])
		f->version = (int)nl_attr_u32(tb[CTRL_ATTR_VERSION]);
	if (tb[CTRL_ATTR_HDRSIZE])
		f->hdrsize = (int)nl_attr_u32(tb[CTRL_ATTR_HDRSIZE]);
	if (tb[CTRL_ATTR_MAXATTR])
		f->maxattr = (int)nl_attr_u32(tb[CTRL_ATTR_MAXATTR]);
	if (tb[CTRL_ATTR_OPS]) {
		struct nlattr *ops[9];
		int i;

		nl_parse_attrs(ops, 8, nl_attr_data(tb[CTRL_ATTR_OPS]), nl_attr_len(tb[CTRL_ATTR_OPS]));
		for (i = 1; i <= 8 && ops[i]; i++) {
			struct nlattr *op[3];

			nl_parse_attrs(op, 2, nl_attr_data(ops[i]), nl_attr_len(ops[i]));
			f->op_cmd[f->n_ops] = op[1] ? (int)nl_attr_u32(op[1]) : -1;
			f->op_flags[f->n_ops] = op[2] ? (int)nl_attr_u32(op[2]) : -1;
			f->n_ops++;
		}
	}
	if (tb[CTRL_ATTR_MCAST_GROUPS]) {
		struct nlattr *grps[9];
		int i;

		nl_parse_attrs(grps, 8, nl_attr_data(tb[CTRL_ATTR_MCAST_GROUPS]),
			       nl_attr_len(tb[CTRL_ATTR_MCAST_GROUPS]));
		for (i = 1; i <= 8 && grps[i]; i++) {
			struct nlattr *g[3];

			nl_parse_attrs(g, 2, nl_attr_data(grps[i]), nl_attr_len(grps[i]));
			f->grp_id[f->n_grps] = g[2] ? (int)nl_attr_u32(g[2]) : -1;
			if (g[1])
				snprintf(f->grp_name[f->n_grps], 16, "%s", (char *)nl_attr_data(g[1]));
			f->n_grps++;
		}
	}
}

/* Asks the controller for a family by name: 0 with *f filled, or -errno. */
static long get_family(int fd, const char *name, struct family *f)
{
	static struct nl_msg m, reply;
	struct genlmsghdr *g = nl_msg_init(&m, GENL_ID_CTRL, NLM_F_REQUEST, 1, sizeof(*g));
	long n;

	g->cmd = CTRL_CMD_GETFAMILY;
	g->version = 1;
	nl_attr_put_str(&m, CTRL_ATTR_FAMILY_NAME, name);
	n = nl_transact(fd, &m, &reply, sizeof(reply));
	if (n < 0)
		return n;
	parse_family(&reply.nlh, f);
	return 0;
}

static void controller(int fd)
{
	struct family f;
	long r = get_family(fd, "nlctrl", &f);

	check(r == 0 && f.id == 16 && f.version == 2 && f.hdrsize == 0 && f.maxattr == 7 &&
		      !strcmp(f.name, "nlctrl"),
	      "nlctrl resolves to id 16, version 2, header 0, maxattr 7", "%ld id %d v%d h%d m%d",
	      r, f.id, f.version, f.hdrsize, f.maxattr);
	check(f.n_ops == 1 && f.op_cmd[0] == CTRL_CMD_GETFAMILY && f.op_flags[0] == 0xe,
	      "one command, GETFAMILY with flags 0xe", "%d ops, cmd %d flags %#x", f.n_ops,
	      f.op_cmd[0], f.op_flags[0]);
	check(f.n_grps == 1 && f.grp_id[0] == 16 && !strcmp(f.grp_name[0], "notify"),
	      "one group, \"notify\" with number 16", "%d groups, %d %s", f.n_grps, f.grp_id[0],
	      f.grp_name[0]);
	r = get_family(fd, "no_such_family", &f);
	check(r == -ENOENT, "an unknown name gives ENOENT", "%ld", r);
	{
		static struct nl_msg m;
		struct genlmsghdr *g = nl_msg_init(&m, GENL_ID_CTRL, NLM_F_REQUEST, 2, sizeof(*g));

		g->cmd = CTRL_CMD_GETFAMILY;
		r = nl_transact(fd, &m, NULL, 0);
		check(r == -EINVAL, "a request with neither name nor id gives EINVAL", "%ld", r);
		g->cmd = 77;
		r = nl_transact(fd, &m, NULL, 0);
		check(r == -EOPNOTSUPP, "an unknown command gives EOPNOTSUPP", "%ld", r);
	}
}

/* Sends cmd to family id with attribute VALUE v: the error or ack, and
 * the reply's VALUE in *out when there is one. */
static long family_cmd(int fd, int id, int cmd, uint16_t flags, uint32_t v, uint32_t *out)
{
	static struct nl_msg m, reply;
	struct genlmsghdr *g = nl_msg_init(&m, (uint16_t)id, NLM_F_REQUEST | flags, 3, sizeof(*g));
	long n;

	g->cmd = (uint8_t)cmd;
	nl_attr_put_u32(&m, GT_ATTR_VALUE, v);
	memset(&reply, 0, sizeof(reply));
	n = nl_transact(fd, &m, &reply, sizeof(reply));
	if (n > 0 && out) {
		struct nlattr *tb[3];

		nl_parse_msg(tb, 2, &reply.nlh, GENL_HDRLEN);
		*out = tb[GT_ATTR_VALUE] ? nl_attr_u32(tb[GT_ATTR_VALUE]) : 0;
	}
	return n;
}

static long list_seen, list_bad;
static void count_list(const struct nlmsghdr *nlh, void *arg)
{
	struct nlattr *tb[3];

	nl_parse_msg(tb, 2, nlh, GENL_HDRLEN);
	if (!tb[GT_ATTR_VALUE] || nl_attr_u32(tb[GT_ATTR_VALUE]) != (uint32_t)list_seen)
		list_bad++;
	list_seen++;
}

static void families(int fd)
{
	struct family f1, f2;
	long r;
	uint32_t v = 0;
	int reads;

	r = load();
	check(r == 0, "the test module loads", "%ld", r);
	if (r)
		return;
	/* 17 and 18 are reserved, and TASKSTATS took 19 at start-up. */
	check(get_family(fd, "kovra_test1", &f1) == 0 && f1.id == 20,
	      "the first family registered gets id 20", "id %d", f1.id);
	check(get_family(fd, "kovra_test2", &f2) == 0 && f2.id == 21, "the second gets id 21",
	      "id %d", f2.id);
	check(f2.n_grps == 8 && f2.grp_id[0] == 19 && f2.grp_id[7] == 26,
	      "its 40 groups take the first free run, from 19 on", "%d listed, %d .. %d", f2.n_grps, f2.grp_id[0],
	      f2.grp_id[7]);
	check(f1.n_grps == 3 && f1.grp_id[0] == 2 && f1.grp_id[1] == 3 && f1.grp_id[2] == 4 &&
		      !strcmp(f1.grp_name[1], "second"),
	      "three groups get the first free run 2, 3, 4", "%d groups: %d %d %d", f1.n_grps,
	      f1.grp_id[0], f1.grp_id[1], f1.grp_id[2]);
	check(f1.n_ops == 5 && f1.op_flags[0] == 0xa && f1.op_flags[1] == 0xc &&
		      f1.op_flags[2] == 0xb,
	      "commands report do, dump, policy and admin flags", "%d: %#x %#x %#x", f1.n_ops,
	      f1.op_flags[0], f1.op_flags[1], f1.op_flags[2]);
	check(param("dup_err") == -EEXIST, "a duplicate name gives EEXIST", "%ld",
	      param("dup_err"));
	check(param("nocmd_err") == -EINVAL && param("twocmd_err") == -EINVAL,
	      "a command without handlers, or a repeated command, gives EINVAL", "%ld %ld",
	      param("nocmd_err"), param("twocmd_err"));

	expect_warning("net/netlink/genetlink");
	expect_warning("net/netlink/genetlink");
	r = family_cmd(fd, f1.id, GT_CMD_BADGROUP, NLM_F_ACK, 0, NULL);
	check(r == 0 && param("notify_users") == 1 && param("mcast_users") == 1 &&
		      param("mcast_err") == -EINVAL,
	      "a send to a group the family lacks is refused and consumes its buffer",
	      "notify %ld, multicast %ld (%ld)", param("notify_users"), param("mcast_users"),
	      param("mcast_err"));
		r = family_cmd(fd, f1.id, GT_CMD_ECHO, 0, 41, &v);
	check(r > 0 && v == 42, "a request reaches the family's doit", "%ld value %u", r, v);
	r = family_cmd(fd, f1.id, GT_CMD_ECHO, NLM_F_ROOT, 1, &v);
	check(r > 0 && v == 2, "the root flag alone is no dump", "%ld value %u", r, v);
	r = family_cmd(fd, f1.id, GT_CMD_LIST, 0, 0, NULL);
	check(r == -EOPNOTSUPP, "a dump-only command without the dump flags gives EOPNOTSUPP",
	      "%ld", r);
	r = family_cmd(fd, f1.id, GT_CMD_ADMIN, NLM_F_ACK, 0, NULL);
	check(r == 0, "root may run the admin command", "%ld", r);
	{
		pid_t pid = fork();
		int st;

		if (pid == 0) {
			int s = nl_open(NETLINK_GENERIC);

			if (setuid(65534))
				_exit(10);
			_exit(family_cmd(s, f1.id, GT_CMD_ADMIN, NLM_F_ACK, 0, NULL) == -EPERM &&
					      family_cmd(s, f1.id, GT_CMD_ECHO, 0, 1, NULL) > 0 ?
				      0 :
				      1);
		}
		waitpid(pid, &st, 0);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
		      "an unprivileged caller gets EPERM from it but may echo", "status %#x", st);
	}

	/* 200 messages of about 230 bytes: many pieces, each read one. */
	{
		static struct nl_msg m;
		struct genlmsghdr *g = nl_msg_init(&m, (uint16_t)f1.id, NLM_F_REQUEST | NLM_F_DUMP,
						   4, sizeof(*g));
		int small = 1024, d = nl_open(NETLINK_GENERIC);

		/* A fresh socket: no earlier large read sizes its pieces. */
		g->cmd = GT_CMD_LIST;
		setsockopt(d, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		r = nl_dump(d, &m, 4000, count_list, NULL, &reads);
		check(r == 200 && list_bad == 0 && reads > 10,
		      "a dump under a small receive buffer spans reads, in order, to NLMSG_DONE",
		      "%ld messages, %ld out of order, %d reads", r, list_bad, reads);
		close(d);
	}

	/* Groups beyond 32 exist now; bind's mask leaves them alone. */
	{
		int s = nl_open(NETLINK_GENERIC);
		uint32_t mem[4] = { 0 };
		socklen_t len = sizeof(mem);

		nl_bind(s, 0, 1u << 2);
		check(nl_join(s, 40) == 0, "joining generic group 40", "errno %d", errno);
		check(nl_join(s, 60) == -ENOENT, "a group no family owns gives ENOENT", "errno %d",
		      errno);
		nl_bind(s, nl_portid(s), 0);
		getsockopt(s, SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, mem, &len);
		check(mem[0] == 0 && mem[1] == 1u << 7 && len == 8,
		      "bind without groups drops group 3 and keeps group 40", "%#x %#x len %u",
		      mem[0], mem[1], len);
		close(s);
	}

	/* A notification to the family's first group, echoed to the sender. */
	{
		int l = nl_open(NETLINK_GENERIC);
		static char buf[4096] __attribute__((aligned(8)));
		long n;

		nl_bind(l, 0, 0);
		nl_join(l, f1.grp_id[0]);
		r = family_cmd(fd, f1.id, GT_CMD_NOTIFY, NLM_F_ECHO, 0, &v);
		check(r > 0 && v == 7, "the notifier's requester hears the echo", "%ld %u", r, v);
		n = nl_recv(l, buf, sizeof(buf), MSG_DONTWAIT);
		check(n > 0 && ((struct nlmsghdr *)buf)->nlmsg_type == f1.id,
		      "the group member hears the notification", "%ld", n);

		/* Unloading drops the member and announces the family's end. */
		int c = nl_open(NETLINK_GENERIC);

		nl_bind(c, 0, 0);
		check(nl_join(c, 16) == 0, "joining the controller's notify group", "errno %d",
		      errno);
		r = unload();
		check(r == 0, "the test module unloads", "%ld", r);
		{
			uint32_t mem[2] = { 0 };
			socklen_t len = sizeof(mem);

			getsockopt(l, SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, mem, &len);
			check(!(mem[0] & (1u << (f1.grp_id[0] - 1))),
			      "unregistering a family unsubscribes its groups' members", "%#x",
			      mem[0]);
		}
		{
			int del_grp = 0, del_fam = 0;

			while ((n = nl_recv(c, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
				struct genlmsghdr *g = NLMSG_DATA((struct nlmsghdr *)buf);

				del_grp += g->cmd == CTRL_CMD_DELMCAST_GRP;
				del_fam += g->cmd == CTRL_CMD_DELFAMILY;
			}
			check(del_grp == 43 && del_fam == 2,
			      "the controller announces the groups' and families' removal",
			      "%d groups %d families", del_grp, del_fam);
		}
		check(get_family(fd, "kovra_test1", &f1) == -ENOENT, "the family is gone", "%d",
		      f1.id);
		close(l);
		close(c);
	}
}

int main(int argc, char **argv)
{
	int fd;

	tap_start(argv[0]);
	fd = nl_open(NETLINK_GENERIC);
	check(fd >= 0, "a generic-netlink socket", "%d", fd);
	nl_bind(fd, 0, 0);
	controller(fd);
	families(fd);
	close(fd);
	return tap_end();
}
