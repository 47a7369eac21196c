/* Augmented red-black trees: each node carries a value computed from its
 * subtree (such as the largest interval end below it), kept current by
 * caller callbacks as nodes are linked, rotated and erased.  Also the
 * colour and link helpers shared by the tree code. */
#ifndef KOVRA_RBTREE_AUGMENTED_H
#define KOVRA_RBTREE_AUGMENTED_H

#include <kovra/rbtree.h>
#include <kovra/compiler.h>

/* One constant table per augmented tree. */
struct rb_augment_callbacks {
	/* Recompute the value on node and its ancestors, up to (not
	 * including) stop. */
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	/* new_ takes old's value. */
	void (*copy)(struct rb_node *old, struct rb_node *new_);
	/* After a rotation that put new_ in old's place: new_ takes old's
	 * value, old's is recomputed. */
	void (*rotate)(struct rb_node *old, struct rb_node *new_);
};

#define RB_RED   0
#define RB_BLACK 1

#define __rb_parent(pc)   ((struct rb_node *)((pc) & ~3UL))
#define __rb_color(pc)    ((pc) & 1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc)   (!__rb_color(pc))
#define rb_color(rb)      __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb)     __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb)   __rb_is_black((rb)->__rb_parent_color)

KOVRA_BEGIN_DECLS

void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));
void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));

/* Rebalances after linking a new node.  The values on the path from the
 * new node's parent up are brought up to date first, so that a caller who
 * did not adjust them on the way down is still correct. */
static inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				       const struct rb_augment_callbacks *augment)
{
	augment->propagate(rb_parent(node), nullptr);
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_set_parent(struct rb_node *rb, struct rb_node *p)
{
	rb->__rb_parent_color = rb_color(rb) | (unsigned long)p;
}

static inline void rb_set_parent_color(struct rb_node *rb, struct rb_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p | (unsigned long)color;
}

static inline void __rb_change_child(struct rb_node *old, struct rb_node *new_,
				     struct rb_node *parent, struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, new_);
		else
			WRITE_ONCE(parent->rb_right, new_);
	} else {
		WRITE_ONCE(root->rb_node, new_);
	}
}

static inline void __rb_change_child_rcu(struct rb_node *old, struct rb_node *new_,
					 struct rb_node *parent, struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			rcu_assign_pointer(parent->rb_left, new_);
		else
			rcu_assign_pointer(parent->rb_right, new_);
	} else {
		rcu_assign_pointer(root->rb_node, new_);
	}
}

/* Unlinks node; returns the node from which the colour repair must start,
 * or null when none is needed. */
static __always_inline struct rb_node *
__rb_erase_augmented(struct rb_node *node, struct rb_root *root,
		     const struct rb_augment_callbacks *augment)
{
	struct rb_node *child = node->rb_right;
	struct rb_node *tmp = node->rb_left;
	struct rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		/* At most one child, on the right.  A lone child is red and
		 * node black, so recolouring the child settles it. */
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		/* Only a left child. */
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		struct rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			/* The successor is the right child: it keeps its
			 * right subtree and moves up. */
			parent = successor;
			child2 = successor->rb_right;

			augment->copy(node, successor);
		} else {
			/* The successor is the leftmost node under the right
			 * child: unlink it (its right child moves up) first. */
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);

			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			successor->__rb_parent_color = pc;
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			unsigned long pc2 = successor->__rb_parent_color;
			successor->__rb_parent_color = pc;
			rebalance = __rb_is_black(pc2) ? parent : nullptr;
		}
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
					       const struct rb_augment_callbacks *augment)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

/*
 * The callbacks for an augmented value that is a function of a node and
 * its children's values.  Traits supplies:
 *   node_type, value_type
 *   static node_type *from_rb(struct rb_node *rb);
 *   static value_type &augmented(node_type *node);
 *   static value_type compute(node_type *node);
 * and rb_augment_gen<Traits>::callbacks is the constant table.
 */
extern "C++" {
template <typename Traits>
struct rb_augment_gen {
	using node_type = typename Traits::node_type;
	using value_type = typename Traits::value_type;

	static void propagate(struct rb_node *rb, struct rb_node *stop)
	{
		while (rb != stop) {
			node_type *node = Traits::from_rb(rb);
			value_type augmented = Traits::compute(node);

			/* Nothing above changes once one node is unchanged. */
			if (Traits::augmented(node) == augmented)
				break;
			Traits::augmented(node) = augmented;
			rb = rb_parent(rb);
		}
	}

	static void copy(struct rb_node *rb_old, struct rb_node *rb_new)
	{
		Traits::augmented(Traits::from_rb(rb_new)) = Traits::augmented(Traits::from_rb(rb_old));
	}

	static void rotate(struct rb_node *rb_old, struct rb_node *rb_new)
	{
		node_type *old = Traits::from_rb(rb_old);
		node_type *new_ = Traits::from_rb(rb_new);

		Traits::augmented(new_) = Traits::augmented(old);
		Traits::augmented(old) = Traits::compute(old);
	}

	static constexpr struct rb_augment_callbacks callbacks = { propagate, copy, rotate };
};
} /* extern "C++" */

KOVRA_END_DECLS

#endif
