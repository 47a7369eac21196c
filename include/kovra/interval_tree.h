/* The interval tree of closed unsigned-long intervals [start, last]. */
#ifndef KOVRA_INTERVAL_TREE_H
#define KOVRA_INTERVAL_TREE_H

#include <kovra/rbtree.h>

struct interval_tree_node {
	struct rb_node rb;
	unsigned long start;	/* first index of the interval */
	unsigned long last;	/* last index, included */
	unsigned long __subtree_last;	/* largest last in this subtree */
};

KOVRA_BEGIN_DECLS
void interval_tree_insert(struct interval_tree_node *node, struct rb_root *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_root *root);
/* The overlapping node with the smallest start, then the next ones in
 * start order; null at the end. */
struct interval_tree_node *interval_tree_iter_first(struct rb_root *root, unsigned long start,
						    unsigned long last);
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node,
						   unsigned long start, unsigned long last);
KOVRA_END_DECLS

#endif
