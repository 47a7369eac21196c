/*
 * The reservations of non-RAM memory, kept in a red-black tree ordered by
 * start address and augmented with the largest end in each subtree, so
 * that the lowest overlapping record is found in the tree's height and
 * whole subtrees that end too early are never visited.
 *
 * Overlapping records are allowed as long as they agree on the type; a
 * request that disagrees with any record it overlaps is refused, unless
 * the caller is prepared to take the type that is already there.
 */
#define pr_fmt(fmt) "x86/PAT: " fmt

#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/rbtree_augmented.h>
#include <asm/page.h>
#include <asm/pat.h>
#include "pat_internal.h"
#include <asm/processor.h>
#include <kovra/cred.h>

struct task_struct;

KOVRA_BEGIN_DECLS

static struct rb_root memtype_rbroot = RB_ROOT;

static struct memtype *rb_memtype(struct rb_node *node)
{
	return node ? rb_entry(node, struct memtype, rb) : nullptr;
}

static u64 get_subtree_max_end(struct rb_node *node)
{
	return node ? rb_memtype(node)->subtree_max_end : 0;
}

static u64 compute_subtree_max_end(struct memtype *data)
{
	u64 max_end = data->end;

	max_end = max(max_end, get_subtree_max_end(data->rb.rb_right));
	max_end = max(max_end, get_subtree_max_end(data->rb.rb_left));
	return max_end;
}

static void memtype_rb_propagate(struct rb_node *rb, struct rb_node *stop)
{
	while (rb != stop) {
		struct memtype *node = rb_memtype(rb);
		u64 max_end = compute_subtree_max_end(node);

		if (node->subtree_max_end == max_end)
			break;
		node->subtree_max_end = max_end;
		rb = rb_parent(&node->rb);
	}
}

static void memtype_rb_copy(struct rb_node *rb_old, struct rb_node *rb_new)
{
	rb_memtype(rb_new)->subtree_max_end = rb_memtype(rb_old)->subtree_max_end;
}

static void memtype_rb_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	struct memtype *old = rb_memtype(rb_old);

	rb_memtype(rb_new)->subtree_max_end = old->subtree_max_end;
	old->subtree_max_end = compute_subtree_max_end(old);
}

static const struct rb_augment_callbacks memtype_rb_augment_cb = {
	memtype_rb_propagate, memtype_rb_copy, memtype_rb_rotate,
};

static bool memtype_overlaps(const struct memtype *data, u64 start, u64 end)
{
	return data->start < end && data->end > start;
}

/* The overlapping record with the lowest start, or null.  A left subtree
 * whose largest end lies beyond start either holds an overlap or holds
 * only records that begin at or after end, and then so does everything to
 * the right of it. */
static struct memtype *memtype_rb_lowest_match(struct rb_root *root, u64 start, u64 end)
{
	struct rb_node *node = root->rb_node;

	while (node) {
		struct memtype *data = rb_memtype(node);

		if (get_subtree_max_end(node->rb_left) > start)
			node = node->rb_left;
		else if (memtype_overlaps(data, start, end))
			return data;
		else if (start >= data->start)
			node = node->rb_right;
		else
			break;
	}
	return nullptr;
}

enum {
	MEMTYPE_EXACT_MATCH,
	/* The tail of a record that mremap shrank: an earlier start and
	 * the same end. */
	MEMTYPE_END_MATCH,
};

static struct memtype *memtype_rb_match(struct rb_root *root, u64 start, u64 end, int match_type)
{
	struct memtype *match = memtype_rb_lowest_match(root, start, end);

	while (match && match->start < end) {
		if (match_type == MEMTYPE_EXACT_MATCH && match->start == start && match->end == end)
			return match;
		if (match_type == MEMTYPE_END_MATCH && match->start < start && match->end == end)
			return match;
		match = rb_memtype(rb_next(&match->rb));
	}
	return nullptr;
}

static int memtype_rb_check_conflict(struct rb_root *root, u64 start, u64 end,
				     enum page_cache_mode reqtype,
				     enum page_cache_mode *newtype)
{
	struct memtype *match = memtype_rb_lowest_match(root, start, end);
	enum page_cache_mode found_type = reqtype;

	if (!match)
		goto success;

	if (match->type != found_type && !newtype)
		goto failure;

	dprintk("Overlap at 0x%Lx-0x%Lx\n", (unsigned long long)match->start,
		(unsigned long long)match->end);
	found_type = match->type;

	for (match = rb_memtype(rb_next(&match->rb)); match && match->start < end;
	     match = rb_memtype(rb_next(&match->rb))) {
		if (match->end > start && match->type != found_type)
			goto failure;
	}

success:
	if (newtype)
		*newtype = found_type;
	return 0;

failure:
	pr_info("%s:%d conflicting memory types %Lx-%Lx %s<->%s\n",
		task_comm(get_current()), task_pid_nr(get_current()),
		(unsigned long long)start, (unsigned long long)end,
		cattr_name(found_type), cattr_name(match->type));
	return -EBUSY;
}

/* Equal starts go left; every node passed on the way down already covers
 * the new end. */
static void memtype_rb_insert(struct rb_root *root, struct memtype *newdata)
{
	struct rb_node **node = &root->rb_node;
	struct rb_node *parent = nullptr;

	while (*node) {
		struct memtype *data = rb_memtype(*node);

		parent = *node;
		if (data->subtree_max_end < newdata->end)
			data->subtree_max_end = newdata->end;
		if (newdata->start <= data->start)
			node = &(*node)->rb_left;
		else
			node = &(*node)->rb_right;
	}

	newdata->subtree_max_end = newdata->end;
	rb_link_node(&newdata->rb, parent, node);
	rb_insert_augmented(&newdata->rb, root, &memtype_rb_augment_cb);
}

int rbt_memtype_check_insert(struct memtype *new_, enum page_cache_mode *ret_type)
{
	int err = memtype_rb_check_conflict(&memtype_rbroot, new_->start, new_->end,
					    new_->type, ret_type);

	if (err)
		return err;
	if (ret_type)
		new_->type = *ret_type;
	memtype_rb_insert(&memtype_rbroot, new_);
	return 0;
}

/* The record to free, null when a record was only shortened, or an EINVAL
 * pointer when nothing matches. */
struct memtype *rbt_memtype_erase(u64 start, u64 end)
{
	struct memtype *data;

	data = memtype_rb_match(&memtype_rbroot, start, end, MEMTYPE_EXACT_MATCH);
	if (!data) {
		data = memtype_rb_match(&memtype_rbroot, start, end, MEMTYPE_END_MATCH);
		if (!data)
			return (struct memtype *)ERR_PTR(-EINVAL);
	}

	rb_erase_augmented(&data->rb, &memtype_rbroot, &memtype_rb_augment_cb);
	if (data->start == start)
		return data;

	/* Keep the head of a mapping whose tail went away. */
	data->end = start;
	data->subtree_max_end = start;
	memtype_rb_insert(&memtype_rbroot, data);
	return nullptr;
}

struct memtype *rbt_memtype_lookup(u64 addr)
{
	return memtype_rb_lowest_match(&memtype_rbroot, addr, addr + PAGE_SIZE);
}

/* Record pos (1-based, in tree order) copied out; 1 when there is none. */
int rbt_memtype_copy_nth_element(struct memtype *out, loff_t pos)
{
	struct rb_node *node = rb_first(&memtype_rbroot);
	loff_t i = 1;

	while (node && pos != i) {
		node = rb_next(node);
		i++;
	}
	if (!node)
		return 1;
	*out = *rb_memtype(node);
	return 0;
}

KOVRA_END_DECLS
