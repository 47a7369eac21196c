/* Test double of a network driver with traffic: two crossed Ethernet
 * devices np0 and np1 (4 transmit and 4 receive queues each) where a
 * frame sent on one end is received on the other by a NAPI poll that an
 * irq_work schedules; or, in tap mode, np0 alone with its wire on
 * /dev/kst_tap (or the calls below), so a test plays the peer host. */
#ifndef KOVRA_TESTS_KST_NETPAIR_H
#define KOVRA_TESTS_KST_NETPAIR_H

#include <kovra/types.h>

struct net_device;

#define KST_NETPAIR_QUEUES 4

struct kst_netpair_opts {
	bool tap;		/* np0's wire is the tap, no np1 */
	int busy;		/* transmit answers busy this many times first */
	int drop_nth;		/* the Nth frame sent (from 1) is lost; 0: none */
	bool no_offloads;	/* SG, checksum, TSO, GSO and GRO off */
};

KOVRA_BEGIN_DECLS
/* Makes and registers the pair in the initial namespace: 0 or an error. */
int kst_netpair_create(const struct kst_netpair_opts *opts, struct net_device **np0,
		       struct net_device **np1);
void kst_netpair_destroy(void);
/* Tap mode: takes the next frame np0 sent (its length, 0 when none is
 * waiting, or what fits in len), and hands a frame to np0's receive
 * side (0 or -EINVAL for one shorter than an Ethernet header). */
int kst_tap_take(void *buf, unsigned int len);
int kst_tap_put(const void *frame, unsigned int len);
KOVRA_END_DECLS

#endif
