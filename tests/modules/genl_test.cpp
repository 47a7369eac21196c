/* Generic-netlink families the VM tests load: "kovra_test1" with three
 * multicast groups and four commands (ECHO answers attribute 1 plus one,
 * LIST dumps "count" messages of attribute 1 = index and a 200-byte
 * attribute 2, ADMIN needs the network administration capability,
 * NOTIFY sends a message to the family's group 0 and echoes it to a
 * requester that asked), and "kovra_test2" with 40 groups "g0" to "g39",
 * so that global group numbers above 32 exist.  The load
 * also tries a duplicate name and two malformed families and keeps their
 * results in the read-only parameters dup_err, nocmd_err and twocmd_err.
 * BADGROUP sends to a group the family does not have (two warnings): the
 * references left on those buffers are notify_users and mcast_users
 * (1: the call consumed its own), the multicast's result mcast_err. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/moduleparam.h>
#include <kovra/module_record.h>
#include <kovra/genetlink.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static int count = 200;
module_param(count, int, 0644);
static int dup_err;
module_param(dup_err, int, 0444);
static int nocmd_err;
module_param(nocmd_err, int, 0444);
static int twocmd_err;
module_param(twocmd_err, int, 0444);
static int notify_users;
module_param(notify_users, int, 0444);
static int mcast_users;
module_param(mcast_users, int, 0444);
static int mcast_err;
module_param(mcast_err, int, 0444);

enum { GT_CMD_ECHO = 1, GT_CMD_LIST, GT_CMD_ADMIN, GT_CMD_NOTIFY, GT_CMD_BADGROUP };
enum { GT_ATTR_UNSPEC, GT_ATTR_VALUE, GT_ATTR_PAD, __GT_ATTR_MAX };
#define GT_ATTR_MAX (__GT_ATTR_MAX - 1)

static const struct nla_policy gt_policy[GT_ATTR_MAX + 1] = {
	[GT_ATTR_UNSPEC] = {},
	[GT_ATTR_VALUE] = { .type = NLA_U32 },
	[GT_ATTR_PAD] = { .type = NLA_BINARY, .len = 256 },
};

static struct genl_family gt_family1 = {
	.id = 0,
	.hdrsize = 0,
	.name = "kovra_test1",
	.version = 1,
	.maxattr = GT_ATTR_MAX,
};

static struct genl_family gt_family2 = {
	.id = 0,
	.hdrsize = 0,
	.name = "kovra_test2",
	.version = 1,
	.maxattr = 0,
};

static int gt_echo(struct sk_buff *skb, struct genl_info *info)
{
	struct sk_buff *msg;
	void *hdr;

	if (!info->attrs[GT_ATTR_VALUE])
		return -EINVAL;
	msg = genlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	hdr = genlmsg_put_reply(msg, info, &gt_family1, 0, GT_CMD_ECHO);
	if (!hdr || nla_put_u32(msg, GT_ATTR_VALUE, nla_get_u32(info->attrs[GT_ATTR_VALUE]) + 1)) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

static int gt_list(struct sk_buff *skb, struct netlink_callback *cb)
{
	static const char pad[200] = {};
	long i;

	for (i = cb->args[0]; i < count; i++) {
		void *hdr = genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
					&gt_family1, NLM_F_MULTI, GT_CMD_LIST);

		if (!hdr)
			break;
		if (nla_put_u32(skb, GT_ATTR_VALUE, (u32)i) ||
		    nla_put(skb, GT_ATTR_PAD, sizeof(pad), pad)) {
			genlmsg_cancel(skb, hdr);
			break;
		}
		genlmsg_end(skb, hdr);
	}
	cb->args[0] = i;
	return (int)skb->len;
}

static int gt_admin(struct sk_buff *skb, struct genl_info *info)
{
	return 0;
}

static int gt_notify(struct sk_buff *skb, struct genl_info *info)
{
	struct sk_buff *msg;
	void *hdr;

	msg = genlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	hdr = genlmsg_put(msg, info->snd_portid, info->snd_seq, &gt_family1, 0, GT_CMD_NOTIFY);
	if (!hdr || nla_put_u32(msg, GT_ATTR_VALUE, 7)) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	genlmsg_end(msg, hdr);
	genl_notify(&gt_family1, msg, info, 0, GFP_KERNEL);
	return 0;
}

/* Group 3 of a three-group family does not exist. */
static int gt_bad_groups(struct sk_buff *in, struct genl_info *info)
{
	struct sk_buff *skb;

	skb = genlmsg_new(0, GFP_KERNEL);
	if (skb) {
		skb_get(skb);
		genl_notify(&gt_family1, skb, info, 3, GFP_KERNEL);
		notify_users = (int)skb->users.read();
		kfree_skb(skb);
	}
	skb = genlmsg_new(0, GFP_KERNEL);
	if (skb) {
		skb_get(skb);
		mcast_err = genlmsg_multicast_allns(&gt_family1, skb, 0, 3, GFP_KERNEL);
		mcast_users = (int)skb->users.read();
		kfree_skb(skb);
	}
	return 0;
}

static const struct genl_ops gt_ops[] = {
	{ .policy = gt_policy, .doit = gt_echo, .cmd = GT_CMD_ECHO },
	{ .policy = gt_policy, .dumpit = gt_list, .cmd = GT_CMD_LIST },
	{ .policy = gt_policy, .doit = gt_admin, .cmd = GT_CMD_ADMIN, .flags = GENL_ADMIN_PERM },
	{ .policy = gt_policy, .doit = gt_notify, .cmd = GT_CMD_NOTIFY },
	{ .policy = gt_policy, .doit = gt_bad_groups, .cmd = GT_CMD_BADGROUP },
};

static const struct genl_multicast_group gt_groups[] = {
	{ .name = "first" },
	{ .name = "second" },
	{ .name = "third" },
};

static struct genl_multicast_group gt_groups2[40];

static const struct genl_ops gt_ops2[] = {
	{ .policy = nullptr, .doit = gt_admin, .cmd = 1 },
};

static const struct genl_ops gt_nocmd_ops[] = {
	{ .policy = nullptr, .cmd = 1 },
};

static const struct genl_ops gt_twocmd_ops[] = {
	{ .policy = nullptr, .doit = gt_admin, .cmd = 1 },
	{ .policy = nullptr, .doit = gt_admin, .cmd = 1 },
};

static struct genl_family gt_dup = {
	.id = 0,
	.hdrsize = 0,
	.name = "kovra_test1",
	.version = 1,
};

static struct genl_family gt_bad = {
	.id = 0,
	.hdrsize = 0,
	.name = "kovra_bad",
	.version = 1,
};

static int __init gt_init(void)
{
	int err;

	err = genl_register_family_with_ops_groups(&gt_family1, gt_ops, gt_groups);
	if (err)
		return err;
	for (unsigned int i = 0; i < ARRAY_SIZE(gt_groups2); i++)
		snprintf(gt_groups2[i].name, sizeof(gt_groups2[i].name), "g%u", i);
	err = genl_register_family_with_ops_groups(&gt_family2, gt_ops2, gt_groups2);
	if (err) {
		genl_unregister_family(&gt_family1);
		return err;
	}
	dup_err = genl_register_family_with_ops(&gt_dup, gt_ops2);
	nocmd_err = genl_register_family_with_ops(&gt_bad, gt_nocmd_ops);
	twocmd_err = genl_register_family_with_ops(&gt_bad, gt_twocmd_ops);
	return 0;
}

static void __exit gt_exit(void)
{
	/* Only a fault lets these in; they must not outlive the module. */
	if (!dup_err)
		genl_unregister_family(&gt_dup);
	if (!nocmd_err || !twocmd_err)
		genl_unregister_family(&gt_bad);
	genl_unregister_family(&gt_family2);
	genl_unregister_family(&gt_family1);
}

module_init(gt_init);
module_exit(gt_exit);

KOVRA_END_DECLS
