/* Intrusive red-black trees.
 *
 * The tree does no comparisons: the caller walks down from the root with
 * its own comparison to find the link where a new node belongs, links it
 * there with rb_link_node and then calls rb_insert_color to restore the
 * balance.  The colour lives in bit 0 of the parent pointer (0 red, 1
 * black), so a node costs three words.  A node whose parent field points
 * to itself is on no tree (RB_CLEAR_NODE marks it so).
 */
#ifndef KOVRA_RBTREE_H
#define KOVRA_RBTREE_H

#include <kovra/types.h>
#include <kovra/kernel.h>
#include <kovra/rcupdate.h>

struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __aligned(sizeof(long));

struct rb_root {
	struct rb_node *rb_node;
};

static_assert(sizeof(struct rb_node) == 24);
static_assert(offsetof(struct rb_node, __rb_parent_color) == 0);
static_assert(offsetof(struct rb_node, rb_right) == 8);
static_assert(offsetof(struct rb_node, rb_left) == 16);

#define RB_ROOT (rb_root{ nullptr })
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member) ({                                \
	__typeof__(ptr) ____ptr = (ptr);                                   \
	____ptr ? rb_entry(____ptr, type, member) : (type *)nullptr;       \
})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
/* Whether the node is on no tree; and marking it so. */
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

KOVRA_BEGIN_DECLS

static inline struct rb_node *rb_parent(const struct rb_node *r)
{
	return (struct rb_node *)(r->__rb_parent_color & ~3UL);
}

void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

/* Children before parents, so that nodes may be freed during the walk. */
struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

/* new_ takes victim's place without rebalancing; it must sort where
 * victim did. */
void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);

/* Links node as a red leaf under parent at *rb_link. */
static inline void rb_link_node(struct rb_node *node, struct rb_node *parent,
				struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

/* The same, published for lock-free readers. */
static inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent,
				    struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	rcu_assign_pointer(*rb_link, node);
}

KOVRA_END_DECLS

/* Post-order walk over the entries, each of which may be freed in the
 * body. */
#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)          \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field); \
	     pos && ({ n = rb_entry_safe(rb_next_postorder(&pos->field),   \
					 __typeof__(*pos), field); 1; });  \
	     pos = n)

#endif
