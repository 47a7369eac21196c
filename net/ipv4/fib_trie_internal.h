/* The forwarding trie's node layout, shared by the trie itself and by the
 * readers that walk it (statistics, /proc views, tests). */
#ifndef KOVRA_NET_IPV4_FIB_TRIE_INTERNAL_H
#define KOVRA_NET_IPV4_FIB_TRIE_INTERNAL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kernel.h>
#include <kovra/rcupdate.h>

typedef u32 t_key;

#define KEYLENGTH	32

/* A node: a leaf (bits 0) holding route entries, or an internal node
 * indexing 2^bits children by the key bits [pos, pos + bits). */
struct key_vector {
	t_key key;
	unsigned char pos;
	unsigned char bits;
	unsigned char slen;	/* longest suffix (32 - prefix) at or below */
	union {
		struct hlist_head leaf;
		struct key_vector *tnode[0];
	};
};

/* The allocation around a node. */
struct tnode {
	struct rcu_head rcu;		/* also chains nodes freed together */
	t_key empty_children;
	t_key full_children;		/* children without skipped bits */
	struct key_vector *parent;
	struct key_vector kv[1];
};

#define TNODE_SIZE(n)	(offsetof(struct tnode, kv) + offsetof(struct key_vector, tnode) + \
			 sizeof(struct key_vector *) * (n))
#define LEAF_SIZE	TNODE_SIZE(1)

/* An internal node of 2^bits slots takes 40 + 8 x 2^bits bytes. */
static_assert(TNODE_SIZE(0) == 40);

struct trie_use_stats {
	unsigned int gets;
	unsigned int backtrack;
	unsigned int semantic_match_passed;
	unsigned int semantic_match_miss;
	unsigned int null_node_hit;
	unsigned int resize_node_skipped;
};

/* A table's private data: the root vector (pos 32, one child slot). */
struct trie {
	struct key_vector kv[1];
	struct trie_use_stats *stats;	/* per CPU */
};

static inline struct tnode *tn_info(struct key_vector *kv)
{
	return container_of(kv, struct tnode, kv[0]);
}

#define IS_TRIE(n)	((n)->pos >= KEYLENGTH)
#define IS_TNODE(n)	((n)->bits)
#define IS_LEAF(n)	(!(n)->bits)

static inline struct key_vector *node_parent_rcu(struct key_vector *n)
{
	return rcu_dereference(tn_info(n)->parent);
}

static inline struct key_vector *get_child_rcu(struct key_vector *tn, unsigned long i)
{
	return rcu_dereference(tn->tnode[i]);
}

/* The number of child slots; bit 0 is cleared so that a 32-bit node can
 * be counted in an unsigned long and compared with its counters. */
static inline unsigned long child_length(const struct key_vector *tn)
{
	return (1ul << tn->bits) & ~(1ul);
}

static inline unsigned long get_index(t_key key, struct key_vector *kv)
{
	unsigned long index = key ^ kv->key;

	if (kv->pos >= KEYLENGTH)
		return 0;
	return index >> kv->pos;
}

KOVRA_BEGIN_DECLS
/* The next leaf at or after key, starting from the node in *tn; *tn is
 * left where the walk can go on.  Under RCU. */
struct key_vector *leaf_walk_rcu(struct key_vector **tn, t_key key);
KOVRA_END_DECLS

#endif
