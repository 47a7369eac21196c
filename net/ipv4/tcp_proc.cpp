/* /proc/net/tcp: the namespace's listeners first, then every entry of the
 * established table (full, request and TIME-WAIT sockets), one padded
 * line each.  Each bucket's lock is held only while that bucket is
 * walked; the walk stops holding the lock of the bucket it stopped in. */
#include <kovra/tcp.h>
#include <kovra/tcp_states.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/list_nulls.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/byteorder.h>
#include <kovra/export.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

enum tcp_seq_states {
	TCP_SEQ_STATE_LISTENING = 0,
	TCP_SEQ_STATE_ESTABLISHED = 1,
};

struct tcp_seq_afinfo {
	const char *name;
	sa_family_t family;
	const struct file_operations *seq_fops;
	const struct seq_operations *seq_ops;
};

/* A reader's walk: which table, the bucket and the place in it. */
struct tcp_iter_state {
	struct seq_net_private p;
	sa_family_t family;
	enum tcp_seq_states state;
	struct sock *syn_wait_sk;
	int bucket, offset, sbucket, num;
	loff_t last_pos;
};

static bool tcp_seq_match(const struct tcp_iter_state *st, const struct sock *sk,
			  const struct net *net)
{
	return sk->sk_family == st->family && net_eq(sock_net(sk), net);
}

/* The first listener from the current bucket on, its bucket locked. */
static struct sock *tcp_listen_from(struct seq_file *seq) __no_thread_safety_analysis
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);

	for (; st->bucket < INET_LHTABLE_SIZE; st->bucket++, st->offset = 0) {
		struct inet_listen_hashbucket *ilb = &tcp_hashinfo.listening_hash[st->bucket];
		struct sock *sk;

		spin_lock(&ilb->lock);
		hlist_for_each_entry(sk, &ilb->head, sk_node) {
			if (tcp_seq_match(st, sk, net))
				return sk;
		}
		spin_unlock(&ilb->lock);
	}
	return nullptr;
}

static struct sock *tcp_listen_next(struct seq_file *seq, struct sock *cur)
	__no_thread_safety_analysis
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);
	struct sock *sk = cur;

	st->num++;
	st->offset++;
	while ((sk = hlist_entry_safe(sk->sk_node.next, struct sock, sk_node)) != nullptr) {
		if (tcp_seq_match(st, sk, net))
			return sk;
	}
	spin_unlock(&tcp_hashinfo.listening_hash[st->bucket].lock);
	st->bucket++;
	st->offset = 0;
	return tcp_listen_from(seq);
}

/* The first entry of the established table from the current bucket on,
 * its bucket locked (empty buckets are skipped without the lock). */
static struct sock *tcp_established_from(struct seq_file *seq) __no_thread_safety_analysis
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);

	for (; st->bucket <= (int)tcp_hashinfo.ehash_mask; st->bucket++, st->offset = 0) {
		spinlock_t *lock = inet_ehash_lockp(&tcp_hashinfo, (unsigned int)st->bucket);
		struct hlist_nulls_node *node;
		struct sock *sk;

		if (hlist_nulls_empty(&tcp_hashinfo.ehash[st->bucket].chain))
			continue;
		spin_lock_bh(lock);
		hlist_nulls_for_each_entry(sk, node, &tcp_hashinfo.ehash[st->bucket].chain, sk_nulls_node) {
			if (tcp_seq_match(st, sk, net))
				return sk;
		}
		spin_unlock_bh(lock);
	}
	return nullptr;
}

static struct sock *tcp_established_next(struct seq_file *seq, struct sock *cur)
	__no_thread_safety_analysis
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);
	struct hlist_nulls_node *node = cur->sk_nulls_node.next;

	st->num++;
	st->offset++;
	for (; !is_a_nulls(node); node = node->next) {
		struct sock *sk = hlist_nulls_entry(node, struct sock, sk_nulls_node);

		if (tcp_seq_match(st, sk, net))
			return sk;
	}
	spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, (unsigned int)st->bucket));
	st->bucket++;
	st->offset = 0;
	return tcp_established_from(seq);
}

static void *tcp_seq_next_entry(struct seq_file *seq, void *v)
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct sock *sk;

	if (st->state == TCP_SEQ_STATE_LISTENING) {
		sk = tcp_listen_next(seq, (struct sock *)v);
		if (sk)
			return sk;
		st->state = TCP_SEQ_STATE_ESTABLISHED;
		st->bucket = 0;
		st->offset = 0;
		return tcp_established_from(seq);
	}
	return tcp_established_next(seq, (struct sock *)v);
}

/* The first entry of all: a listener, else an established-table entry. */
static void *tcp_seq_first(struct seq_file *seq)
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	struct sock *sk;

	st->state = TCP_SEQ_STATE_LISTENING;
	st->bucket = 0;
	st->offset = 0;
	st->num = 0;
	sk = tcp_listen_from(seq);
	if (sk)
		return sk;
	st->state = TCP_SEQ_STATE_ESTABLISHED;
	st->bucket = 0;
	return tcp_established_from(seq);
}

static void *tcp_seq_idx(struct seq_file *seq, loff_t pos)
{
	void *v = tcp_seq_first(seq);

	while (v && pos) {
		v = tcp_seq_next_entry(seq, v);
		pos--;
	}
	return v;
}

static void *tcp_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	void *rc;

	st->state = TCP_SEQ_STATE_LISTENING;
	st->bucket = -1;
	rc = *pos ? tcp_seq_idx(seq, *pos - 1) : SEQ_START_TOKEN;
	st->last_pos = *pos;
	return rc;
}

static void *tcp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;
	void *rc;

	rc = v == SEQ_START_TOKEN ? tcp_seq_idx(seq, 0) : tcp_seq_next_entry(seq, v);
	++*pos;
	st->last_pos = *pos;
	return rc;
}

static void tcp_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	struct tcp_iter_state *st = (struct tcp_iter_state *)seq->private_;

	if (!v || v == SEQ_START_TOKEN || st->bucket < 0)
		return;
	if (st->state == TCP_SEQ_STATE_LISTENING)
		spin_unlock(&tcp_hashinfo.listening_hash[st->bucket].lock);
	else
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, (unsigned int)st->bucket));
}

/* Ticks until a timer fires, in 1/100 s; one already due prints 0. */
static unsigned long tcp_timer_left(unsigned long expires)
{
	long delta = (long)(expires - jiffies);

	return delta > 0 ? (unsigned long)jiffies_to_clock_t((unsigned long)delta) : 0;
}

static void get_openreq4(const struct request_sock *req, struct seq_file *f, int i)
{
	const struct inet_request_sock *ireq = inet_rsk(req);

	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %u %d %pK",
		   i, ireq->ir_loc_addr, ireq->ir_num, ireq->ir_rmt_addr, ntohs(ireq->ir_rmt_port),
		   TCP_SYN_RECV, 0, 0, 1, tcp_timer_left(req->rsk_timer.expires),
		   req->num_timeout,
		   from_kuid_munged(seq_user_ns(f), sock_i_uid(req->rsk_listener)), 0, 0U, 0, req);
}

static void get_tcp4_sock(struct sock *sk, struct seq_file *f, int i)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct inet_sock *inet = inet_sk(sk);
	unsigned long timer_expires;
	int timer_active;
	int rx_queue;
	int state = sk->sk_state;

	if (icsk->icsk_pending == ICSK_TIME_RETRANS || icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS ||
	    icsk->icsk_pending == ICSK_TIME_LOSS_PROBE) {
		timer_active = 1;
		timer_expires = icsk->icsk_timeout;
	} else if (icsk->icsk_pending == ICSK_TIME_PROBE0) {
		timer_active = 4;
		timer_expires = icsk->icsk_timeout;
	} else if (timer_pending(&sk->sk_timer)) {
		timer_active = 2;
		timer_expires = sk->sk_timer.expires;
	} else {
		timer_active = 0;
		timer_expires = jiffies;
	}

	if (state == TCP_LISTEN)
		rx_queue = (int)sk->sk_ack_backlog;
	else
		rx_queue = max_t(int, (int)(tp->rcv_nxt - tp->copied_seq), 0);

	seq_printf(f,
		   "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK "
		   "%lu %lu %u %u %d",
		   i, inet->inet_rcv_saddr, ntohs(inet->inet_sport), inet->inet_daddr,
		   ntohs(inet->inet_dport), state, tp->write_seq - tp->snd_una, rx_queue,
		   timer_active, tcp_timer_left(timer_expires), icsk->icsk_retransmits,
		   from_kuid_munged(seq_user_ns(f), sock_i_uid(sk)), icsk->icsk_probes_out,
		   sock_i_ino(sk), sk->sk_refcnt.read(), sk, (unsigned long)icsk->icsk_rto,
		   (unsigned long)icsk->icsk_ack.ato,
		   (unsigned int)((icsk->icsk_ack.quick << 1) | icsk->icsk_ack.pingpong), tp->snd_cwnd,
		   state == TCP_LISTEN ? icsk->icsk_accept_queue.fastopenq.max_qlen
				       : (tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH ? -1
										 : (int)tp->snd_ssthresh));
}

static void get_timewait4_sock(const struct inet_timewait_sock *tw, struct seq_file *f, int i)
{
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %pK", i,
		   tw->tw_rcv_saddr, ntohs(tw->tw_sport), tw->tw_daddr, ntohs(tw->tw_dport),
		   tw->tw_substate, 0, 0, 3, tcp_timer_left(tw->tw_timer.expires), 0, 0, 0, 0,
		   tw->tw_refcnt.read(), tw);
}

#define TMPSZ 150

static int tcp4_seq_show(struct seq_file *seq, void *v)
{
	struct tcp_iter_state *st;
	struct sock *sk = (struct sock *)v;

	seq_setwidth(seq, TMPSZ - 1);
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode");
		goto out;
	}
	st = (struct tcp_iter_state *)seq->private_;
	if (sk->sk_state == TCP_TIME_WAIT)
		get_timewait4_sock(inet_twsk(sk), seq, st->num);
	else if (sk->sk_state == TCP_NEW_SYN_RECV)
		get_openreq4(inet_reqsk(sk), seq, st->num);
	else
		get_tcp4_sock(sk, seq, st->num);
out:
	seq_pad(seq, '\n');
	return 0;
}

static const struct seq_operations tcp4_seq_ops = {
	.start = tcp_seq_start,
	.stop = tcp_seq_stop,
	.next = tcp_seq_next,
	.show = tcp4_seq_show,
};

static int tcp_seq_open(struct inode *inode, struct file *file)
{
	struct tcp_seq_afinfo *afinfo = (struct tcp_seq_afinfo *)PDE_DATA(inode);
	struct tcp_iter_state *s;
	int err;

	err = seq_open_net(inode, file, afinfo->seq_ops, sizeof(struct tcp_iter_state));
	if (err < 0)
		return err;
	s = (struct tcp_iter_state *)((struct seq_file *)file->private_data)->private_;
	s->family = afinfo->family;
	s->last_pos = 0;
	return 0;
}

static const struct file_operations tcp_afinfo_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tcp_seq_open,
	.release = seq_release_net,
};

static struct tcp_seq_afinfo tcp4_seq_afinfo = {
	.name = "tcp",
	.family = AF_INET,
	.seq_fops = &tcp_afinfo_seq_fops,
	.seq_ops = &tcp4_seq_ops,
};

static int tcp_proc_register(struct net *net, struct tcp_seq_afinfo *afinfo)
{
	if (!proc_create_data(afinfo->name, 0444, net->proc_net, afinfo->seq_fops, afinfo))
		return -ENOMEM;
	return 0;
}

static void tcp_proc_unregister(struct net *net, struct tcp_seq_afinfo *afinfo)
{
	remove_proc_entry(afinfo->name, net->proc_net);
}

static int tcp4_proc_init_net(struct net *net)
{
	return tcp_proc_register(net, &tcp4_seq_afinfo);
}

static void tcp4_proc_exit_net(struct net *net)
{
	tcp_proc_unregister(net, &tcp4_seq_afinfo);
}

static struct pernet_operations tcp4_net_ops = {
	.init = tcp4_proc_init_net,
	.exit = tcp4_proc_exit_net,
};

int tcp4_proc_init(void)
{
	return register_pernet_subsys(&tcp4_net_ops);
}

void tcp4_proc_exit(void)
{
	unregister_pernet_subsys(&tcp4_net_ops);
}

KOVRA_END_DECLS
