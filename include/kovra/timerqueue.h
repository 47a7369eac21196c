/* Timer queues: expiry times in a red-black tree with the earliest node
 * cached, so that the next expiry is a single load. */
#ifndef KOVRA_TIMERQUEUE_H
#define KOVRA_TIMERQUEUE_H

#include <kovra/rbtree.h>

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root head;
	struct timerqueue_node *next;	/* smallest expiry, or null */
};

KOVRA_BEGIN_DECLS

bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	return head->next;
}

/* Marks the node as on no queue. */
static inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

static inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->head = RB_ROOT;
	head->next = nullptr;
}

KOVRA_END_DECLS

#endif
