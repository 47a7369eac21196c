/* Self-test fixture of the connection-socket core: a private set of
 * connection tables, a protocol whose request and TIME-WAIT records come
 * from private caches, request operations that count what they are asked
 * to send, and hand-made listeners, requests and connections. */
#ifndef KOVRA_TESTS_KT_CSK_H
#define KOVRA_TESTS_KT_CSK_H

#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/percpu_counter.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/byteorder.h>
#include <kovra/errno.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/net.h>
#include <kovra/fs.h>
#include <kovra/snmp.h>
#include <kovra/bottom_half.h>
#include "kt_tcp_sock.h"

#define KT_CSK_EBUCKETS 16
#define KT_CSK_BBUCKETS 16

static struct inet_ehash_bucket kt_csk_ehash[KT_CSK_EBUCKETS];
static spinlock_t kt_csk_elocks[4];
static struct inet_bind_hashbucket kt_csk_bhash[KT_CSK_BBUCKETS];
static struct inet_hashinfo kt_csk_hinfo;
static struct percpu_counter kt_csk_orphans;
static struct proto kt_csk_prot;
static struct request_sock_ops kt_csk_rsk_ops;
static struct timewait_sock_ops kt_csk_tw_ops;
static struct inet_timewait_death_row kt_csk_dr = {};

/* What the request operations were asked to do. */
static int kt_csk_synacks, kt_csk_acks, kt_csk_resets, kt_csk_timeouts;

static int kt_csk_rtx_syn_ack(const struct sock *sk, struct request_sock *req)
{
	kt_csk_synacks++;
	return 0;
}

static void kt_csk_send_ack(const struct sock *sk, struct sk_buff *skb, struct request_sock *req)
{
	kt_csk_acks++;
}

static void kt_csk_send_reset(const struct sock *sk, struct sk_buff *skb)
{
	kt_csk_resets++;
}

static void kt_csk_syn_ack_timeout(const struct request_sock *req)
{
	kt_csk_timeouts++;
}

/* As TCP's disconnect leaves it: closed, out of the tables, no port. */
static int kt_csk_disconnect(struct sock *sk, int flags)
{
	local_bh_disable();
	tcp_set_state(sk, TCP_CLOSE);
	local_bh_enable();
	return 0;
}

static inline bool kt_csk_init(void)
{
	memset(&kt_csk_hinfo, 0, sizeof(kt_csk_hinfo));
	for (int i = 0; i < KT_CSK_EBUCKETS; i++)
		INIT_HLIST_NULLS_HEAD(&kt_csk_ehash[i].chain, i);
	for (int i = 0; i < 4; i++)
		spin_lock_init(&kt_csk_elocks[i]);
	for (int i = 0; i < KT_CSK_BBUCKETS; i++) {
		spin_lock_init(&kt_csk_bhash[i].lock);
		INIT_HLIST_HEAD(&kt_csk_bhash[i].chain);
	}
	kt_csk_hinfo.ehash = kt_csk_ehash;
	kt_csk_hinfo.ehash_mask = KT_CSK_EBUCKETS - 1;
	kt_csk_hinfo.ehash_locks = kt_csk_elocks;
	kt_csk_hinfo.ehash_locks_mask = 3;
	kt_csk_hinfo.bhash = kt_csk_bhash;
	kt_csk_hinfo.bhash_size = KT_CSK_BBUCKETS;
	inet_hashinfo_init(&kt_csk_hinfo);

	memset(&kt_csk_rsk_ops, 0, sizeof(kt_csk_rsk_ops));
	kt_csk_rsk_ops.family = AF_INET;
	kt_csk_rsk_ops.obj_size = sizeof(struct tcp_request_sock);
	kt_csk_rsk_ops.rtx_syn_ack = kt_csk_rtx_syn_ack;
	kt_csk_rsk_ops.send_ack = kt_csk_send_ack;
	kt_csk_rsk_ops.send_reset = kt_csk_send_reset;
	kt_csk_rsk_ops.syn_ack_timeout = kt_csk_syn_ack_timeout;
	memset(&kt_csk_tw_ops, 0, sizeof(kt_csk_tw_ops));
	kt_csk_tw_ops.twsk_obj_size = sizeof(struct tcp_timewait_sock);
	kt_csk_tw_ops.twsk_unique = tcp_twsk_unique;
	kt_csk_tw_ops.twsk_destructor = tcp_twsk_destructor;

	kt_csk_hinfo.bind_bucket_cachep =
		kmem_cache_create("kt_csk_bind", sizeof(struct inet_bind_bucket), 0, 0, nullptr);
	kt_csk_rsk_ops.slab =
		kmem_cache_create("kt_csk_req", sizeof(struct tcp_request_sock), 0, 0, nullptr);
	kt_csk_tw_ops.twsk_slab =
		kmem_cache_create("kt_csk_tw", sizeof(struct tcp_timewait_sock), 0, 0, nullptr);
	if (!kt_csk_hinfo.bind_bucket_cachep || !kt_csk_rsk_ops.slab || !kt_csk_tw_ops.twsk_slab)
		return false;

	memset(&kt_csk_prot, 0, sizeof(kt_csk_prot));
	kt_csk_prot.h = &kt_csk_hinfo;
	kt_csk_prot.unhash = inet_unhash;
	kt_csk_prot.hash = inet_hash;
	kt_csk_prot.get_port = inet_csk_get_port;
	kt_csk_prot.disconnect = kt_csk_disconnect;
	kt_csk_prot.orphan_count = &kt_csk_orphans;
	kt_csk_prot.rsk_prot = &kt_csk_rsk_ops;
	kt_csk_prot.twsk_prot = &kt_csk_tw_ops;
	kt_csk_prot.obj_size = sizeof(struct tcp_sock);
	kt_csk_prot.inuse_idx = PROTO_INUSE_NR - 1;

	kt_csk_dr.tw_count.set(0);
	kt_csk_dr.hashinfo = &kt_csk_hinfo;
	kt_csk_dr.sysctl_max_tw_buckets = 16;
	kt_csk_synacks = kt_csk_acks = kt_csk_resets = kt_csk_timeouts = 0;
	return !percpu_counter_init(&kt_csk_orphans, 0, GFP_KERNEL);
}

static inline void kt_csk_exit(void)
{
	percpu_counter_destroy(&kt_csk_orphans);
	kmem_cache_destroy(kt_csk_tw_ops.twsk_slab);
	kmem_cache_destroy(kt_csk_rsk_ops.slab);
	kmem_cache_destroy(kt_csk_hinfo.bind_bucket_cachep);
}

/* A socket of the private protocol in state, bound to nothing yet, with
 * a working socket lock (kt_tcp_new's defaults otherwise). */
static inline struct sock *kt_csk_sock(int state, const char *laddr)
{
	struct sock *sk = kt_tcp_new(TCP_CLOSE);

	if (!sk)
		return nullptr;
	sk->sk_prot = sk->sk_prot_creator = &kt_csk_prot;
	sk->sk_protocol = IPPROTO_TCP;
	sk->sk_incoming_cpu = -1;
	rwlock_init(&sk->sk_callback_lock);
	sk->sk_rcv_saddr = laddr ? in_aton(laddr) : 0;
	inet_sk(sk)->inet_saddr = sk->sk_rcv_saddr;
	sk->sk_state = (unsigned char)state;
	return sk;
}

/* Owned by user uid through a socket inode of its own. */
static inline struct socket_alloc *kt_csk_owner(struct sock *sk, unsigned int uid)
{
	struct socket_alloc *sa = (struct socket_alloc *)kzalloc(sizeof(*sa), GFP_KERNEL);

	if (!sa)
		return nullptr;
	sa->vfs_inode.i_uid = kuid_t{ uid };
	sk->sk_socket = &sa->socket;
	return sa;
}

/* Gives the socket's port back and frees it. */
static inline void kt_csk_release(struct sock *sk)
{
	if (!sk)
		return;
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
	sk->sk_socket = nullptr;
	kt_tcp_free(sk);
}

/* A request of listener lsk from 10.0.0.9:5555 to 10.0.0.1:80, ISNs 1000
 * (peer) and 5000 (ours), window 65535; not queued. */
static inline struct request_sock *kt_csk_req(struct sock *lsk)
{
	struct request_sock *req = inet_reqsk_alloc(&kt_csk_rsk_ops, lsk, true);
	struct inet_request_sock *ireq;
	struct tcp_request_sock *treq;

	if (!req)
		return nullptr;
	ireq = inet_rsk(req);
	treq = tcp_rsk(req);
	ireq->ir_rmt_addr = in_aton("10.0.0.9");
	ireq->ir_loc_addr = in_aton("10.0.0.1");
	ireq->ir_rmt_port = htons(5555);
	ireq->ir_num = 80;
	ireq->ir_iif = 0;
	ireq->snd_wscale = ireq->rcv_wscale = 0;
	ireq->tstamp_ok = ireq->sack_ok = ireq->wscale_ok = ireq->ecn_ok = 0;
	ireq->acked = 0;
	ireq->no_srccheck = 0;
	ireq->ir_mark = 0;
	req->mss = 536;
	req->ts_recent = 0;
	req->rsk_rcv_wnd = 65535;
	req->rsk_window_clamp = 65535;
	treq->af_specific = nullptr;
	treq->tfo_listener = false;
	treq->txhash = 0;
	treq->rcv_isn = 1000;
	treq->rcv_nxt = 1001;
	treq->snt_isn = 5000;
	treq->last_oow_ack_time = 0;
	return req;
}

#endif
