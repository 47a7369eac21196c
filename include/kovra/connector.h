/* The netlink connector: kernel components register a callback for a
 * connector address and exchange messages with user space over netlink
 * protocol 11. */
#ifndef KOVRA_CONNECTOR_H
#define KOVRA_CONNECTOR_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>
#include <kovra/gfp.h>
#include <kovra/atomic.h>
#include <uapi/kovra/connector.h>

struct sock;
struct netlink_skb_parms;
struct sk_buff;

#define CN_CBQ_NAMELEN 32
/* Groups of the connector's socket beyond the 15 fixed ones. */
#define CN_NETLINK_USERS 11

struct cn_queue_dev {
	atomic_t refcnt;
	unsigned char name[CN_CBQ_NAMELEN];
	struct list_head queue_list;
	spinlock_t queue_lock;
	struct sock *nls;
};

struct cn_callback_id {
	unsigned char name[CN_CBQ_NAMELEN];
	struct cb_id id;
};

struct cn_callback_entry {
	struct list_head callback_entry;
	atomic_t refcnt;
	struct cn_queue_dev *pdev;
	struct cn_callback_id id;
	void (*callback)(struct cn_msg *msg, struct netlink_skb_parms *nsp);
	u32 seq, group;
};

struct cn_dev {
	struct cb_id id;
	u32 seq, groups;
	struct sock *nls;
	void (*input)(struct sk_buff *skb);
	struct cn_queue_dev *cbdev;
};

KOVRA_BEGIN_DECLS
int cn_add_callback(struct cb_id *id, const char *name,
		    void (*callback)(struct cn_msg *msg, struct netlink_skb_parms *nsp));
void cn_del_callback(struct cb_id *id);
int cn_netlink_send_mult(struct cn_msg *msg, u16 len, u32 portid, u32 group, gfp_t gfp_mask);
int cn_netlink_send(struct cn_msg *msg, u32 portid, u32 group, gfp_t gfp_mask);

/* The registry (cn_queue.cpp). */
int cn_queue_add_callback(struct cn_queue_dev *dev, const char *name, struct cb_id *id,
			  void (*callback)(struct cn_msg *msg, struct netlink_skb_parms *nsp));
void cn_queue_del_callback(struct cn_queue_dev *dev, struct cb_id *id);
void cn_queue_release_callback(struct cn_callback_entry *cbq);
struct cn_queue_dev *cn_queue_alloc_dev(const char *name, struct sock *nls);
void cn_queue_free_dev(struct cn_queue_dev *dev);
int cn_cb_equal(struct cb_id *i1, struct cb_id *i2);
KOVRA_END_DECLS

#endif
