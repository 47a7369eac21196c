/* The connector's registry of callbacks, one per connector address. */
#include <kovra/connector.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/timer.h>
#include <kovra/list.h>

KOVRA_BEGIN_DECLS

static struct cn_callback_entry *
cn_queue_alloc_callback_entry(struct cn_queue_dev *dev, const char *name, struct cb_id *id,
			      void (*callback)(struct cn_msg *, struct netlink_skb_parms *))
{
	struct cn_callback_entry *cbq;

	cbq = (struct cn_callback_entry *)kzalloc(sizeof(*cbq), GFP_KERNEL);
	if (!cbq) {
		pr_err("Failed to create new callback queue.\n");
		return nullptr;
	}
	cbq->refcnt.set(1);
	dev->refcnt.inc();
	cbq->pdev = dev;
	snprintf((char *)cbq->id.name, sizeof(cbq->id.name), "%s", name);
	memcpy(&cbq->id.id, id, sizeof(struct cb_id));
	cbq->callback = callback;
	return cbq;
}

void cn_queue_release_callback(struct cn_callback_entry *cbq)
{
	if (!cbq->refcnt.dec_and_test())
		return;
	cbq->pdev->refcnt.dec();
	kfree(cbq);
}

int cn_cb_equal(struct cb_id *i1, struct cb_id *i2)
{
	return i1->idx == i2->idx && i1->val == i2->val;
}

int cn_queue_add_callback(struct cn_queue_dev *dev, const char *name, struct cb_id *id,
			  void (*callback)(struct cn_msg *, struct netlink_skb_parms *))
{
	struct cn_callback_entry *cbq, *__cbq;
	int found = 0;

	cbq = cn_queue_alloc_callback_entry(dev, name, id, callback);
	if (!cbq)
		return -ENOMEM;

	spin_lock_bh(&dev->queue_lock);
	list_for_each_entry(__cbq, &dev->queue_list, callback_entry) {
		if (cn_cb_equal(&__cbq->id.id, id)) {
			found = 1;
			break;
		}
	}
	if (!found)
		list_add_tail(&cbq->callback_entry, &dev->queue_list);
	spin_unlock_bh(&dev->queue_lock);

	if (found) {
		cn_queue_release_callback(cbq);
		return -EINVAL;
	}
	cbq->seq = 0;
	cbq->group = cbq->id.id.idx;
	return 0;
}

void cn_queue_del_callback(struct cn_queue_dev *dev, struct cb_id *id)
{
	struct cn_callback_entry *cbq, *n;
	int found = 0;

	spin_lock_bh(&dev->queue_lock);
	list_for_each_entry_safe(cbq, n, &dev->queue_list, callback_entry) {
		if (cn_cb_equal(&cbq->id.id, id)) {
			list_del(&cbq->callback_entry);
			found = 1;
			break;
		}
	}
	spin_unlock_bh(&dev->queue_lock);

	if (found)
		cn_queue_release_callback(cbq);
}

struct cn_queue_dev *cn_queue_alloc_dev(const char *name, struct sock *nls)
{
	struct cn_queue_dev *dev;

	dev = (struct cn_queue_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return nullptr;
	snprintf((char *)dev->name, sizeof(dev->name), "%s", name);
	dev->refcnt.set(0);
	INIT_LIST_HEAD(&dev->queue_list);
	spin_lock_init(&dev->queue_lock);
	dev->nls = nls;
	return dev;
}

/* Entries still registered keep the registry: each unlinked entry's list
 * reference is dropped here, so that the wait below ends once the last
 * running callback returns. */
void cn_queue_free_dev(struct cn_queue_dev *dev)
{
	struct cn_callback_entry *cbq, *n;
	LIST_HEAD(gone);

	spin_lock_bh(&dev->queue_lock);
	list_for_each_entry_safe(cbq, n, &dev->queue_list, callback_entry)
		list_move_tail(&cbq->callback_entry, &gone);
	spin_unlock_bh(&dev->queue_lock);

	list_for_each_entry_safe(cbq, n, &gone, callback_entry) {
		list_del(&cbq->callback_entry);
		cn_queue_release_callback(cbq);
	}

	while (dev->refcnt.read()) {
		pr_info("Waiting for %s to become free: refcnt=%d.\n", dev->name,
			dev->refcnt.read());
		msleep(1000);
	}
	kfree(dev);
}

KOVRA_END_DECLS
