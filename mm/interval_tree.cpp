/*
 * Interval trees keyed by page offsets: the file areas of a mapping
 * (i_mmap) and the anonymous links of a reverse-map root.  An area covers
 * the inclusive offsets [vm_pgoff, vm_pgoff + pages - 1].
 */
#include <kovra/kernel.h>
#include <kovra/interval_tree_generic.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

static inline unsigned long vma_start_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff;
}

static inline unsigned long vma_last_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff + vma_pages(v) - 1;
}

extern "C++" {
struct vma_it_traits {
	using node_type = struct vm_area_struct;
	using value_type = unsigned long;
	static struct rb_node *rb(node_type *n) { return &n->shared.rb; }
	static node_type *from_rb(struct rb_node *rb) { return container_of(rb, struct vm_area_struct, shared.rb); }
	static value_type start(const node_type *n) { return vma_start_pgoff(n); }
	static value_type last(const node_type *n) { return vma_last_pgoff(n); }
	static value_type &subtree_last(node_type *n) { return n->shared.rb_subtree_last; }
};
using vma_it = interval_tree_gen<vma_it_traits>;

struct avc_it_traits {
	using node_type = struct anon_vma_chain;
	using value_type = unsigned long;
	static struct rb_node *rb(node_type *n) { return &n->rb; }
	static node_type *from_rb(struct rb_node *rb) { return container_of(rb, struct anon_vma_chain, rb); }
	static value_type start(const node_type *n) { return vma_start_pgoff(n->vma); }
	static value_type last(const node_type *n) { return vma_last_pgoff(n->vma); }
	static value_type &subtree_last(node_type *n) { return n->rb_subtree_last; }
};
using avc_it = interval_tree_gen<avc_it_traits>;
} /* extern "C++" */

void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root *root)
{
	vma_it::insert(node, root);
}

/* node has prev's start: it goes right after prev in tree order. */
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root *root)
{
	struct rb_node **link;
	struct vm_area_struct *parent;
	unsigned long last = vma_last_pgoff(node);

	if (!prev->shared.rb.rb_right) {
		parent = prev;
		link = &prev->shared.rb.rb_right;
	} else {
		parent = vma_it_traits::from_rb(prev->shared.rb.rb_right);
		if (parent->shared.rb_subtree_last < last)
			parent->shared.rb_subtree_last = last;
		while (parent->shared.rb.rb_left) {
			parent = vma_it_traits::from_rb(parent->shared.rb.rb_left);
			if (parent->shared.rb_subtree_last < last)
				parent->shared.rb_subtree_last = last;
		}
		link = &parent->shared.rb.rb_left;
	}

	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, &parent->shared.rb, link);
	rb_insert_augmented(&node->shared.rb, root, &vma_it::augment::callbacks);
}

void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root *root)
{
	vma_it::remove(node, root);
}

struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root *root, unsigned long start,
						    unsigned long last)
{
	return vma_it::iter_first(root, start, last);
}

struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node,
						   unsigned long start, unsigned long last)
{
	return vma_it::iter_next(node, start, last);
}

void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root *root)
{
	avc_it::insert(node, root);
}

void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root *root)
{
	avc_it::remove(node, root);
}

struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root *root,
							 unsigned long start, unsigned long last)
{
	return avc_it::iter_first(root, start, last);
}

struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node,
							unsigned long start, unsigned long last)
{
	return avc_it::iter_next(node, start, last);
}

KOVRA_END_DECLS
