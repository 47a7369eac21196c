/* Host stand-ins for CFQ's slice arithmetic and service trees: a clock
 * the test sets, the group share as the group code computes it, trees
 * whose first member is looked up plainly, and no timers, notes or
 * cgroups. */
#include <kovra/kernel.h>
#include <kovra/rbtree.h>
#include "../../../block/cfq-iosched.h"
#include "cfq_slice_env.h"

u64 cfq_host_now;
int cfq_host_group_adds;

namespace kovra {

ktime_t ktime_get(void)
{
	return (ktime_t)cfq_host_now;
}

u64 cfq_group_slice(struct cfq_data *cfqd, struct cfq_group *cfqg)
{
	return cfqd->cfq_target_latency * cfqg->vfraction >> CFQ_SERVICE_SHIFT;
}

struct rb_node *cfq_rb_first(struct cfq_rb_root *root)
{
	if (!root->count)
		return nullptr;
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left;
}

void cfq_rb_erase(struct rb_node *n, struct cfq_rb_root *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
	--root->count;
}

void cfq_group_notify_queue_add(struct cfq_data *, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq++;
	cfq_host_group_adds++;
}

void cfq_group_notify_queue_del(struct cfq_data *, struct cfq_group *cfqg)
{
	cfqg->nr_cfqq--;
}

/* Selection and expiry are not run on the host: what they call answers
 * plainly. */
int hrtimer_try_to_cancel(struct hrtimer *)
{
	return 0;
}

bool hrtimer_active(const struct hrtimer *)
{
	return false;
}

void put_io_context(struct io_context *) {}

bool cgroup_is_descendant(struct cgroup *, struct cgroup *)
{
	return true;
}

void cfq_group_served(struct cfq_data *, struct cfq_group *, struct cfq_queue *) {}
void cfq_choose_cfqg(struct cfq_data *) {}

bool cfq_should_idle(struct cfq_data *, struct cfq_queue *)
{
	return false;
}

struct cfq_queue *cfq_close_cooperator(struct cfq_data *, struct cfq_queue *)
{
	return nullptr;
}

void cfq_setup_merge(struct cfq_queue *, struct cfq_queue *) {}

bool cfq_io_thinktime_big(struct cfq_data *, struct cfq_ttime *, bool)
{
	return false;
}

bool cfqq_seeky(const struct cfq_queue *)
{
	return false;
}

void cfq_log_cfqq(struct cfq_data *, struct cfq_queue *, const char *, ...) {}
void cfq_log(struct cfq_data *, const char *, ...) {}

} // namespace kovra
