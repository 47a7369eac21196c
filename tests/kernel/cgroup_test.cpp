/* Self-tests of the control-group core: an equal css_set is reused rather
 * than made again, and a controller's veto of a migration cancels only the
 * controllers asked before it. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/mutex.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include "../../kernel/cgroup/cgroup-internal.h"

KSELFTEST(cgroup_equal_css_set_is_reused)
{
	struct css_set *cset;
	int count, refs;

	mutex_lock(&cgroup_mutex);
	count = css_set_count;
	refs = init_css_set.refcount.read();
	/* The first task's set in the default root group is that group's
	 * set with the same csses: found in the table, not made. */
	cset = find_css_set(&init_css_set, &cgrp_dfl_root.cgrp);
	KT_EXPECT(cset == &init_css_set);
	KT_EXPECT_EQ(css_set_count, count);
	KT_EXPECT_EQ(init_css_set.refcount.read(), refs + 1);
	mutex_unlock(&cgroup_mutex);
	if (cset)
		put_css_set(cset);
	KT_EXPECT_EQ(init_css_set.refcount.read(), refs);
}

namespace {

int kst_asked[CGROUP_SUBSYS_COUNT], kst_cancelled[CGROUP_SUBSYS_COUNT];

int kst_can_attach(struct cgroup_taskset *tset)
{
	kst_asked[tset->ssid]++;
	return 0;
}

int kst_can_attach_veto(struct cgroup_taskset *tset)
{
	kst_asked[tset->ssid]++;
	return -EDOM;
}

void kst_cancel_attach(struct cgroup_taskset *tset)
{
	kst_cancelled[tset->ssid]++;
}

} // namespace

KSELFTEST(cgroup_veto_of_the_third_controller_cancels_the_first_two)
{
	/* Four controllers of a made-up hierarchy (ids 1 to 4); the third
	 * refuses.  A source set with no task keeps the commit empty. */
	static const int ids[] = { cpu_cgrp_id, cpuacct_cgrp_id, io_cgrp_id, memory_cgrp_id };
	struct cgroup_subsys saved[4];
	struct cgroup_root *root;
	struct cgroup_taskset tset;
	struct css_set *cset;
	int i, ret;

	root = (struct cgroup_root *)kzalloc(sizeof(*root), GFP_KERNEL);
	cset = (struct css_set *)kzalloc(sizeof(*cset), GFP_KERNEL);
	if (!KT_EXPECT(root && cset)) {
		kfree(root);
		kfree(cset);
		return;
	}
	INIT_LIST_HEAD(&cset->mg_tasks);
	INIT_LIST_HEAD(&cset->tasks);
	INIT_LIST_HEAD(&tset.src_csets);
	INIT_LIST_HEAD(&tset.dst_csets);
	tset.csets = &tset.src_csets;
	tset.ssid = 0;
	list_add_tail(&cset->mg_node, &tset.src_csets);
	memset(kst_asked, 0, sizeof(kst_asked));
	memset(kst_cancelled, 0, sizeof(kst_cancelled));

	mutex_lock(&cgroup_mutex);
	for (i = 0; i < 4; i++) {
		struct cgroup_subsys *ss = cgroup_subsys[ids[i]];

		saved[i] = *ss;
		ss->can_attach = i == 2 ? kst_can_attach_veto : kst_can_attach;
		ss->cancel_attach = kst_cancel_attach;
		ss->attach = nullptr;
		root->subsys_mask |= 1U << ids[i];
	}
	ret = cgroup_taskset_migrate(&tset, root);
	for (i = 0; i < 4; i++)
		*cgroup_subsys[ids[i]] = saved[i];
	mutex_unlock(&cgroup_mutex);

	KT_EXPECT_EQ(ret, -EDOM);
	KT_EXPECT(kst_asked[ids[0]] == 1 && kst_asked[ids[1]] == 1 && kst_asked[ids[2]] == 1);
	KT_EXPECT_EQ(kst_asked[ids[3]], 0);
	KT_EXPECT(kst_cancelled[ids[0]] == 1 && kst_cancelled[ids[1]] == 1);
	KT_EXPECT(kst_cancelled[ids[2]] == 0 && kst_cancelled[ids[3]] == 0);
	KT_EXPECT(list_empty(&tset.src_csets));
	kfree(cset);
	kfree(root);
}
