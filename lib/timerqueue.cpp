/* Timer queues. */
#include <kovra/timerqueue.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

/* Adds node in expiry order (after nodes with the same expiry); true when
 * it became the earliest. */
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	struct rb_node **p = &head->head.rb_node;
	struct rb_node *parent = nullptr;
	struct timerqueue_node *ptr;

	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));

	while (*p) {
		parent = *p;
		ptr = rb_entry(parent, struct timerqueue_node, node);
		if (node->expires < ptr->expires)
			p = &(*p)->rb_left;
		else
			p = &(*p)->rb_right;
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color(&node->node, &head->head);

	if (!head->next || node->expires < head->next->expires) {
		head->next = node;
		return true;
	}
	return false;
}

/* Removes node; true while the queue still holds nodes. */
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* A node on no queue has no valid links: erasing it would graft
	 * stale pointers into the tree. */
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return head->next != nullptr;

	if (head->next == node) {
		struct rb_node *rbn = rb_next(&node->node);
		head->next = rb_entry_safe(rbn, struct timerqueue_node, node);
	}
	rb_erase(&node->node, &head->head);
	RB_CLEAR_NODE(&node->node);
	return head->next != nullptr;
}

struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	struct rb_node *next;

	if (!node)
		return nullptr;
	next = rb_next(&node->node);
	if (!next)
		return nullptr;
	return rb_entry(next, struct timerqueue_node, node);
}

KOVRA_END_DECLS
