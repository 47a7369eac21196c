/* Interface ioctls through a local socket, and the /proc/net device
 * files: names with an alias label, the metric, the interface list's
 * needed length, time-stamping requests checked before any driver, the
 * module request for a missing device, and the files' layout.  Checks
 * that need the loopback interface skip while it does not exist. */
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

#define MODPROBE "/proc/sys/kernel/modprobe"
#define LOG "/umh_record.log"
#define EXITF "/umh_record.exit"

struct hwts {
	int flags, tx_type, rx_filter;
};

static int xioctl(int fd, unsigned long cmd, void *arg)
{
	return ioctl(fd, cmd, arg) < 0 ? -errno : 0;
}

static void set_name(struct ifreq *ifr, const char *name)
{
	memset(ifr, 0, sizeof(*ifr));
	strncpy(ifr->ifr_name, name, sizeof(ifr->ifr_name));
}

static int has_lo(int fd)
{
	struct ifreq ifr;

	set_name(&ifr, "lo");
	return xioctl(fd, SIOCGIFINDEX, &ifr) == 0;
}

static void without_device(int fd)
{
	struct ifreq ifr;
	struct ifconf ifc;
	int r;

	/* The list's needed length: no buffer, nothing written. */
	memset(&ifc, 0, sizeof(ifc));
	ifc.ifc_len = 12345;
	r = xioctl(fd, SIOCGIFCONF, &ifc);
	check(r == 0 && ifc.ifc_len >= 0 && ifc.ifc_len % sizeof(struct ifreq) == 0,
	      "ifconf_null_buffer_length", "%d len %d", r, ifc.ifc_len);

	static const struct {
		const char *name;
		unsigned long cmd;
		int want;
	} cases[] = {
		{ "get_mtu_missing_enodev", SIOCGIFMTU, -ENODEV },
		{ "set_link_enotty", 0x8911, -ENOTTY },
		{ "get_mem_enotty", 0x891f, -ENOTTY },
		{ "unknown_0x8915_enotty", 0x8915, -ENOTTY },
		{ "set_metric_missing_enodev", SIOCSIFMETRIC, -ENODEV },
		{ "wireless_eopnotsupp", 0x8B01, -EOPNOTSUPP },
		{ "ethtool_eopnotsupp", 0x8946, -EOPNOTSUPP },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		set_name(&ifr, "nosuch9");
		r = xioctl(fd, cases[i].cmd, &ifr);
		check(r == cases[i].want, cases[i].name, "%d", r);
	}

	/* A name index nothing has. */
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifindex = 0x7ffffff0;
	r = xioctl(fd, SIOCGIFNAME, &ifr);
	check(r == -ENODEV, "ifname_missing_enodev", "%d", r);

	/* A record the kernel cannot read. */
	r = xioctl(fd, SIOCGIFMTU, (void *)8);
	check(r == -EFAULT, "unreadable_record_efault", "%d", r);
}

/* Root asks the loader for "netdev-NAME"; only when that fails, for the
 * bare name too. */
static void module_requests(int fd)
{
	static const struct {
		const char *name;
		const char *exit_status;
		const char *want;
	} cases[] = {
		{ "missing_device_requests_netdev", "0",
		  "/bin/umh_record -q -- netdev-nosuch7\n" },
		{ "failed_request_tries_bare_name", "1",
		  "/bin/umh_record -q -- netdev-nosuch7\n/bin/umh_record -q -- nosuch7\n" },
	};
	char saved[256], rec[512];
	int saved_n = read_text(MODPROBE, saved, sizeof(saved));
	struct ifreq ifr;

	check(write_text(MODPROBE, "/bin/umh_record\n") > 0, "modprobe_set", "write failed");
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		unlink(LOG);
		int ef = open(EXITF, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		if (ef >= 0) {
			write(ef, cases[i].exit_status, strlen(cases[i].exit_status));
			close(ef);
		}
		set_name(&ifr, "nosuch7:3");
		int r = xioctl(fd, SIOCGIFFLAGS, &ifr);
		int n = read_text(LOG, rec, sizeof(rec));

		check(r == -ENODEV && n > 0 && !strcmp(rec, cases[i].want), cases[i].name,
		      "%d recorded '%s'", r, n > 0 ? rec : "");
	}
	unlink(EXITF);
	unlink(LOG);
	if (saved_n > 0)
		write_text(MODPROBE, saved);
}

static void with_lo(int fd)
{
	struct ifreq ifr;
	int r;

	/* The alias label names lo and comes back untouched. */
	set_name(&ifr, "lo:1");
	r = xioctl(fd, SIOCGIFMTU, &ifr);
	check(r == 0 && ifr.ifr_mtu == 65536 && !strcmp(ifr.ifr_name, "lo:1"), "mtu_alias_keeps_label",
	      "%d mtu %d name '%s'", r, ifr.ifr_mtu, ifr.ifr_name);

	set_name(&ifr, "lo");
	ifr.ifr_metric = 77;
	r = xioctl(fd, SIOCGIFMETRIC, &ifr);
	check(r == 0 && ifr.ifr_metric == 0, "get_metric_zero", "%d %d", r, ifr.ifr_metric);
	set_name(&ifr, "lo");
	r = xioctl(fd, SIOCSIFMETRIC, &ifr);
	check(r == -EOPNOTSUPP, "set_metric_eopnotsupp", "%d", r);
	set_name(&ifr, "lo");
	r = xioctl(fd, SIOCGIFSLAVE, &ifr);
	check(r == -EINVAL, "get_slave_einval", "%d", r);
	set_name(&ifr, "lo");
	r = xioctl(fd, SIOCSIFSLAVE, &ifr);
	check(r == -EINVAL, "set_slave_einval", "%d", r);

	set_name(&ifr, "lo");
	r = xioctl(fd, SIOCGIFINDEX, &ifr);
	int index = ifr.ifr_ifindex;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifindex = index;
	r = xioctl(fd, SIOCGIFNAME, &ifr);
	check(r == 0 && !strcmp(ifr.ifr_name, "lo"), "ifname_by_index", "%d '%s'", r, ifr.ifr_name);

	/* Time stamping: checked before the driver is asked. */
	static const struct {
		const char *name;
		struct hwts cfg;
		int want;
	} ts[] = {
		{ "hwtstamp_tx_type_3_erange", { 0, 3, 0 }, -ERANGE },
		{ "hwtstamp_rx_filter_15_erange", { 0, 0, 15 }, -ERANGE },
		{ "hwtstamp_flags_einval", { 1, 0, 0 }, -EINVAL },
		{ "hwtstamp_valid_reaches_driver", { 0, 1, 1 }, -EOPNOTSUPP },
	};
	for (unsigned i = 0; i < sizeof(ts) / sizeof(ts[0]); i++) {
		struct hwts cfg = ts[i].cfg;

		set_name(&ifr, "lo");
		ifr.ifr_data = (char *)&cfg;
		r = xioctl(fd, 0x89b0, &ifr);
		check(r == ts[i].want, ts[i].name, "%d", r);
	}

	/* Set transmit-queue length: a negative one is refused. */
	set_name(&ifr, "lo");
	ifr.ifr_qlen = -1;
	r = xioctl(fd, SIOCSIFTXQLEN, &ifr);
	check(r == -EINVAL, "txqlen_negative_einval", "%d", r);

	/* The interface list with a null buffer reports the length it
	 * needs, which a real buffer then receives in full. */
	struct ifconf ifc;
	memset(&ifc, 0, sizeof(ifc));
	r = xioctl(fd, SIOCGIFCONF, &ifc);
	int need = ifc.ifc_len;
	char buf[4096];
	ifc.ifc_len = sizeof(buf);
	ifc.ifc_buf = buf;
	int r2 = xioctl(fd, SIOCGIFCONF, &ifc);
	check(r == 0 && r2 == 0 && ifc.ifc_len == need, "ifconf_length_matches", "%d %d need %d got %d",
	      r, r2, need, ifc.ifc_len);

	/* /proc/net/dev: two header lines, then "    lo:". */
	char text[8192];
	int n = read_text("/proc/net/dev", text, sizeof(text));
	check(n > 0 && !strncmp(text, "Inter-|   Receive", 17) && strstr(text, "\n face |bytes") &&
		      strstr(text, "\n    lo: "),
	      "proc_net_dev_lo", "'%.200s'", n > 0 ? text : "");
}

static void proc_files(void)
{
	char text[8192];
	int n;

	static const char header[] =
		"Inter-|   Receive                                                |  Transmit\n"
		" face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n";
	n = read_text("/proc/net/dev", text, sizeof(text));
	check(n > 0 && !strncmp(text, header, strlen(header)), "proc_net_dev_header", "'%.240s'",
	      n > 0 ? text : "");

	n = read_text("/proc/net/ptype", text, sizeof(text));
	check(n > 0 && !strncmp(text, "Type Device      Function\n", 26), "proc_net_ptype_header",
	      "'%.100s'", n > 0 ? text : "");

	/* One line per online CPU, eleven 8-digit fields. */
	n = read_text("/proc/net/softnet_stat", text, sizeof(text));
	int lines = 0, good = 1;
	for (char *p = text; n > 0 && *p; lines++) {
		char *nl = strchr(p, '\n');

		if (!nl || nl - p != 11 * 9 - 1)
			good = 0;
		if (!nl)
			break;
		p = nl + 1;
	}
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	check(n > 0 && good && lines == cpus, "proc_net_softnet_stat", "%d lines (%ld cpus) good %d",
	      lines, cpus, good);

	n = read_text("/proc/net/dev_mcast", text, sizeof(text));
	check(n >= 0, "proc_net_dev_mcast_readable", "%d", n);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);

	check(fd >= 0, "socket", "%d", errno);
	if (fd < 0)
		return 1;
	without_device(fd);
	module_requests(fd);
	proc_files();
	if (has_lo(fd))
		with_lo(fd);
	else
		skip("loopback_checks", "no loopback interface");
	close(fd);
	return tap_end();
}
