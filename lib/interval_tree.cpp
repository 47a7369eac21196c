/* The interval tree of unsigned-long intervals, from the generic one. */
#include <kovra/interval_tree.h>
#include <kovra/interval_tree_generic.h>

namespace {
struct interval_tree_traits {
	using node_type = struct interval_tree_node;
	using value_type = unsigned long;

	static struct rb_node *rb(node_type *node) { return &node->rb; }
	static node_type *from_rb(struct rb_node *rb)
	{
		return rb_entry(rb, struct interval_tree_node, rb);
	}
	static value_type start(const node_type *node) { return node->start; }
	static value_type last(const node_type *node) { return node->last; }
	static value_type &subtree_last(node_type *node) { return node->__subtree_last; }
};
} // namespace

KOVRA_BEGIN_DECLS

typedef interval_tree_gen<interval_tree_traits> interval_tree;

void interval_tree_insert(struct interval_tree_node *node, struct rb_root *root)
{
	interval_tree::insert(node, root);
}

void interval_tree_remove(struct interval_tree_node *node, struct rb_root *root)
{
	interval_tree::remove(node, root);
}

struct interval_tree_node *interval_tree_iter_first(struct rb_root *root, unsigned long start,
						    unsigned long last)
{
	return interval_tree::iter_first(root, start, last);
}

struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node,
						   unsigned long start, unsigned long last)
{
	return interval_tree::iter_next(node, start, last);
}

KOVRA_END_DECLS
