/* The IPv4 state of a network namespace and its counter blocks. */
#ifndef KOVRA_NETNS_IPV4_H
#define KOVRA_NETNS_IPV4_H

#include <kovra/types.h>
#include <kovra/seqlock.h>
#include <kovra/atomic.h>
#include <kovra/cred.h>
#include <kovra/rcupdate.h>
#include <kovra/netns_frags.h>

struct ipv4_devconf;
struct ctl_table_header;
struct sock;
struct ipstats_mib;
struct icmp_mib;
struct icmpmsg_mib;
struct tcp_mib;
struct udp_mib;
struct kovra_mib;
struct hlist_head;
struct fib_table;
struct fib_rules_ops;
struct inet_peer_base;

/* The counter blocks: per CPU, except the shared per-type ICMP table. */
struct netns_mib {
	struct tcp_mib *tcp_statistics;
	struct ipstats_mib *ip_statistics;
	struct kovra_mib *net_statistics;
	struct udp_mib *udp_statistics;
	struct udp_mib *udplite_statistics;
	struct icmp_mib *icmp_statistics;
	struct icmpmsg_mib *icmpmsg_statistics;
};

/* The namespace's IPv4 settings and tables. */
struct netns_ipv4 {
	struct ipv4_devconf *devconf_all;
	struct ipv4_devconf *devconf_dflt;
	struct ctl_table_header *forw_hdr;	/* net/ipv4/ip_forward */

	/* Joins the groups of addresses that carry the auto-join flag. */
	struct sock *mc_autojoin_sk;

	/* Ephemeral ports: range[0]..range[1] under lock. */
	struct {
		seqlock_t lock;
		int range[2];
		bool warned;	/* the parity advice was logged */
	} ip_local_ports;
	/* Groups that may open ping sockets: range[0]..range[1]. */
	struct {
		seqlock_t lock;
		kgid_t range[2];
	} ping_group_range;

	int sysctl_ip_default_ttl;
	int sysctl_ip_dynaddr;
	int sysctl_ip_early_demux;
	int sysctl_ip_nonlocal_bind;
	int sysctl_ip_no_pmtu_disc;

	/* Bumped on every address change: dumps see it move, and next hops
	 * recompute their cached preferred source. */
	atomic_t dev_addr_genid;
	/* Stamped into every route; a bump retires them all. */
	atomic_t rt_genid;
	/* net/ipv4/route/flush. */
	struct ctl_table_header *route_hdr;
	/* The namespace's IPv4 peers. */
	struct inet_peer_base *peers;

	/* Forwarding tables: FIB_TABLE_HASHSZ buckets by id, with direct
	 * pointers to the main and default tables. */
	struct hlist_head *fib_table_hash;
	struct fib_table __rcu *fib_main;
	struct fib_table __rcu *fib_default;
	bool fib_has_custom_rules;
	int fib_num_tclassid_users;	/* next hops with a class id */
	struct sock *fibnl;		/* the forwarding-lookup socket */
	struct fib_rules_ops *rules_ops;
	int sysctl_fib_multipath_use_neigh;

	/* ICMP: the per-CPU control sockets and the settings. */
	struct sock **icmp_sk;
	int sysctl_icmp_echo_ignore_all;
	int sysctl_icmp_echo_ignore_broadcasts;
	int sysctl_icmp_ignore_bogus_error_responses;
	int sysctl_icmp_ratelimit;
	int sysctl_icmp_ratemask;
	int sysctl_icmp_errors_use_inbound_ifaddr;
	/* Replies and errors carry the mark of the packet they answer. */
	int sysctl_fwmark_reflect;
	/* Forwarded packets obey the path MTU, not the device's. */
	int sysctl_ip_fwd_use_pmtu;

	/* net/ipv4 of this namespace, and the ports that automatic port
	 * selection skips (65536 bits). */
	struct ctl_table_header *ipv4_hdr;
	unsigned long *sysctl_local_reserved_ports;
	/* TCP: the per-CPU control sockets of replies without a socket. */
	struct sock **tcp_sk;
	/* TCP's settings of the namespace. */
	int sysctl_tcp_ecn;
	int sysctl_tcp_ecn_fallback;
	int sysctl_tcp_fwmark_accept;
	int sysctl_tcp_l3mdev_accept;
	int sysctl_tcp_mtu_probing;
	int sysctl_tcp_base_mss;
	int sysctl_tcp_probe_threshold;
	int sysctl_tcp_probe_interval;
	int sysctl_tcp_keepalive_time;	/* ticks */
	int sysctl_tcp_keepalive_probes;
	int sysctl_tcp_keepalive_intvl;	/* ticks */
	int sysctl_tcp_syn_retries;
	int sysctl_tcp_synack_retries;
	int sysctl_tcp_syncookies;
	int sysctl_tcp_reordering;
	int sysctl_tcp_retries1;
	int sysctl_tcp_retries2;
	int sysctl_tcp_orphan_retries;
	int sysctl_tcp_fin_timeout;	/* ticks */
	unsigned int sysctl_tcp_notsent_lowat;
	/* IGMP's settings of the namespace. */
	int sysctl_igmp_llm_reports;
	int sysctl_igmp_max_memberships;
	int sysctl_igmp_max_msf;
	int sysctl_igmp_qrv;

	/* Reassembly's memory account and limits, and its sysctl rows. */
	struct netns_frags frags;
	struct ctl_table_header *frags_hdr;
};

#endif
