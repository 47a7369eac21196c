/* The forwarding tables as text: /proc/net/fib_trie (the structure of
 * every table's trie), /proc/net/fib_triestat (node statistics and lookup
 * counters) and /proc/net/route (the main table in the old fixed-width
 * format that route(8) parses).  Readers walk the tries under RCU. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/inetdevice.h>
#include <kovra/slab.h>
#include <kovra/percpu.h>
#include <kovra/rculist.h>
#include <kovra/byteorder.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/ip_fib.h>
#include <uapi/kovra/route.h>
#include "fib_trie_internal.h"

KOVRA_BEGIN_DECLS

/* Private state of /proc/net/fib_trie. */
struct fib_trie_iter {
	struct seq_net_private p;
	struct fib_table *tb;
	struct key_vector *tnode;
	unsigned int index;
	unsigned int depth;
};

/* Node counts of one table, gathered on each read. */
#define MAX_STAT_DEPTH 32
struct trie_stat {
	unsigned int totdepth;
	unsigned int maxdepth;
	unsigned int tnodes;
	unsigned int leaves;
	unsigned int nullpointers;
	unsigned int prefixes;
	unsigned int nodesizes[MAX_STAT_DEPTH];
};

/* Private state of /proc/net/route. */
struct fib_route_iter {
	struct seq_net_private p;
	struct fib_table *main_tb;
	struct key_vector *tnode;
	loff_t pos;
	t_key key;
};

/* The node after the current one, depth first in child order. */
static struct key_vector *fib_trie_get_next(struct fib_trie_iter *iter)
{
	unsigned long cindex = iter->index;
	struct key_vector *pn = iter->tnode;
	t_key pkey;

	while (!IS_TRIE(pn)) {
		while (cindex < child_length(pn)) {
			struct key_vector *n = get_child_rcu(pn, cindex++);

			if (!n)
				continue;
			if (IS_LEAF(n)) {
				iter->tnode = pn;
				iter->index = cindex;
			} else {
				iter->tnode = n;
				iter->index = 0;
				++iter->depth;
			}
			return n;
		}
		pkey = pn->key;
		pn = node_parent_rcu(pn);
		cindex = get_index(pkey, pn) + 1;
		--iter->depth;
	}
	iter->tnode = pn;
	iter->index = 0;
	return nullptr;
}

static struct key_vector *fib_trie_get_first(struct fib_trie_iter *iter, struct trie *t)
{
	struct key_vector *n, *pn;

	if (!t)
		return nullptr;
	pn = t->kv;
	n = rcu_dereference(pn->tnode[0]);
	if (!n)
		return nullptr;
	if (IS_TNODE(n)) {
		iter->tnode = n;
		iter->index = 0;
		iter->depth = 1;
	} else {
		iter->tnode = pn;
		iter->index = 0;
		iter->depth = 0;
	}
	return n;
}

static void trie_collect_stats(struct trie *t, struct trie_stat *s)
{
	struct fib_trie_iter iter;
	struct key_vector *n;

	memset(s, 0, sizeof(*s));
	rcu_read_lock();
	for (n = fib_trie_get_first(&iter, t); n; n = fib_trie_get_next(&iter)) {
		if (IS_LEAF(n)) {
			struct fib_alias *fa;

			s->leaves++;
			s->totdepth += iter.depth;
			if (iter.depth > s->maxdepth)
				s->maxdepth = iter.depth;
			hlist_for_each_entry_rcu(fa, &n->leaf, fa_list)
				++s->prefixes;
		} else {
			s->tnodes++;
			if (n->bits < MAX_STAT_DEPTH)
				s->nodesizes[n->bits]++;
			s->nullpointers += tn_info(n)->empty_children;
		}
	}
	rcu_read_unlock();
}

/* Sizes the statistics report, fixed by the file's format. */
#define TRIE_STAT_LEAF_SIZE	48
#define TRIE_STAT_ALIAS_SIZE	56
#define TRIE_STAT_TNODE_SIZE	40

static void trie_show_stats(struct seq_file *seq, const struct trie_stat *stat)
{
	unsigned int i, max, pointers, bytes, avdepth;

	if (stat->leaves)
		avdepth = stat->totdepth * 100 / stat->leaves;
	else
		avdepth = 0;
	seq_printf(seq, "\tAver depth:     %u.%02d\n", avdepth / 100, avdepth % 100);
	seq_printf(seq, "\tMax depth:      %u\n", stat->maxdepth);
	seq_printf(seq, "\tLeaves:         %u\n", stat->leaves);
	bytes = TRIE_STAT_LEAF_SIZE * stat->leaves;
	seq_printf(seq, "\tPrefixes:       %u\n", stat->prefixes);
	bytes += TRIE_STAT_ALIAS_SIZE * stat->prefixes;
	seq_printf(seq, "\tInternal nodes: %u\n\t", stat->tnodes);
	bytes += TRIE_STAT_TNODE_SIZE * stat->tnodes;

	max = MAX_STAT_DEPTH;
	while (max > 0 && stat->nodesizes[max - 1] == 0)
		max--;
	pointers = 0;
	for (i = 1; i < max; i++) {
		if (stat->nodesizes[i] != 0) {
			seq_printf(seq, "  %u: %u", i, stat->nodesizes[i]);
			pointers += (1u << i) * stat->nodesizes[i];
		}
	}
	seq_putc(seq, '\n');
	seq_printf(seq, "\tPointers: %u\n", pointers);
	bytes += sizeof(struct key_vector *) * pointers;
	seq_printf(seq, "Null ptrs: %u\n", stat->nullpointers);
	seq_printf(seq, "Total size: %u  kB\n", (bytes + 1023) / 1024);
}

static void trie_show_usage(struct seq_file *seq, const struct trie_use_stats *stats)
{
	struct trie_use_stats s = {};
	int cpu;

	for_each_possible_cpu(cpu) {
		const struct trie_use_stats *pcpu = per_cpu_ptr(stats, cpu);

		s.gets += pcpu->gets;
		s.backtrack += pcpu->backtrack;
		s.semantic_match_passed += pcpu->semantic_match_passed;
		s.semantic_match_miss += pcpu->semantic_match_miss;
		s.null_node_hit += pcpu->null_node_hit;
		s.resize_node_skipped += pcpu->resize_node_skipped;
	}
	seq_printf(seq, "\nCounters:\n---------\n");
	seq_printf(seq, "gets = %u\n", s.gets);
	seq_printf(seq, "backtracks = %u\n", s.backtrack);
	seq_printf(seq, "semantic match passed = %u\n", s.semantic_match_passed);
	seq_printf(seq, "semantic match miss = %u\n", s.semantic_match_miss);
	seq_printf(seq, "null node hit= %u\n", s.null_node_hit);
	seq_printf(seq, "skipped node resize = %u\n\n", s.resize_node_skipped);
}

static void fib_table_print(struct seq_file *seq, struct fib_table *tb)
{
	if (tb->tb_id == RT_TABLE_LOCAL)
		seq_puts(seq, "Local:\n");
	else if (tb->tb_id == RT_TABLE_MAIN)
		seq_puts(seq, "Main:\n");
	else
		seq_printf(seq, "Id %d:\n", tb->tb_id);
}

static int fib_triestat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	unsigned int h;

	seq_printf(seq, "Basic info: size of leaf: %zd bytes, size of tnode: %zd bytes.\n",
		   (ssize_t)TRIE_STAT_LEAF_SIZE, (ssize_t)TRIE_STAT_TNODE_SIZE);

	rcu_read_lock();
	for (h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct hlist_head *head = &net->ipv4.fib_table_hash[h];
		struct fib_table *tb;

		hlist_for_each_entry_rcu(tb, head, tb_hlist) {
			struct trie *t = (struct trie *)tb->tb_data;
			struct trie_stat stat;

			if (!t)
				continue;
			fib_table_print(seq, tb);
			trie_collect_stats(t, &stat);
			trie_show_stats(seq, &stat);
			trie_show_usage(seq, t->stats);
		}
	}
	rcu_read_unlock();
	return 0;
}

static int fib_triestat_seq_open(struct inode *inode, struct file *file)
{
	return single_open_net(inode, file, fib_triestat_seq_show);
}

static const struct file_operations fib_triestat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_triestat_seq_open,
	.release = single_release_net,
};

/* /proc/net/fib_trie */

static struct key_vector *fib_trie_get_idx(struct seq_file *seq, loff_t pos)
{
	struct fib_trie_iter *iter = (struct fib_trie_iter *)seq->private_;
	struct net *net = seq_file_net(seq);
	loff_t idx = 0;
	unsigned int h;

	for (h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct hlist_head *head = &net->ipv4.fib_table_hash[h];
		struct fib_table *tb;

		hlist_for_each_entry_rcu(tb, head, tb_hlist) {
			struct key_vector *n;

			for (n = fib_trie_get_first(iter, (struct trie *)tb->tb_data); n;
			     n = fib_trie_get_next(iter)) {
				if (pos == idx++) {
					iter->tb = tb;
					return n;
				}
			}
		}
	}
	return nullptr;
}

static void *fib_trie_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	rcu_read_lock();
	return fib_trie_get_idx(seq, *pos);
}

static void *fib_trie_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct fib_trie_iter *iter = (struct fib_trie_iter *)seq->private_;
	struct net *net = seq_file_net(seq);
	struct fib_table *tb = iter->tb;
	struct hlist_node *tb_node;
	unsigned int h;
	struct key_vector *n;

	++*pos;
	n = fib_trie_get_next(iter);
	if (n)
		return n;

	/* The rest of this table's bucket, then the later buckets. */
	h = tb->tb_id & (FIB_TABLE_HASHSZ - 1);
	while ((tb_node = rcu_dereference(tb->tb_hlist.next))) {
		tb = hlist_entry(tb_node, struct fib_table, tb_hlist);
		n = fib_trie_get_first(iter, (struct trie *)tb->tb_data);
		if (n)
			goto found;
	}
	while (++h < FIB_TABLE_HASHSZ) {
		struct hlist_head *head = &net->ipv4.fib_table_hash[h];

		hlist_for_each_entry_rcu(tb, head, tb_hlist) {
			n = fib_trie_get_first(iter, (struct trie *)tb->tb_data);
			if (n)
				goto found;
		}
	}
	return nullptr;
found:
	iter->tb = tb;
	return n;
}

static void fib_trie_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	rcu_read_unlock();
}

static void seq_indent(struct seq_file *seq, int n)
{
	while (n-- > 0)
		seq_puts(seq, "   ");
}

static const char *rtn_scope(char *buf, size_t len, unsigned int s)
{
	switch (s) {
	case RT_SCOPE_UNIVERSE:
		return "universe";
	case RT_SCOPE_SITE:
		return "site";
	case RT_SCOPE_LINK:
		return "link";
	case RT_SCOPE_HOST:
		return "host";
	case RT_SCOPE_NOWHERE:
		return "nowhere";
	default:
		snprintf(buf, len, "scope=%d", s);
		return buf;
	}
}

static const char *const rtn_type_names[] = {
	"UNSPEC", "UNICAST", "LOCAL", "BROADCAST", "ANYCAST", "MULTICAST",
	"BLACKHOLE", "UNREACHABLE", "PROHIBIT", "THROW", "NAT", "XRESOLVE",
};

static const char *rtn_type(char *buf, size_t len, unsigned int t)
{
	if (t < ARRAY_SIZE(rtn_type_names))
		return rtn_type_names[t];
	snprintf(buf, len, "type %u", t);
	return buf;
}

static int fib_trie_seq_show(struct seq_file *seq, void *v)
{
	const struct fib_trie_iter *iter = (const struct fib_trie_iter *)seq->private_;
	struct key_vector *n = (struct key_vector *)v;

	if (IS_TRIE(node_parent_rcu(n)))
		fib_table_print(seq, iter->tb);

	if (IS_TNODE(n)) {
		__be32 prf = htonl(n->key);

		seq_indent(seq, iter->depth - 1);
		seq_printf(seq, "  +-- %pI4/%zu %u %u %u\n", &prf,
			   (size_t)(KEYLENGTH - n->pos - n->bits), n->bits,
			   tn_info(n)->full_children, tn_info(n)->empty_children);
	} else {
		__be32 val = htonl(n->key);
		struct fib_alias *fa;

		seq_indent(seq, iter->depth);
		seq_printf(seq, "  |-- %pI4\n", &val);

		hlist_for_each_entry_rcu(fa, &n->leaf, fa_list) {
			char buf1[32], buf2[32];

			seq_indent(seq, iter->depth + 1);
			seq_printf(seq, "  /%zu %s %s", (size_t)(KEYLENGTH - fa->fa_slen),
				   rtn_scope(buf1, sizeof(buf1), fa->fa_info->fib_scope),
				   rtn_type(buf2, sizeof(buf2), fa->fa_type));
			if (fa->fa_tos)
				seq_printf(seq, " tos=%d", fa->fa_tos);
			seq_putc(seq, '\n');
		}
	}
	return 0;
}

static const struct seq_operations fib_trie_seq_ops = {
	.start = fib_trie_seq_start,
	.stop = fib_trie_seq_stop,
	.next = fib_trie_seq_next,
	.show = fib_trie_seq_show,
};

static int fib_trie_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &fib_trie_seq_ops, sizeof(struct fib_trie_iter));
}

static const struct file_operations fib_trie_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_trie_seq_open,
	.release = seq_release_net,
};

/* /proc/net/route */

static struct key_vector *fib_route_get_idx(struct fib_route_iter *iter, loff_t pos)
{
	struct key_vector *l;
	t_key key;

	/* Going on from the last leaf returned needs no rescan. */
	if (iter->pos > 0 && pos >= iter->pos) {
		key = iter->key;
	} else {
		iter->pos = 1;
		key = 0;
	}
	pos -= iter->pos;

	for (;;) {
		l = leaf_walk_rcu(&iter->tnode, key);
		if (!l || pos == 0)
			break;
		pos--;
		key = l->key + 1;
		iter->pos++;
		/* The whole key space is done. */
		if (!key) {
			l = nullptr;
			break;
		}
	}
	if (l)
		iter->key = l->key;
	else
		iter->pos = 0;
	return l;
}

static void *fib_route_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	struct fib_route_iter *iter = (struct fib_route_iter *)seq->private_;
	struct fib_table *tb;
	struct trie *t;

	rcu_read_lock();
	tb = fib_get_table(seq_file_net(seq), RT_TABLE_MAIN);
	if (!tb)
		return nullptr;
	iter->main_tb = tb;
	t = (struct trie *)tb->tb_data;
	iter->tnode = t->kv;
	if (*pos != 0)
		return fib_route_get_idx(iter, *pos);
	iter->pos = 0;
	iter->key = (t_key)~0u;	/* the next walk starts at key 0 */
	return SEQ_START_TOKEN;
}

static void *fib_route_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct fib_route_iter *iter = (struct fib_route_iter *)seq->private_;
	struct key_vector *l = nullptr;
	t_key key = iter->key + 1;

	++*pos;
	/* After the last key (or the header) the walk starts over at 0. */
	if ((v == SEQ_START_TOKEN) || key)
		l = leaf_walk_rcu(&iter->tnode, key);
	if (l) {
		iter->key = l->key;
		iter->pos++;
	} else {
		iter->pos = 0;
	}
	return l;
}

static void fib_route_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	rcu_read_unlock();
}

/* The old route flags. */
static unsigned int fib_flag_trans(int type, __be32 mask, const struct fib_info *fi)
{
	unsigned int flags = RTF_UP;

	if (type == RTN_UNREACHABLE || type == RTN_PROHIBIT)
		flags |= RTF_REJECT;
	if (fi && fi->fib_nh->nh_gw)
		flags |= RTF_GATEWAY;
	if (mask == htonl(0xFFFFFFFF))
		flags |= RTF_HOST;
	return flags;
}

static int fib_route_seq_show(struct seq_file *seq, void *v)
{
	struct fib_route_iter *iter = (struct fib_route_iter *)seq->private_;
	struct fib_table *tb = iter->main_tb;
	struct key_vector *l = (struct key_vector *)v;
	struct fib_alias *fa;
	__be32 prefix;

	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "Iface\tDestination\tGateway "
			   "\tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
			   "\tWindow\tIRTT");
		return 0;
	}

	prefix = htonl(l->key);
	hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
		const struct fib_info *fi = fa->fa_info;
		__be32 mask = inet_make_mask(KEYLENGTH - fa->fa_slen);
		unsigned int flags = fib_flag_trans(fa->fa_type, mask, fi);

		if (fa->fa_type == RTN_BROADCAST || fa->fa_type == RTN_MULTICAST)
			continue;
		if (fa->tb_id != tb->tb_id)
			continue;

		seq_setwidth(seq, 127);
		if (fi) {
			u32 advmss = fi->fib_metrics[RTAX_ADVMSS - 1];

			seq_printf(seq,
				   "%s\t%08X\t%08X\t%04X\t%d\t%u\t"
				   "%d\t%08X\t%d\t%u\t%u",
				   fi->fib_nh->nh_dev ? fi->fib_nh->nh_dev->name : "*", prefix,
				   fi->fib_nh->nh_gw, flags, 0, 0, fi->fib_priority, mask,
				   advmss ? (int)(advmss + 40) : 0,
				   fi->fib_metrics[RTAX_WINDOW - 1],
				   fi->fib_metrics[RTAX_RTT - 1] >> 3);
		} else {
			seq_printf(seq,
				   "*\t%08X\t%08X\t%04X\t%d\t%u\t"
				   "%d\t%08X\t%d\t%u\t%u",
				   prefix, 0, flags, 0, 0, 0, mask, 0, 0, 0);
		}
		seq_pad(seq, '\n');
	}
	return 0;
}

static const struct seq_operations fib_route_seq_ops = {
	.start = fib_route_seq_start,
	.stop = fib_route_seq_stop,
	.next = fib_route_seq_next,
	.show = fib_route_seq_show,
};

static int fib_route_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &fib_route_seq_ops, sizeof(struct fib_route_iter));
}

static const struct file_operations fib_route_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_route_seq_open,
	.release = seq_release_net,
};

int fib_proc_init(struct net *net)
{
	if (!proc_create("fib_trie", 0444, net->proc_net, &fib_trie_fops))
		goto out1;
	if (!proc_create("fib_triestat", 0444, net->proc_net, &fib_triestat_fops))
		goto out2;
	if (!proc_create("route", 0444, net->proc_net, &fib_route_fops))
		goto out3;
	return 0;

out3:
	remove_proc_entry("fib_triestat", net->proc_net);
out2:
	remove_proc_entry("fib_trie", net->proc_net);
out1:
	return -ENOMEM;
}

void fib_proc_exit(struct net *net)
{
	remove_proc_entry("fib_trie", net->proc_net);
	remove_proc_entry("fib_triestat", net->proc_net);
	remove_proc_entry("route", net->proc_net);
}

KOVRA_END_DECLS
