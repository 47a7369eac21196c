/* /proc/sys/net/ipv4: the IPv4 tunables that are not a device's, a
 * route's or a neighbour table's.  One table of global values (TCP tuning,
 * inet peers, ICMP rate limits, UDP memory) is shown in the initial
 * namespace only; the other holds members of netns_ipv4 and every
 * namespace gets its own copy.  Most rows use the generic handlers; the
 * port range, the ping group range, the congestion-control names and the
 * Fast Open key have their own. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/jiffies.h>
#include <kovra/ratelimit.h>
#include <kovra/bottom_half.h>
#include <kovra/sysctl.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/inetpeer.h>
#include <kovra/icmp.h>
#include <kovra/udp.h>
#include <kovra/tcp.h>

KOVRA_BEGIN_DECLS

/* TCP's global settings live here until TCP reads them; the start-up
 * values are resized by tcp_init from the memory and table sizes. */
int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_retrans_collapse = 1;
int sysctl_tcp_max_orphans = 8192;
int sysctl_tcp_fastopen = 1;
int sysctl_tcp_abort_on_overflow;
int sysctl_tcp_stdurg;
int sysctl_tcp_rfc1337;
int sysctl_max_syn_backlog = 256;
int sysctl_tcp_fack = 1;
int sysctl_tcp_recovery = 1;
int sysctl_tcp_max_reordering = 300;
int sysctl_tcp_dsack = 1;
long sysctl_tcp_mem[3];
int sysctl_tcp_wmem[3] = { 4096, 16384, 4 * 1024 * 1024 };
int sysctl_tcp_rmem[3] = { 4096, 87380, 6 * 1024 * 1024 };
int sysctl_tcp_app_win = 31;
int sysctl_tcp_adv_win_scale = 1;
int sysctl_tcp_tw_reuse;
int sysctl_tcp_frto = 2;
int sysctl_tcp_min_rtt_wlen = 300;
int sysctl_tcp_low_latency;
int sysctl_tcp_nometrics_save;
int sysctl_tcp_moderate_rcvbuf = 1;
int sysctl_tcp_tso_win_divisor = 3;
int sysctl_tcp_workaround_signed_windows;
int sysctl_tcp_limit_output_bytes = 262144;
int sysctl_tcp_challenge_ack_limit = 1000;
int sysctl_tcp_slow_start_after_idle = 1;
int sysctl_tcp_thin_linear_timeouts;
int sysctl_tcp_thin_dupack;
int sysctl_tcp_early_retrans = 3;
int sysctl_tcp_min_tso_segs = 2;
int sysctl_tcp_pacing_ss_ratio = 200;
int sysctl_tcp_pacing_ca_ratio = 120;
int sysctl_tcp_autocorking = 1;
int sysctl_tcp_invalid_ratelimit = HZ / 2;

static int zero;
static int one = 1;
static int four = 4;
static int thousand = 1000;
static int gso_max_segs = 65535;
static int tcp_adv_win_scale_min = -31;
static int tcp_adv_win_scale_max = 31;
static int ip_ttl_min = 1;
static int ip_ttl_max = 255;
static int tcp_syn_retries_min = 1;
static int tcp_syn_retries_max = 127;
static int tcp_retr1_max = 255;
static int ip_local_port_range_min = 1;
static int ip_local_port_range_max = 65535;
static int ip_ping_group_range_min;
static int ip_ping_group_range_max = 0x7fffffff;

/* The namespace's port range, as one consistent pair. */
static void ipv4_local_port_range_get(struct net *net, int *low, int *high)
{
	unsigned int seq;

	do {
		seq = read_seqbegin(&net->ipv4.ip_local_ports.lock);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (read_seqretry(&net->ipv4.ip_local_ports.lock, seq));
}

/* Port selection reads the pair from softirq context. */
static void ipv4_local_port_range_set(struct net *net, int low, int high)
{
	local_bh_disable();
	write_seqlock(&net->ipv4.ip_local_ports.lock);
	net->ipv4.ip_local_ports.range[0] = low;
	net->ipv4.ip_local_ports.range[1] = high;
	write_sequnlock(&net->ipv4.ip_local_ports.lock);
	local_bh_enable();
}

static int ipv4_local_port_range(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(table->data, struct net, ipv4.ip_local_ports.range);
	int range[2];
	int ret;
	struct ctl_table tmp = {
		.procname = nullptr,
		.data = range,
		.maxlen = sizeof(range),
		.mode = table->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = &ip_local_port_range_min,
		.extra2 = &ip_local_port_range_max,
	};

	ipv4_local_port_range_get(net, &range[0], &range[1]);
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && ret == 0) {
		if (range[1] < range[0])
			return -EINVAL;
		/* Connect's search steps by two from an even offset: ends of
		 * one parity leave half the range to bind alone. */
		if ((range[0] & 1) == (range[1] & 1) && !net->ipv4.ip_local_ports.warned) {
			static DEFINE_RATELIMIT_STATE(parity_rs, DEFAULT_RATELIMIT_INTERVAL,
						      DEFAULT_RATELIMIT_BURST);

			net->ipv4.ip_local_ports.warned = true;
			if (__ratelimit(&parity_rs))
				pr_err("ip_local_port_range: prefer different parity for start/end values.\n");
		}
		ipv4_local_port_range_set(net, range[0], range[1]);
	}
	return ret;
}

static void ipv4_ping_group_range_get(struct ctl_table *table, kgid_t *low, kgid_t *high)
{
	kgid_t *data = (kgid_t *)table->data;
	seqlock_t *lock = &container_of(table->data, struct net, ipv4.ping_group_range.range)
				   ->ipv4.ping_group_range.lock;
	unsigned int seq;

	do {
		seq = read_seqbegin(lock);
		*low = data[0];
		*high = data[1];
	} while (read_seqretry(lock, seq));
}

static void ipv4_ping_group_range_set(struct ctl_table *table, kgid_t low, kgid_t high)
{
	kgid_t *data = (kgid_t *)table->data;
	seqlock_t *lock = &container_of(table->data, struct net, ipv4.ping_group_range.range)
				   ->ipv4.ping_group_range.lock;

	write_seqlock(lock);
	data[0] = low;
	data[1] = high;
	write_sequnlock(lock);
}

/* The groups are shown and taken in the writer's user namespace. */
static int ipv4_ping_group_range(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	struct user_namespace *user_ns = current_user_ns();
	int urange[2];
	kgid_t low, high;
	int ret;
	struct ctl_table tmp = {
		.procname = nullptr,
		.data = urange,
		.maxlen = sizeof(urange),
		.mode = table->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = &ip_ping_group_range_min,
		.extra2 = &ip_ping_group_range_max,
	};

	ipv4_ping_group_range_get(table, &low, &high);
	urange[0] = (int)from_kgid_munged(user_ns, low);
	urange[1] = (int)from_kgid_munged(user_ns, high);
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && ret == 0) {
		low = make_kgid(user_ns, (u32)urange[0]);
		high = make_kgid(user_ns, (u32)urange[1]);
		if (!gid_valid(low) || !gid_valid(high) || urange[1] < urange[0] ||
		    gid_lt(high, low)) {
			low = make_kgid(&init_user_ns, 1);
			high = make_kgid(&init_user_ns, 0);
		}
		ipv4_ping_group_range_set(table, low, high);
	}
	return ret;
}

static int proc_tcp_congestion_control(struct ctl_table *ctl, int write, void __user *buffer,
				       size_t *lenp, loff_t *ppos)
{
	char val[TCP_CA_NAME_MAX];
	int ret;
	struct ctl_table tbl = {
		.procname = nullptr,
		.data = val,
		.maxlen = TCP_CA_NAME_MAX,
		.mode = ctl->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	};

	tcp_get_default_congestion_control(val);
	ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = tcp_set_default_congestion_control(val);
	return ret;
}

/* The list of registered (allowed false) or allowed algorithms through
 * the string handler; a write of the allowed list replaces it. */
static int proc_congestion_list(struct ctl_table *ctl, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos, bool allowed)
{
	int ret;
	struct ctl_table tbl = {
		.procname = nullptr,
		.data = nullptr,
		.maxlen = TCP_CA_BUF_MAX,
		.mode = ctl->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	};

	tbl.data = kmalloc(TCP_CA_BUF_MAX, GFP_USER);
	if (!tbl.data)
		return -ENOMEM;
	if (allowed)
		tcp_get_allowed_congestion_control((char *)tbl.data, TCP_CA_BUF_MAX);
	else
		tcp_get_available_congestion_control((char *)tbl.data, TCP_CA_BUF_MAX);
	ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (allowed && write && ret == 0)
		ret = tcp_set_allowed_congestion_control((char *)tbl.data);
	kfree(tbl.data);
	return ret;
}

static int proc_tcp_available_congestion_control(struct ctl_table *ctl, int write,
						 void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_congestion_list(ctl, write, buffer, lenp, ppos, false);
}

static int proc_allowed_congestion_control(struct ctl_table *ctl, int write, void __user *buffer,
					   size_t *lenp, loff_t *ppos)
{
	return proc_congestion_list(ctl, write, buffer, lenp, ppos, true);
}

/* Four words of eight hex digits joined by '-', and the NUL. */
#define TCP_FASTOPEN_KEY_TEXT (TCP_FASTOPEN_KEY_LENGTH * 2 + 10)

static int proc_tcp_fastopen_key(struct ctl_table *ctl, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	u32 user_key[4];
	int ret;
	struct tcp_fastopen_context *ctxt;
	struct ctl_table tbl = {
		.procname = nullptr,
		.data = nullptr,
		.maxlen = TCP_FASTOPEN_KEY_TEXT,
		.mode = ctl->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	};
	char *text;

	static_assert(sizeof(user_key) == TCP_FASTOPEN_KEY_LENGTH);
	text = (char *)kmalloc(TCP_FASTOPEN_KEY_TEXT, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	tbl.data = text;

	rcu_read_lock();
	ctxt = rcu_dereference(tcp_fastopen_ctx);
	if (ctxt)
		memcpy(user_key, ctxt->key, TCP_FASTOPEN_KEY_LENGTH);
	else
		memset(user_key, 0, sizeof(user_key));
	rcu_read_unlock();

	snprintf(text, TCP_FASTOPEN_KEY_TEXT, "%08x-%08x-%08x-%08x", user_key[0], user_key[1],
		 user_key[2], user_key[3]);
	ret = proc_dostring(&tbl, write, buffer, lenp, ppos);

	if (write && ret == 0) {
		if (sscanf(text, "%x-%x-%x-%x", &user_key[0], &user_key[1], &user_key[2],
			   &user_key[3]) != 4) {
			ret = -EINVAL;
		} else {
			tcp_fastopen_init_key_once(false);
			/* A key that could not be installed is not reported
			 * as written. */
			ret = tcp_fastopen_reset_cipher(user_key, TCP_FASTOPEN_KEY_LENGTH);
		}
	}
	kfree(text);
	return ret;
}

#define ROW(name, var, len, m, handler, lo, hi)                                         \
	{ .procname = (name), .data = (var), .maxlen = (len), .mode = (m), .child = nullptr, \
	  .proc_handler = (handler), .poll = nullptr, .extra1 = (lo), .extra2 = (hi) }
#define INT(name, var) ROW(name, var, sizeof(int), 0644, proc_dointvec, nullptr, nullptr)
#define MINMAX(name, var, lo, hi) ROW(name, var, sizeof(int), 0644, proc_dointvec_minmax, lo, hi)
#define JIFFIES(name, var) ROW(name, var, sizeof(int), 0644, proc_dointvec_jiffies, nullptr, nullptr)
#define MS_JIFFIES(name, var)                                                           \
	ROW(name, var, sizeof(int), 0644, proc_dointvec_ms_jiffies, nullptr, nullptr)

static struct ctl_table ipv4_table[] = {
	INT("tcp_timestamps", &sysctl_tcp_timestamps),
	INT("tcp_window_scaling", &sysctl_tcp_window_scaling),
	INT("tcp_sack", &sysctl_tcp_sack),
	INT("tcp_retrans_collapse", &sysctl_tcp_retrans_collapse),
	INT("tcp_max_orphans", &sysctl_tcp_max_orphans),
	INT("tcp_max_tw_buckets", &tcp_death_row.sysctl_max_tw_buckets),
	INT("tcp_fastopen", &sysctl_tcp_fastopen),
	ROW("tcp_fastopen_key", nullptr, TCP_FASTOPEN_KEY_TEXT, 0600, proc_tcp_fastopen_key,
	    nullptr, nullptr),
	INT("tcp_tw_recycle", &tcp_death_row.sysctl_tw_recycle),
	INT("tcp_abort_on_overflow", &sysctl_tcp_abort_on_overflow),
	INT("tcp_stdurg", &sysctl_tcp_stdurg),
	INT("tcp_rfc1337", &sysctl_tcp_rfc1337),
	INT("tcp_max_syn_backlog", &sysctl_max_syn_backlog),
	INT("inet_peer_threshold", &inet_peer_threshold),
	JIFFIES("inet_peer_minttl", &inet_peer_minttl),
	JIFFIES("inet_peer_maxttl", &inet_peer_maxttl),
	INT("tcp_fack", &sysctl_tcp_fack),
	INT("tcp_recovery", &sysctl_tcp_recovery),
	INT("tcp_max_reordering", &sysctl_tcp_max_reordering),
	INT("tcp_dsack", &sysctl_tcp_dsack),
	ROW("tcp_mem", sysctl_tcp_mem, sizeof(sysctl_tcp_mem), 0644, proc_doulongvec_minmax,
	    nullptr, nullptr),
	ROW("tcp_wmem", sysctl_tcp_wmem, sizeof(sysctl_tcp_wmem), 0644, proc_dointvec_minmax,
	    &one, nullptr),
	ROW("tcp_rmem", sysctl_tcp_rmem, sizeof(sysctl_tcp_rmem), 0644, proc_dointvec_minmax,
	    &one, nullptr),
	INT("tcp_app_win", &sysctl_tcp_app_win),
	MINMAX("tcp_adv_win_scale", &sysctl_tcp_adv_win_scale, &tcp_adv_win_scale_min,
	       &tcp_adv_win_scale_max),
	INT("tcp_tw_reuse", &sysctl_tcp_tw_reuse),
	INT("tcp_frto", &sysctl_tcp_frto),
	INT("tcp_min_rtt_wlen", &sysctl_tcp_min_rtt_wlen),
	INT("tcp_low_latency", &sysctl_tcp_low_latency),
	INT("tcp_no_metrics_save", &sysctl_tcp_nometrics_save),
	INT("tcp_moderate_rcvbuf", &sysctl_tcp_moderate_rcvbuf),
	INT("tcp_tso_win_divisor", &sysctl_tcp_tso_win_divisor),
	ROW("tcp_congestion_control", nullptr, TCP_CA_NAME_MAX, 0644, proc_tcp_congestion_control,
	    nullptr, nullptr),
	INT("tcp_workaround_signed_windows", &sysctl_tcp_workaround_signed_windows),
	INT("tcp_limit_output_bytes", &sysctl_tcp_limit_output_bytes),
	INT("tcp_challenge_ack_limit", &sysctl_tcp_challenge_ack_limit),
	INT("tcp_slow_start_after_idle", &sysctl_tcp_slow_start_after_idle),
	ROW("tcp_available_congestion_control", nullptr, TCP_CA_BUF_MAX, 0444,
	    proc_tcp_available_congestion_control, nullptr, nullptr),
	ROW("tcp_allowed_congestion_control", nullptr, TCP_CA_BUF_MAX, 0644,
	    proc_allowed_congestion_control, nullptr, nullptr),
	INT("tcp_thin_linear_timeouts", &sysctl_tcp_thin_linear_timeouts),
	INT("tcp_thin_dupack", &sysctl_tcp_thin_dupack),
	MINMAX("tcp_early_retrans", &sysctl_tcp_early_retrans, &zero, &four),
	MINMAX("tcp_min_tso_segs", &sysctl_tcp_min_tso_segs, &one, &gso_max_segs),
	MINMAX("tcp_pacing_ss_ratio", &sysctl_tcp_pacing_ss_ratio, &zero, &thousand),
	MINMAX("tcp_pacing_ca_ratio", &sysctl_tcp_pacing_ca_ratio, &zero, &thousand),
	MINMAX("tcp_autocorking", &sysctl_tcp_autocorking, &zero, &one),
	MS_JIFFIES("tcp_invalid_ratelimit", &sysctl_tcp_invalid_ratelimit),
	MINMAX("icmp_msgs_per_sec", &sysctl_icmp_msgs_per_sec, &zero, nullptr),
	MINMAX("icmp_msgs_burst", &sysctl_icmp_msgs_burst, &zero, nullptr),
	ROW("udp_mem", sysctl_udp_mem, sizeof(sysctl_udp_mem), 0644, proc_doulongvec_minmax,
	    nullptr, nullptr),
	MINMAX("udp_rmem_min", &sysctl_udp_rmem_min, &one, nullptr),
	MINMAX("udp_wmem_min", &sysctl_udp_wmem_min, &one, nullptr),
	{},
};

/* Every data pointer names a member of init_net; a namespace's copy moves
 * each to the same member of its own. */
#define NS(member) (&init_net.ipv4.member)

static struct ctl_table ipv4_net_table[] = {
	INT("icmp_echo_ignore_all", NS(sysctl_icmp_echo_ignore_all)),
	INT("icmp_echo_ignore_broadcasts", NS(sysctl_icmp_echo_ignore_broadcasts)),
	INT("icmp_ignore_bogus_error_responses", NS(sysctl_icmp_ignore_bogus_error_responses)),
	INT("icmp_errors_use_inbound_ifaddr", NS(sysctl_icmp_errors_use_inbound_ifaddr)),
	MS_JIFFIES("icmp_ratelimit", NS(sysctl_icmp_ratelimit)),
	INT("icmp_ratemask", NS(sysctl_icmp_ratemask)),
	ROW("ping_group_range", NS(ping_group_range.range), sizeof(kgid_t) * 2, 0644,
	    ipv4_ping_group_range, nullptr, nullptr),
	INT("tcp_ecn", NS(sysctl_tcp_ecn)),
	INT("tcp_ecn_fallback", NS(sysctl_tcp_ecn_fallback)),
	INT("ip_dynaddr", NS(sysctl_ip_dynaddr)),
	INT("ip_early_demux", NS(sysctl_ip_early_demux)),
	MINMAX("ip_default_ttl", NS(sysctl_ip_default_ttl), &ip_ttl_min, &ip_ttl_max),
	ROW("ip_local_port_range", NS(ip_local_ports.range), sizeof(int) * 2, 0644,
	    ipv4_local_port_range, nullptr, nullptr),
	ROW("ip_local_reserved_ports", NS(sysctl_local_reserved_ports), 65536, 0644,
	    proc_do_large_bitmap, nullptr, nullptr),
	INT("ip_no_pmtu_disc", NS(sysctl_ip_no_pmtu_disc)),
	INT("ip_forward_use_pmtu", NS(sysctl_ip_fwd_use_pmtu)),
	INT("ip_nonlocal_bind", NS(sysctl_ip_nonlocal_bind)),
	INT("fwmark_reflect", NS(sysctl_fwmark_reflect)),
	INT("tcp_fwmark_accept", NS(sysctl_tcp_fwmark_accept)),
	MINMAX("tcp_l3mdev_accept", NS(sysctl_tcp_l3mdev_accept), &zero, &one),
	INT("tcp_mtu_probing", NS(sysctl_tcp_mtu_probing)),
	INT("tcp_base_mss", NS(sysctl_tcp_base_mss)),
	INT("tcp_probe_threshold", NS(sysctl_tcp_probe_threshold)),
	INT("tcp_probe_interval", NS(sysctl_tcp_probe_interval)),
	INT("igmp_link_local_mcast_reports", NS(sysctl_igmp_llm_reports)),
	INT("igmp_max_memberships", NS(sysctl_igmp_max_memberships)),
	INT("igmp_max_msf", NS(sysctl_igmp_max_msf)),
	MINMAX("igmp_qrv", NS(sysctl_igmp_qrv), &one, nullptr),
	JIFFIES("tcp_keepalive_time", NS(sysctl_tcp_keepalive_time)),
	INT("tcp_keepalive_probes", NS(sysctl_tcp_keepalive_probes)),
	JIFFIES("tcp_keepalive_intvl", NS(sysctl_tcp_keepalive_intvl)),
	MINMAX("tcp_syn_retries", NS(sysctl_tcp_syn_retries), &tcp_syn_retries_min,
	       &tcp_syn_retries_max),
	INT("tcp_synack_retries", NS(sysctl_tcp_synack_retries)),
	INT("tcp_syncookies", NS(sysctl_tcp_syncookies)),
	INT("tcp_reordering", NS(sysctl_tcp_reordering)),
	MINMAX("tcp_retries1", NS(sysctl_tcp_retries1), nullptr, &tcp_retr1_max),
	INT("tcp_retries2", NS(sysctl_tcp_retries2)),
	INT("tcp_orphan_retries", NS(sysctl_tcp_orphan_retries)),
	JIFFIES("tcp_fin_timeout", NS(sysctl_tcp_fin_timeout)),
	ROW("tcp_notsent_lowat", NS(sysctl_tcp_notsent_lowat), sizeof(unsigned int), 0644,
	    proc_dointvec, nullptr, nullptr),
	MINMAX("fib_multipath_use_neigh", NS(sysctl_fib_multipath_use_neigh), &zero, &one),
	{},
};

/* The namespace values that have no namespace start of their own yet:
 * set before the rows that show them exist (TCP's own start sets the
 * rest of its settings). */
static void ipv4_sysctl_net_defaults(struct net *net)
{
	net->ipv4.sysctl_tcp_fwmark_accept = 0;
	net->ipv4.sysctl_tcp_l3mdev_accept = 0;
	net->ipv4.sysctl_tcp_mtu_probing = 0;

	net->ipv4.sysctl_igmp_llm_reports = 1;
	net->ipv4.sysctl_igmp_max_memberships = 20;
	net->ipv4.sysctl_igmp_max_msf = 10;
	net->ipv4.sysctl_igmp_qrv = 2;
}

static int ipv4_sysctl_init_net(struct net *net)
{
	struct ctl_table *table = ipv4_net_table;

	ipv4_sysctl_net_defaults(net);

	if (!net_eq(net, &init_net)) {
		uintptr_t delta = (uintptr_t)net - (uintptr_t)&init_net;

		table = (struct ctl_table *)kmemdup(table, sizeof(ipv4_net_table), GFP_KERNEL);
		if (!table)
			goto err_alloc;
		for (struct ctl_table *t = table; t->procname; t++)
			t->data = (void *)((uintptr_t)t->data + delta);
	}

	net->ipv4.ipv4_hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!net->ipv4.ipv4_hdr)
		goto err_reg;

	net->ipv4.sysctl_local_reserved_ports =
		(unsigned long *)kzalloc(65536 / 8, GFP_KERNEL);
	if (!net->ipv4.sysctl_local_reserved_ports)
		goto err_ports;
	return 0;

err_ports:
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
err_reg:
	if (!net_eq(net, &init_net))
		kfree(table);
err_alloc:
	return -ENOMEM;
}

static void ipv4_sysctl_exit_net(struct net *net)
{
	struct ctl_table *table = net->ipv4.ipv4_hdr->ctl_table_arg;

	/* Unregistering waits for the readers of the bitmap's row. */
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
	kfree(net->ipv4.sysctl_local_reserved_ports);
	net->ipv4.sysctl_local_reserved_ports = nullptr;
	if (table != ipv4_net_table)
		kfree(table);
}

static struct pernet_operations ipv4_sysctl_ops = {
	.init = ipv4_sysctl_init_net,
	.exit = ipv4_sysctl_exit_net,
};

static int __init sysctl_ipv4_init(void)
{
	struct ctl_table_header *hdr;

	hdr = register_net_sysctl(&init_net, "net/ipv4", ipv4_table);
	if (!hdr)
		return -ENOMEM;
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_net_sysctl_table(hdr);
		return -ENOMEM;
	}
	return 0;
}
device_initcall(sysctl_ipv4_init);

KOVRA_END_DECLS
