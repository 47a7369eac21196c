/* /proc/net/udp: one line per socket of the reader's namespace, padded to
 * a fixed width.  The walk holds one port slot's lock at a time. */
#include <kovra/udp.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/byteorder.h>

KOVRA_BEGIN_DECLS

/* Returns with the slot of the socket found locked; the walk hands the lock
 * on from slot to slot and udp_seq_stop drops it. */
static struct sock *udp_get_first(struct seq_file *seq, int start) __no_thread_safety_analysis
{
	struct udp_iter_state *state = (struct udp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);
	struct sock *sk;

	for (state->bucket = start; state->bucket <= (int)state->udp_table->mask;
	     ++state->bucket) {
		struct udp_hslot *hslot = &state->udp_table->hash[state->bucket];

		if (hlist_empty(&hslot->head))
			continue;
		spin_lock_bh(&hslot->lock);
		hlist_for_each_entry(sk, &hslot->head, sk_node) {
			if (net_eq(sock_net(sk), net) && sk->sk_family == state->family)
				return sk;
		}
		spin_unlock_bh(&hslot->lock);
	}
	return nullptr;
}

static struct sock *udp_get_next(struct seq_file *seq, struct sock *sk) __no_thread_safety_analysis
{
	struct udp_iter_state *state = (struct udp_iter_state *)seq->private_;
	struct net *net = seq_file_net(seq);

	do {
		sk = hlist_entry_safe(sk->sk_node.next, struct sock, sk_node);
	} while (sk && (!net_eq(sock_net(sk), net) || sk->sk_family != state->family));

	if (!sk) {
		if (state->bucket <= (int)state->udp_table->mask)
			spin_unlock_bh(&state->udp_table->hash[state->bucket].lock);
		return udp_get_first(seq, state->bucket + 1);
	}
	return sk;
}

static struct sock *udp_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = udp_get_first(seq, 0);

	if (sk)
		while (pos && (sk = udp_get_next(seq, sk)) != nullptr)
			--pos;
	return pos ? nullptr : sk;
}

static void *udp_seq_start(struct seq_file *seq, loff_t *pos)
{
	struct udp_iter_state *state = (struct udp_iter_state *)seq->private_;

	state->bucket = MAX_UDP_BUCKET_NONE;
	return *pos ? udp_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

static void *udp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk;

	if (v == SEQ_START_TOKEN)
		sk = udp_get_idx(seq, 0);
	else
		sk = udp_get_next(seq, (struct sock *)v);
	++*pos;
	return sk;
}

static void udp_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	struct udp_iter_state *state = (struct udp_iter_state *)seq->private_;

	if (state->bucket >= 0 && state->bucket <= (int)state->udp_table->mask)
		spin_unlock_bh(&state->udp_table->hash[state->bucket].lock);
}

int udp_seq_open(struct inode *inode, struct file *file)
{
	struct udp_seq_afinfo *afinfo = (struct udp_seq_afinfo *)PDE_DATA(inode);
	struct udp_iter_state *s;
	int err;

	err = seq_open_net(inode, file, afinfo->seq_ops, sizeof(struct udp_iter_state));
	if (err < 0)
		return err;
	s = (struct udp_iter_state *)((struct seq_file *)file->private_data)->private_;
	s->family = afinfo->family;
	s->udp_table = afinfo->udp_table;
	return err;
}
EXPORT_SYMBOL(udp_seq_open);

int udp_proc_register(struct net *net, struct udp_seq_afinfo *afinfo)
{
	struct proc_dir_entry *p;

	p = proc_create_data(afinfo->name, 0444, net->proc_net, afinfo->seq_fops, afinfo);
	if (!p)
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(udp_proc_register);

void udp_proc_unregister(struct net *net, struct udp_seq_afinfo *afinfo)
{
	remove_proc_entry(afinfo->name, net->proc_net);
}
EXPORT_SYMBOL(udp_proc_unregister);

void udp4_format_sock(struct sock *sp, struct seq_file *f, int bucket)
{
	struct inet_sock *inet = inet_sk(sp);
	__be32 dest = inet->inet_daddr;
	__be32 src = inet->inet_rcv_saddr;
	u16 destp = ntohs(inet->inet_dport);
	u16 srcp = ntohs(inet->inet_sport);

	seq_printf(f, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d",
		   bucket, src, srcp, dest, destp, sp->sk_state, sk_wmem_alloc_get(sp),
		   sk_rmem_alloc_get(sp), 0, 0UL, 0,
		   from_kuid_munged(seq_user_ns(f), sock_i_uid(sp)), 0, sock_i_ino(sp),
		   sp->sk_refcnt.read(), sp, sp->sk_drops.read());
}

int udp4_seq_show(struct seq_file *seq, void *v)
{
	seq_setwidth(seq, 127);
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode ref pointer drops");
	} else {
		struct udp_iter_state *state = (struct udp_iter_state *)seq->private_;

		udp4_format_sock((struct sock *)v, seq, state->bucket);
	}
	seq_pad(seq, '\n');
	return 0;
}
EXPORT_SYMBOL(udp4_seq_show);

static const struct seq_operations udp4_seq_ops = {
	.start = udp_seq_start,
	.stop = udp_seq_stop,
	.next = udp_seq_next,
	.show = udp4_seq_show,
};

static const struct file_operations udp_afinfo_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = udp_seq_open,
	.release = seq_release_net,
};

static struct udp_seq_afinfo udp4_seq_afinfo = {
	.name = "udp",
	.family = AF_INET,
	.udp_table = &udp_table,
	.seq_fops = &udp_afinfo_seq_fops,
	.seq_ops = &udp4_seq_ops,
};

static int udp4_proc_init_net(struct net *net)
{
	return udp_proc_register(net, &udp4_seq_afinfo);
}

static void udp4_proc_exit_net(struct net *net)
{
	udp_proc_unregister(net, &udp4_seq_afinfo);
}

static struct pernet_operations udp4_net_ops = {
	.init = udp4_proc_init_net,
	.exit = udp4_proc_exit_net,
};

int udp4_proc_init(void)
{
	return register_pernet_subsys(&udp4_net_ops);
}

void udp4_proc_exit(void)
{
	unregister_pernet_subsys(&udp4_net_ops);
}

KOVRA_END_DECLS
