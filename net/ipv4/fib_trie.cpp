/* The forwarding table trie: a level- and path-compressed binary trie of
 * route entries keyed by the destination in host order.  Writers (under
 * RTNL) build replacement nodes completely before publishing them with one
 * pointer store and free what they replaced after a grace period, so that
 * lookups walk the trie under RCU without locks.  Nodes widen (inflate)
 * when most of their children are used and narrow (halve) when few are,
 * which keeps the usual lookup to a handful of node visits.
 *
 * This file needs nothing of the device layer: the semantic checks on next
 * hops go through fib_nh_linkdown_ignored, so that the whole trie can be
 * compiled and tested on the host. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/bitops.h>
#include <kovra/byteorder.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/percpu.h>
#include <kovra/rculist.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/skbuff.h>
#include <kovra/netlink.h>
#include <kovra/ip_fib.h>
#include "fib_trie_internal.h"

KOVRA_BEGIN_DECLS

#define KEY_MAX		0xFFFFFFFFUL
#define TRIE_MAX_WORK	10

static struct kmem_cache *fn_alias_kmem;
static struct kmem_cache *trie_leaf_kmem;
/* Bytes handed to deferred freeing since the last forced grace period. */
static size_t tnode_free_size;

static BLOCKING_NOTIFIER_HEAD(fib_chain);

static inline struct key_vector *node_parent(struct key_vector *n)
{
	return tn_info(n)->parent;
}

static inline void node_set_parent(struct key_vector *n, struct key_vector *tp)
{
	if (n)
		rcu_assign_pointer(tn_info(n)->parent, tp);
}

#define NODE_INIT_PARENT(n, p) (tn_info(n)->parent = (p))

/* Children of a writer's node: RTNL keeps them still. */
static inline struct key_vector *get_child(struct key_vector *tn, unsigned long i)
{
	return tn->tnode[i];
}

/* Non-zero when key differs from the node's prefix at or above the lowest
 * set bit of the node's key. */
static inline t_key prefix_mismatch(t_key key, struct key_vector *n)
{
	t_key prefix = n->key;

	return (key ^ prefix) & (prefix | -prefix);
}

#define trie_stat_inc(t, field) this_cpu_inc((t)->stats->field)

/* Allocation and deferred freeing. */

static void __alias_free_mem(struct rcu_head *head)
{
	kmem_cache_free(fn_alias_kmem, container_of(head, struct fib_alias, rcu));
}

static inline void alias_free_mem_rcu(struct fib_alias *fa)
{
	call_rcu(&fa->rcu, __alias_free_mem);
}

static void __node_free_rcu(struct rcu_head *head)
{
	struct tnode *n = container_of(head, struct tnode, rcu);

	if (!n->kv[0].bits)
		kmem_cache_free(trie_leaf_kmem, n);
	else if (TNODE_SIZE(1ul << n->kv[0].bits) <= PAGE_SIZE)
		kfree(n);
	else
		vfree(n);
}

#define node_free(n) call_rcu(&tn_info(n)->rcu, __node_free_rcu)

static struct tnode *tnode_alloc(int bits)
{
	size_t size;

	/* The slot array's size must not overflow. */
	if (bits > 60)
		return nullptr;
	size = TNODE_SIZE(1ul << bits);
	if (size <= PAGE_SIZE)
		return (struct tnode *)kzalloc(size, GFP_KERNEL);
	return (struct tnode *)vzalloc(size);
}

static inline void empty_child_inc(struct key_vector *n)
{
	/* A 32-bit node's count wraps at 2^32: the carry lives in
	 * full_children. */
	if (!++tn_info(n)->empty_children)
		++tn_info(n)->full_children;
}

static inline void empty_child_dec(struct key_vector *n)
{
	if (!tn_info(n)->empty_children--)
		tn_info(n)->full_children--;
}

static struct key_vector *leaf_new(t_key key, struct fib_alias *fa)
{
	struct tnode *kv = (struct tnode *)kmem_cache_alloc(trie_leaf_kmem, GFP_KERNEL);
	struct key_vector *l;

	if (!kv)
		return nullptr;
	kv->empty_children = 0;
	kv->full_children = 0;
	kv->parent = nullptr;
	l = kv->kv;
	l->key = key;
	l->pos = 0;
	l->bits = 0;
	l->slen = fa->fa_slen;
	INIT_HLIST_HEAD(&l->leaf);
	hlist_add_head(&fa->fa_list, &l->leaf);
	return l;
}

static struct key_vector *tnode_new(t_key key, int pos, int bits)
{
	unsigned int shift = pos + bits;
	struct key_vector *tn;
	struct tnode *tnode;

	BUG_ON(!bits || (shift > KEYLENGTH));
	tnode = tnode_alloc(bits);
	if (!tnode)
		return nullptr;
	if (bits == KEYLENGTH)
		tnode->full_children = 1;
	else
		tnode->empty_children = 1ul << bits;
	tn = tnode->kv;
	tn->key = (shift < KEYLENGTH) ? (key >> shift) << shift : 0;
	tn->pos = pos;
	tn->bits = bits;
	tn->slen = pos;
	return tn;
}

/* A child with no skipped bits: it could be merged into this node. */
static inline bool tnode_full(struct key_vector *tn, struct key_vector *n)
{
	return n && ((n->pos + n->bits) == tn->pos) && IS_TNODE(n);
}

static void put_child(struct key_vector *tn, unsigned long i, struct key_vector *n)
{
	struct key_vector *chi = get_child(tn, i);
	bool isfull, wasfull;

	BUG_ON(i >= child_length(tn));
	if (!n && chi)
		empty_child_inc(tn);
	else if (n && !chi)
		empty_child_dec(tn);
	wasfull = tnode_full(tn, chi);
	isfull = tnode_full(tn, n);
	if (wasfull && !isfull)
		tn_info(tn)->full_children--;
	else if (!wasfull && isfull)
		tn_info(tn)->full_children++;
	if (n && (tn->slen < n->slen))
		tn->slen = n->slen;
	rcu_assign_pointer(tn->tnode[i], n);
}

static void update_children(struct key_vector *tn)
{
	unsigned long i;

	for (i = child_length(tn); i;) {
		struct key_vector *inode = get_child(tn, --i);

		if (!inode)
			continue;
		/* A node built in this step already points here: its own
		 * children are the ones that still point at the old node. */
		if (node_parent(inode) == tn)
			update_children(inode);
		else
			node_set_parent(inode, tn);
	}
}

static inline void put_child_root(struct key_vector *tp, t_key key, struct key_vector *n)
{
	if (IS_TRIE(tp))
		rcu_assign_pointer(tp->tnode[0], n);
	else
		put_child(tp, get_index(key, tp), n);
}

static inline void tnode_free_init(struct key_vector *tn)
{
	tn_info(tn)->rcu.next = nullptr;
}

static inline void tnode_free_append(struct key_vector *tn, struct key_vector *n)
{
	tn_info(n)->rcu.next = tn_info(tn)->rcu.next;
	tn_info(tn)->rcu.next = &tn_info(n)->rcu;
}

static void tnode_free(struct key_vector *tn)
{
	struct rcu_head *head = &tn_info(tn)->rcu;

	while (head) {
		head = head->next;
		tnode_free_size += TNODE_SIZE(1ul << tn->bits);
		node_free(tn);
		if (head)
			tn = container_of(head, struct tnode, rcu)->kv;
	}
	/* A large restructuring must not keep unbounded memory waiting. */
	if (tnode_free_size >= PAGE_SIZE * 128) {
		tnode_free_size = 0;
		synchronize_rcu();
	}
}

static struct key_vector *resize(struct trie *t, struct key_vector *tn);

static struct key_vector *replace(struct trie *t, struct key_vector *oldtnode,
				  struct key_vector *tn)
{
	struct key_vector *tp = node_parent(oldtnode);
	unsigned long i;

	NODE_INIT_PARENT(tn, tp);
	put_child_root(tp, tn->key, tn);
	update_children(tn);
	tnode_free(oldtnode);
	for (i = child_length(tn); i;) {
		struct key_vector *inode = get_child(tn, --i);

		if (tnode_full(tn, inode))
			tn = resize(t, inode);
	}
	return tp;
}

static struct key_vector *inflate(struct trie *t, struct key_vector *oldtnode)
{
	struct key_vector *tn;
	unsigned long i;
	t_key m;

	tn = tnode_new(oldtnode->key, oldtnode->pos - 1, oldtnode->bits + 1);
	if (!tn)
		goto notnode;
	/* The old node leads the chain of what this step gives up. */
	NODE_INIT_PARENT(tn, oldtnode);
	tnode_free_init(oldtnode);

	for (i = child_length(oldtnode), m = 1u << tn->pos; i;) {
		struct key_vector *inode = get_child(oldtnode, --i);
		struct key_vector *node0, *node1;
		unsigned long j, k;

		if (!inode)
			continue;
		if (!tnode_full(oldtnode, inode)) {
			put_child(tn, get_index(inode->key, tn), inode);
			continue;
		}
		/* The full child is absorbed. */
		tnode_free_append(oldtnode, inode);
		if (inode->bits == 1) {
			put_child(tn, 2 * i + 1, get_child(inode, 1));
			put_child(tn, 2 * i, get_child(inode, 0));
			continue;
		}
		node1 = tnode_new(inode->key | m, inode->pos, inode->bits - 1);
		if (!node1)
			goto nomem;
		node0 = tnode_new(inode->key, inode->pos, inode->bits - 1);
		tnode_free_append(tn, node1);
		if (!node0)
			goto nomem;
		tnode_free_append(tn, node0);
		for (k = child_length(inode), j = k / 2; j;) {
			put_child(node1, --j, get_child(inode, --k));
			put_child(node0, j, get_child(inode, j));
			put_child(node1, --j, get_child(inode, --k));
			put_child(node0, j, get_child(inode, j));
		}
		NODE_INIT_PARENT(node1, tn);
		NODE_INIT_PARENT(node0, tn);
		put_child(tn, 2 * i + 1, node1);
		put_child(tn, 2 * i, node0);
	}
	return replace(t, oldtnode, tn);
nomem:
	tnode_free(tn);
notnode:
	return nullptr;
}

static struct key_vector *halve(struct trie *t, struct key_vector *oldtnode)
{
	struct key_vector *tn;
	unsigned long i;

	tn = tnode_new(oldtnode->key, oldtnode->pos + 1, oldtnode->bits - 1);
	if (!tn)
		goto notnode;
	NODE_INIT_PARENT(tn, oldtnode);
	tnode_free_init(oldtnode);

	for (i = child_length(oldtnode); i;) {
		struct key_vector *node1 = get_child(oldtnode, --i);
		struct key_vector *node0 = get_child(oldtnode, --i);
		struct key_vector *inode;

		if (!node1 || !node0) {
			put_child(tn, i / 2, node1 ? node1 : node0);
			continue;
		}
		inode = tnode_new(node0->key, oldtnode->pos, 1);
		if (!inode)
			goto nomem;
		tnode_free_append(tn, inode);
		put_child(inode, 1, node1);
		put_child(inode, 0, node0);
		NODE_INIT_PARENT(inode, tn);
		put_child(tn, i / 2, inode);
	}
	return replace(t, oldtnode, tn);
nomem:
	tnode_free(tn);
notnode:
	return nullptr;
}

static struct key_vector *collapse(struct trie *t, struct key_vector *oldtnode)
{
	struct key_vector *n, *tp;
	unsigned long i;

	for (n = nullptr, i = child_length(oldtnode); !n && i;)
		n = get_child(oldtnode, --i);
	tp = node_parent(oldtnode);
	put_child_root(tp, oldtnode->key, n);
	node_set_parent(n, tp);
	node_free(oldtnode);
	return tp;
}

static unsigned char update_suffix(struct key_vector *tn)
{
	unsigned char slen = tn->pos;
	unsigned long stride, i;
	unsigned char slen_max;

	/* Only even children can carry a suffix longer than pos: odd ones
	 * have the bit at pos set. */
	slen_max = min_t(unsigned char, tn->pos + tn->bits - 1, tn->slen);
	for (i = 0, stride = 0x2ul; i < child_length(tn); i += stride) {
		struct key_vector *n = get_child(tn, i);

		if (!n || (n->slen <= slen))
			continue;
		stride <<= (n->slen - slen);
		slen = n->slen;
		i &= ~(stride - 1);
		if (slen >= slen_max)
			break;
	}
	tn->slen = slen;
	return slen;
}

static inline bool should_inflate(struct key_vector *tp, struct key_vector *tn)
{
	unsigned long used = child_length(tn);
	unsigned long threshold = used;

	threshold *= IS_TRIE(tp) ? 30 : 50;
	used -= tn_info(tn)->empty_children;
	used += tn_info(tn)->full_children;
	return (used > 1) && tn->pos && ((50 * used) >= threshold);
}

static inline bool should_halve(struct key_vector *tp, struct key_vector *tn)
{
	unsigned long used = child_length(tn);
	unsigned long threshold = used;

	threshold *= IS_TRIE(tp) ? 15 : 25;
	used -= tn_info(tn)->empty_children;
	return (used > 1) && (tn->bits > 1) && ((100 * used) < threshold);
}

static inline bool should_collapse(struct key_vector *tn)
{
	unsigned long used = child_length(tn);

	used -= tn_info(tn)->empty_children;
	if ((tn->bits == KEYLENGTH) && tn_info(tn)->full_children)
		used -= KEY_MAX;
	return used < 2;
}

static struct key_vector *resize(struct trie *t, struct key_vector *tn)
{
	struct key_vector *tp = node_parent(tn);
	unsigned long cindex = get_index(tn->key, tp);
	int max_work = TRIE_MAX_WORK;

	BUG_ON(tn != get_child(tp, cindex));

	while (should_inflate(tp, tn) && max_work) {
		tp = inflate(t, tn);
		if (!tp) {
			trie_stat_inc(t, resize_node_skipped);
			break;
		}
		max_work--;
		tn = get_child(tp, cindex);
	}
	/* The parent, whether or not inflating worked. */
	tp = node_parent(tn);
	if (max_work != TRIE_MAX_WORK)
		return tp;

	while (should_halve(tp, tn) && max_work) {
		tp = halve(t, tn);
		if (!tp) {
			trie_stat_inc(t, resize_node_skipped);
			break;
		}
		max_work--;
		tn = get_child(tp, cindex);
	}
	if (should_collapse(tn))
		return collapse(t, tn);
	return node_parent(tn);
}

static void node_pull_suffix(struct key_vector *tn, unsigned char slen)
{
	unsigned char node_slen = tn->slen;

	while ((node_slen > tn->pos) && (node_slen > slen)) {
		slen = update_suffix(tn);
		if (node_slen == slen)
			break;
		tn = node_parent(tn);
		node_slen = tn->slen;
	}
}

static void node_push_suffix(struct key_vector *tn, unsigned char slen)
{
	while (tn->slen < slen) {
		tn->slen = slen;
		tn = node_parent(tn);
	}
}

/* The leaf with exactly this key, or null; *tp receives the node where
 * the search stopped (the leaf's parent, or where a new leaf would go). */
static struct key_vector *fib_find_node(struct trie *t, struct key_vector **tp, u32 key)
{
	struct key_vector *pn, *n = t->kv;
	unsigned long index = 0;

	do {
		pn = n;
		n = get_child_rcu(n, index);
		if (!n)
			break;
		index = get_index(key, n);
		if (index >= (1ul << n->bits)) {
			n = nullptr;
			break;
		}
	} while (IS_TNODE(n));
	*tp = pn;
	return n;
}

/* The first entry of (slen, table) at which an entry of (tos, prio) goes:
 * a smaller tos, or the same tos with a priority not below prio. */
static struct fib_alias *fib_find_alias(struct hlist_head *fah, u8 slen, u8 tos, u32 prio,
					u32 tb_id)
{
	struct fib_alias *fa;

	if (!fah)
		return nullptr;
	hlist_for_each_entry(fa, fah, fa_list) {
		if (fa->fa_slen < slen)
			continue;
		if (fa->fa_slen != slen)
			break;
		if (fa->tb_id > tb_id)
			continue;
		if (fa->tb_id != tb_id)
			break;
		if (fa->fa_tos > tos)
			continue;
		if (fa->fa_info->fib_priority >= prio || fa->fa_tos < tos)
			return fa;
	}
	return nullptr;
}

static void trie_rebalance(struct trie *t, struct key_vector *tn)
{
	while (!IS_TRIE(tn))
		tn = resize(t, tn);
}

static int fib_insert_node(struct trie *t, struct key_vector *tp, struct fib_alias *new_,
			   t_key key)
{
	struct key_vector *n, *l;

	l = leaf_new(key, new_);
	if (!l)
		goto noleaf;
	n = get_child(tp, get_index(key, tp));
	if (n) {
		/* A node of one bit, at the highest bit where the keys
		 * differ, holds the occupant and the new leaf. */
		t_key diff = key ^ n->key;
		struct key_vector *tn = tnode_new(key, diff ? __fls(diff) : 0, 1);

		if (!tn)
			goto notnode;
		NODE_INIT_PARENT(tn, tp);
		put_child(tn, get_index(key, tn) ^ 1, n);
		put_child_root(tp, key, tn);
		node_set_parent(n, tn);
		tp = tn;
	}
	node_push_suffix(tp, new_->fa_slen);
	NODE_INIT_PARENT(l, tp);
	put_child_root(tp, key, l);
	trie_rebalance(t, tp);
	return 0;
notnode:
	node_free(l);
noleaf:
	return -ENOMEM;
}

static int fib_insert_alias(struct trie *t, struct key_vector *tp, struct key_vector *l,
			    struct fib_alias *new_, struct fib_alias *fa, t_key key)
{
	if (!l)
		return fib_insert_node(t, tp, new_, key);
	if (fa) {
		hlist_add_before_rcu(&new_->fa_list, &fa->fa_list);
	} else {
		struct fib_alias *last;

		hlist_for_each_entry(last, &l->leaf, fa_list) {
			if (new_->fa_slen < last->fa_slen)
				break;
			if ((new_->fa_slen == last->fa_slen) && (new_->tb_id > last->tb_id))
				break;
			fa = last;
		}
		if (fa)
			hlist_add_behind_rcu(&new_->fa_list, &fa->fa_list);
		else
			hlist_add_head_rcu(&new_->fa_list, &l->leaf);
	}
	/* The leaf's suffix is its last (shortest-prefix) entry's. */
	if (l->slen < new_->fa_slen) {
		l->slen = new_->fa_slen;
		node_push_suffix(tp, new_->fa_slen);
	}
	return 0;
}

static void fib_remove_alias(struct trie *t, struct key_vector *tp, struct key_vector *l,
			     struct fib_alias *old)
{
	struct hlist_node **pprev = old->fa_list.pprev;
	struct fib_alias *fa = hlist_entry(pprev, struct fib_alias, fa_list.next);

	hlist_del_rcu(&old->fa_list);
	if (hlist_empty(&l->leaf)) {
		put_child_root(tp, l->key, nullptr);
		if (tp->slen == l->slen)
			node_pull_suffix(tp, tp->pos);
		node_free(l);
		trie_rebalance(t, tp);
		return;
	}
	/* Only when the removed entry was the last does fa name an entry
	 * (the new last one) rather than the list head. */
	if (*pprev)
		return;
	l->slen = fa->fa_slen;
	node_pull_suffix(tp, fa->fa_slen);
}

static inline void fib_alias_accessed(struct fib_alias *fa)
{
	if (!(fa->fa_state & FA_S_ACCESSED))
		fa->fa_state |= FA_S_ACCESSED;
}

/* Notifier chain of offloading drivers. */

int register_fib_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&fib_chain, nb);
}
EXPORT_SYMBOL(register_fib_notifier);

int unregister_fib_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&fib_chain, nb);
}
EXPORT_SYMBOL(unregister_fib_notifier);

int call_fib_notifiers(struct net *net, enum fib_event_type event_type,
		       struct fib_notifier_info *info)
{
	info->net = net;
	return blocking_notifier_call_chain(&fib_chain, event_type, info);
}

int call_fib_entry_notifiers(struct net *net, enum fib_event_type event_type, u32 dst,
			     int dst_len, struct fib_info *fi, u8 tos, u8 type, u32 tb_id,
			     u32 nlflags)
{
	struct fib_entry_notifier_info info = {};

	info.dst = dst;
	info.dst_len = dst_len;
	info.fi = fi;
	info.tos = tos;
	info.type = type;
	info.tb_id = tb_id;
	info.nlflags = nlflags;
	return call_fib_notifiers(net, event_type, &info.info);
}

/* Requests. */

int fib_table_insert(struct net *net, struct fib_table *tb, struct fib_config *cfg)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct fib_alias *fa, *new_fa;
	struct key_vector *l, *tp;
	unsigned int nlflags = 0;
	struct fib_info *fi;
	u8 plen = cfg->fc_dst_len;
	u8 slen = KEYLENGTH - plen;
	u8 tos = cfg->fc_tos;
	u32 key;
	int err;

	if (plen > KEYLENGTH)
		return -EINVAL;
	key = ntohl(cfg->fc_dst);
	if ((plen < KEYLENGTH) && (key << plen))
		return -EINVAL;

	fi = fib_create_info(cfg);
	if (IS_ERR(fi))
		return PTR_ERR(fi);

	l = fib_find_node(t, &tp, key);
	fa = l ? fib_find_alias(&l->leaf, slen, tos, fi->fib_priority, tb->tb_id) : nullptr;

	if (fa && fa->fa_tos == tos && fa->fa_info->fib_priority == fi->fib_priority) {
		struct fib_alias *fa_first, *fa_match;

		err = -EEXIST;
		if (cfg->fc_nlflags & NLM_F_EXCL)
			goto out;

		fa_match = nullptr;
		fa_first = fa;
		hlist_for_each_entry_from(fa, fa_list) {
			if ((fa->fa_slen != slen) || (fa->tb_id != tb->tb_id) ||
			    (fa->fa_tos != tos))
				break;
			if (fa->fa_info->fib_priority != fi->fib_priority)
				break;
			if (fa->fa_type == cfg->fc_type && fa->fa_info == fi) {
				fa_match = fa;
				break;
			}
		}

		if (cfg->fc_nlflags & NLM_F_REPLACE) {
			struct fib_info *fi_drop;
			u8 state;

			fa = fa_first;
			if (fa_match) {
				if (fa == fa_match)
					err = 0;
				goto out;
			}
			err = -ENOBUFS;
			new_fa = (struct fib_alias *)kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL);
			if (!new_fa)
				goto out;

			fi_drop = fa->fa_info;
			new_fa->fa_tos = fa->fa_tos;
			new_fa->fa_info = fi;
			new_fa->fa_type = cfg->fc_type;
			state = fa->fa_state;
			new_fa->fa_state = state & ~FA_S_ACCESSED;
			new_fa->fa_slen = fa->fa_slen;
			new_fa->tb_id = tb->tb_id;
			new_fa->fa_default = -1;

			hlist_replace_rcu(&fa->fa_list, &new_fa->fa_list);
			alias_free_mem_rcu(fa);
			fib_release_info(fi_drop);
			if (state & FA_S_ACCESSED)
				rt_cache_flush(cfg->fc_nlinfo.nl_net);
			call_fib_entry_notifiers(net, FIB_EVENT_ENTRY_ADD, key, plen, fi,
						 new_fa->fa_tos, cfg->fc_type, tb->tb_id,
						 cfg->fc_nlflags);
			rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, tb->tb_id,
				  &cfg->fc_nlinfo, NLM_F_REPLACE);
			return 0;
		}
		/* The same entry twice is an error. */
		if (fa_match)
			goto out;

		if (cfg->fc_nlflags & NLM_F_APPEND)
			nlflags = NLM_F_APPEND;	/* fa: the entry after the run */
		else
			fa = fa_first;
	} else {
		nlflags = NLM_F_EXCL;
	}
	err = -ENOENT;
	if (!(cfg->fc_nlflags & NLM_F_CREATE))
		goto out;

	err = -ENOBUFS;
	new_fa = (struct fib_alias *)kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL);
	if (!new_fa)
		goto out;
	new_fa->fa_info = fi;
	new_fa->fa_tos = tos;
	new_fa->fa_type = cfg->fc_type;
	new_fa->fa_state = 0;
	new_fa->fa_slen = slen;
	new_fa->tb_id = tb->tb_id;
	new_fa->fa_default = -1;

	err = fib_insert_alias(t, tp, l, new_fa, fa, key);
	if (err)
		goto out_free_new_fa;
	if (!plen)
		tb->tb_num_default++;
	rt_cache_flush(cfg->fc_nlinfo.nl_net);
	call_fib_entry_notifiers(net, FIB_EVENT_ENTRY_ADD, key, plen, fi, tos, cfg->fc_type,
				 tb->tb_id, cfg->fc_nlflags);
	rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, new_fa->tb_id, &cfg->fc_nlinfo,
		  nlflags | NLM_F_CREATE);
	return 0;

out_free_new_fa:
	kmem_cache_free(fn_alias_kmem, new_fa);
out:
	fib_release_info(fi);
	return err;
}

int fib_table_delete(struct net *net, struct fib_table *tb, struct fib_config *cfg)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct fib_alias *fa, *fa_to_delete;
	struct key_vector *l, *tp;
	u8 plen = cfg->fc_dst_len;
	u8 slen = KEYLENGTH - plen;
	u8 tos = cfg->fc_tos;
	u32 key;

	if (plen > KEYLENGTH)
		return -EINVAL;
	key = ntohl(cfg->fc_dst);
	if ((plen < KEYLENGTH) && (key << plen))
		return -EINVAL;

	l = fib_find_node(t, &tp, key);
	if (!l)
		return -ESRCH;
	fa = fib_find_alias(&l->leaf, slen, tos, 0, tb->tb_id);
	if (!fa)
		return -ESRCH;

	fa_to_delete = nullptr;
	hlist_for_each_entry_from(fa, fa_list) {
		struct fib_info *fi = fa->fa_info;

		if ((fa->fa_slen != slen) || (fa->tb_id != tb->tb_id) || (fa->fa_tos != tos))
			break;
		if ((!cfg->fc_type || fa->fa_type == cfg->fc_type) &&
		    (cfg->fc_scope == RT_SCOPE_NOWHERE || fi->fib_scope == cfg->fc_scope) &&
		    (!cfg->fc_prefsrc || fi->fib_prefsrc == cfg->fc_prefsrc) &&
		    (!cfg->fc_protocol || fi->fib_protocol == cfg->fc_protocol) &&
		    fib_nh_match(cfg, fi) == 0) {
			fa_to_delete = fa;
			break;
		}
	}
	if (!fa_to_delete)
		return -ESRCH;

	call_fib_entry_notifiers(net, FIB_EVENT_ENTRY_DEL, key, plen, fa_to_delete->fa_info, tos,
				 cfg->fc_type, tb->tb_id, 0);
	rtmsg_fib(RTM_DELROUTE, htonl(key), fa_to_delete, plen, tb->tb_id, &cfg->fc_nlinfo, 0);
	if (!plen)
		tb->tb_num_default--;
	fib_remove_alias(t, tp, l, fa_to_delete);
	if (fa_to_delete->fa_state & FA_S_ACCESSED)
		rt_cache_flush(cfg->fc_nlinfo.nl_net);
	fib_release_info(fa_to_delete->fa_info);
	alias_free_mem_rcu(fa_to_delete);
	return 0;
}

/* Lookup. */

int fib_table_lookup(struct fib_table *tb, const struct flowi4 *flp, struct fib_result *res,
		     int fib_flags)
{
	struct trie *t = (struct trie *)tb->tb_data;
	const t_key key = ntohl(flp->daddr);
	struct key_vector *n, *pn;
	struct key_vector **cptr;
	struct fib_alias *fa;
	unsigned long index;
	t_key cindex;

	pn = t->kv;
	cindex = 0;
	n = get_child_rcu(pn, cindex);
	if (!n)
		return -EAGAIN;
	trie_stat_inc(t, gets);

	/* Down to the longest candidate: index >= 2^bits means the key
	 * left this node's prefix in its skipped bits. */
	for (;;) {
		index = get_index(key, n);
		if (index >= (1ul << n->bits))
			break;
		if (IS_LEAF(n))
			goto found;
		/* Only a node with shorter prefixes below is worth coming
		 * back to. */
		if (n->slen > n->pos) {
			pn = n;
			cindex = index;
		}
		n = get_child_rcu(n, index);
		if (!n) {
			trie_stat_inc(t, null_node_hit);
			goto backtrace;
		}
	}

	/* Backtracking: try the same node with low index bits cleared. */
	for (;;) {
		cptr = n->tnode;
		if (prefix_mismatch(key, n) || (n->slen == n->pos))
			goto backtrace;
		if (IS_LEAF(n))
			break;
		while ((n = rcu_dereference(*cptr)) == nullptr) {
backtrace:
			while (!cindex) {
				t_key pkey = pn->key;

				if (IS_TRIE(pn))
					return -EAGAIN;
				trie_stat_inc(t, backtrack);
				pn = node_parent_rcu(pn);
				cindex = get_index(pkey, pn);
			}
			cindex &= cindex - 1;
			cptr = &pn->tnode[cindex];
		}
	}

found:
	index = key ^ n->key;
	hlist_for_each_entry_rcu(fa, &n->leaf, fa_list) {
		struct fib_info *fi = fa->fa_info;
		int nhsel, err;

		if (index >= (1ul << fa->fa_slen))
			continue;
		if (fa->fa_tos && fa->fa_tos != flp->flowi4_tos)
			continue;
		if (fi->fib_dead)
			continue;
		if (fi->fib_scope < flp->flowi4_scope)
			continue;
		fib_alias_accessed(fa);
		err = fib_props[fa->fa_type].error;
		if (err < 0) {
			trie_stat_inc(t, semantic_match_passed);
			return err;
		}
		if (fi->fib_flags & NH_FLAG_DEAD)
			continue;
		for (nhsel = 0; nhsel < fi->fib_nhs; nhsel++) {
			const struct fib_nh *nh = &fi->fib_nh[nhsel];

			if (nh->nh_flags & NH_FLAG_DEAD)
				continue;
			if ((nh->nh_flags & NH_FLAG_LINKDOWN) &&
			    !(fib_flags & FIB_LOOKUP_F_IGNORE_LINKSTATE) &&
			    fib_nh_linkdown_ignored(nh))
				continue;
			if (!(flp->flowi4_flags & FLOW_FLAG_SKIP_NEXTHOP_OIF)) {
				if (flp->flowi4_oif && flp->flowi4_oif != nh->nh_oif)
					continue;
			}
			if (!(fib_flags & FIB_LOOKUP_F_NOREF))
				fi->fib_clntref.inc();
			res->prefixlen = KEYLENGTH - fa->fa_slen;
			res->nh_sel = nhsel;
			res->type = fa->fa_type;
			res->scope = fi->fib_scope;
			res->fi = fi;
			res->table = tb;
			res->fa_head = &n->leaf;
			trie_stat_inc(t, semantic_match_passed);
			return err;
		}
	}
	trie_stat_inc(t, semantic_match_miss);
	goto backtrace;
}

/* Walks. */

struct key_vector *leaf_walk_rcu(struct key_vector **tn, t_key key)
{
	struct key_vector *pn, *n = *tn;
	unsigned long cindex;

	do {
		pn = n;
		cindex = (key > pn->key) ? get_index(key, pn) : 0;
		if (cindex >> pn->bits)
			break;
		n = get_child_rcu(pn, cindex++);
		if (!n)
			break;
		if (IS_LEAF(n) && (n->key >= key))
			goto found;
	} while (IS_TNODE(n));

	while (!IS_TRIE(pn)) {
		if (cindex >= (1ul << pn->bits)) {
			t_key pkey = pn->key;

			pn = node_parent_rcu(pn);
			cindex = get_index(pkey, pn) + 1;
			continue;
		}
		n = get_child_rcu(pn, cindex++);
		if (!n)
			continue;
		if (IS_LEAF(n))
			goto found;
		pn = n;
		cindex = 0;
	}
	*tn = pn;
	return nullptr;
found:
	*tn = pn;
	return n;
}

/* Finishing an internal node during a reverse walk: its suffix may have
 * shrunk with the leaves removed, then it is rebalanced.  Returns the
 * parent with the index to go on at, or null at the root. */
static struct key_vector *walk_finish_node(struct trie *t, struct key_vector *pn,
					   unsigned long *cindex)
{
	t_key pkey = pn->key;

	if (IS_TRIE(pn))
		return nullptr;
	if (pn->slen > pn->pos)
		update_suffix(pn);
	pn = resize(t, pn);
	*cindex = get_index(pkey, pn);
	return pn;
}

int fib_table_flush(struct net *net, struct fib_table *tb)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct key_vector *pn = t->kv;
	unsigned long cindex = 1;
	struct hlist_node *tmp;
	struct fib_alias *fa;
	int found = 0;

	/* In reverse key order, so that resizing a finished node never
	 * moves what is still to be visited. */
	for (;;) {
		unsigned char slen = 0;
		struct key_vector *n;

		if (!(cindex--)) {
			pn = walk_finish_node(t, pn, &cindex);
			if (!pn)
				break;
			continue;
		}
		n = get_child(pn, cindex);
		if (!n)
			continue;
		if (IS_TNODE(n)) {
			pn = n;
			cindex = 1ul << n->bits;
			continue;
		}
		hlist_for_each_entry_safe(fa, tmp, &n->leaf, fa_list) {
			struct fib_info *fi = fa->fa_info;

			if (!fi || !(fi->fib_flags & NH_FLAG_DEAD)) {
				slen = fa->fa_slen;
				continue;
			}
			call_fib_entry_notifiers(net, FIB_EVENT_ENTRY_DEL, n->key,
						 KEYLENGTH - fa->fa_slen, fi, fa->fa_tos,
						 fa->fa_type, tb->tb_id, 0);
			hlist_del_rcu(&fa->fa_list);
			fib_release_info(fa->fa_info);
			alias_free_mem_rcu(fa);
			found++;
		}
		n->slen = slen;
		if (hlist_empty(&n->leaf)) {
			put_child_root(pn, n->key, nullptr);
			node_free(n);
		}
	}
	pr_debug("trie_flush found=%d\n", found);
	return found;
}

void fib_table_flush_external(struct fib_table *tb)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct key_vector *pn = t->kv;
	unsigned long cindex = 1;
	struct hlist_node *tmp;
	struct fib_alias *fa;

	for (;;) {
		unsigned char slen = 0;
		struct key_vector *n;

		if (!(cindex--)) {
			pn = walk_finish_node(t, pn, &cindex);
			if (!pn)
				break;
			continue;
		}
		n = get_child(pn, cindex);
		if (!n)
			continue;
		if (IS_TNODE(n)) {
			pn = n;
			cindex = 1ul << n->bits;
			continue;
		}
		hlist_for_each_entry_safe(fa, tmp, &n->leaf, fa_list) {
			/* The other table's entries moved to a trie of their
			 * own: the copies here go, their records stay. */
			if (tb->tb_id != fa->tb_id) {
				hlist_del_rcu(&fa->fa_list);
				alias_free_mem_rcu(fa);
				continue;
			}
			slen = fa->fa_slen;
		}
		n->slen = slen;
		if (hlist_empty(&n->leaf)) {
			put_child_root(pn, n->key, nullptr);
			node_free(n);
		}
	}
}

/* Frees a trie nobody has seen (a failed split): its entries' records
 * belong to the trie they were copied from. */
static void fib_trie_free(struct fib_table *tb)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct key_vector *pn = t->kv;
	unsigned long cindex = 1;
	struct hlist_node *tmp;
	struct fib_alias *fa;

	for (;;) {
		struct key_vector *n;

		if (!(cindex--)) {
			t_key pkey = pn->key;

			if (IS_TRIE(pn))
				break;
			n = pn;
			pn = node_parent(pn);
			put_child_root(pn, n->key, nullptr);
			node_free(n);
			cindex = get_index(pkey, pn);
			continue;
		}
		n = get_child(pn, cindex);
		if (!n)
			continue;
		if (IS_TNODE(n)) {
			pn = n;
			cindex = 1ul << n->bits;
			continue;
		}
		hlist_for_each_entry_safe(fa, tmp, &n->leaf, fa_list) {
			hlist_del_rcu(&fa->fa_list);
			alias_free_mem_rcu(fa);
		}
		put_child_root(pn, n->key, nullptr);
		node_free(n);
	}
	free_percpu(t->stats);
	kfree(tb);
}

struct fib_table *fib_trie_unmerge(struct fib_table *oldtb)
{
	struct trie *ot = (struct trie *)oldtb->tb_data;
	struct key_vector *l, *tp = ot->kv;
	struct fib_table *local_tb;
	struct fib_alias *fa;
	struct trie *lt;
	t_key key = 0;

	if (oldtb->tb_data == oldtb->__data)
		return oldtb;

	local_tb = fib_trie_table(RT_TABLE_LOCAL, nullptr);
	if (!local_tb)
		return nullptr;
	lt = (struct trie *)local_tb->tb_data;

	while ((l = leaf_walk_rcu(&tp, key)) != nullptr) {
		struct key_vector *local_l = nullptr, *local_tp = nullptr;

		hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
			struct fib_alias *new_fa;

			if (local_tb->tb_id != fa->tb_id)
				continue;
			new_fa = (struct fib_alias *)kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL);
			if (!new_fa)
				goto out;
			memcpy(new_fa, fa, sizeof(*fa));
			if (!local_l)
				local_l = fib_find_node(lt, &local_tp, l->key);
			if (fib_insert_alias(lt, local_tp, local_l, new_fa, nullptr, l->key)) {
				kmem_cache_free(fn_alias_kmem, new_fa);
				goto out;
			}
		}
		key = l->key + 1;
		if (key < l->key)
			break;
	}
	return local_tb;
out:
	fib_trie_free(local_tb);
	return nullptr;
}

static int fn_trie_dump_leaf(struct key_vector *l, struct fib_table *tb, struct sk_buff *skb,
			     struct netlink_callback *cb)
{
	__be32 xkey = htonl(l->key);
	struct fib_alias *fa;
	int i, s_i;

	s_i = cb->args[4];
	i = 0;
	hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
		if (i < s_i || tb->tb_id != fa->tb_id) {
			i++;
			continue;
		}
		if (fib_dump_info(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				  RTM_NEWROUTE, tb->tb_id, fa->fa_type, xkey,
				  KEYLENGTH - fa->fa_slen, fa->fa_tos, fa->fa_info,
				  NLM_F_MULTI) < 0) {
			cb->args[4] = i;
			return -1;
		}
		i++;
	}
	cb->args[4] = i;
	return skb->len;
}

int fib_table_dump(struct fib_table *tb, struct sk_buff *skb, struct netlink_callback *cb)
{
	struct trie *t = (struct trie *)tb->tb_data;
	struct key_vector *l, *tp = t->kv;
	int count = cb->args[2];
	t_key key = cb->args[3];

	while ((l = leaf_walk_rcu(&tp, key)) != nullptr) {
		if (fn_trie_dump_leaf(l, tb, skb, cb) < 0) {
			cb->args[3] = key;
			cb->args[2] = count;
			return -1;
		}
		++count;
		key = l->key + 1;
		cb->args[4] = 0;
		cb->args[5] = 0;
		/* 255.255.255.255 is the last key: no wrap-around. */
		if (key < l->key)
			break;
	}
	cb->args[3] = key;
	cb->args[2] = count;
	return skb->len;
}

/* Tables. */

static void __trie_free_rcu(struct rcu_head *head)
{
	struct fib_table *tb = container_of(head, struct fib_table, rcu);
	struct trie *t = (struct trie *)tb->tb_data;

	if (tb->tb_data == tb->__data)
		free_percpu(t->stats);
	kfree(tb);
}

void fib_free_table(struct fib_table *tb)
{
	call_rcu(&tb->rcu, __trie_free_rcu);
}

struct fib_table *fib_trie_table(u32 id, struct fib_table *alias)
{
	struct fib_table *tb;
	struct trie *t;
	size_t sz = sizeof(*tb);

	if (!alias)
		sz += sizeof(struct trie);
	tb = (struct fib_table *)kzalloc(sz, GFP_KERNEL);
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	tb->tb_num_default = 0;
	tb->tb_data = alias ? alias->__data : tb->__data;
	if (alias)
		return tb;

	t = (struct trie *)tb->tb_data;
	t->kv[0].pos = KEYLENGTH;
	t->kv[0].slen = KEYLENGTH;
	t->stats = alloc_percpu(struct trie_use_stats);
	if (!t->stats) {
		kfree(tb);
		return nullptr;
	}
	return tb;
}

void fib_trie_init(void)
{
	fn_alias_kmem = kmem_cache_create("ip_fib_alias", sizeof(struct fib_alias), 0,
					  SLAB_PANIC_ON_FAIL, nullptr);
	trie_leaf_kmem = kmem_cache_create("ip_fib_trie", LEAF_SIZE, 0, SLAB_PANIC_ON_FAIL,
					   nullptr);
	if (!fn_alias_kmem || !trie_leaf_kmem)
		panic("IPv4 forwarding: cannot create the trie caches\n");
}

KOVRA_END_DECLS
