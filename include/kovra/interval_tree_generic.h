/* The generic interval tree: closed intervals [start, last] kept in an
 * augmented red-black tree ordered by start (equal starts go right), each
 * node caching the largest last of its subtree so that overlap searches
 * skip subtrees that end too early.
 *
 * Traits supplies:
 *   node_type, value_type
 *   static struct rb_node *rb(node_type *node);
 *   static node_type *from_rb(struct rb_node *rb);
 *   static value_type start(const node_type *node);
 *   static value_type last(const node_type *node);
 *   static value_type &subtree_last(node_type *node);
 * and interval_tree_gen<Traits> provides the operations.
 */
#ifndef KOVRA_INTERVAL_TREE_GENERIC_H
#define KOVRA_INTERVAL_TREE_GENERIC_H

#include <kovra/rbtree_augmented.h>

KOVRA_BEGIN_DECLS
extern "C++" {

template <typename Traits>
struct interval_tree_gen {
	using node_type = typename Traits::node_type;
	using value_type = typename Traits::value_type;

	static value_type compute_subtree_last(node_type *node)
	{
		value_type max = Traits::last(node), subtree_last;
		struct rb_node *rb = Traits::rb(node);

		if (rb->rb_left) {
			subtree_last = Traits::subtree_last(Traits::from_rb(rb->rb_left));
			if (max < subtree_last)
				max = subtree_last;
		}
		if (rb->rb_right) {
			subtree_last = Traits::subtree_last(Traits::from_rb(rb->rb_right));
			if (max < subtree_last)
				max = subtree_last;
		}
		return max;
	}

	struct augment_traits {
		using node_type = typename Traits::node_type;
		using value_type = typename Traits::value_type;
		static node_type *from_rb(struct rb_node *rb) { return Traits::from_rb(rb); }
		static value_type &augmented(node_type *node) { return Traits::subtree_last(node); }
		static value_type compute(node_type *node) { return compute_subtree_last(node); }
	};
	using augment = rb_augment_gen<augment_traits>;

	static void insert(node_type *node, struct rb_root *root)
	{
		struct rb_node **link = &root->rb_node, *rb_parent = nullptr;
		value_type start = Traits::start(node), last = Traits::last(node);

		while (*link) {
			rb_parent = *link;
			node_type *parent = Traits::from_rb(rb_parent);
			/* Every node passed gets the new interval below it. */
			if (Traits::subtree_last(parent) < last)
				Traits::subtree_last(parent) = last;
			if (start < Traits::start(parent))
				link = &rb_parent->rb_left;
			else
				link = &rb_parent->rb_right;
		}

		Traits::subtree_last(node) = last;
		rb_link_node(Traits::rb(node), rb_parent, link);
		rb_insert_augmented(Traits::rb(node), root, &augment::callbacks);
	}

	static void remove(node_type *node, struct rb_root *root)
	{
		rb_erase_augmented(Traits::rb(node), root, &augment::callbacks);
	}

	/* The leftmost node of node's subtree that overlaps [start, last];
	 * start must not exceed node's subtree_last. */
	static node_type *subtree_search(node_type *node, value_type start, value_type last)
	{
		for (;;) {
			struct rb_node *rb = Traits::rb(node);

			if (rb->rb_left) {
				node_type *left = Traits::from_rb(rb->rb_left);
				/* Something on the left ends late enough: the
				 * leftmost such node decides, as nothing to its
				 * right starts earlier. */
				if (start <= Traits::subtree_last(left)) {
					node = left;
					continue;
				}
			}
			if (Traits::start(node) <= last) {
				if (start <= Traits::last(node))
					return node;
				if (rb->rb_right) {
					node = Traits::from_rb(rb->rb_right);
					if (start <= Traits::subtree_last(node))
						continue;
				}
			}
			return nullptr;
		}
	}

	static node_type *iter_first(struct rb_root *root, value_type start, value_type last)
	{
		node_type *node;

		if (!root->rb_node)
			return nullptr;
		node = Traits::from_rb(root->rb_node);
		if (Traits::subtree_last(node) < start)
			return nullptr;
		return subtree_search(node, start, last);
	}

	static node_type *iter_next(node_type *node, value_type start, value_type last)
	{
		struct rb_node *rb = Traits::rb(node)->rb_right, *prev;

		for (;;) {
			/* node starts at or before last; rb is its right
			 * child. */
			if (rb) {
				node_type *right = Traits::from_rb(rb);
				if (start <= Traits::subtree_last(right))
					return subtree_search(right, start, last);
			}

			/* Climb until arriving from a left child. */
			do {
				rb = rb_parent(Traits::rb(node));
				if (!rb)
					return nullptr;
				prev = Traits::rb(node);
				node = Traits::from_rb(rb);
				rb = Traits::rb(node)->rb_right;
			} while (prev == rb);

			if (last < Traits::start(node))
				return nullptr;
			if (start <= Traits::last(node))
				return node;
		}
	}
};

} /* extern "C++" */
KOVRA_END_DECLS

#endif
