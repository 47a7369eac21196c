/* Network interfaces, as far as the packet buffers that arrive on or
 * leave by them use them, and the tunables of the device layer's receive
 * and transmit paths that net.core shows. */
#ifndef KOVRA_NETDEVICE_H
#define KOVRA_NETDEVICE_H

#include <kovra/types.h>
#include <kovra/jump_label.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>

#define IFNAMSIZ 16

struct sk_buff;
struct net;

/* Device features (offloads), one bit each. */
typedef u64 netdev_features_t;
#define NETIF_F_SG		(1ULL << 0)
#define NETIF_F_HW_CSUM		(1ULL << 3)
#define NETIF_F_GSO		(1ULL << 11)
#define NETIF_F_GSO_SHIFT	16
#define NETIF_F_GSO_MASK	0xffff0000ULL
/* Segmentation the stack can do in software. */
#define NETIF_F_GSO_SOFTWARE	0x803B0000ULL

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	netdev_features_t features;
	unsigned int gso_max_size;
	u16 gso_max_segs;
};

/* A NAPI polling context and the interface it receives for. */
struct napi_struct {
	struct net_device *dev;
};

enum skb_free_reason {
	SKB_REASON_CONSUMED,
	SKB_REASON_DROPPED,
};

#define NETDEV_RSS_KEY_LEN 52
#define RPS_NO_CPU 0xffff

/* The socket flow table of receive flow steering: 64-byte header. */
struct rps_sock_flow_table {
	u32 mask;		/* entries - 1 */
	u32 __pad[15];
	u32 ents[];		/* RPS_NO_CPU: no CPU */
};
/* One CPU's flow-limit table: the history and num_buckets buckets. */
#define FLOW_LIMIT_HISTORY 128
struct sd_flow_limit {
	u64 count;
	u32 num_buckets;
	u32 history_head;
	u16 history[FLOW_LIMIT_HISTORY];
	u8 buckets[];
};

/* The per-CPU queues of the receive path, as far as net.core sees them. */
struct softnet_data {
	struct sd_flow_limit __rcu *flow_limit;
};

#define RPS_SOCK_FLOW_TABLE_SIZE(_num) (sizeof(struct rps_sock_flow_table) + ((_num) * sizeof(u32)))

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct softnet_data, softnet_data);
/* Depth of nested direct transmissions on this CPU. */
DECLARE_PER_CPU(int, xmit_recursion);
extern int weight_p;
extern int netdev_max_backlog;
extern int netdev_tstamp_prequeue;
extern int netdev_budget;
extern int netdev_flow_limit_table_len;
extern u8 netdev_rss_key[NETDEV_RSS_KEY_LEN];
extern struct rps_sock_flow_table __rcu *rps_sock_flow_table;
extern u32 rps_cpu_mask;
extern struct static_key rps_needed;
/* The default queueing discipline's name; setting it: 0 or -ENOENT. */
void qdisc_get_default(char *name, size_t len);
int qdisc_set_default(const char *name);
/* Reports a device whose complete receive checksum proved wrong. */
void netdev_rx_csum_fault(struct net_device *dev);
/* Releases a buffer from any context, hard interrupts included. */
void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason);

static inline void dev_consume_skb_any(struct sk_buff *skb)
{
	__dev_kfree_skb_any(skb, SKB_REASON_CONSUMED);
}
/* Users of receive time stamps: while any exists, received buffers are
 * stamped. */
void net_enable_timestamp(void);
void net_disable_timestamp(void);
/* Interfaces by name (null: none) and names by index (-ENODEV). */
struct net_device *dev_get_by_name_rcu(struct net *net, const char *name);
int netdev_get_name(struct net *net, char *name, int ifindex);
/* Interface ioctls reaching the device layer from a socket. */
int dev_ioctl(struct net *net, unsigned int cmd, void __user *arg);
KOVRA_END_DECLS

#endif
