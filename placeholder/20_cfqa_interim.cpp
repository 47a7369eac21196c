/* CFQ's queue, group, insertion and set-up code: interim until cfqa lands.
 * The scheduler is not registered without it, so nothing here runs in
 * the image; the stand-ins keep their records consistent all the same.
 */
#include <kovra/kernel.h>
#include <kovra/rbtree.h>
#include <kovra/blkdev.h>
#include "../block/cfq-iosched.h"

KOVRA_BEGIN_DECLS

/* interim until cfqa lands */
void cfq_log_cfqq(struct cfq_data *cfqd, struct cfq_queue *cfqq, const char *fmt, ...) {}
void cfq_log(struct cfq_data *cfqd, const char *fmt, ...) {}

/* interim until cfqa lands */
u64 cfq_group_slice(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	return cfqd->cfq_target_latency * cfqg->vfraction >> CFQ_SERVICE_SHIFT;
}

/* interim until cfqa lands */
struct rb_node *cfq_rb_first(struct cfq_rb_root *root)
{
	if (!root->count)
		return nullptr;
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left;
}

/* interim until cfqa lands */
void cfq_rb_erase(struct rb_node *n, struct cfq_rb_root *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
	--root->count;
}

/* interim until cfqa lands */
void cfq_group_notify_queue_add(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq++;
}

/* interim until cfqa lands */
void cfq_group_notify_queue_del(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq--;
}

/* interim until cfqa lands */
void cfq_group_served(struct cfq_data *cfqd, struct cfq_group *cfqg, struct cfq_queue *cfqq) {}

/* interim until cfqa lands: one group, the root one. */
void cfq_choose_cfqg(struct cfq_data *cfqd)
{
	cfqd->serving_group = cfqd->root_group;
	if (cfqd->root_group)
		choose_wl_class_and_type(cfqd, cfqd->root_group);
}

/* interim until cfqa lands */
struct cfq_group *cfq_get_next_cfqg(struct cfq_data *cfqd)
{
	return cfqd->root_group && cfqd->root_group->nr_cfqq ? cfqd->root_group : nullptr;
}

/* interim until cfqa lands */
struct request *cfq_find_next_rq(struct cfq_data *cfqd, struct cfq_queue *cfqq,
				 struct request *last)
{
	return nullptr;
}

/* interim until cfqa lands */
void cfq_remove_request(struct request *rq)
{
	list_del_init(&rq->queuelist);
}

/* interim until cfqa lands */
void cfq_put_queue(struct cfq_queue *cfqq)
{
	cfqq->ref--;
}

/* interim until cfqa lands */
void cfq_init_cfqg_base(struct cfq_group *cfqg, u64 now)
{
	for (auto &row : cfqg->service_trees)
		for (auto &st : row) {
			st.rb = RB_ROOT;
			st.ttime.last_end_request = now;
		}
	cfqg->service_tree_idle.rb = RB_ROOT;
	cfqg->service_tree_idle.ttime.last_end_request = now;
	RB_CLEAR_NODE(&cfqg->rb_node);
	cfqg->ttime.last_end_request = now;
}

KOVRA_END_DECLS
