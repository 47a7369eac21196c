/* Quota warnings as generic-netlink events: the family "VFS_DQUOT" with
 * one multicast group, "events", for desktop tools that tell users they
 * ran out of quota. */
#include <kovra/quotaops.h>
#include <kovra/genetlink.h>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/kdev_t.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/atomic.h>
#include <kovra/export.h>
#include <uapi/kovra/quota.h>

KOVRA_BEGIN_DECLS

static const struct genl_multicast_group quota_mcgrps[] = {
	{ "events" },
};

static struct genl_family quota_genl_family = {
	/* A fixed ID: listeners of old ask for it without resolving. */
	.id = 17,
	.hdrsize = 0,
	.name = "VFS_DQUOT",
	.version = 1,
	.maxattr = QUOTA_NL_A_MAX,
};

static atomic_t quota_nl_seq;

void quota_send_warning(struct kqid qid, dev_t dev, const char warntype)
{
	struct sk_buff *skb;
	void *msg_head;
	int ret;
	/* Four u32 and two padded u64 attributes. */
	int msg_size = 56;

	skb = genlmsg_new((size_t)msg_size, GFP_NOFS);
	if (!skb) {
		printk(KERN_ERR "VFS: Not enough memory to send quota warning.\n");
		return;
	}
	msg_head = genlmsg_put(skb, 0, (u32)quota_nl_seq.inc_return(), &quota_genl_family, 0,
			       QUOTA_NL_C_WARNING);
	if (!msg_head) {
		printk(KERN_ERR "VFS: Cannot store netlink header in quota warning.\n");
		goto err_out;
	}
	ret = nla_put_u32(skb, QUOTA_NL_A_QTYPE, qid.type);
	if (ret)
		goto attr_err_out;
	ret = nla_put_u64_64bit(skb, QUOTA_NL_A_EXCESS_ID, from_kqid_munged(&init_user_ns, qid),
				QUOTA_NL_A_PAD);
	if (ret)
		goto attr_err_out;
	ret = nla_put_u32(skb, QUOTA_NL_A_WARNING, (u32)warntype);
	if (ret)
		goto attr_err_out;
	ret = nla_put_u32(skb, QUOTA_NL_A_DEV_MAJOR, MAJOR(dev));
	if (ret)
		goto attr_err_out;
	ret = nla_put_u32(skb, QUOTA_NL_A_DEV_MINOR, MINOR(dev));
	if (ret)
		goto attr_err_out;
	ret = nla_put_u64_64bit(skb, QUOTA_NL_A_CAUSED_ID,
				from_kuid_munged(&init_user_ns, current_uid()), QUOTA_NL_A_PAD);
	if (ret)
		goto attr_err_out;
	genlmsg_end(skb, msg_head);
	genlmsg_multicast_allns(&quota_genl_family, skb, 0, 0, GFP_NOFS);
	return;
attr_err_out:
	printk(KERN_ERR "VFS: Not enough space to compose quota message!\n");
err_out:
	nlmsg_free(skb);
}
EXPORT_SYMBOL(quota_send_warning);

static int __init quota_init(void)
{
	if (_genl_register_family_with_ops_grps(&quota_genl_family, nullptr, 0, quota_mcgrps,
						ARRAY_SIZE(quota_mcgrps), THIS_MODULE))
		printk(KERN_ERR "VFS: Failed to create quota netlink interface.\n");
	return 0;
}
module_init(quota_init);

KOVRA_END_DECLS
