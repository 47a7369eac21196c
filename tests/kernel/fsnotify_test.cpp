/* Self-tests of the change-notification core that no user program can
 * reach: the group order of an inode's marks, duplicate marks, marks
 * destroyed twice, the overflow event at max_events, and a permission
 * event that the first group denies. */
#include <kovra/kselftest.h>
#include <kovra/fsnotify_backend.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/fs.h>
#include <kovra/namei.h>
#include <kovra/slab.h>

namespace {

int fn_events[3];	/* handle_event calls per group tag */
int fn_freed;		/* free_mark calls */

struct fn_group_tag {
	int tag;
	int verdict;
};

struct fn_group_tag fn_tags[3];

int fn_handle(struct fsnotify_group *group, struct inode *inode, struct fsnotify_mark *im,
	      struct fsnotify_mark *vm, u32 mask, const void *data, int data_type,
	      const unsigned char *name, u32 cookie)
{
	struct fn_group_tag *t = (struct fn_group_tag *)group->private_;

	fn_events[t->tag]++;
	return t->verdict;
}

void fn_free_event(struct fsnotify_event *event)
{
	kfree(event);
}

const struct fsnotify_ops fn_ops = {
	.handle_event = fn_handle,
	.free_event = fn_free_event,
};

void fn_free_mark(struct fsnotify_mark *mark)
{
	fn_freed++;
	kfree(mark);
}

struct fsnotify_group *fn_group(int tag, unsigned int priority, int verdict)
{
	struct fsnotify_group *g = fsnotify_alloc_group(&fn_ops);

	if (IS_ERR(g))
		return nullptr;
	fn_tags[tag].tag = tag;
	fn_tags[tag].verdict = verdict;
	g->private_ = &fn_tags[tag];
	g->priority = priority;
	return g;
}

struct fsnotify_mark *fn_mark(u32 mask)
{
	struct fsnotify_mark *m = (struct fsnotify_mark *)kmalloc(sizeof(*m), GFP_KERNEL);

	if (m) {
		fsnotify_init_mark(m, fn_free_mark);
		m->mask = mask;
	}
	return m;
}

/* The reaper work may hold marks of ours in its own grace period: wait
 * (one grace period per round, bounded) until n marks were freed. */
void fn_wait_freed(int n)
{
	for (int i = 0; i < 1000 && fn_freed < n; i++)
		fsnotify_mark_destroy_list();
}

/* The root directory: nothing else in the image watches it. */
bool fn_inode(struct path *path)
{
	return kern_path("/", 0, path) == 0;
}

} // namespace

KSELFTEST(fsnotify_marks_in_group_order)
{
	struct fsnotify_group *g[3] = { fn_group(0, 0, 0), fn_group(1, 0, 0), fn_group(2, 2, 0) };
	struct fsnotify_mark *m[3], *dup, *mark;
	struct path root;
	struct inode *inode;
	int i, n = 0;

	KT_EXPECT(g[0] && g[1] && g[2] && fn_inode(&root));
	if (!g[0] || !g[1] || !g[2])
		return;
	inode = root.dentry->d_inode;

	for (i = 0; i < 3; i++) {
		m[i] = fn_mark(FS_ATTRIB);
		KT_EXPECT_EQ(fsnotify_add_mark(m[i], g[i], inode, nullptr, 0), 0);
	}

	/* Priority 2 first, then priority 0 by descending address. */
	struct fsnotify_group *want[3] = { g[2], g[0] > g[1] ? g[0] : g[1],
					   g[0] > g[1] ? g[1] : g[0] };
	hlist_for_each_entry(mark, &inode->i_fsnotify_marks, obj_list) {
		if (mark->group != g[0] && mark->group != g[1] && mark->group != g[2])
			continue;
		if (n < 3)
			KT_EXPECT(mark->group == want[n]);
		n++;
	}
	KT_EXPECT_EQ(n, 3);

	/* A second mark of one group is refused and changes nothing. */
	u32 before = inode->i_fsnotify_mask;

	dup = fn_mark(FS_MODIFY);
	KT_EXPECT_EQ(fsnotify_add_mark(dup, g[0], inode, nullptr, 0), -EEXIST);
	KT_EXPECT_EQ(inode->i_fsnotify_mask, before);
	fsnotify_put_mark(dup);

	/* Destroyed twice, freed once, and only after the grace period. */
	fsnotify_mark_destroy_list();
	fn_freed = 0;
	fsnotify_destroy_mark(m[0], g[0]);
	fsnotify_destroy_mark(m[0], g[0]);
	fsnotify_mark_destroy_list();
	KT_EXPECT_EQ(fn_freed, 0);		/* we still hold ours */
	fsnotify_put_mark(m[0]);
	fn_wait_freed(1);
	KT_EXPECT_EQ(fn_freed, 1);

	for (i = 1; i < 3; i++)
		fsnotify_put_mark(m[i]);
	for (i = 0; i < 3; i++)
		fsnotify_destroy_group(g[i]);
	fn_wait_freed(3);
	KT_EXPECT_EQ(fn_freed, 3);
	path_put(&root);
}

KSELFTEST(fsnotify_queue_overflows_once)
{
	struct fsnotify_group *g = fn_group(0, 0, 0);
	struct fsnotify_event *ev[4];
	int i, r[4];

	KT_EXPECT(g);
	if (!g)
		return;
	g->max_events = 2;
	g->overflow_event = (struct fsnotify_event *)kmalloc(sizeof(*g->overflow_event), GFP_KERNEL);
	fsnotify_init_event(g->overflow_event, nullptr, FS_Q_OVERFLOW);

	for (i = 0; i < 4; i++) {
		ev[i] = (struct fsnotify_event *)kmalloc(sizeof(*ev[i]), GFP_KERNEL);
		fsnotify_init_event(ev[i], nullptr, FS_MODIFY);
		r[i] = fsnotify_add_event(g, ev[i], nullptr);
		if (r[i])
			fsnotify_destroy_event(g, ev[i]);
	}
	KT_EXPECT(r[0] == 0 && r[1] == 0 && r[2] == 2 && r[3] == 2);
	KT_EXPECT_EQ(g->q_len, 3);
	spin_lock(&g->notification_lock);
	struct fsnotify_event *last =
		list_last_entry(&g->notification_list, struct fsnotify_event, list);
	spin_unlock(&g->notification_lock);
	KT_EXPECT(last == g->overflow_event);

	fsnotify_group_stop_queueing(g);
	ev[0] = (struct fsnotify_event *)kmalloc(sizeof(*ev[0]), GFP_KERNEL);
	fsnotify_init_event(ev[0], nullptr, FS_MODIFY);
	KT_EXPECT_EQ(fsnotify_add_event(g, ev[0], nullptr), 2);
	kfree(ev[0]);
	fsnotify_destroy_group(g);
}

KSELFTEST(fsnotify_permission_denied_by_first_group)
{
	struct fsnotify_group *deny = fn_group(2, 2, -EPERM), *later = fn_group(1, 1, 0);
	struct fsnotify_mark *md = fn_mark(FS_OPEN_PERM), *ml = fn_mark(FS_OPEN_PERM);
	struct path root;

	KT_EXPECT(deny && later && md && ml && fn_inode(&root));
	if (!deny || !later || !md || !ml)
		return;
	KT_EXPECT_EQ(fsnotify_add_mark(ml, later, root.dentry->d_inode, nullptr, 0), 0);
	KT_EXPECT_EQ(fsnotify_add_mark(md, deny, root.dentry->d_inode, nullptr, 0), 0);

	fn_events[1] = fn_events[2] = 0;
	KT_EXPECT_EQ(fsnotify(root.dentry->d_inode, FS_OPEN_PERM, root.dentry->d_inode,
			      FSNOTIFY_EVENT_INODE, nullptr, 0), -EPERM);
	KT_EXPECT_EQ(fn_events[2], 1);
	KT_EXPECT_EQ(fn_events[1], 0);

	fsnotify_put_mark(md);
	fsnotify_put_mark(ml);
	fsnotify_destroy_group(deny);
	fsnotify_destroy_group(later);
	path_put(&root);
}
