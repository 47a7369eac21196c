/* Self-test double of a network driver: a device without traffic whose
 * queue count, queueing mode, carrier and transmit answers the test
 * chooses, and which counts what the device layer asks of it. */
#ifndef KOVRA_TESTS_KT_NETDEV_H
#define KOVRA_TESTS_KT_NETDEV_H

#include <kovra/netdevice.h>

struct kselftest_ctx;

struct kt_netdev_opts {
	unsigned int txqs;		/* allocated transmit queues (0: 1) */
	unsigned int real_txqs;		/* active ones (0: all) */
	bool no_queue;			/* IFF_NO_QUEUE (tx_queue_len 0 at setup) */
	bool vlan_filter_without_ops;	/* the feature, not its operations */
	int watchdog_timeo;
};

/* What the driver saw and how it answers. */
struct kt_netdev_priv {
	int xmit_calls;
	bool busy;			/* transmit answers NETDEV_TX_BUSY */
	int tx_timeouts;
	int uninit_calls;
	int open_calls;
	int stop_calls;
};

KOVRA_BEGIN_DECLS
/* A device named name (a pattern is allowed), not registered. */
struct net_device *kt_netdev_alloc(const char *name, const struct kt_netdev_opts *opts);
/* register_netdevice under RTNL: 0 or the error (the device is then
 * still the caller's to free). */
int kt_netdev_register(struct net_device *dev);
/* Unregisters (waiting for the teardown) and frees. */
void kt_netdev_destroy(struct net_device *dev);
/* An IPv4 address ioctl (SIOCSIFADDR, SIOCSIFNETMASK, ...) on the device
 * named name with addr, through the test task's user page: its result,
 * -EFAULT when the request cannot be copied there. */
int kt_netdev_addr_ioctl(unsigned int cmd, const char *name, __be32 addr);
/* A device named name, registered and up; null (the failed check
 * reported, nothing left behind) on failure. */
struct net_device *kt_netdev_up(struct kselftest_ctx *__kst_ctx, const char *name);
/* The same with the driver's options (null: the defaults). */
struct net_device *kt_netdev_up_opts(struct kselftest_ctx *__kst_ctx, const char *name,
				     const struct kt_netdev_opts *opts);
/* A device named name, registered, up, with addr and mask; null (the
 * failed check reported, nothing left behind) on failure. */
struct net_device *kt_netdev_ipv4(struct kselftest_ctx *__kst_ctx, const char *name, __be32 addr,
				  __be32 mask);
/* The same with the driver's options (null: the defaults). */
struct net_device *kt_netdev_ipv4_opts(struct kselftest_ctx *__kst_ctx, const char *name,
				       __be32 addr, __be32 mask, const struct kt_netdev_opts *opts);
/* Adds (or, add false, deletes) the static unicast route dst/dst_len
 * in the main table out of oif, through gw when it is not 0 (a link
 * route otherwise): 0 or the error. */
int kt_netdev_route4(bool add, __be32 dst, int dst_len, int oif, __be32 gw);
static inline struct kt_netdev_priv *kt_netdev_priv(struct net_device *dev)
{
	return (struct kt_netdev_priv *)netdev_priv(dev);
}
KOVRA_END_DECLS

#endif
