/* Disk quotas on the block test file system: quotactl's errors without a
 * device, on a file system without quota and for unknown commands; turning
 * quota on (twice, a directory, a file elsewhere, an unknown format) and
 * off; limits set and read in both record forms; inode and space hard
 * limits refusing an unprivileged owner while root goes past them; the
 * soft limit's grace running out; an ownership change refused by the new
 * owner's limit; who may read whose quota; the statistics; and quota
 * suspended across a read-only remount. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "lib/nl.h"
#include <kovra/genetlink.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <kovra/quota.h>

#define DEV "/dev/testblk0"
#define MNT "/mnt/tquota"
#define QFMT 0x7e57	/* the test file system's in-memory format */
#define U1 1234
#define U2 1235

/* quotactl's result, or -errno. */
static long qctl(int cmd, int type, const char *dev, unsigned id, void *addr)
{
	return syscall(SYS_quotactl, QCMD(cmd, type), dev, id, addr) ? -errno : 0;
}

static int set_limits(unsigned id, unsigned long long bsoft_kb, unsigned long long bhard_kb,
		      unsigned long long isoft, unsigned long long ihard)
{
	struct if_dqblk q;

	memset(&q, 0, sizeof(q));
	q.dqb_bsoftlimit = bsoft_kb;
	q.dqb_bhardlimit = bhard_kb;
	q.dqb_isoftlimit = isoft;
	q.dqb_ihardlimit = ihard;
	q.dqb_valid = QIF_LIMITS;
	return (int)qctl(Q_SETQUOTA, USRQUOTA, DEV, id, &q);
}

static struct if_dqblk get_quota(unsigned id)
{
	struct if_dqblk q;

	memset(&q, 0xee, sizeof(q));
	if (qctl(Q_GETQUOTA, USRQUOTA, DEV, id, &q))
		memset(&q, 0xff, sizeof(q));
	return q;
}

/* Runs fn as uid/gid `id` in a child; its exit status. */
static int as_user(unsigned id, int (*fn)(void))
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		if (setresgid(id, id, id) || setresuid(id, id, id))
			_exit(99);
		_exit(fn());
	}
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

/* Three files fit the inode hard limit of 3; the fourth does not. */
static int make_files(void)
{
	char name[64];

	for (int i = 0; i < 4; i++) {
		int fd;

		snprintf(name, sizeof(name), MNT "/pub/u1-%d", i);
		fd = open(name, O_CREAT | O_RDWR, 0644);
		if (i < 3 && fd < 0)
			return 10 + i;
		if (i == 3)
			return fd < 0 && errno == EDQUOT ? 0 : 20;
		close(fd);
	}
	return 30;
}

/* 64 KiB fit the space hard limit; one block more does not. */
static int fill_space(void)
{
	static char block[4096];
	int fd = open(MNT "/pub/u1-0", O_WRONLY);

	if (fd < 0)
		return 1;
	for (int i = 0; i < 16; i++)
		if (pwrite(fd, block, sizeof(block), (off_t)i * 4096) != (ssize_t)sizeof(block))
			return 10 + i;
	if (pwrite(fd, block, sizeof(block), 16 * 4096) != -1 || errno != EDQUOT)
		return 40;
	close(fd);
	return 0;
}

/* Without the resource-override capability limits hold for root too. */
static int drop_resource_override(void)
{
	struct { unsigned version; int pid; } hdr = { 0x20080522, 0 };
	struct { unsigned effective, permitted, inheritable; } data[2];

	if (syscall(SYS_capget, &hdr, data))
		return -1;
	data[0].effective &= ~(1u << 24);
	data[0].permitted &= ~(1u << 24);
	return syscall(SYS_capset, &hdr, data) ? -1 : 0;
}

/* The new owner's inode limit of 1 refuses a second file. */
static int chown_refused(void)
{
	if (drop_resource_override())
		return 1;
	if (chown(MNT "/pub/u2", U2, -1))
		return 2;
	if (chown(MNT "/pub/u1-1", U2, -1) != -1 || errno != EDQUOT)
		return 3;
	return 0;
}

static int run_child(int (*fn)(void))
{
	pid_t pid = fork();
	int status;

	if (pid == 0)
		_exit(fn());
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

static int read_own_not_others(void)
{
	struct if_dqblk q;
	struct if_nextdqblk nq;

	if (qctl(Q_GETQUOTA, USRQUOTA, DEV, U1, &q))
		return 1;
	if (qctl(Q_GETQUOTA, USRQUOTA, DEV, U2, &q) != -EPERM)
		return 2;
	if (qctl(Q_GETNEXTQUOTA, USRQUOTA, DEV, U1, &nq) != -EPERM)
		return 3;
	if (qctl(Q_SETQUOTA, USRQUOTA, DEV, U1, &q) != -EPERM)
		return 4;
	return 0;
}

static void without_device(void)
{
	struct if_dqblk q;

	check(qctl(Q_SYNC, USRQUOTA, NULL, 0, NULL) == 0, "Q_SYNC without a device syncs all", " ");
	check(qctl(Q_GETQUOTA, USRQUOTA, NULL, 0, &q) == -ENODEV,
	      "other commands need a device", " ");
	check(qctl(Q_SYNC, 3, NULL, 0, NULL) == -EINVAL, "Q_SYNC of an unknown type is refused",
	      " ");
}

static void without_quota(void)
{
	struct if_dqblk q;
	long r;

	if (mount(DEV, MNT, "testbfs", 0, "")) {
		check(0, "testbfs mounts without quota", "%s", strerror(errno));
		return;
	}
	r = qctl(Q_GETQUOTA, USRQUOTA, DEV, 0, &q);
	check(r == -ENOSYS, "a file system without quota answers ENOSYS", "%ld", r);
	umount(MNT);
}

static void quota_on_off(void)
{
	char path[] = MNT "/aquota.user";
	unsigned fmt = 0;
	struct if_dqinfo info;
	long r;
	int fd;

	r = qctl(0x800077, USRQUOTA, DEV, 0, NULL);
	check(r == -EINVAL, "an unknown command is refused", "%ld", r);
	r = qctl(Q_GETFMT, 3, DEV, 0, &fmt);
	check(r == -EINVAL, "an unknown type is refused", "%ld", r);
	r = qctl(Q_GETFMT, PRJQUOTA, DEV, 0, &fmt);
	check(r == -EINVAL, "a type the file system does not count is refused", "%ld", r);
	r = qctl(Q_GETFMT, USRQUOTA, DEV, 0, &fmt);
	check(r == -ESRCH, "Q_GETFMT before quota is on", "%ld", r);
	r = qctl(Q_GETQUOTA, USRQUOTA, DEV, U1, &info);
	check(r == -ESRCH, "Q_GETQUOTA before quota is on", "%ld", r);

	/* The warnings go to netlink only: the console stays for TAP. */
	{
		char text[16] = "";

		r = write_text("/proc/sys/fs/quota/warnings", "0\n");
		read_text("/proc/sys/fs/quota/warnings", text, sizeof(text));
		check(r == 2 && atoi(text) == 0, "terminal warnings can be turned off", "%ld %s", r,
		      text);
	}
	fd = open(path, O_CREAT | O_RDWR, 0600);
	close(fd);
	mkdir(MNT "/pub", 01777);
	chmod(MNT "/pub", 01777);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, 999, path);
	check(r == -ESRCH, "an unknown format is refused", "%ld", r);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, MNT "/pub");
	check(r == -EACCES, "a directory is no quota file", "%ld", r);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, "/init");
	check(r == -EXDEV, "a quota file on another file system is refused", "%ld", r);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, MNT "/missing");
	check(r == -ENOENT, "a missing quota file is reported", "%ld", r);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, path);
	check(r == 0, "user quota goes on", "%ld", r);
	r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, path);
	check(r == -EBUSY, "turning it on twice is refused", "%ld", r);
	r = qctl(Q_GETFMT, USRQUOTA, DEV, 0, &fmt);
	check(r == 0 && fmt == QFMT, "Q_GETFMT names the format", "%ld %#x", r, fmt);
	memset(&info, 0xee, sizeof(info));
	r = qctl(Q_GETINFO, USRQUOTA, DEV, 0, &info);
	check(r == 0 && info.dqi_bgrace == 7 * 24 * 3600 && info.dqi_valid == IIF_ALL &&
		      info.dqi_flags == 0,
	      "Q_GETINFO reports the grace times", "%ld %llu %#x", r,
	      (unsigned long long)info.dqi_bgrace, info.dqi_valid);
	info.dqi_valid = 0x8;
	r = qctl(Q_SETINFO, USRQUOTA, DEV, 0, &info);
	check(r == -EINVAL, "Q_SETINFO with an unknown valid bit is refused", "%ld", r);
}

static void limits(void)
{
	struct if_dqblk q;
	struct fs_disk_quota x;
	struct fs_quota_statv sv;
	struct if_dqinfo info;
	long r;
	int st;

	q = get_quota(U1);
	check(q.dqb_curspace == 0 && q.dqb_curinodes == 0 && q.dqb_bhardlimit == 0 &&
		      q.dqb_btime == 0 && q.dqb_valid == QIF_ALL,
	      "a user without usage reads as all zeros", "%llu %#x",
	      (unsigned long long)q.dqb_curspace, q.dqb_valid);

	check(set_limits(U1, 32, 64, 0, 3) == 0, "limits are set", " ");
	q = get_quota(U1);
	check(q.dqb_bsoftlimit == 32 && q.dqb_bhardlimit == 64 && q.dqb_ihardlimit == 3,
	      "the limits read back in 1024-byte blocks", "%llu %llu",
	      (unsigned long long)q.dqb_bsoftlimit, (unsigned long long)q.dqb_bhardlimit);
	memset(&x, 0, sizeof(x));
	r = qctl(Q_XGETQUOTA, USRQUOTA, DEV, U1, &x);
	check(r == 0 && x.d_version == 1 && x.d_flags == FS_USER_QUOTA && x.d_id == U1 &&
		      x.d_blk_hardlimit == 128 && x.d_ino_hardlimit == 3,
	      "the XFS form counts 512-byte units", "%ld %llu", r,
	      (unsigned long long)x.d_blk_hardlimit);

	st = as_user(U1, make_files);
	check(st == 0, "the inode hard limit refuses the fourth file", "step %d", st);
	q = get_quota(U1);
	check(q.dqb_curinodes == 3, "three inodes are charged", "%llu",
	      (unsigned long long)q.dqb_curinodes);

	st = as_user(U1, fill_space);
	check(st == 0, "the space hard limit refuses the 17th block", "step %d", st);
	q = get_quota(U1);
	check(q.dqb_curspace == 65536, "usage is reported in bytes", "%llu",
	      (unsigned long long)q.dqb_curspace);
	check(q.dqb_btime > (unsigned long long)time(NULL), "crossing the soft limit starts the grace",
	      "%llu", (unsigned long long)q.dqb_btime);

	/* Root may go past a hard limit. */
	{
		static char block[4096];
		int fd = open(MNT "/pub/u1-0", O_WRONLY);
		ssize_t n = pwrite(fd, block, sizeof(block), 16 * 4096);

		check(n == (ssize_t)sizeof(block), "root writes past the owner's hard limit", "%s",
		      strerror(errno));
		close(fd);
		q = get_quota(U1);
		check(q.dqb_curspace == 69632, "and the owner is charged", "%llu",
		      (unsigned long long)q.dqb_curspace);
	}

	/* The new owner's inode limit refuses a change of owner. */
	check(set_limits(U2, 0, 0, 0, 1) == 0, "a second user gets an inode limit of 1", " ");
	{
		int fd = open(MNT "/pub/u2", O_CREAT | O_RDWR, 0644);

		close(fd);
		st = run_child(chown_refused);
		check(st == 0, "a change of owner past the new owner's inode limit is refused",
		      "step %d", st);
		q = get_quota(U1);
		check(q.dqb_curinodes == 3, "the old owner keeps the file", "%llu",
		      (unsigned long long)q.dqb_curinodes);
		q = get_quota(U2);
		check(q.dqb_curinodes == 1, "the new owner is not charged", "%llu",
		      (unsigned long long)q.dqb_curinodes);
	}

	st = as_user(U1, read_own_not_others);
	check(st == 0, "a user reads their own quota and nobody else's", "step %d", st);

	/* ID 0's timers in the XFS form are the type's grace times. */
	memset(&x, 0, sizeof(x));
	x.d_version = 1;
	x.d_fieldmask = FS_DQ_BTIMER;
	x.d_btimer = 3600;
	r = qctl(Q_XSETQLIM, USRQUOTA, DEV, 0, &x);
	check(r == 0, "Q_XSETQLIM for ID 0 with a block timer", "%ld", r);
	r = qctl(Q_GETINFO, USRQUOTA, DEV, 0, &info);
	check(r == 0 && info.dqi_bgrace == 3600, "sets the type's block grace", "%llu",
	      (unsigned long long)info.dqi_bgrace);
	q = get_quota(0);
	check(q.dqb_btime == 0, "not ID 0's own timer", "%llu", (unsigned long long)q.dqb_btime);

	memset(&sv, 0, sizeof(sv));
	sv.qs_version = 2;
	r = qctl(Q_XGETQSTATV, USRQUOTA, DEV, 0, &sv);
	check(r == -EINVAL, "Q_XGETQSTATV refuses version 2", "%ld", r);
	sv.qs_version = 1;
	r = qctl(Q_XGETQSTATV, USRQUOTA, DEV, 0, &sv);
	check(r == 0 && sv.qs_flags == (FS_QUOTA_UDQ_ACCT | FS_QUOTA_UDQ_ENFD) &&
		      sv.qs_btimelimit == 3600 && sv.qs_uquota.qfs_ino != 0,
	      "Q_XGETQSTATV reports user accounting and enforcement", "%ld %#x", r, sv.qs_flags);

	{
		struct if_nextdqblk nq;

		r = qctl(Q_GETNEXTQUOTA, USRQUOTA, DEV, U1 + 1, &nq);
		check(r == 0 && nq.dqb_id == U2, "Q_GETNEXTQUOTA finds the next ID with a record",
		      "%ld %u", r, nq.dqb_id);
	}
	{
		char text[64];

		read_text("/proc/sys/fs/quota/allocated_dquots", text, sizeof(text));
		check(atol(text) >= 3, "allocated_dquots counts the records", "%s", text);
	}
}

/* The quota warning family: its ID and the group of its events. */
static int quota_events_socket(void)
{
	static struct nl_msg m, reply;
	struct nlattr *tb[CTRL_ATTR_MAX + 1];
	struct genlmsghdr *g;
	int fd = nl_open(NETLINK_GENERIC), grp = -1;
	long n;

	if (fd < 0)
		return fd;
	g = nl_msg_init(&m, GENL_ID_CTRL, NLM_F_REQUEST, 1, sizeof(*g));
	g->cmd = CTRL_CMD_GETFAMILY;
	g->version = 1;
	nl_attr_put_str(&m, CTRL_ATTR_FAMILY_NAME, "VFS_DQUOT");
	n = nl_transact(fd, &m, &reply, sizeof(reply));
	if (n < 0)
		return (int)n;
	nl_parse_msg(tb, CTRL_ATTR_MAX, &reply.nlh, GENL_HDRLEN);
	check(tb[CTRL_ATTR_FAMILY_ID] && nl_attr_u16(tb[CTRL_ATTR_FAMILY_ID]) == 17,
	      "the quota warning family has the fixed ID 17", " ");
	if (tb[CTRL_ATTR_MCAST_GROUPS]) {
		struct nlattr *grps[3], *a[3];

		nl_parse_attrs(grps, 2, nl_attr_data(tb[CTRL_ATTR_MCAST_GROUPS]),
			       nl_attr_len(tb[CTRL_ATTR_MCAST_GROUPS]));
		if (grps[1]) {
			nl_parse_attrs(a, 2, nl_attr_data(grps[1]), nl_attr_len(grps[1]));
			if (a[1] && a[2] && !strcmp((char *)nl_attr_data(a[1]), "events"))
				grp = (int)nl_attr_u32(a[2]);
		}
	}
	check(grp > 0, "it has the group \"events\"", "%d", grp);
	if (grp <= 0 || nl_join(fd, grp))
		return -1;
	return fd;
}

struct qevent {
	unsigned type, warning, major, minor;
	unsigned long long excess, caused;
};

/* The events queued on the socket, at most max. */
static int read_events(int fd, struct qevent *ev, int max)
{
	static char buf[8192] __attribute__((aligned(8)));
	int count = 0;
	long n;

	while (count < max && (n = nl_recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, (unsigned)n) &&
		     count < max; h = NLMSG_NEXT(h, n)) {
			struct nlattr *tb[QUOTA_NL_A_MAX + 1];
			struct genlmsghdr *g = NLMSG_DATA(h);

			if (h->nlmsg_type != 17 || g->cmd != QUOTA_NL_C_WARNING)
				continue;
			nl_parse_msg(tb, QUOTA_NL_A_MAX, h, GENL_HDRLEN);
			memset(&ev[count], 0xff, sizeof(ev[count]));
			if (tb[QUOTA_NL_A_QTYPE])
				ev[count].type = nl_attr_u32(tb[QUOTA_NL_A_QTYPE]);
			if (tb[QUOTA_NL_A_WARNING])
				ev[count].warning = nl_attr_u32(tb[QUOTA_NL_A_WARNING]);
			if (tb[QUOTA_NL_A_DEV_MAJOR])
				ev[count].major = nl_attr_u32(tb[QUOTA_NL_A_DEV_MAJOR]);
			if (tb[QUOTA_NL_A_DEV_MINOR])
				ev[count].minor = nl_attr_u32(tb[QUOTA_NL_A_DEV_MINOR]);
			if (tb[QUOTA_NL_A_EXCESS_ID])
				memcpy(&ev[count].excess, nl_attr_data(tb[QUOTA_NL_A_EXCESS_ID]), 8);
			if (tb[QUOTA_NL_A_CAUSED_ID])
				memcpy(&ev[count].caused, nl_attr_data(tb[QUOTA_NL_A_CAUSED_ID]), 8);
			count++;
		}
	}
	return count;
}

/* Past the soft limit with a grace of 1 second, the next block is refused
 * once the grace ran out. */
static int grace_runs_out(void)
{
	static char block[4096];
	int fd = open(MNT "/pub/g", O_CREAT | O_WRONLY, 0644);
	struct timespec d = { 2, 100000000 };

	if (fd < 0)
		return 1;
	if (pwrite(fd, block, sizeof(block), 0) != (ssize_t)sizeof(block))
		return 2;
	if (pwrite(fd, block, sizeof(block), 4096) != (ssize_t)sizeof(block))
		return 3;	/* crosses the soft limit: a warning only */
	nanosleep(&d, NULL);
	if (pwrite(fd, block, sizeof(block), 8192) != -1 || errno != EDQUOT)
		return 4;
	close(fd);
	return 0;
}

static void grace(void)
{
	struct if_dqinfo info = { 1, 1, 0, IIF_BGRACE | IIF_IGRACE };
	int st, fd = quota_events_socket();

	check(qctl(Q_SETINFO, USRQUOTA, DEV, 0, &info) == 0, "the grace times shrink to 1 second",
	      " ");
	check(set_limits(U2, 4, 0, 0, 0) == 0, "a soft limit of 4 KiB", " ");
	st = as_user(U2, grace_runs_out);
	check(st == 0, "the grace runs out and the next block is refused", "step %d", st);
	/* Back to the soft limit: the grace ends. */
	check(truncate(MNT "/pub/g", 0) == 0, "the file shrinks", "%s", strerror(errno));
	if (fd >= 0) {
		struct qevent ev[8];
		struct stat dev;
		int n = read_events(fd, ev, 8);

		stat(DEV, &dev);
		check(n == 3, "three quota events arrive", "%d", n);
		check(n >= 1 && ev[0].warning == QUOTA_NL_BSOFTWARN && ev[0].type == USRQUOTA &&
			      ev[0].excess == U2 && ev[0].caused == U2,
		      "crossing the soft limit is event 6 for the user", "%u %llu %llu",
		      ev[0].warning, ev[0].excess, ev[0].caused);
		check(n >= 1 && ev[0].major == major(dev.st_rdev) && ev[0].minor == minor(dev.st_rdev),
		      "the event names the device", "%u:%u", ev[0].major, ev[0].minor);
		check(n >= 2 && ev[1].warning == QUOTA_NL_BSOFTLONGWARN,
		      "the grace running out is event 5", "%u", ev[1].warning);
		check(n >= 3 && ev[2].warning == QUOTA_NL_BSOFTBELOW && ev[2].caused == 0,
		      "falling back to the soft limit is event 10", "%u", ev[2].warning);
		close(fd);
	}
	{
		struct if_dqblk q = get_quota(U2);

		check(q.dqb_btime == 0 && q.dqb_curspace == 0, "and clears the grace time", "%llu",
		      (unsigned long long)q.dqb_btime);
	}
}

/* A read-only remount suspends quota, a read-write one resumes it with
 * the same file and limits. */
static void remount(void)
{
	struct if_dqblk q;
	long r;

	r = mount(DEV, MNT, "testbfs", MS_REMOUNT | MS_RDONLY, "quota") ? -errno : 0;
	check(r == 0, "a read-only remount", "%ld", r);
	r = qctl(Q_GETQUOTA, USRQUOTA, DEV, U1, &q);
	check(r == -ESRCH, "suspends user quota", "%ld", r);
	r = mount(DEV, MNT, "testbfs", MS_REMOUNT, "quota") ? -errno : 0;
	check(r == 0, "a read-write remount", "%ld", r);
	q = get_quota(U1);
	check(q.dqb_bhardlimit == 64 && q.dqb_ihardlimit == 3,
	      "resumes it with the limits kept", "%llu", (unsigned long long)q.dqb_bhardlimit);
}

int main(int argc, char **argv)
{
	long r;

	tap_start(argv[0]);
	without_device();
	r = load("capacity=16384");
	check(r == 0, "testblk loads", "%ld", r);
	r = fs_load();
	check(r == 0, "testbfs loads", "%ld", r);
	mkdir("/mnt", 0755);
	mkdir(MNT, 0755);
	if (!r) {
		without_quota();
		if (mount(DEV, MNT, "testbfs", 0, "quota") == 0) {
			quota_on_off();
			limits();
			grace();
			remount();
			r = qctl(Q_QUOTAOFF, USRQUOTA, DEV, 0, NULL);
			check(r == 0, "user quota goes off", "%ld", r);
			r = qctl(Q_GETQUOTA, USRQUOTA, DEV, U1, &(struct if_dqblk){ 0 });
			check(r == -ESRCH, "and its records are gone", "%ld", r);
			r = qctl(Q_QUOTAON, USRQUOTA, DEV, QFMT, MNT "/aquota.user");
			check(r == 0, "it goes on again", "%ld", r);
			/* Unmounting with quota on turns it off first. */
			check(umount(MNT) == 0, "testbfs unmounts with quota on", "%s",
			      strerror(errno));
		} else {
			check(0, "testbfs mounts with quota", "%s", strerror(errno));
		}
		check(syscall(SYS_delete_module, "testbfs", O_NONBLOCK) == 0, "testbfs unloads",
		      "%s", strerror(errno));
	}
	check(unload() == 0, "testblk unloads", "%s", strerror(errno));
	return tap_end();
}
