/* Network namespaces: the order in which per-namespace operations run,
 * batched teardown, and the unwinding of a failed registration. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/completion.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <uapi/kovra/sched.h>

/* What the hooks saw, in order: 'S'/'D' init, 's'/'d' exit, for the one
 * namespace under watch. */
static struct net *watched;
static bool record_any;
static char trail[16];
static int trail_len;

static void note(struct net *net, char c)
{
	if ((net == watched || record_any) && trail_len < (int)sizeof(trail) - 1)
		trail[trail_len++] = c;
}

static struct completion dev_exit_entered, dev_exit_release, batch_done;
static bool hold_dev_exit;
static int batch_sizes[4], nbatches;
static unsigned int subsys_id;

static int sub_init(struct net *net)
{
	note(net, 'S');
	return 0;
}

static void sub_exit(struct net *net)
{
	note(net, 's');
}

/* Namespaces of earlier tests may die meanwhile and join a batch, or make
 * one of their own: only this test's own are counted. */
static struct net *ours[3];

static void sub_exit_batch(struct list_head *list)
{
	struct net *net;
	int n = 0;

	list_for_each_entry(net, list, exit_list)
		for (struct net *o : ours)
			if (net == o)
				n++;
	if (!n)
		return;
	if (nbatches < 4)
		batch_sizes[nbatches++] = n;
	complete(&batch_done);
}

static int dev_init(struct net *net)
{
	note(net, 'D');
	return 0;
}

static void dev_exit(struct net *net)
{
	note(net, 'd');
	if (hold_dev_exit) {
		hold_dev_exit = false;
		complete(&dev_exit_entered);
		wait_for_completion(&dev_exit_release);
	}
}

static struct pernet_operations test_dev_ops = {
	.init = dev_init,
	.exit = dev_exit,
};

static struct pernet_operations test_sub_ops = {
	.init = sub_init,
	.exit = sub_exit,
	.exit_batch = sub_exit_batch,
	.id = &subsys_id,
	.size = 24,
};

static struct net *new_net(void)
{
	return copy_net_ns(CLONE_NEWNET, &init_user_ns, &init_net);
}

static void pernet_order_and_batches(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct net *a, *b, *c;

	init_completion(&dev_exit_entered);
	init_completion(&dev_exit_release);
	init_completion(&batch_done);
	/* A subsystem registered after a device still comes first. */
	KT_EXPECT_EQ(register_pernet_device(&test_dev_ops), 0);
	KT_EXPECT_EQ(register_pernet_subsys(&test_sub_ops), 0);
	KT_EXPECT(subsys_id >= 1);

	record_any = true;
	a = new_net();
	record_any = false;
	if (!KT_EXPECT(!IS_ERR(a)))
		goto out;
	KT_EXPECT(net_generic(a, subsys_id) != nullptr);
	KT_EXPECT_EQ(a->core.sysctl_somaxconn, 128);
	b = new_net();
	c = new_net();
	if (!KT_EXPECT(!IS_ERR(b) && !IS_ERR(c)))
		goto out;
	KT_EXPECT(a->ns.inum && a->ns.inum != b->ns.inum && b->ns.inum != init_net.ns.inum);
	KT_EXPECT(!peernet_has_id(a, b));
	KT_EXPECT_EQ(peernet2id_alloc(a, b), 0);
	KT_EXPECT_EQ(peernet2id_alloc(a, c), 1);
	KT_EXPECT_EQ(peernet2id(a, b), 0);
	ours[0] = a;
	ours[1] = b;
	ours[2] = c;

	/* Hold the teardown of a inside the device's exit, let b and c die
	 * meanwhile: they go together in the next batch. */
	watched = a;
	hold_dev_exit = true;
	put_net(a);
	wait_for_completion(&dev_exit_entered);
	put_net(b);
	KT_EXPECT(get_net_ns_by_id(a, 0) == nullptr);	/* b is dying */
	put_net(c);
	complete(&dev_exit_release);
	wait_for_completion(&batch_done);
	wait_for_completion(&batch_done);
	KT_EXPECT_EQ(nbatches, 2);
	KT_EXPECT_EQ(batch_sizes[0], 1);
	KT_EXPECT_EQ(batch_sizes[1], 2);
	KT_EXPECT(!strcmp(trail, "SDds"));
	ours[0] = ours[1] = ours[2] = nullptr;
out:
	unregister_pernet_subsys(&test_sub_ops);
	unregister_pernet_device(&test_dev_ops);
}

/* A component whose init fails in the third namespace of the list. */
static struct net *fail_on;
static struct net *inited[8];
static int ninited, nexited;
static unsigned int fail_id;

static int failing_init(struct net *net)
{
	if (net == fail_on)
		return -EDOM;
	if (ninited < 8)
		inited[ninited++] = net;
	return 0;
}

static void failing_exit(struct net *net)
{
	for (int i = 0; i < ninited; i++)
		if (inited[i] == net)
			nexited++;
}

static struct pernet_operations failing_ops = {
	.init = failing_init,
	.exit = failing_exit,
	.id = &fail_id,
	.size = 8,
};

static void register_unwinds_a_failed_init(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct net *a = new_net(), *b = new_net();
	struct net *net;
	int pos = 0;

	if (!KT_EXPECT(!IS_ERR(a) && !IS_ERR(b)))
		return;
	/* The third namespace on the list: init_net, then the others in
	 * the order they were made. */
	list_for_each_entry(net, &net_namespace_list, list)
		if (++pos == 3)
			fail_on = net;
	KT_EXPECT(fail_on != nullptr);
	KT_EXPECT_EQ(register_pernet_subsys(&failing_ops), -EDOM);
	KT_EXPECT_EQ(ninited, 2);
	KT_EXPECT_EQ(nexited, 2);
	KT_EXPECT(inited[0] == &init_net);
	/* The namespaces carry on without it. */
	KT_EXPECT_EQ(a->count.read(), 1);
	put_net(a);
	put_net(b);
}

/* Namespace teardown and the waits above sleep: not in the runner. */
KSELFTEST(netns_pernet_order_and_batches)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, pernet_order_and_batches));
}

KSELFTEST(netns_register_unwinds_a_failed_init)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, register_unwinds_a_failed_init));
}
