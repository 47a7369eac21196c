/* The netlink connector: a kernel socket on protocol 11 that dispatches
 * each message from user space to the callback registered for its
 * address, sends kernel messages to one socket or a group, and lists the
 * registrations in /proc/net/connector. */
#include <kovra/connector.h>
#include <kovra/netlink.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/spinlock.h>
#include <kovra/sock.h>
#include <kovra/net_namespace.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

static struct cn_dev cdev;
static int cn_already_initialized;

int cn_netlink_send_mult(struct cn_msg *msg, u16 len, u32 portid, u32 group, gfp_t gfp_mask)
{
	struct cn_callback_entry *__cbq;
	unsigned int size;
	struct sk_buff *skb;
	struct nlmsghdr *nlh;
	struct cn_msg *data;
	struct cn_dev *dev = &cdev;
	u32 group_ = 0;
	int found = 0;

	if (portid || group) {
		group_ = group;
	} else {
		spin_lock_bh(&dev->cbdev->queue_lock);
		list_for_each_entry(__cbq, &dev->cbdev->queue_list, callback_entry) {
			if (cn_cb_equal(&__cbq->id.id, &msg->id)) {
				found = 1;
				group_ = __cbq->group;
				break;
			}
		}
		spin_unlock_bh(&dev->cbdev->queue_lock);
		if (!found)
			return -ENODEV;
	}

	if (!portid && !netlink_has_listeners(dev->nls, group_))
		return -ESRCH;

	size = sizeof(*msg) + len;
	skb = nlmsg_new(size, gfp_mask);
	if (!skb)
		return -ENOMEM;

	nlh = nlmsg_put(skb, 0, msg->seq, NLMSG_DONE, (int)size, 0);
	if (!nlh) {
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	data = (struct cn_msg *)nlmsg_data(nlh);
	memcpy(data, msg, size);
	NETLINK_CB(skb).dst_group = group_;

	if (group_)
		return netlink_broadcast(dev->nls, skb, portid, group_, gfp_mask);
	return netlink_unicast(dev->nls, skb, portid, !gfpflags_allow_blocking(gfp_mask));
}
EXPORT_SYMBOL_GPL(cn_netlink_send_mult);

int cn_netlink_send(struct cn_msg *msg, u32 portid, u32 group, gfp_t gfp_mask)
{
	return cn_netlink_send_mult(msg, msg->len, portid, group, gfp_mask);
}
EXPORT_SYMBOL_GPL(cn_netlink_send);

/* Hands a message to its address's callback: 0, or -ENODEV when there
 * is none or the message is short of its own length. */
static int cn_call_callback(struct sk_buff *skb)
{
	struct nlmsghdr *nlh;
	struct cn_callback_entry *i, *cbq = nullptr;
	struct cn_dev *dev = &cdev;
	struct cn_msg *msg = (struct cn_msg *)nlmsg_data(nlmsg_hdr(skb));
	struct netlink_skb_parms *nsp = &NETLINK_CB(skb);
	int err = -ENODEV;

	nlh = nlmsg_hdr(skb);
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(struct cn_msg) + msg->len)
		return -EINVAL;

	spin_lock_bh(&dev->cbdev->queue_lock);
	list_for_each_entry(i, &dev->cbdev->queue_list, callback_entry) {
		if (cn_cb_equal(&i->id.id, &msg->id)) {
			i->refcnt.inc();
			cbq = i;
			break;
		}
	}
	spin_unlock_bh(&dev->cbdev->queue_lock);

	if (cbq != nullptr) {
		cbq->callback(msg, nsp);
		kfree_skb(skb);
		cn_queue_release_callback(cbq);
		err = 0;
	}
	return err;
}

static void cn_rx_skb(struct sk_buff *skb)
{
	struct nlmsghdr *nlh;
	int len, err;

	if (skb->len >= NLMSG_HDRLEN) {
		nlh = nlmsg_hdr(skb);
		len = nlmsg_len(nlh);
		if (len < (int)sizeof(struct cn_msg) || skb->len < nlh->nlmsg_len ||
		    len > CONNECTOR_MAX_MSG_SIZE)
			return;
		err = cn_call_callback(skb_get(skb));
		if (err < 0)
			kfree_skb(skb);
	}
}

int cn_add_callback(struct cb_id *id, const char *name,
		    void (*callback)(struct cn_msg *, struct netlink_skb_parms *))
{
	struct cn_dev *dev = &cdev;

	if (!cn_already_initialized)
		return -EAGAIN;
	return cn_queue_add_callback(dev->cbdev, name, id, callback);
}
EXPORT_SYMBOL_GPL(cn_add_callback);

void cn_del_callback(struct cb_id *id)
{
	struct cn_dev *dev = &cdev;

	cn_queue_del_callback(dev->cbdev, id);
}
EXPORT_SYMBOL_GPL(cn_del_callback);

static int cn_proc_show(struct seq_file *m, void *v)
{
	struct cn_queue_dev *dev = cdev.cbdev;
	struct cn_callback_entry *cbq;

	seq_printf(m, "Name            ID\n");
	spin_lock_bh(&dev->queue_lock);
	list_for_each_entry(cbq, &dev->queue_list, callback_entry) {
		seq_printf(m, "%-15s %u:%u\n", cbq->id.name, cbq->id.id.idx, cbq->id.id.val);
	}
	spin_unlock_bh(&dev->queue_lock);
	return 0;
}

static int cn_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, cn_proc_show, nullptr);
}

static const struct file_operations cn_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cn_proc_open,
	.release = single_release,
};

static int cn_init(void)
{
	struct cn_dev *dev = &cdev;
	struct netlink_kernel_cfg cfg = {
		.groups = CN_NETLINK_USERS + 0xf,
		.flags = 0,
		.input = cn_rx_skb,
		.cb_mutex = nullptr,
		.bind = nullptr,
		.unbind = nullptr,
		.compare = nullptr,
	};

	dev->nls = netlink_kernel_create(&init_net, NETLINK_CONNECTOR, &cfg);
	if (!dev->nls)
		return -EIO;

	dev->cbdev = cn_queue_alloc_dev("cqueue", dev->nls);
	if (!dev->cbdev) {
		netlink_kernel_release(dev->nls);
		return -EINVAL;
	}

	cn_already_initialized = 1;
	proc_create("connector", 0444, init_net.proc_net, &cn_file_ops);
	return 0;
}

static void cn_fini(void)
{
	struct cn_dev *dev = &cdev;

	cn_already_initialized = 0;
	remove_proc_entry("connector", init_net.proc_net);
	cn_queue_free_dev(dev->cbdev);
	netlink_kernel_release(dev->nls);
}

subsys_initcall(cn_init);
module_exit(cn_fini);

KOVRA_END_DECLS
