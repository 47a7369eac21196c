/* The radix tree.
 *
 * A node's shift is the number of index bits below it (0 for nodes whose
 * slots hold items); a tree whose top node has shift s covers indices 0 to
 * (64 << s) - 1.  The tree grows a new top when an index beyond it is
 * inserted and shrinks back while the top holds only slot 0.  Tag bits of a
 * slot say whether it holds, or leads to, an entry with that tag; the root
 * keeps one summary bit per tag in the top bits of gfp_mask.
 *
 * Nodes and items are published with release ordering, and a node taken
 * out of the tree is freed only after an RCU-sched grace period, keeping
 * its slot 0 until then; a leaf dropped by shrinking gets the retry entry
 * in slot 0, so that a reader holding that slot looks its index up again.
 */
#include <kovra/radix-tree.h>
#include <kovra/bitmap.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/cpu.h>
#include <kovra/sched.h>
#include <kovra/cpuhotplug.h>
#include <kovra/smpboot.h>

/* Enough nodes for one insert anywhere: a path from the root down, plus a
 * second path beside it when the tree must first grow from a one-entry
 * root (they share the top). */
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)

static_assert(RADIX_TREE_PRELOAD_SIZE == 21);

/* A CPU's spare nodes, chained through private_data. */
struct radix_tree_preload {
	unsigned int nr;
	struct radix_tree_node *nodes;
};

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

static struct kmem_cache *radix_tree_node_cachep;

/* Nodes of a completely full tree of each height 0 to 11. */
static unsigned long height_to_maxnodes[RADIX_TREE_MAX_PATH + 1] __read_mostly;

static inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

static inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

/* An internal entry whose address lies in parent's own slot array. */
static inline bool is_sibling_entry(struct radix_tree_node *parent, void *node)
{
	unsigned long p = (unsigned long)node;

	return (unsigned long)parent->slots <= p &&
	       p < (unsigned long)(parent->slots + RADIX_TREE_MAP_SIZE);
}

static inline unsigned long get_slot_offset(struct radix_tree_node *parent, void **slot)
{
	return slot - parent->slots;
}

/* The largest index below a node of this shift. */
static inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

static inline unsigned long node_maxindex(struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

static inline gfp_t root_gfp_mask(struct radix_tree_root *root)
{
	return root->gfp_mask & __GFP_BITS_MASK;
}

static inline void tag_set(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__set_bit(offset, node->tags[tag]);
}

static inline void tag_clear(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__clear_bit(offset, node->tags[tag]);
}

static inline int tag_get(struct radix_tree_node *node, unsigned int tag, int offset)
{
	return test_bit(offset, node->tags[tag]);
}

static inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	root->gfp_mask |= (gfp_t)(1U << (tag + __GFP_BITS_SHIFT));
}

static inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	root->gfp_mask &= (gfp_t)~(1U << (tag + __GFP_BITS_SHIFT));
}

static inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->gfp_mask &= __GFP_BITS_MASK;
}

static inline int root_tag_get(struct radix_tree_root *root, unsigned int tag)
{
	return (int)(root->gfp_mask & (gfp_t)(1U << (tag + __GFP_BITS_SHIFT)));
}

static inline unsigned int root_tags_get(struct radix_tree_root *root)
{
	return root->gfp_mask >> __GFP_BITS_SHIFT;
}

static inline int any_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	unsigned int idx;

	for (idx = 0; idx < RADIX_TREE_TAG_LONGS; idx++)
		if (node->tags[tag][idx])
			return 1;
	return 0;
}

/* The slot of parent on the path to index; a sibling entry leads to the
 * slot of its entry.  Returns the offset and the content. */
static unsigned int radix_tree_descend(struct radix_tree_node *parent,
				       struct radix_tree_node **nodep, unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	void *entry = rcu_dereference_raw(parent->slots[offset]);

	if (radix_tree_is_internal_node(entry) && is_sibling_entry(parent, entry)) {
		void **sibentry = (void **)entry_to_node(entry);
		offset = get_slot_offset(parent, sibentry);
		entry = rcu_dereference_raw(*sibentry);
	}

	*nodep = (struct radix_tree_node *)entry;
	return offset;
}

/* The root entry, the largest index the tree covers, and the shift above
 * its top. */
static unsigned int radix_tree_load_root(struct radix_tree_root *root,
					 struct radix_tree_node **nodep, unsigned long *maxindex)
{
	struct radix_tree_node *node = rcu_dereference_raw(root->rnode);

	*nodep = node;

	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}

	*maxindex = 0;
	return 0;
}

/* Node allocation.  Callers that may not sleep try the cache first (so
 * that the node is charged to them) and fall back to this CPU's preloaded
 * nodes; interrupt context never touches the pool, which has no lock. */
static struct radix_tree_node *radix_tree_node_alloc(struct radix_tree_root *root)
{
	struct radix_tree_node *ret = nullptr;
	gfp_t gfp_mask = root_gfp_mask(root);

	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt()) {
		struct radix_tree_preload *rtp;

		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep,
								 gfp_mask | __GFP_NOWARN);
		if (ret)
			goto out;

		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr) {
			ret = rtp->nodes;
			rtp->nodes = (struct radix_tree_node *)ret->private_data;
			ret->private_data = nullptr;
			rtp->nr--;
		}
		goto out;
	}
	ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
out:
	BUG_ON(radix_tree_is_internal_node(ret));
	return ret;
}

/* After the grace period.  Only slot 0, bit 0 of each tag and the count
 * can still be set (shrinking leaves them); the rest of the node is
 * already in its constructed state.  The RCU head shares its words with
 * parent and private_data, which are cleared too. */
static void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, rcu_head);
	unsigned int i;

	for (i = 0; i < RADIX_TREE_MAX_TAGS; i++)
		tag_clear(node, i, 0);

	node->slots[0] = nullptr;
	node->count = 0;
	node->parent = nullptr;
	node->private_data = nullptr;

	kmem_cache_free(radix_tree_node_cachep, node);
}

static inline void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu_sched(&node->rcu_head, radix_tree_node_rcu_free);
}

/* Fills this CPU's pool to nr nodes.  Returns 0 with preemption disabled,
 * or -ENOMEM with it enabled. */
static int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	/* Pooled nodes may end up with anyone: charge them to nobody. */
	gfp_mask &= ~__GFP_ACCOUNT;

	preempt_disable();
	rtp = this_cpu_ptr(&radix_tree_preloads);
	while (rtp->nr < nr) {
		preempt_enable();
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (node == nullptr)
			return -ENOMEM;
		preempt_disable();
		/* The task may have moved to another CPU meanwhile. */
		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr < nr) {
			node->private_data = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

int radix_tree_preload(gfp_t gfp_mask)
{
	/* Preloading is for callers that can sleep now and not later. */
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	/* Keep preemption disabled for radix_tree_preload_end. */
	preempt_disable();
	return 0;
}

int radix_tree_maybe_preload_order(gfp_t gfp_mask, int order)
{
	unsigned long nr_subtrees;
	unsigned int nr_nodes, subtree_height;

	if (!gfpflags_allow_blocking(gfp_mask)) {
		preempt_disable();
		return 0;
	}

	/* Number and height of the full subtrees that 1 << order entries
	 * need. */
	nr_subtrees = 1UL << order;
	for (subtree_height = 0; nr_subtrees > RADIX_TREE_MAP_SIZE; subtree_height++)
		nr_subtrees >>= RADIX_TREE_MAP_SHIFT;

	/* The worst case: a full path to a one-entry root's old item, a
	 * path to the subtrees (sharing the top), and the subtrees. */
	nr_nodes = RADIX_TREE_MAX_PATH;
	nr_nodes += RADIX_TREE_MAX_PATH - subtree_height;
	nr_nodes--;
	nr_nodes += nr_subtrees * height_to_maxnodes[subtree_height];

	return __radix_tree_preload(gfp_mask, nr_nodes);
}

/* Grows the tree until it covers index; shift is the shift above the
 * current top.  Returns the shift above the new top, or -ENOMEM. */
static int radix_tree_extend(struct radix_tree_root *root, unsigned long index,
			     unsigned int shift)
{
	struct radix_tree_node *slot;
	unsigned int maxshift;
	unsigned int tag;

	maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	slot = root->rnode;
	if (!slot)
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(root);

		if (!node)
			return -ENOMEM;

		/* The old top's tag summaries move down into the new top. */
		for (tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++) {
			if (root_tag_get(root, tag))
				tag_set(node, tag, 0);
		}

		BUG_ON(shift > BITS_PER_LONG);
		node->shift = shift;
		node->offset = 0;
		node->count = 1;
		node->parent = nullptr;
		if (radix_tree_is_internal_node(slot))
			entry_to_node(slot)->parent = node;
		node->slots[0] = slot;
		slot = (struct radix_tree_node *)node_to_entry(node);
		rcu_assign_pointer(root->rnode, slot);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

int __radix_tree_create(struct radix_tree_root *root, unsigned long index, unsigned int order,
			struct radix_tree_node **nodep, void ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = (void **)&root->rnode;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	unsigned long max = index | ((1UL << order) - 1);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (max > maxindex) {
		int error = radix_tree_extend(root, max, shift);
		if (error < 0)
			return error;
		shift = error;
		child = root->rnode;
		/* An entry as large as the whole tree needs one more level:
		 * it must sit in a slot, not in the root word. */
		if (order == shift)
			shift += RADIX_TREE_MAP_SHIFT;
	}

	while (shift > order) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(root);
			if (!child)
				return -ENOMEM;
			child->shift = shift;
			child->offset = offset;
			child->parent = node;
			rcu_assign_pointer(*slot, (void *)node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			/* An item (of a larger order) is in the way. */
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (order > shift) {
		/* The entry spans n slots of this node: the first holds it,
		 * the others point back to the first. */
		unsigned int i, n = 1U << (order - shift);
		void *sibling;

		offset = offset & ~(n - 1);
		slot = &node->slots[offset];
		sibling = node_to_entry(slot);
		for (i = 0; i < n; i++) {
			if (slot[i])
				return -EEXIST;
		}
		for (i = 1; i < n; i++) {
			rcu_assign_pointer(slot[i], sibling);
			node->count++;
		}
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

int __radix_tree_insert(struct radix_tree_root *root, unsigned long index, unsigned int order,
			void *item)
{
	struct radix_tree_node *node;
	void **slot;
	int error;

	BUG_ON(radix_tree_is_internal_node(item));

	error = __radix_tree_create(root, index, order, &node, &slot);
	if (error)
		return error;
	if (*slot != nullptr)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);

	if (node) {
		unsigned int offset = get_slot_offset(node, slot);
		node->count++;
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}

	return 0;
}

void *__radix_tree_lookup(struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = (void **)&root->rnode;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		if (node == RADIX_TREE_RETRY)
			goto restart;
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(struct radix_tree_root *root, unsigned long index)
{
	void **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);
	/* Tagging nothing would leave a root tag with no entry under it. */
	BUG_ON(!node);

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);

		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);

	return node;
}

/* Clears the tag of one slot and, while a node is left without that tag,
 * its summary bit in the parent, up to the root bit. */
static void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node,
			   unsigned int tag, unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;

		offset = node->offset;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	parent = nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);

	return node;
}

int radix_tree_tag_get(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	if (node == nullptr)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);

		if (!node)
			return 0;
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}

	return 1;
}

int radix_tree_tagged(struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

void radix_tree_clear_tags(struct radix_tree_root *root, struct radix_tree_node *node,
			   void **slot)
{
	if (node) {
		unsigned int tag, offset = get_slot_offset(node, slot);
		for (tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	} else {
		root_tag_clear_all(root);
	}
}

/* Drops top nodes while the top holds only slot 0; an item of a shift-0
 * top moves into the root word, an item of a higher top (an entry of large
 * order) stays. */
static bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		struct radix_tree_node *node = root->rnode;
		void *child;

		if (!radix_tree_is_internal_node(node))
			break;
		node = entry_to_node(node);

		if (node->count != 1)
			break;
		child = node->slots[0];
		if (!child)
			break;
		if (!radix_tree_is_internal_node(child) && node->shift)
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = nullptr;

		/* No release store needed: what a reader could reach through
		 * the old slot 0 it reaches through the root alike. */
		WRITE_ONCE(root->rnode, (struct radix_tree_node *)child);

		/* A reader may still hold the old leaf slot: make it look the
		 * index up again rather than see an item that may later be
		 * deleted from the root. */
		if (!radix_tree_is_internal_node(child))
			WRITE_ONCE(node->slots[0], RADIX_TREE_RETRY);

		radix_tree_node_free(node);
		shrunk = true;
	}

	return shrunk;
}

bool __radix_tree_delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node == entry_to_node(root->rnode))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			WRITE_ONCE(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			root_tag_clear_all(root);
			WRITE_ONCE(root->rnode, nullptr);
		}

		radix_tree_node_free(node);
		deleted = true;

		node = parent;
	} while (node);

	return deleted;
}

/* Clears the sibling entries that follow the slot at offset and point to
 * it (ptr). */
static void delete_sibling_entries(struct radix_tree_node *node, void *ptr, unsigned int offset)
{
	unsigned int i;

	for (i = 1; offset + i < RADIX_TREE_MAP_SIZE; i++) {
		if (node->slots[offset + i] != ptr)
			break;
		WRITE_ONCE(node->slots[offset + i], nullptr);
		node->count--;
	}
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	unsigned int offset, tag;
	void **slot;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!entry)
		return nullptr;

	if (item && entry != item)
		return nullptr;

	if (!node) {
		root_tag_clear_all(root);
		WRITE_ONCE(root->rnode, nullptr);
		return entry;
	}

	offset = get_slot_offset(node, slot);

	for (tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		node_tag_clear(root, node, tag, offset);

	delete_sibling_entries(node, node_to_entry(slot), offset);
	WRITE_ONCE(node->slots[offset], nullptr);
	node->count--;

	__radix_tree_delete_node(root, node);

	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void **radix_tree_next_chunk(struct radix_tree_root *root, struct radix_tree_iter *iter,
			     unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	/* next_index wraps to 0 after the last index; iter->index is 0 only
	 * before the first chunk.  The same test ends a contiguous walk. */
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		/* A one-entry tree. */
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->shift = 0;
		return (void **)&root->rnode;
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			/* A hole. */
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = find_next_bit(node->tags[tag], RADIX_TREE_MAP_SIZE,
						       offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					void *slot = node->slots[offset];
					if (radix_tree_is_internal_node(slot) &&
					    is_sibling_entry(node, slot))
						continue;
					if (slot)
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			/* Past the last index. */
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[offset]);
		}

		if (child == nullptr || child == RADIX_TREE_RETRY)
			goto restart;
	} while (radix_tree_is_internal_node(child));

	/* The chunk is the rest of this node. */
	iter->index = (index & ~node_maxindex(node)) | (offset << node->shift);
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->shift = node->shift;

	if (flags & RADIX_TREE_ITER_TAGGED)
		iter->tags = node->tags[tag][0] >> offset;

	return node->slots + offset;
}

unsigned int radix_tree_gang_lookup(struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			/* Being changed under us: look again. */
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_slot(struct radix_tree_root *root, void ***results,
					 unsigned long *indices, unsigned long first_index,
					 unsigned int max_items)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = slot;
		if (indices)
			indices[ret] = iter.index;
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag(struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}

	return ret;
}

/* Sets settag on up to nr_to_tag entries in [*first_indexp, last_index]
 * that carry iftag; *first_indexp is left where to continue. */
unsigned long radix_tree_range_tag_if_tagged(struct radix_tree_root *root,
					     unsigned long *first_indexp, unsigned long last_index,
					     unsigned long nr_to_tag, unsigned int iftag,
					     unsigned int settag)
{
	struct radix_tree_node *parent, *node, *child;
	unsigned long maxindex;
	unsigned long tagged = 0;
	unsigned long index = *first_indexp;

	radix_tree_load_root(root, &child, &maxindex);
	last_index = min(last_index, maxindex);
	if (index > last_index)
		return 0;
	if (!nr_to_tag)
		return 0;
	if (!root_tag_get(root, iftag)) {
		*first_indexp = last_index + 1;
		return 0;
	}
	if (!radix_tree_is_internal_node(child)) {
		*first_indexp = last_index + 1;
		root_tag_set(root, settag);
		return 1;
	}

	node = entry_to_node(child);

	for (;;) {
		unsigned int offset = radix_tree_descend(node, &child, index);

		if (!child)
			goto next;
		if (!tag_get(node, iftag, offset))
			goto next;
		/* Sibling slots never carry tags: child is a node or an item. */
		if (radix_tree_is_internal_node(child)) {
			node = entry_to_node(child);
			continue;
		}

		tagged++;
		tag_set(node, settag, offset);

		/* Up the path until a slot already has the tag. */
		parent = node;
		for (;;) {
			offset = parent->offset;
			parent = parent->parent;
			if (!parent)
				break;
			if (tag_get(parent, settag, offset))
				break;
			tag_set(parent, settag, offset);
		}
next:
		/* On to the next slot of this node... */
		index = ((index >> node->shift) + 1) << node->shift;
		if (index > last_index || !index)
			break;
		offset = (index >> node->shift) & RADIX_TREE_MAP_MASK;
		/* ... or, when the node is done, up to the first ancestor with
		 * slots left (last_index lies in the tree, so one exists). */
		while (offset == 0) {
			node = node->parent;
			offset = (index >> node->shift) & RADIX_TREE_MAP_MASK;
		}
		if (is_sibling_entry(node, node->slots[offset]))
			goto next;
		if (tagged >= nr_to_tag)
			break;
	}

	if (tagged > 0)
		root_tag_set(root, settag);
	*first_indexp = index;

	return tagged;
}

struct locate_info {
	unsigned long found_index;
	bool stop;
};

/* Scans from index down to one leaf-level node for item; returns the index
 * to resume from. */
static unsigned long __locate(struct radix_tree_node *slot, void *item, unsigned long index,
			      struct locate_info *info)
{
	unsigned long i;

	do {
		unsigned int shift = slot->shift;

		for (i = (index >> shift) & RADIX_TREE_MAP_MASK; i < RADIX_TREE_MAP_SIZE;
		     i++, index += (1UL << shift)) {
			void *entry = rcu_dereference_raw(slot->slots[i]);

			if (entry == RADIX_TREE_RETRY)
				goto out;
			if (!radix_tree_is_internal_node(entry)) {
				if (entry && entry == item) {
					info->found_index = index;
					info->stop = true;
					goto out;
				}
				continue;
			}
			if (is_sibling_entry(slot, entry))
				continue;
			slot = entry_to_node(entry);
			break;
		}
	} while (i < RADIX_TREE_MAP_SIZE);

out:
	if ((index == 0) && (i == RADIX_TREE_MAP_SIZE))
		info->stop = true;
	return index;
}

unsigned long radix_tree_locate_item(struct radix_tree_root *root, void *item)
{
	struct radix_tree_node *node;
	unsigned long max_index;
	unsigned long cur_index = 0;
	struct locate_info info = { (unsigned long)-1, false };

	do {
		rcu_read_lock();
		node = rcu_dereference_raw(root->rnode);
		if (!radix_tree_is_internal_node(node)) {
			rcu_read_unlock();
			if (node && node == item)
				info.found_index = 0;
			break;
		}

		node = entry_to_node(node);

		max_index = node_maxindex(node);
		if (cur_index > max_index) {
			rcu_read_unlock();
			break;
		}

		cur_index = __locate(node, item, cur_index, &info);
		rcu_read_unlock();
		_cond_resched();
	} while (!info.stop && cur_index <= max_index);

	return info.found_index;
}

/* A fresh node: all slots, tags and the count zero, an empty user list. */
static void radix_tree_node_ctor(void *arg)
{
	struct radix_tree_node *node = (struct radix_tree_node *)arg;

	__builtin_memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

static unsigned long __maxindex(unsigned int height)
{
	unsigned int width = height * RADIX_TREE_MAP_SHIFT;
	int shift = (int)RADIX_TREE_INDEX_BITS - (int)width;

	if (shift < 0)
		return ~0UL;
	if (shift >= BITS_PER_LONG)
		return 0UL;
	return ~0UL >> shift;
}

static void radix_tree_init_maxnodes(void)
{
	unsigned long height_to_maxindex[RADIX_TREE_MAX_PATH + 1];
	unsigned int i, j;

	for (i = 0; i < ARRAY_SIZE(height_to_maxindex); i++)
		height_to_maxindex[i] = __maxindex(i);
	for (i = 0; i < ARRAY_SIZE(height_to_maxnodes); i++) {
		height_to_maxnodes[i] = 0;
		for (j = i; j > 0; j--)
			height_to_maxnodes[i] += height_to_maxindex[j - 1] + 1;
	}
}

/* A dead CPU's spare nodes go back to the cache. */
static int radix_tree_callback(struct notifier_block *nfb, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN) {
		rtp = &per_cpu(radix_tree_preloads, cpu);
		while (rtp->nr) {
			node = rtp->nodes;
			rtp->nodes = (struct radix_tree_node *)node->private_data;
			node->private_data = nullptr;
			kmem_cache_free(radix_tree_node_cachep, node);
			rtp->nr--;
		}
	}
	return NOTIFY_OK;
}

static struct notifier_block radix_tree_callback_nb = { radix_tree_callback, nullptr, 0 };

void __init radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node),
						   0, SLAB_PANIC_ON_FAIL | SLAB_RECLAIMABLE,
						   radix_tree_node_ctor);
	radix_tree_init_maxnodes();
	register_cpu_notifier(&radix_tree_callback_nb);
}

KOVRA_END_DECLS
