/* ARP on the tap end of the test pair: np0 carries 10.0.0.1/24 and the test
 * plays 10.0.0.2 behind the wire.  Frames are received synchronously
 * (netif_receive_skb with bottom halves off), so when the call returns the
 * frame has been answered or ignored; a frame that must go unanswered is
 * followed by one that must be answered, and the first reply seen must be
 * the second one's. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include "../modules/kst_netpair.h"
#include <kovra/arp.h>
#include <kovra/neighbour.h>
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/bottom_half.h>
#include <kovra/skbuff.h>
#include <kovra/delay.h>
#include <kovra/in.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/sockios.h>

KOVRA_BEGIN_DECLS

static __be32 at_a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

static const u8 at_peer_mac[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x99 };
static const u8 at_bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

/* An ARP frame from the peer, received by np0 before this returns. */
static void at_receive(struct net_device *np0, const u8 *eth_dst, int op, const u8 *sha,
		       __be32 sip, __be32 tip)
{
	u8 frame[60] = {};
	struct arphdr *arp = (struct arphdr *)(frame + ETH_HLEN);
	u8 *p = (u8 *)(arp + 1);
	struct sk_buff *skb;

	memcpy(frame, eth_dst, ETH_ALEN);
	memcpy(frame + ETH_ALEN, sha, ETH_ALEN);
	frame[12] = ETH_P_ARP >> 8;
	frame[13] = ETH_P_ARP & 0xff;
	arp->ar_hrd = htons(ARPHRD_ETHER);
	arp->ar_pro = htons(ETH_P_IP);
	arp->ar_hln = ETH_ALEN;
	arp->ar_pln = 4;
	arp->ar_op = htons(op);
	memcpy(p, sha, ETH_ALEN);
	memcpy(p + 6, &sip, 4);
	if (op == ARPOP_REPLY)
		memcpy(p + 10, np0->dev_addr, ETH_ALEN);
	memcpy(p + 16, &tip, 4);

	skb = netdev_alloc_skb(np0, sizeof(frame));
	if (!skb)
		return;
	memcpy(skb_put(skb, sizeof(frame)), frame, sizeof(frame));
	skb->protocol = eth_type_trans(skb, np0);
	local_bh_disable();
	netif_receive_skb(skb);
	local_bh_enable();
}

/* The next ARP frame np0 sent, waiting up to 5 s of guest time. */
static bool at_take_arp(u8 *out, unsigned int len)
{
	for (int i = 0; i < 5000; i++) {
		int n = kst_tap_take(out, len);

		if (n >= ETH_HLEN + 28 && out[12] == (ETH_P_ARP >> 8) && out[13] == (ETH_P_ARP & 0xff))
			return true;
		if (!n)
			msleep(1);
	}
	return false;
}

static void at_drain(void)
{
	u8 buf[128];

	while (kst_tap_take(buf, sizeof(buf)) > 0)
		;
}

static __be32 at_field_ip(const u8 *frame, int off)
{
	__be32 v;

	memcpy(&v, frame + ETH_HLEN + off, 4);
	return v;
}

struct at_env {
	struct net_device *np0;
	struct net_device *other;	/* ktarp1, 10.55.0.1/24 */
	struct in_device *in_dev;
};

static bool at_up(struct kselftest_ctx *__kst_ctx, struct at_env *env)
{
	struct kst_netpair_opts opts = { .tap = true };
	struct net_device *np1 = nullptr;

	memset(env, 0, sizeof(*env));
	if (!KT_EXPECT_EQ(kst_netpair_create(&opts, &env->np0, &np1), 0))
		return false;
	env->other = kt_netdev_alloc("ktarp1", nullptr);
	if (!KT_EXPECT(env->other) || !KT_EXPECT_EQ(kt_netdev_register(env->other), 0)) {
		kst_netpair_destroy();
		return false;
	}
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(env->np0), 0);
	KT_EXPECT_EQ(dev_open(env->other), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, env->np0->name, at_a4(10, 0, 0, 1)), 0);
	KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFNETMASK, env->np0->name, at_a4(255, 255, 255, 0)), 0);
	KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, "ktarp1", at_a4(10, 55, 0, 1)), 0);
	env->in_dev = __in_dev_get_rtnl(env->np0);
	at_drain();
	return KT_EXPECT(env->in_dev);
}

static void at_down(struct at_env *env)
{
	kt_netdev_destroy(env->other);
	kst_netpair_destroy();
}

struct at_req_case {
	const char *name;
	__be32 sip, tip;
	int arp_ignore;
	bool answered;
};

KT_TASK_TEST(arp_requests_answered_or_ignored)
{
	struct at_env env;
	u8 out[128];

	if (!at_up(__kst_ctx, &env))
		return;

	const struct at_req_case cases[] = {
		{ "own address", at_a4(10, 0, 0, 2), at_a4(10, 0, 0, 1), 0, true },
		{ "own address, arp_ignore 1", at_a4(10, 0, 0, 2), at_a4(10, 0, 0, 1), 1, true },
		{ "loopback target", at_a4(10, 0, 0, 2), at_a4(127, 0, 0, 1), 0, false },
		{ "multicast target", at_a4(10, 0, 0, 2), at_a4(224, 0, 0, 1), 0, false },
		{ "other device's address", at_a4(10, 0, 0, 2), at_a4(10, 55, 0, 1), 0, true },
		{ "other device's address, arp_ignore 1", at_a4(10, 0, 0, 2), at_a4(10, 55, 0, 1), 1,
		  false },
		{ "own address, arp_ignore 8", at_a4(10, 0, 0, 2), at_a4(10, 0, 0, 1), 8, false },
		{ "address nobody has", at_a4(10, 0, 0, 2), at_a4(10, 0, 0, 77), 0, false },
	};

	for (const struct at_req_case &c : cases) {
		IN_DEV_CONF_SET(env.in_dev, ARP_IGNORE, c.arp_ignore);
		at_receive(env.np0, at_bcast, ARPOP_REQUEST, at_peer_mac, c.sip, c.tip);
		IN_DEV_CONF_SET(env.in_dev, ARP_IGNORE, 0);
		if (!c.answered) {
			/* A request that is answered shows that nothing came
			 * before it. */
			at_receive(env.np0, at_bcast, ARPOP_REQUEST, at_peer_mac, at_a4(10, 0, 0, 2),
				   at_a4(10, 0, 0, 1));
		}
		if (!kselftest_checkf(__kst_ctx, at_take_arp(out, sizeof(out)), __FILE__, __LINE__,
				      "%s: a reply", c.name))
			continue;
		kselftest_checkf(__kst_ctx,
				 at_field_ip(out, 14) == (c.answered ? c.tip : at_a4(10, 0, 0, 1)),
				 __FILE__, __LINE__, "%s: the reply's sender address", c.name);
		kselftest_checkf(__kst_ctx, out[ETH_HLEN + 7] == ARPOP_REPLY, __FILE__, __LINE__,
				 "%s: a reply operation", c.name);
		kselftest_checkf(__kst_ctx, !memcmp(out, at_peer_mac, ETH_ALEN) &&
						    !memcmp(out + ETH_HLEN + 8, env.np0->dev_addr,
							    ETH_ALEN) &&
						    !memcmp(out + ETH_HLEN + 18, at_peer_mac, ETH_ALEN) &&
						    at_field_ip(out, 24) == at_a4(10, 0, 0, 2),
				 __FILE__, __LINE__, "%s: addressed to the asker", c.name);
		at_drain();
	}

	/* An address-conflict probe (sender 0) is answered to address 0. */
	at_receive(env.np0, at_bcast, ARPOP_REQUEST, at_peer_mac, 0, at_a4(10, 0, 0, 1));
	if (KT_EXPECT(at_take_arp(out, sizeof(out)))) {
		KT_EXPECT_EQ(at_field_ip(out, 24), 0u);
		KT_EXPECT_EQ(at_field_ip(out, 14), at_a4(10, 0, 0, 1));
	}
	at_down(&env);
}

/* The hardware address the table holds for ip on dev, or false. */
static bool at_entry(struct net_device *dev, __be32 ip, u8 *ha, u8 *state)
{
	struct neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);

	if (!n)
		return false;
	read_lock_bh(&n->lock);
	memcpy(ha, n->ha, ETH_ALEN);
	*state = n->nud_state;
	read_unlock_bh(&n->lock);
	neigh_release(n);
	return true;
}

KT_TASK_TEST(arp_learning_follows_arp_accept_and_locktime)
{
	static const u8 mac_a[ETH_ALEN] = { 0x02, 0, 0, 0, 0xaa, 0x01 };
	static const u8 mac_b[ETH_ALEN] = { 0x02, 0, 0, 0, 0xbb, 0x02 };
	static const u8 mac_c[ETH_ALEN] = { 0x02, 0, 0, 0, 0xcc, 0x03 };
	__be32 peer = at_a4(10, 0, 0, 3);
	struct at_env env;
	u8 ha[ETH_ALEN], state = 0;

	if (!at_up(__kst_ctx, &env))
		return;
	/* Long enough that the two replies below fall within it on any
	 * machine. */
	neigh_var_set(env.in_dev->arp_parms, NEIGH_VAR_LOCKTIME, 600 * HZ);

	/* An unsolicited reply teaches nothing without arp_accept. */
	at_receive(env.np0, env.np0->dev_addr, ARPOP_REPLY, mac_a, peer, at_a4(10, 0, 0, 1));
	KT_EXPECT(!at_entry(env.np0, peer, ha, &state));

	IN_DEV_CONF_SET(env.in_dev, ARP_ACCEPT, 1);
	at_receive(env.np0, env.np0->dev_addr, ARPOP_REPLY, mac_a, peer, at_a4(10, 0, 0, 1));
	if (KT_EXPECT(at_entry(env.np0, peer, ha, &state))) {
		KT_EXPECT_EQ(memcmp(ha, mac_a, ETH_ALEN), 0);
		KT_EXPECT_EQ(state, NEIGH_STATE_REACHABLE);
	}

	/* Within the lock time a second answer does not replace the first. */
	at_receive(env.np0, env.np0->dev_addr, ARPOP_REPLY, mac_b, peer, at_a4(10, 0, 0, 1));
	if (KT_EXPECT(at_entry(env.np0, peer, ha, &state)))
		KT_EXPECT_EQ(memcmp(ha, mac_a, ETH_ALEN), 0);

	/* A gratuitous ARP does, with arp_accept. */
	at_receive(env.np0, at_bcast, ARPOP_REQUEST, mac_c, peer, peer);
	if (KT_EXPECT(at_entry(env.np0, peer, ha, &state)))
		KT_EXPECT_EQ(memcmp(ha, mac_c, ETH_ALEN), 0);

	IN_DEV_CONF_SET(env.in_dev, ARP_ACCEPT, 0);
	at_down(&env);
}

static int at_arp_ioctl(unsigned int cmd, struct arpreq *r)
{
	int err;

	if (copy_to_user(KT_UDATA, r, sizeof(*r)))
		return -1000;
	err = arp_ioctl(&init_net, cmd, KT_UDATA);
	if (copy_from_user(r, KT_UDATA, sizeof(*r)))
		return -1001;
	return err;
}

static struct arpreq at_req(__be32 ip, const char *dev, int flags)
{
	struct arpreq r;

	memset(&r, 0, sizeof(r));
	((struct sockaddr_in *)&r.arp_pa)->sin_family = AF_INET;
	((struct sockaddr_in *)&r.arp_pa)->sin_addr.s_addr = ip;
	r.arp_flags = flags;
	if (dev)
		strscpy(r.arp_dev, dev, sizeof(r.arp_dev));
	return r;
}

KT_TASK_TEST(arp_ioctls)
{
	static const u8 mac[ETH_ALEN] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	struct at_env env;
	struct arpreq r;

	if (!at_up(__kst_ctx, &env))
		return;

	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, ATF_DONTPUB);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), -EINVAL);
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, ATF_NETMASK);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), -EINVAL);
	r = at_req(at_a4(10, 0, 0, 9), nullptr, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), -ENODEV);
	r = at_req(at_a4(10, 0, 0, 9), "ktnone9", 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), -ENODEV);
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, 0);
	r.arp_pa.sa_family = AF_INET6;
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), -EPFNOSUPPORT);
	KT_EXPECT_EQ(arp_ioctl(&init_net, 0x8956, KT_UDATA), -EINVAL);
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), -ENXIO);

	/* A permanent entry reads back complete and permanent. */
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, ATF_PERM);
	r.arp_ha.sa_family = ARPHRD_ETHER;
	memcpy(r.arp_ha.sa_data, mac, ETH_ALEN);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), 0);
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), 0);
	KT_EXPECT_EQ(r.arp_flags, ATF_PERM | ATF_COM);
	KT_EXPECT_EQ(r.arp_ha.sa_family, ARPHRD_ETHER);
	KT_EXPECT_EQ(memcmp(r.arp_ha.sa_data, mac, ETH_ALEN), 0);

	/* A hardware family other than the device's is refused. */
	r = at_req(at_a4(10, 0, 0, 10), env.np0->name, ATF_COM);
	r.arp_ha.sa_family = ARPHRD_IEEE1394;
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), -EINVAL);

	/* Deleting leaves a failed entry without the address flags. */
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCDARP, &r), 0);
	r = at_req(at_a4(10, 0, 0, 9), env.np0->name, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCGARP, &r), 0);
	KT_EXPECT_EQ(r.arp_flags, 0);

	/* A published host entry is a proxy entry; netmask 0 switches
	 * proxy_arp for the device. */
	r = at_req(at_a4(10, 0, 0, 20), env.np0->name, ATF_PUBL);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), 0);
	KT_EXPECT(pneigh_lookup(&arp_tbl, &init_net, &((struct sockaddr_in *)&r.arp_pa)->sin_addr,
				env.np0, 0));
	KT_EXPECT_EQ(at_arp_ioctl(SIOCDARP, &r), 0);
	KT_EXPECT(!pneigh_lookup(&arp_tbl, &init_net,
				 &((struct sockaddr_in *)&r.arp_pa)->sin_addr, env.np0, 0));
	r = at_req(at_a4(10, 0, 0, 0), env.np0->name, ATF_PUBL | ATF_NETMASK);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), 0);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(env.in_dev, PROXY_ARP), 1);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCDARP, &r), 0);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(env.in_dev, PROXY_ARP), 0);
	r = at_req(at_a4(10, 0, 0, 0), env.np0->name, ATF_PUBL | ATF_NETMASK);
	((struct sockaddr_in *)&r.arp_netmask)->sin_addr.s_addr = at_a4(255, 255, 255, 0);
	KT_EXPECT_EQ(at_arp_ioctl(SIOCSARP, &r), -EINVAL);

	at_down(&env);
}

/* An unanswered next hop is asked for by broadcast, goes INCOMPLETE, and
 * FAILED once its multicast probes are spent. */
KT_TASK_TEST(arp_unanswered_next_hop_fails)
{
	struct at_env env;
	__be32 ip = at_a4(10, 0, 0, 7);
	struct neighbour *n;
	u8 out[128];

	if (!at_up(__kst_ctx, &env))
		return;
	neigh_var_set(env.in_dev->arp_parms, NEIGH_VAR_RETRANS_TIME, HZ / 10);

	n = neigh_create(&arp_tbl, &ip, env.np0);
	if (!KT_EXPECT(!IS_ERR(n))) {
		at_down(&env);
		return;
	}
	KT_EXPECT(n->ops->solicit != nullptr);
	local_bh_disable();
	KT_EXPECT_EQ(neigh_event_send(n, nullptr), 1);
	local_bh_enable();
	KT_EXPECT_EQ(READ_ONCE(n->nud_state), NEIGH_STATE_INCOMPLETE);

	if (KT_EXPECT(at_take_arp(out, sizeof(out)))) {
		KT_EXPECT_EQ(memcmp(out, at_bcast, ETH_ALEN), 0);
		KT_EXPECT_EQ(out[ETH_HLEN + 7], ARPOP_REQUEST);
		KT_EXPECT_EQ(at_field_ip(out, 14), at_a4(10, 0, 0, 1));
		KT_EXPECT_EQ(at_field_ip(out, 24), ip);
	}
	for (int i = 0; i < 20000 && READ_ONCE(n->nud_state) != NEIGH_STATE_FAILED; i++)
		msleep(1);
	KT_EXPECT_EQ(READ_ONCE(n->nud_state), NEIGH_STATE_FAILED);
	neigh_release(n);
	at_down(&env);
}

KOVRA_END_DECLS
