/* IPv4 multicast group membership: the groups each device is a member
 * of, with the source filter that the sockets on it ask for, and each
 * socket's own memberships and source lists.
 *
 * Membership changes run under RTNL.  The receive paths walk the group
 * and socket lists under RCU, so records are freed after a grace period.
 * A group's lock (taken with softirqs off) guards its sources and counts. */
#include <kovra/igmp.h>
#include <kovra/errno.h>
#include <kovra/inetdevice.h>
#include <kovra/inet_sock.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/route.h>
#include <kovra/arp.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/err.h>
#include <kovra/sock.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/notifier.h>
#include <kovra/jiffies.h>
#include <kovra/printk.h>
#include <kovra/net.h>
#include <kovra/ip.h>
#include <kovra/skbuff.h>
#include <kovra/protocol.h>
#include <kovra/checksum.h>
#include <kovra/random.h>

#define IGMP_ALL_HOSTS htonl(0xE0000001U)
#define MC_HASH_SZ_LOG 9
#define MC_HASH_SZ (1U << MC_HASH_SZ_LOG)

KOVRA_BEGIN_DECLS

static inline int ip_mc_hash(const struct ip_mc_list *im)
{
	return (int)((ntohl(im->multiaddr) * 0x61C88647U) >> (32 - MC_HASH_SZ_LOG));
}

static inline unsigned int igmp_qrv(const struct in_device *in_dev)
{
	return in_dev->mr_qrv ? in_dev->mr_qrv
			      : (unsigned int)dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv;
}

/* The IGMP version the device speaks now, as /proc/net/igmp shows it. */
static int igmp_version(const struct in_device *in_dev)
{
	struct net *net = dev_net(in_dev->dev);
	int all = IPV4_DEVCONF_ALL(net, FORCE_IGMP_VERSION);
	int own = IN_DEV_CONF_GET(in_dev, FORCE_IGMP_VERSION);

	if (all == 1 || own == 1 ||
	    (in_dev->mr_v1_seen && time_before(jiffies, in_dev->mr_v1_seen)))
		return 1;
	if (all == 2 || own == 2 ||
	    (in_dev->mr_v2_seen && time_before(jiffies, in_dev->mr_v2_seen)))
		return 2;
	return 3;
}

static void ip_ma_put(struct ip_mc_list *im)
{
	if (im->refcnt.dec_and_test()) {
		in_dev_put(im->interface);
		kfree_call_rcu(&im->rcu, offsetof(struct ip_mc_list, rcu));
	}
}

/* The device's link-layer multicast filter follows its groups. */
static void ip_mc_filter_add(struct in_device *in_dev, __be32 addr)
{
	unsigned char buf[MAX_ADDR_LEN];
	struct net_device *dev = in_dev->dev;

	if (arp_mc_map(addr, buf, dev, 0) == 0)
		dev_mc_add(dev, buf);
}

static void ip_mc_filter_del(struct in_device *in_dev, __be32 addr)
{
	unsigned char buf[MAX_ADDR_LEN];
	struct net_device *dev = in_dev->dev;

	if (arp_mc_map(addr, buf, dev, 0) == 0)
		dev_mc_del(dev, buf);
}

static void igmp_group_added(struct ip_mc_list *im);
static void igmp_group_dropped(struct ip_mc_list *im);
static void igmpv3_del_delrec(struct in_device *in_dev, struct ip_mc_list *im);
static void igmpv3_clear_delrec(struct in_device *in_dev);
static void igmp_ifc_event(struct in_device *in_dev);
static void igmp_timer_expire(unsigned long data);
static void igmp_gq_timer_expire(unsigned long data);
static void igmp_ifc_timer_expire(unsigned long data);

static void ip_mc_clear_src(struct ip_mc_list *pmc)
{
	struct ip_sf_list *psf, *nextpsf, *tomb, *sources;

	spin_lock_bh(&pmc->lock);
	tomb = pmc->tomb;
	pmc->tomb = nullptr;
	sources = pmc->sources;
	pmc->sources = nullptr;
	pmc->sfmode = MCAST_EXCLUDE;
	pmc->sfcount[MCAST_INCLUDE] = 0;
	pmc->sfcount[MCAST_EXCLUDE] = 1;
	spin_unlock_bh(&pmc->lock);

	for (psf = tomb; psf; psf = nextpsf) {
		nextpsf = psf->sf_next;
		kfree(psf);
	}
	for (psf = sources; psf; psf = nextpsf) {
		nextpsf = psf->sf_next;
		kfree(psf);
	}
}

static struct ip_mc_list *ip_mc_find_group(struct in_device *in_dev, __be32 addr)
{
	struct ip_mc_list __rcu **mc_hash = rcu_dereference(in_dev->mc_hash);
	struct ip_mc_list *im;

	if (mc_hash) {
		u32 h = (ntohl(addr) * 0x61C88647U) >> (32 - MC_HASH_SZ_LOG);

		for (im = rcu_dereference(mc_hash[h]); im; im = rcu_dereference(im->next_hash))
			if (im->multiaddr == addr)
				return im;
		return nullptr;
	}
	for (im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next_rcu))
		if (im->multiaddr == addr)
			return im;
	return nullptr;
}

static void ip_mc_hash_add(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list __rcu **mc_hash = rtnl_dereference(in_dev->mc_hash);
	u32 hash;

	if (mc_hash) {
		hash = (u32)ip_mc_hash(im);
		im->next_hash = mc_hash[hash];
		rcu_assign_pointer(mc_hash[hash], im);
		return;
	}
	/* Few groups are quicker to walk than to hash. */
	if (in_dev->mc_count < 4)
		return;
	mc_hash = (struct ip_mc_list __rcu **)kzalloc(sizeof(struct ip_mc_list *) * MC_HASH_SZ,
						      GFP_KERNEL);
	if (!mc_hash)
		return;
	for (struct ip_mc_list *aux = rtnl_dereference(in_dev->mc_list); aux;
	     aux = rtnl_dereference(aux->next_rcu)) {
		hash = (u32)ip_mc_hash(aux);
		aux->next_hash = mc_hash[hash];
		mc_hash[hash] = aux;
	}
	rcu_assign_pointer(in_dev->mc_hash, mc_hash);
}

static void ip_mc_hash_remove(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list __rcu **mc_hash = rtnl_dereference(in_dev->mc_hash);
	struct ip_mc_list __rcu **mcp;
	struct ip_mc_list *aux;

	if (!mc_hash)
		return;
	mcp = &mc_hash[ip_mc_hash(im)];
	while ((aux = rtnl_dereference(*mcp)) != im)
		mcp = &aux->next_hash;
	*mcp = im->next_hash;
}

static void ip_rt_mc_invalidate(struct in_device *in_dev)
{
	if (!in_dev->dead)
		rt_cache_flush(dev_net(in_dev->dev));
}

/* Whether the source is received now: with exclude filters, only if every
 * exclude filter names it and no include filter does. */
static int sf_included(const struct ip_mc_list *pmc, const struct ip_sf_list *psf)
{
	if (pmc->sfcount[MCAST_EXCLUDE])
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE] &&
		       !psf->sf_count[MCAST_INCLUDE];
	return psf->sf_count[MCAST_INCLUDE] != 0;
}

static void sf_markstate(struct ip_mc_list *pmc)
{
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		psf->sf_oldin = (unsigned char)sf_included(pmc, psf);
}

static int sf_setstate(struct ip_mc_list *pmc)
{
	int qrv = pmc->interface->mr_qrv;
	int rv = 0;

	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		int new_in = sf_included(pmc, psf);
		struct ip_sf_list *prev = nullptr, *dpsf;

		if (new_in) {
			if (!psf->sf_oldin) {
				for (dpsf = pmc->tomb; dpsf; dpsf = dpsf->sf_next) {
					if (dpsf->sf_inaddr == psf->sf_inaddr)
						break;
					prev = dpsf;
				}
				if (dpsf) {
					if (prev)
						prev->sf_next = dpsf->sf_next;
					else
						pmc->tomb = dpsf->sf_next;
					kfree(dpsf);
				}
				psf->sf_crcount = (unsigned char)qrv;
				rv++;
			}
		} else if (psf->sf_oldin) {
			psf->sf_crcount = 0;
			for (dpsf = pmc->tomb; dpsf; dpsf = dpsf->sf_next)
				if (dpsf->sf_inaddr == psf->sf_inaddr)
					break;
			if (!dpsf) {
				dpsf = (struct ip_sf_list *)kmalloc(sizeof(*dpsf), GFP_ATOMIC);
				if (!dpsf)
					continue;
				*dpsf = *psf;
				dpsf->sf_next = pmc->tomb;
				pmc->tomb = dpsf;
			}
			dpsf->sf_crcount = (unsigned char)qrv;
			rv++;
		}
	}
	return rv;
}

/* After a change of whether any exclude filter exists: the group's mode
 * follows, and every source's pending reports start over. */
static void ip_mc_mode_changed(struct in_device *in_dev, struct ip_mc_list *pmc)
{
	if (pmc->sfcount[MCAST_EXCLUDE])
		pmc->sfmode = MCAST_EXCLUDE;
	else if (pmc->sfcount[MCAST_INCLUDE])
		pmc->sfmode = MCAST_INCLUDE;
	pmc->crcount = (unsigned char)igmp_qrv(in_dev);
	in_dev->mr_ifc_count = pmc->crcount;
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		psf->sf_crcount = 0;
	igmp_ifc_event(in_dev);
}

/* Lowers one source's count; 1 when the source record went away. */
static int ip_mc_del1_src(struct ip_mc_list *pmc, int sfmode, __be32 *psfsrc)
{
	struct ip_sf_list *psf, *psf_prev = nullptr;
	int rv = 0;

	for (psf = pmc->sources; psf; psf = psf->sf_next) {
		if (psf->sf_inaddr == *psfsrc)
			break;
		psf_prev = psf;
	}
	if (!psf || psf->sf_count[sfmode] == 0)
		return -ESRCH;
	psf->sf_count[sfmode]--;
	if (psf->sf_count[sfmode] == 0)
		ip_rt_mc_invalidate(pmc->interface);
	if (!psf->sf_count[MCAST_INCLUDE] && !psf->sf_count[MCAST_EXCLUDE]) {
		struct in_device *in_dev = pmc->interface;

		if (psf_prev)
			psf_prev->sf_next = psf->sf_next;
		else
			pmc->sources = psf->sf_next;
		if (psf->sf_oldin && igmp_version(in_dev) == 3) {
			psf->sf_crcount = (unsigned char)igmp_qrv(in_dev);
			psf->sf_next = pmc->tomb;
			pmc->tomb = psf;
			rv = 1;
		} else {
			kfree(psf);
		}
	}
	return rv;
}

static int ip_mc_del_src(struct in_device *in_dev, __be32 *pmca, int sfmode, int sfcount,
			 __be32 *psfsrc, int delta)
{
	struct ip_mc_list *pmc;
	int changerec = 0;
	int i, err;

	if (!in_dev)
		return -ENODEV;
	rcu_read_lock();
	pmc = ip_mc_find_group(in_dev, *pmca);
	if (!pmc) {
		rcu_read_unlock();
		return -ESRCH;
	}
	spin_lock_bh(&pmc->lock);
	rcu_read_unlock();
	sf_markstate(pmc);
	if (!delta) {
		err = -EINVAL;
		if (!pmc->sfcount[sfmode])
			goto out_unlock;
		pmc->sfcount[sfmode]--;
	}
	err = 0;
	for (i = 0; i < sfcount; i++) {
		int rv = ip_mc_del1_src(pmc, sfmode, &psfsrc[i]);

		changerec |= rv > 0;
		if (!err && rv < 0)
			err = rv;
	}
	if (pmc->sfmode == MCAST_EXCLUDE && pmc->sfcount[MCAST_EXCLUDE] == 0 &&
	    pmc->sfcount[MCAST_INCLUDE]) {
		ip_mc_mode_changed(in_dev, pmc);
	} else if (sf_setstate(pmc) || changerec) {
		igmp_ifc_event(pmc->interface);
	}
out_unlock:
	spin_unlock_bh(&pmc->lock);
	return err;
}

/* Raises one source's count, appending its record if it is new. */
static int ip_mc_add1_src(struct ip_mc_list *pmc, int sfmode, __be32 *psfsrc)
{
	struct ip_sf_list *psf, *psf_prev = nullptr;

	for (psf = pmc->sources; psf; psf = psf->sf_next) {
		if (psf->sf_inaddr == *psfsrc)
			break;
		psf_prev = psf;
	}
	if (!psf) {
		psf = (struct ip_sf_list *)kzalloc(sizeof(*psf), GFP_ATOMIC);
		if (!psf)
			return -ENOBUFS;
		psf->sf_inaddr = *psfsrc;
		if (psf_prev)
			psf_prev->sf_next = psf;
		else
			pmc->sources = psf;
	}
	psf->sf_count[sfmode]++;
	if (psf->sf_count[sfmode] == 1)
		ip_rt_mc_invalidate(pmc->interface);
	return 0;
}

static int ip_mc_add_src(struct in_device *in_dev, __be32 *pmca, int sfmode, int sfcount,
			 __be32 *psfsrc, int delta)
{
	struct ip_mc_list *pmc;
	int isexclude;
	int i, err;

	if (!in_dev)
		return -ENODEV;
	rcu_read_lock();
	pmc = ip_mc_find_group(in_dev, *pmca);
	if (!pmc) {
		rcu_read_unlock();
		return -ESRCH;
	}
	spin_lock_bh(&pmc->lock);
	rcu_read_unlock();

	sf_markstate(pmc);
	isexclude = pmc->sfmode == MCAST_EXCLUDE;
	if (!delta)
		pmc->sfcount[sfmode]++;
	err = 0;
	for (i = 0; i < sfcount; i++) {
		err = ip_mc_add1_src(pmc, sfmode, &psfsrc[i]);
		if (err)
			break;
	}
	if (err) {
		int j;

		if (!delta)
			pmc->sfcount[sfmode]--;
		for (j = 0; j < i; j++)
			(void)ip_mc_del1_src(pmc, sfmode, &psfsrc[j]);
	} else if (isexclude != (pmc->sfcount[MCAST_EXCLUDE] != 0)) {
		ip_mc_mode_changed(in_dev, pmc);
	} else if (sf_setstate(pmc)) {
		igmp_ifc_event(in_dev);
	}
	spin_unlock_bh(&pmc->lock);
	return err;
}

/* ------------------------------------------------------------ IGMP
 *
 * The host side of IGMP versions 1 to 3: reports when memberships
 * change, answers to queries, leaves.  Timers run in softirq context and
 * take a group's lock or the device's removal-list lock, never both. */

#define IGMP_V1_ROUTER_PRESENT_TIMEOUT (400 * HZ)
#define IGMP_V2_ROUTER_PRESENT_TIMEOUT (400 * HZ)
#define IGMP_QUERY_RESPONSE_INTERVAL (10 * HZ)
#define IGMP_INITIAL_REPORT_DELAY 1
#define IGMP_ALL_ROUTER htonl(0xE0000002U)
#define IGMPV3_ALL_MCR htonl(0xE0000016U)

#define IGMP_HOST_MEMBERSHIP_QUERY 0x11
#define IGMP_HOST_MEMBERSHIP_REPORT 0x12
#define IGMP_PIM 0x14
#define IGMPV2_HOST_MEMBERSHIP_REPORT 0x16
#define IGMP_HOST_LEAVE_MESSAGE 0x17
#define IGMPV3_HOST_MEMBERSHIP_REPORT 0x22

#define IGMPV3_MODE_IS_INCLUDE 1
#define IGMPV3_MODE_IS_EXCLUDE 2
#define IGMPV3_CHANGE_TO_INCLUDE 3
#define IGMPV3_CHANGE_TO_EXCLUDE 4
#define IGMPV3_ALLOW_NEW_SOURCES 5
#define IGMPV3_BLOCK_OLD_SOURCES 6

/* The IPv4 header of a report: 20 bytes and the router-alert option. */
#define IGMP_IPHDR_LEN 24
#define IGMP_MIN_MTU 68

static inline struct igmphdr *igmp_hdr(const struct sk_buff *skb)
{
	return (struct igmphdr *)skb_transport_header(skb);
}

static inline struct igmpv3_report *igmpv3_report_hdr(const struct sk_buff *skb)
{
	return (struct igmpv3_report *)skb_transport_header(skb);
}

static inline struct igmpv3_query *igmpv3_query_hdr(const struct sk_buff *skb)
{
	return (struct igmpv3_query *)skb_transport_header(skb);
}

static bool igmp_unreported(const struct ip_mc_list *pmc)
{
	return pmc->multiaddr == IGMP_ALL_HOSTS ||
	       (ipv4_is_local_multicast(pmc->multiaddr) &&
		!dev_net(pmc->interface->dev)->ipv4.sysctl_igmp_llm_reports);
}

static unsigned long unsolicited_report_interval(const struct in_device *in_dev)
{
	int ms = igmp_version(in_dev) <= 2
			 ? IN_DEV_CONF_GET(in_dev, IGMPV2_UNSOLICITED_REPORT_INTERVAL)
			 : IN_DEV_CONF_GET(in_dev, IGMPV3_UNSOLICITED_REPORT_INTERVAL);
	unsigned long t = msecs_to_jiffies((unsigned int)(ms > 0 ? ms : 0));

	return t ? t : 1;
}

static void igmp_stop_timer(struct ip_mc_list *im)
{
	spin_lock_bh(&im->lock);
	if (del_timer(&im->timer))
		im->refcnt.dec();
	im->tm_running = 0;
	im->reporter = 0;
	im->unsolicit_count = 0;
	spin_unlock_bh(&im->lock);
}

/* Under the group's lock. */
static void igmp_start_timer(struct ip_mc_list *im, unsigned long max_delay)
{
	unsigned long tv = prandom_u32() % max_delay;

	im->tm_running = 1;
	if (!mod_timer(&im->timer, jiffies + tv + 2))
		im->refcnt.inc();
}

static void igmp_gq_start_timer(struct in_device *in_dev)
{
	unsigned long tv = prandom_u32() % (in_dev->mr_maxdelay ? in_dev->mr_maxdelay : 1);
	unsigned long exp = jiffies + tv + 2;

	if (in_dev->mr_gq_running && time_after_eq(exp, in_dev->mr_gq_timer.expires))
		return;
	in_dev->mr_gq_running = 1;
	if (!mod_timer(&in_dev->mr_gq_timer, exp))
		in_dev_hold(in_dev);
}

static void igmp_ifc_start_timer(struct in_device *in_dev, unsigned long delay)
{
	unsigned long tv = prandom_u32() % delay;

	if (!mod_timer(&in_dev->mr_ifc_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

static void igmp_mod_timer(struct ip_mc_list *im, unsigned long max_delay)
{
	spin_lock_bh(&im->lock);
	im->unsolicit_count = 0;
	if (del_timer(&im->timer)) {
		if ((long)(im->timer.expires - jiffies) < (long)max_delay) {
			add_timer(&im->timer);
			im->tm_running = 1;
			spin_unlock_bh(&im->lock);
			return;
		}
		im->refcnt.dec();
	}
	igmp_start_timer(im, max_delay);
	spin_unlock_bh(&im->lock);
}

/* Whether a source goes into a record of the given type. */
static int is_in(struct ip_mc_list *pmc, struct ip_sf_list *psf, int type, int gdeleted,
		 int sdeleted)
{
	switch (type) {
	case IGMPV3_MODE_IS_INCLUDE:
	case IGMPV3_MODE_IS_EXCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		if (!(pmc->gsquery && !psf->sf_gsresp)) {
			if (pmc->sfmode == MCAST_INCLUDE)
				return 1;
			/* In exclude mode a source with include filters is
			 * reported only as included. */
			if (psf->sf_count[MCAST_INCLUDE])
				return type == IGMPV3_MODE_IS_INCLUDE;
			return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
		}
		return 0;
	case IGMPV3_CHANGE_TO_INCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		return psf->sf_count[MCAST_INCLUDE] != 0;
	case IGMPV3_CHANGE_TO_EXCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		if (pmc->sfcount[MCAST_EXCLUDE] == 0 || psf->sf_count[MCAST_INCLUDE])
			return 0;
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case IGMPV3_ALLOW_NEW_SOURCES:
		if (gdeleted || !psf->sf_crcount)
			return 0;
		return (pmc->sfmode == MCAST_INCLUDE) ^ sdeleted;
	case IGMPV3_BLOCK_OLD_SOURCES:
		if (pmc->sfmode == MCAST_INCLUDE)
			return gdeleted || (psf->sf_crcount && sdeleted);
		return psf->sf_crcount && !gdeleted && !sdeleted;
	}
	return 0;
}

static int igmp_scount(struct ip_mc_list *pmc, int type, int gdeleted, int sdeleted)
{
	int scount = 0;

	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		if (is_in(pmc, psf, type, gdeleted, sdeleted))
			scount++;
	return scount;
}

/* The IPv4 header with router alert, at the start of skb's data. */
static void igmp_put_iphdr(struct sk_buff *skb, struct rtable *rt, __be32 saddr, __be32 dst)
{
	struct iphdr *pip;
	u8 *opt;

	skb_reset_network_header(skb);
	pip = ip_hdr(skb);
	skb_put(skb, IGMP_IPHDR_LEN);
	pip->version = 4;
	pip->ihl = IGMP_IPHDR_LEN / 4;
	pip->tos = 0xc0;
	pip->frag_off = htons(IP_DF);
	pip->id = 0;
	pip->ttl = 1;
	pip->daddr = dst;
	pip->saddr = saddr;
	pip->protocol = IPPROTO_IGMP;
	pip->tot_len = 0;
	pip->check = 0;
	opt = (u8 *)(pip + 1);
	opt[0] = IPOPT_RA;
	opt[1] = 4;
	opt[2] = 0;
	opt[3] = 0;
	(void)rt;
}

static struct rtable *igmp_route(struct net_device *dev, __be32 dst, struct flowi4 *fl4)
{
	memset(fl4, 0, sizeof(*fl4));
	fl4->daddr = dst;
	fl4->flowi4_oif = dev->ifindex;
	fl4->flowi4_proto = IPPROTO_IGMP;
	return ip_route_output_key(dev_net(dev), fl4);
}

static struct sk_buff *igmpv3_newpack(struct net_device *dev, unsigned int mtu)
{
	struct net *net = dev_net(dev);
	int hlen = (int)(dev->hard_header_len + dev->needed_headroom + 15) & ~15;
	int tlen = dev->needed_tailroom;
	unsigned int size = mtu;
	struct igmpv3_report *pig;
	struct sk_buff *skb;
	struct rtable *rt;
	struct flowi4 fl4;

	while (1) {
		skb = alloc_skb(size + (unsigned int)hlen + (unsigned int)tlen,
				GFP_ATOMIC | __GFP_NOWARN);
		if (skb)
			break;
		size >>= 1;
		if (size < 256)
			return nullptr;
	}
	skb->priority = 7;
	rt = igmp_route(dev, IGMPV3_ALL_MCR, &fl4);
	if (IS_ERR(rt)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_dst_set(skb, &rt->dst);
	skb->dev = dev;
	skb_reserve(skb, hlen);
	/* At most mtu bytes of payload fit. */
	if ((int)mtu < skb_tailroom(skb) - tlen)
		skb->reserved_tailroom = (u32)(skb_tailroom(skb) - (int)mtu);
	else
		skb->reserved_tailroom = (u32)tlen;
	igmp_put_iphdr(skb, rt, fl4.saddr, IGMPV3_ALL_MCR);
	skb_set_transport_header(skb, IGMP_IPHDR_LEN);
	pig = (struct igmpv3_report *)skb_put(skb, sizeof(*pig));
	pig->type = IGMPV3_HOST_MEMBERSHIP_REPORT;
	pig->resv1 = 0;
	pig->csum = 0;
	pig->resv2 = 0;
	pig->ngrec = 0;
	(void)net;
	return skb;
}

static int igmpv3_sendpack(struct sk_buff *skb)
{
	struct igmphdr *pig = igmp_hdr(skb);
	int igmplen = (int)(skb_tail_pointer(skb) - skb_transport_header(skb));

	pig->csum = csum_fold(csum_partial(pig, igmplen, 0));
	return ip_local_out(dev_net(skb_dst(skb)->dev), skb->sk, skb);
}

static int grec_size(struct ip_mc_list *pmc, int type, int gdel, int sdel)
{
	return (int)sizeof(struct igmpv3_grec) + 4 * igmp_scount(pmc, type, gdel, sdel);
}

static int igmp_room(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : skb_availroom(skb);
}

static struct sk_buff *add_grhead(struct sk_buff *skb, struct ip_mc_list *pmc, int type,
				  struct igmpv3_grec **ppgr, unsigned int mtu)
{
	struct net_device *dev = pmc->interface->dev;
	struct igmpv3_report *pih;
	struct igmpv3_grec *pgr;

	if (!skb) {
		skb = igmpv3_newpack(dev, mtu);
		if (!skb)
			return nullptr;
	}
	pgr = (struct igmpv3_grec *)skb_put(skb, sizeof(struct igmpv3_grec));
	pgr->grec_type = (u8)type;
	pgr->grec_auxwords = 0;
	pgr->grec_nsrcs = 0;
	pgr->grec_mca = pmc->multiaddr;
	pih = igmpv3_report_hdr(skb);
	pih->ngrec = htons((u16)(ntohs(pih->ngrec) + 1));
	*ppgr = pgr;
	return skb;
}

static struct sk_buff *add_grec(struct sk_buff *skb, struct ip_mc_list *pmc, int type,
				int gdeleted, int sdeleted)
{
	struct net_device *dev = pmc->interface->dev;
	struct igmpv3_report *pih;
	struct igmpv3_grec *pgr = nullptr;
	struct ip_sf_list *psf, *psf_next, *psf_prev, **psf_list;
	int scount, stotal, first, isquery, truncate;
	unsigned int mtu;

	if (igmp_unreported(pmc))
		return skb;
	mtu = READ_ONCE(dev->mtu);
	if (mtu < IGMP_MIN_MTU)
		return skb;
	isquery = type == IGMPV3_MODE_IS_INCLUDE || type == IGMPV3_MODE_IS_EXCLUDE;
	truncate = type == IGMPV3_MODE_IS_EXCLUDE || type == IGMPV3_CHANGE_TO_EXCLUDE;
	stotal = scount = 0;
	psf_list = sdeleted ? &pmc->tomb : &pmc->sources;
	if (!*psf_list)
		goto empty_source;

	pih = skb ? igmpv3_report_hdr(skb) : nullptr;
	/* A record that may be cut starts a packet of its own when it does
	 * not fit whole. */
	if (truncate) {
		if (pih && pih->ngrec && igmp_room(skb) < grec_size(pmc, type, gdeleted, sdeleted)) {
			igmpv3_sendpack(skb);
			skb = igmpv3_newpack(dev, mtu);
		}
	}
	first = 1;
	psf_prev = nullptr;
	for (psf = *psf_list; psf; psf = psf_next) {
		__be32 *psrc;

		psf_next = psf->sf_next;
		if (!is_in(pmc, psf, type, gdeleted, sdeleted)) {
			psf_prev = psf;
			continue;
		}
		/* Sources with pending change reports wait while the group's
		 * own change records are still being sent. */
		if ((type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES) &&
		    ((gdeleted && pmc->sfmode == MCAST_EXCLUDE) || (!gdeleted && pmc->crcount)) &&
		    psf->sf_crcount) {
			psf->sf_crcount--;
			psf_prev = psf;
			continue;
		}
		if (isquery)
			psf->sf_gsresp = 0;
		if (!skb || igmp_room(skb) < (int)sizeof(__be32) + first * (int)sizeof(*pgr)) {
			if (truncate && !first)
				break;
			if (pgr)
				pgr->grec_nsrcs = htons((u16)scount);
			if (skb)
				igmpv3_sendpack(skb);
			skb = igmpv3_newpack(dev, mtu);
			first = 1;
			scount = 0;
		}
		if (first) {
			skb = add_grhead(skb, pmc, type, &pgr, mtu);
			first = 0;
		}
		if (!skb)
			return nullptr;
		psrc = (__be32 *)skb_put(skb, sizeof(__be32));
		*psrc = psf->sf_inaddr;
		scount++;
		stotal++;
		if ((type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES) &&
		    psf->sf_crcount) {
			psf->sf_crcount--;
			if ((sdeleted || gdeleted) && psf->sf_crcount == 0) {
				if (psf_prev)
					psf_prev->sf_next = psf->sf_next;
				else
					*psf_list = psf->sf_next;
				kfree(psf);
				continue;
			}
		}
		psf_prev = psf;
	}

empty_source:
	if (!stotal) {
		if (type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES)
			return skb;
		if (pmc->crcount || isquery) {
			if (skb && igmp_room(skb) < (int)sizeof(struct igmpv3_grec)) {
				igmpv3_sendpack(skb);
				skb = nullptr;
			}
			skb = add_grhead(skb, pmc, type, &pgr, mtu);
		}
	}
	if (pgr)
		pgr->grec_nsrcs = htons((u16)scount);
	if (isquery)
		pmc->gsquery = 0;
	return skb;
}

static int igmpv3_send_report(struct in_device *in_dev, struct ip_mc_list *pmc)
{
	struct sk_buff *skb = nullptr;
	int type;

	if (!pmc) {
		rcu_read_lock();
		for (pmc = rcu_dereference(in_dev->mc_list); pmc;
		     pmc = rcu_dereference(pmc->next_rcu)) {
			if (igmp_unreported(pmc))
				continue;
			spin_lock_bh(&pmc->lock);
			type = pmc->sfcount[MCAST_EXCLUDE] ? IGMPV3_MODE_IS_EXCLUDE
							   : IGMPV3_MODE_IS_INCLUDE;
			skb = add_grec(skb, pmc, type, 0, 0);
			spin_unlock_bh(&pmc->lock);
		}
		rcu_read_unlock();
	} else {
		spin_lock_bh(&pmc->lock);
		type = pmc->sfcount[MCAST_EXCLUDE] ? IGMPV3_MODE_IS_EXCLUDE : IGMPV3_MODE_IS_INCLUDE;
		skb = add_grec(skb, pmc, type, 0, 0);
		spin_unlock_bh(&pmc->lock);
	}
	if (!skb)
		return 0;
	return igmpv3_sendpack(skb);
}

/* Drops the sources whose change reports are all sent. */
static void igmpv3_clear_zeros(struct ip_sf_list **ppsf)
{
	struct ip_sf_list *psf_prev = nullptr, *psf_next, *psf;

	for (psf = *ppsf; psf; psf = psf_next) {
		psf_next = psf->sf_next;
		if (psf->sf_crcount == 0) {
			if (psf_prev)
				psf_prev->sf_next = psf->sf_next;
			else
				*ppsf = psf->sf_next;
			kfree(psf);
		} else {
			psf_prev = psf;
		}
	}
}

static void kfree_pmc(struct ip_mc_list *pmc)
{
	struct ip_sf_list *psf, *next;

	for (psf = pmc->sources; psf; psf = next) {
		next = psf->sf_next;
		kfree(psf);
	}
	for (psf = pmc->tomb; psf; psf = next) {
		next = psf->sf_next;
		kfree(psf);
	}
	in_dev_put(pmc->interface);
	kfree(pmc);
}

static void igmpv3_send_cr(struct in_device *in_dev)
{
	struct ip_mc_list *pmc, *pmc_prev, *pmc_next;
	struct sk_buff *skb = nullptr;
	int type, dtype;

	rcu_read_lock();
	spin_lock_bh(&in_dev->mc_tomb_lock);
	pmc_prev = nullptr;
	for (pmc = in_dev->mc_tomb; pmc; pmc = pmc_next) {
		pmc_next = pmc->next;
		if (pmc->sfmode == MCAST_INCLUDE) {
			type = IGMPV3_BLOCK_OLD_SOURCES;
			dtype = IGMPV3_BLOCK_OLD_SOURCES;
			skb = add_grec(skb, pmc, type, 1, 0);
			skb = add_grec(skb, pmc, dtype, 1, 1);
		}
		if (pmc->crcount) {
			if (pmc->sfmode == MCAST_EXCLUDE) {
				type = IGMPV3_CHANGE_TO_INCLUDE;
				skb = add_grec(skb, pmc, type, 1, 0);
			}
			pmc->crcount--;
			if (pmc->crcount == 0) {
				igmpv3_clear_zeros(&pmc->tomb);
				igmpv3_clear_zeros(&pmc->sources);
			}
		}
		if (pmc->crcount == 0 && !pmc->tomb && !pmc->sources) {
			if (pmc_prev)
				pmc_prev->next = pmc_next;
			else
				in_dev->mc_tomb = pmc_next;
			kfree_pmc(pmc);
		} else {
			pmc_prev = pmc;
		}
	}
	spin_unlock_bh(&in_dev->mc_tomb_lock);

	for (pmc = rcu_dereference(in_dev->mc_list); pmc; pmc = rcu_dereference(pmc->next_rcu)) {
		spin_lock_bh(&pmc->lock);
		if (pmc->sfcount[MCAST_EXCLUDE]) {
			type = IGMPV3_BLOCK_OLD_SOURCES;
			dtype = IGMPV3_ALLOW_NEW_SOURCES;
		} else {
			type = IGMPV3_ALLOW_NEW_SOURCES;
			dtype = IGMPV3_BLOCK_OLD_SOURCES;
		}
		skb = add_grec(skb, pmc, type, 0, 0);
		skb = add_grec(skb, pmc, dtype, 0, 1);
		if (pmc->crcount) {
			type = pmc->sfmode == MCAST_EXCLUDE ? IGMPV3_CHANGE_TO_EXCLUDE
							    : IGMPV3_CHANGE_TO_INCLUDE;
			skb = add_grec(skb, pmc, type, 0, 0);
			pmc->crcount--;
		}
		spin_unlock_bh(&pmc->lock);
	}
	rcu_read_unlock();
	if (skb)
		(void)igmpv3_sendpack(skb);
}

static int igmp_send_report(struct in_device *in_dev, struct ip_mc_list *pmc, int type)
{
	struct net_device *dev = in_dev->dev;
	int hlen = (int)(dev->hard_header_len + dev->needed_headroom + 15) & ~15;
	int tlen = dev->needed_tailroom;
	__be32 group = pmc ? pmc->multiaddr : 0;
	struct igmphdr *ih;
	struct sk_buff *skb;
	struct rtable *rt;
	struct flowi4 fl4;
	__be32 dst;

	if (type == IGMPV3_HOST_MEMBERSHIP_REPORT)
		return igmpv3_send_report(in_dev, pmc);
	if (ipv4_is_local_multicast(group) && !dev_net(dev)->ipv4.sysctl_igmp_llm_reports)
		return 0;
	dst = type == IGMP_HOST_LEAVE_MESSAGE ? IGMP_ALL_ROUTER : group;
	rt = igmp_route(dev, dst, &fl4);
	if (IS_ERR(rt))
		return -1;
	skb = alloc_skb(IGMP_IPHDR_LEN + sizeof(struct igmphdr) + (unsigned int)hlen +
				(unsigned int)tlen,
			GFP_ATOMIC);
	if (!skb) {
		ip_rt_put(rt);
		return -1;
	}
	skb->priority = 7;
	skb_dst_set(skb, &rt->dst);
	skb->dev = dev;
	skb_reserve(skb, hlen);
	igmp_put_iphdr(skb, rt, fl4.saddr, dst);
	skb_set_transport_header(skb, IGMP_IPHDR_LEN);
	ih = (struct igmphdr *)skb_put(skb, sizeof(struct igmphdr));
	ih->type = (u8)type;
	ih->code = 0;
	ih->csum = 0;
	ih->group = group;
	ih->csum = csum_fold(csum_partial(ih, sizeof(struct igmphdr), 0));
	return ip_local_out(dev_net(dev), skb->sk, skb);
}

static void igmp_gq_timer_expire(unsigned long data)
{
	struct in_device *in_dev = (struct in_device *)data;

	in_dev->mr_gq_running = 0;
	igmpv3_send_report(in_dev, nullptr);
	in_dev_put(in_dev);
}

static void igmp_ifc_timer_expire(unsigned long data)
{
	struct in_device *in_dev = (struct in_device *)data;

	igmpv3_send_cr(in_dev);
	if (in_dev->mr_ifc_count) {
		in_dev->mr_ifc_count--;
		igmp_ifc_start_timer(in_dev, unsolicited_report_interval(in_dev));
	}
	in_dev_put(in_dev);
}

static void igmp_ifc_event(struct in_device *in_dev)
{
	if (igmp_version(in_dev) <= 2)
		return;
	in_dev->mr_ifc_count = (unsigned char)igmp_qrv(in_dev);
	igmp_ifc_start_timer(in_dev, 1);
}

static void igmp_timer_expire(unsigned long data)
{
	struct ip_mc_list *im = (struct ip_mc_list *)data;
	struct in_device *in_dev = im->interface;
	int version;

	spin_lock(&im->lock);
	im->tm_running = 0;
	if (im->unsolicit_count) {
		im->unsolicit_count--;
		igmp_start_timer(im, unsolicited_report_interval(in_dev));
	}
	im->reporter = 1;
	spin_unlock(&im->lock);

	version = igmp_version(in_dev);
	if (version == 1)
		igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
	else if (version == 2)
		igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
	else
		igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
	ip_ma_put(im);
}

/* A group left while the device speaks version 3 keeps a removal record
 * until its change reports are sent. */
static void igmpv3_add_delrec(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list *pmc;

	pmc = (struct ip_mc_list *)kzalloc(sizeof(*pmc), GFP_KERNEL);
	if (!pmc)
		return;
	spin_lock_init(&pmc->lock);
	spin_lock_bh(&im->lock);
	pmc->interface = im->interface;
	in_dev_hold(in_dev);
	pmc->multiaddr = im->multiaddr;
	pmc->crcount = (unsigned char)igmp_qrv(in_dev);
	pmc->sfmode = im->sfmode;
	if (pmc->sfmode == MCAST_INCLUDE) {
		pmc->tomb = im->tomb;
		pmc->sources = im->sources;
		im->tomb = im->sources = nullptr;
		for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
			psf->sf_crcount = pmc->crcount;
	}
	spin_unlock_bh(&im->lock);

	spin_lock_bh(&in_dev->mc_tomb_lock);
	pmc->next = in_dev->mc_tomb;
	in_dev->mc_tomb = pmc;
	spin_unlock_bh(&in_dev->mc_tomb_lock);
}

static void igmpv3_del_delrec(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list *pmc, *pmc_prev = nullptr;
	struct ip_sf_list *psf;
	__be32 multiaddr = im->multiaddr;

	spin_lock_bh(&in_dev->mc_tomb_lock);
	for (pmc = in_dev->mc_tomb; pmc; pmc = pmc->next) {
		if (pmc->multiaddr == multiaddr)
			break;
		pmc_prev = pmc;
	}
	if (pmc) {
		if (pmc_prev)
			pmc_prev->next = pmc->next;
		else
			in_dev->mc_tomb = pmc->next;
	}
	spin_unlock_bh(&in_dev->mc_tomb_lock);

	spin_lock_bh(&im->lock);
	if (pmc) {
		im->interface = pmc->interface;
		im->crcount = (unsigned char)igmp_qrv(in_dev);
		im->sfmode = pmc->sfmode;
		if (pmc->sfmode == MCAST_INCLUDE) {
			struct ip_sf_list *old_tomb = im->tomb, *old_src = im->sources, *next;

			im->tomb = pmc->tomb;
			im->sources = pmc->sources;
			pmc->tomb = pmc->sources = nullptr;
			for (psf = im->sources; psf; psf = psf->sf_next)
				psf->sf_crcount = im->crcount;
			/* A fresh group has no sources of its own yet; free any
			 * rather than lose them. */
			for (psf = old_tomb; psf; psf = next) {
				next = psf->sf_next;
				kfree(psf);
			}
			for (psf = old_src; psf; psf = next) {
				next = psf->sf_next;
				kfree(psf);
			}
		}
	}
	spin_unlock_bh(&im->lock);
	if (pmc)
		kfree_pmc(pmc);
}

static void igmpv3_clear_delrec(struct in_device *in_dev)
{
	struct ip_mc_list *pmc, *nextpmc;

	spin_lock_bh(&in_dev->mc_tomb_lock);
	pmc = in_dev->mc_tomb;
	in_dev->mc_tomb = nullptr;
	spin_unlock_bh(&in_dev->mc_tomb_lock);
	for (; pmc; pmc = nextpmc) {
		nextpmc = pmc->next;
		kfree_pmc(pmc);
	}

	rcu_read_lock();
	for (pmc = rcu_dereference(in_dev->mc_list); pmc; pmc = rcu_dereference(pmc->next_rcu)) {
		struct ip_sf_list *psf, *psf_next;

		spin_lock_bh(&pmc->lock);
		psf = pmc->tomb;
		pmc->tomb = nullptr;
		spin_unlock_bh(&pmc->lock);
		for (; psf; psf = psf_next) {
			psf_next = psf->sf_next;
			kfree(psf);
		}
	}
	rcu_read_unlock();
}

static void igmp_group_dropped(struct ip_mc_list *im)
{
	struct in_device *in_dev = im->interface;
	int reporter, version;

	if (im->loaded) {
		im->loaded = 0;
		ip_mc_filter_del(in_dev, im->multiaddr);
	}
	if (igmp_unreported(im))
		return;
	reporter = im->reporter;
	igmp_stop_timer(im);
	if (in_dev->dead)
		return;
	version = igmp_version(in_dev);
	if (version == 1)
		return;
	if (version == 2) {
		if (reporter)
			igmp_send_report(in_dev, im, IGMP_HOST_LEAVE_MESSAGE);
		return;
	}
	igmpv3_add_delrec(in_dev, im);
	igmp_ifc_event(in_dev);
}

static void igmp_group_added(struct ip_mc_list *im)
{
	struct in_device *in_dev = im->interface;

	if (!im->loaded) {
		im->loaded = 1;
		ip_mc_filter_add(in_dev, im->multiaddr);
	}
	if (igmp_unreported(im) || in_dev->dead)
		return;
	if (igmp_version(in_dev) <= 2) {
		spin_lock_bh(&im->lock);
		igmp_start_timer(im, IGMP_INITIAL_REPORT_DELAY);
		spin_unlock_bh(&im->lock);
		return;
	}
	im->crcount = (unsigned char)igmp_qrv(in_dev);
	igmp_ifc_event(in_dev);
}

/* Another host reported the group: this host need not. */
static bool igmp_heard_report(struct in_device *in_dev, __be32 group)
{
	struct ip_mc_list *im;

	if (group == IGMP_ALL_HOSTS)
		return false;
	if (ipv4_is_local_multicast(group) && !dev_net(in_dev->dev)->ipv4.sysctl_igmp_llm_reports)
		return false;
	rcu_read_lock();
	for (im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next_rcu)) {
		if (im->multiaddr == group) {
			igmp_stop_timer(im);
			break;
		}
	}
	rcu_read_unlock();
	return false;
}

/* Marks the sources a group-and-source query names; whether the group
 * must answer. */
static int igmp_marksources(struct ip_mc_list *pmc, int nsrcs, __be32 *srcs)
{
	struct ip_sf_list *psf;
	int i, scount;

	if (pmc->sfmode == MCAST_EXCLUDE) {
		scount = 0;
		for (psf = pmc->sources; psf; psf = psf->sf_next) {
			if (scount == nsrcs)
				break;
			for (i = 0; i < nsrcs; i++) {
				if (psf->sf_count[MCAST_INCLUDE] ||
				    pmc->sfcount[MCAST_EXCLUDE] != psf->sf_count[MCAST_EXCLUDE])
					break;
				if (srcs[i] == psf->sf_inaddr) {
					scount++;
					break;
				}
			}
		}
		pmc->gsquery = 0;
		return scount != nsrcs;
	}
	scount = 0;
	for (psf = pmc->sources; psf; psf = psf->sf_next) {
		if (scount == nsrcs)
			break;
		for (i = 0; i < nsrcs; i++)
			if (srcs[i] == psf->sf_inaddr) {
				psf->sf_gsresp = 1;
				scount++;
				break;
			}
	}
	if (!scount) {
		pmc->gsquery = 0;
		return 0;
	}
	pmc->gsquery = 1;
	return 1;
}

static unsigned long igmpv3_mrc(u8 code)
{
	if (code < 128)
		return code;
	return (unsigned long)(((code & 0xf) | 0x10) << (((code >> 4) & 7) + 3));
}

/* Whether the query was ignored. */
static bool igmp_heard_query(struct in_device *in_dev, struct sk_buff *skb, int len)
{
	struct igmphdr *ih = igmp_hdr(skb);
	struct igmpv3_query *ih3 = igmpv3_query_hdr(skb);
	struct ip_mc_list *im;
	__be32 group = ih->group;
	unsigned long max_delay;
	int mark = 0;

	if (len == 8) {
		if (ih->code == 0) {
			max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
			in_dev->mr_v1_seen = jiffies + IGMP_V1_ROUTER_PRESENT_TIMEOUT;
			group = 0;
		} else {
			max_delay = (unsigned long)ih->code * (HZ / 10);
			in_dev->mr_v2_seen = jiffies + IGMP_V2_ROUTER_PRESENT_TIMEOUT;
		}
		/* Version-3 change state means nothing to an older querier. */
		in_dev->mr_ifc_count = 0;
		if (del_timer(&in_dev->mr_ifc_timer))
			in_dev_put(in_dev);
		igmpv3_clear_delrec(in_dev);
	} else if (len < 12) {
		return true;
	} else if (igmp_version(in_dev) == 1) {
		max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
		group = 0;
	} else if (igmp_version(in_dev) == 2) {
		max_delay = igmpv3_mrc(ih3->code) * (HZ / 10);
		if (!max_delay)
			max_delay = 1;
	} else {
		if (!pskb_may_pull(skb, sizeof(struct igmpv3_query)))
			return true;
		ih3 = igmpv3_query_hdr(skb);
		if (ih3->nsrcs) {
			if (!pskb_may_pull(skb, sizeof(struct igmpv3_query) +
							ntohs(ih3->nsrcs) * sizeof(__be32)))
				return true;
			ih3 = igmpv3_query_hdr(skb);
		}
		max_delay = igmpv3_mrc(ih3->code) * (HZ / 10);
		if (!max_delay)
			max_delay = 1;
		in_dev->mr_maxdelay = max_delay;
		if (ih3->qrv)
			in_dev->mr_qrv = ih3->qrv;
		if (!group) {
			if (ih3->nsrcs)
				return true;
			igmp_gq_start_timer(in_dev);
			return false;
		}
		mark = ih3->nsrcs != 0;
	}

	rcu_read_lock();
	for (im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next_rcu)) {
		int changed;

		if (group && group != im->multiaddr)
			continue;
		if (igmp_unreported(im))
			continue;
		spin_lock_bh(&im->lock);
		if (im->tm_running)
			im->gsquery = im->gsquery && mark;
		else
			im->gsquery = (unsigned char)mark;
		changed = !im->gsquery || igmp_marksources(im, ntohs(ih3->nsrcs), ih3->srcs);
		spin_unlock_bh(&im->lock);
		if (changed)
			igmp_mod_timer(im, max_delay);
	}
	rcu_read_unlock();
	return false;
}

int igmp_rcv(struct sk_buff *skb)
{
	struct in_device *in_dev = __in_dev_get_rcu(skb->dev);
	struct igmphdr *ih;
	int len = (int)skb->len;
	bool dropped = true;

	if (!in_dev)
		goto drop;
	if (!pskb_may_pull(skb, sizeof(struct igmphdr)))
		goto drop;
	if (!skb_checksum_simple_ok(skb))
		goto drop;

	ih = igmp_hdr(skb);
	switch (ih->type) {
	case IGMP_HOST_MEMBERSHIP_QUERY:
		dropped = igmp_heard_query(in_dev, skb, len);
		break;
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT:
		/* Our own report looped back, or one sent to us alone. */
		if (rt_is_output_route(skb_rtable(skb)))
			break;
		if (skb->pkt_type == PACKET_MULTICAST || skb->pkt_type == PACKET_BROADCAST)
			dropped = igmp_heard_report(in_dev, ih->group);
		break;
	default:
		/* PIM version 1 belongs to multicast routing, which is not
		 * here; leaves, version-3 reports and the rest are for
		 * routers. */
		break;
	}
	if (dropped)
		kfree_skb(skb);
	else
		consume_skb(skb);
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

/* Validation of an IPv4 IGMP packet for users outside the receive path
 * (bridges snooping memberships). */
static int ip_mc_check_iphdr(struct sk_buff *skb, unsigned int *hlen, unsigned int *len)
{
	unsigned int offset = (unsigned int)skb_network_offset(skb);
	const struct iphdr *iph;

	if (!pskb_may_pull(skb, offset + sizeof(struct iphdr)))
		return -EINVAL;
	iph = ip_hdr(skb);
	if (iph->version != 4 || iph->ihl < 5)
		return -EINVAL;
	*hlen = iph->ihl * 4U;
	if (!pskb_may_pull(skb, offset + *hlen))
		return -EINVAL;
	iph = ip_hdr(skb);
	if (csum_fold(csum_partial(iph, (int)*hlen, 0)))
		return -EINVAL;
	*len = offset + ntohs(iph->tot_len);
	if (skb->len < *len || *len < offset + *hlen)
		return -EINVAL;
	skb_set_transport_header(skb, (int)(offset + *hlen));
	return 0;
}

static int ip_mc_check_igmp_msg(struct sk_buff *skb, unsigned int transport_len)
{
	unsigned int off = (unsigned int)skb_transport_offset(skb);
	struct igmphdr *ih = igmp_hdr(skb);

	switch (ih->type) {
	case IGMP_HOST_LEAVE_MESSAGE:
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT:
		return 0;
	case IGMPV3_HOST_MEMBERSHIP_REPORT:
		return pskb_may_pull(skb, off + sizeof(struct igmpv3_report)) ? 0 : -EINVAL;
	case IGMP_HOST_MEMBERSHIP_QUERY:
		if (transport_len != sizeof(struct igmphdr)) {
			if (transport_len < sizeof(struct igmpv3_query) ||
			    !pskb_may_pull(skb, off + sizeof(struct igmpv3_query)))
				return -EINVAL;
		}
		/* A general query goes to all hosts. */
		if (!igmp_hdr(skb)->group && ip_hdr(skb)->daddr != IGMP_ALL_HOSTS)
			return -EINVAL;
		return 0;
	}
	return -ENOMSG;
}

int ip_mc_check_igmp(struct sk_buff *skb, struct sk_buff **skb_trimmed)
{
	struct sk_buff *skb_chk = skb;
	unsigned int hlen, len, transport_len, offset;
	int ret;

	ret = ip_mc_check_iphdr(skb, &hlen, &len);
	if (ret < 0)
		return ret;
	if (ip_hdr(skb)->protocol != IPPROTO_IGMP)
		return -ENOMSG;
	offset = (unsigned int)skb_transport_offset(skb);
	transport_len = len - offset;
	if (skb->len > len) {
		skb_chk = skb_clone(skb, GFP_ATOMIC);
		if (!skb_chk)
			return -EINVAL;
		if (pskb_trim_rcsum(skb_chk, len)) {
			ret = -EINVAL;
			goto err;
		}
	}
	ret = -EINVAL;
	if (transport_len < sizeof(struct igmphdr) ||
	    !pskb_may_pull(skb_chk, offset + sizeof(struct igmphdr)))
		goto err;
	if (csum_fold(skb_checksum(skb_chk, (int)offset, (int)transport_len, 0)))
		goto err;
	ret = ip_mc_check_igmp_msg(skb_chk, transport_len);
	if (ret)
		goto err;
	if (skb_trimmed)
		*skb_trimmed = skb_chk;
	else if (skb_chk != skb)
		kfree_skb(skb_chk);
	return 0;
err:
	if (skb_chk != skb)
		kfree_skb(skb_chk);
	return ret;
}
EXPORT_SYMBOL(ip_mc_check_igmp);

const struct net_protocol igmp_protocol = {
	.early_demux = nullptr, .handler = igmp_rcv, .err_handler = nullptr,
	.no_policy = 0, .netns_ok = 1, .icmp_strict_tag_validation = 0,
};

static int igmp_netdev_event(struct notifier_block *self, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct in_device *in_dev;

	if (event != NETDEV_RESEND_IGMP)
		return NOTIFY_DONE;
	in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return NOTIFY_DONE;
	for (struct ip_mc_list *im = rtnl_dereference(in_dev->mc_list); im;
	     im = rtnl_dereference(im->next_rcu)) {
		int version = igmp_version(in_dev);

		if (igmp_unreported(im))
			continue;
		if (version == 1)
			igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
		else if (version == 2)
			igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
		else
			igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
	}
	return NOTIFY_DONE;
}

void ip_mc_inc_group(struct in_device *in_dev, __be32 addr)
{
	struct ip_mc_list *im;

	ASSERT_RTNL();
	for (im = rtnl_dereference(in_dev->mc_list); im; im = rtnl_dereference(im->next_rcu)) {
		if (im->multiaddr == addr) {
			im->users++;
			ip_mc_add_src(in_dev, &addr, MCAST_EXCLUDE, 0, nullptr, 0);
			return;
		}
	}

	im = (struct ip_mc_list *)kzalloc(sizeof(*im), GFP_KERNEL);
	if (!im)
		return;
	im->users = 1;
	im->interface = in_dev;
	in_dev_hold(in_dev);
	im->multiaddr = addr;
	im->sfmode = MCAST_EXCLUDE;
	im->sfcount[MCAST_EXCLUDE] = 1;
	im->refcnt.set(1);
	spin_lock_init(&im->lock);
	setup_timer(&im->timer, igmp_timer_expire, (unsigned long)im);
	im->unsolicit_count = (char)dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv;

	im->next_rcu = in_dev->mc_list;
	in_dev->mc_count++;
	rcu_assign_pointer(in_dev->mc_list, im);
	ip_mc_hash_add(in_dev, im);

	igmpv3_del_delrec(in_dev, im);
	igmp_group_added(im);
	ip_rt_mc_invalidate(in_dev);
}
EXPORT_SYMBOL(ip_mc_inc_group);

void ip_mc_dec_group(struct in_device *in_dev, __be32 addr)
{
	struct ip_mc_list *i;
	struct ip_mc_list __rcu **ip;

	ASSERT_RTNL();
	for (ip = &in_dev->mc_list; (i = rtnl_dereference(*ip)) != nullptr; ip = &i->next_rcu) {
		if (i->multiaddr != addr)
			continue;
		if (--i->users == 0) {
			ip_mc_hash_remove(in_dev, i);
			*ip = i->next_rcu;
			in_dev->mc_count--;
			igmp_group_dropped(i);
			ip_mc_clear_src(i);
			ip_rt_mc_invalidate(in_dev);
			ip_ma_put(i);
		}
		return;
	}
}
EXPORT_SYMBOL(ip_mc_dec_group);

void ip_mc_unmap(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = rtnl_dereference(in_dev->mc_list); pmc;
	     pmc = rtnl_dereference(pmc->next_rcu))
		igmp_group_dropped(pmc);
}

void ip_mc_remap(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = rtnl_dereference(in_dev->mc_list); pmc;
	     pmc = rtnl_dereference(pmc->next_rcu)) {
		igmpv3_del_delrec(in_dev, pmc);
		igmp_group_added(pmc);
	}
}

void ip_mc_down(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = rtnl_dereference(in_dev->mc_list); pmc;
	     pmc = rtnl_dereference(pmc->next_rcu))
		igmp_group_dropped(pmc);

	in_dev->mr_ifc_count = 0;
	if (del_timer(&in_dev->mr_ifc_timer))
		in_dev_put(in_dev);
	in_dev->mr_gq_running = 0;
	if (del_timer(&in_dev->mr_gq_timer))
		in_dev_put(in_dev);
	ip_mc_dec_group(in_dev, IGMP_ALL_HOSTS);
}

void ip_mc_init_dev(struct in_device *in_dev)
{
	ASSERT_RTNL();
	setup_timer(&in_dev->mr_gq_timer, igmp_gq_timer_expire, (unsigned long)in_dev);
	setup_timer(&in_dev->mr_ifc_timer, igmp_ifc_timer_expire, (unsigned long)in_dev);
	in_dev->mr_qrv = (unsigned char)dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv;
	spin_lock_init(&in_dev->mc_tomb_lock);
}

void ip_mc_up(struct in_device *in_dev)
{
	ASSERT_RTNL();
	in_dev->mr_qrv = (unsigned char)dev_net(in_dev->dev)->ipv4.sysctl_igmp_qrv;
	ip_mc_inc_group(in_dev, IGMP_ALL_HOSTS);
	for (struct ip_mc_list *pmc = rtnl_dereference(in_dev->mc_list); pmc;
	     pmc = rtnl_dereference(pmc->next_rcu)) {
		igmpv3_del_delrec(in_dev, pmc);
		igmp_group_added(pmc);
	}
}

void ip_mc_destroy_dev(struct in_device *in_dev)
{
	struct ip_mc_list *i;

	ASSERT_RTNL();
	ip_mc_down(in_dev);
	igmpv3_clear_delrec(in_dev);
	while ((i = rtnl_dereference(in_dev->mc_list)) != nullptr) {
		in_dev->mc_list = i->next_rcu;
		in_dev->mc_count--;
		ip_mc_clear_src(i);
		ip_ma_put(i);
	}
}

static struct in_device *ip_mc_find_dev(struct net *net, struct ip_mreqn *imr)
{
	struct net_device *dev = nullptr;
	struct in_device *idev = nullptr;

	if (imr->imr_ifindex)
		return inetdev_by_index(net, imr->imr_ifindex);
	if (imr->imr_address.s_addr) {
		dev = __ip_dev_find(net, imr->imr_address.s_addr, false);
		if (!dev)
			return nullptr;
	}
	if (!dev) {
		struct flowi4 fl4;
		struct rtable *rt;

		memset(&fl4, 0, sizeof(fl4));
		fl4.daddr = imr->imr_multiaddr.s_addr;
		rt = ip_route_output_key(net, &fl4);
		if (!IS_ERR(rt)) {
			dev = rt->dst.dev;
			ip_rt_put(rt);
		}
	}
	if (dev) {
		imr->imr_ifindex = dev->ifindex;
		idev = __in_dev_get_rtnl(dev);
	}
	return idev;
}

static int ip_mc_leave_src(struct sock *sk, struct ip_mc_socklist *iml, struct in_device *in_dev)
{
	struct ip_sf_socklist *psf = rtnl_dereference(iml->sflist);
	int err;

	if (!psf)
		return ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr.s_addr, (int)iml->sfmode, 0,
				     nullptr, 0);
	err = ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr.s_addr, (int)iml->sfmode,
			    (int)psf->sl_count, psf->sl_addr, 0);
	RCU_INIT_POINTER(iml->sflist, nullptr);
	sk->sk_omem_alloc.sub((int)IP_SFLSIZE(psf->sl_max));
	kfree_call_rcu(&psf->rcu, offsetof(struct ip_sf_socklist, rcu));
	return err;
}

static void ip_mc_socklist_free(struct sock *sk, struct ip_mc_socklist *iml)
{
	sk->sk_omem_alloc.sub((int)sizeof(*iml));
	kfree_call_rcu(&iml->rcu, offsetof(struct ip_mc_socklist, rcu));
}

int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr)
{
	__be32 addr = imr->imr_multiaddr.s_addr;
	struct ip_mc_socklist *iml, *i;
	struct in_device *in_dev;
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	int ifindex;
	int count = 0;

	ASSERT_RTNL();
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	in_dev = ip_mc_find_dev(net, imr);
	if (!in_dev)
		return -ENODEV;
	ifindex = imr->imr_ifindex;
	for (i = rtnl_dereference(inet->mc_list); i; i = rtnl_dereference(i->next_rcu)) {
		if (i->multi.imr_multiaddr.s_addr == addr && i->multi.imr_ifindex == ifindex)
			return -EADDRINUSE;
		count++;
	}
	if (count >= net->ipv4.sysctl_igmp_max_memberships)
		return -ENOBUFS;
	iml = (struct ip_mc_socklist *)sock_kmalloc(sk, sizeof(*iml), GFP_KERNEL);
	if (!iml)
		return -ENOBUFS;
	memcpy(&iml->multi, imr, sizeof(*imr));
	iml->next_rcu = inet->mc_list;
	iml->sflist = nullptr;
	iml->sfmode = MCAST_EXCLUDE;
	rcu_assign_pointer(inet->mc_list, iml);
	ip_mc_inc_group(in_dev, addr);
	return 0;
}
EXPORT_SYMBOL(ip_mc_join_group);

int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_mc_socklist *iml;
	struct ip_mc_socklist __rcu **imlp;
	struct in_device *in_dev;
	struct net *net = sock_net(sk);
	__be32 group = imr->imr_multiaddr.s_addr;
	u32 ifindex;
	int ret = -EADDRNOTAVAIL;

	ASSERT_RTNL();
	in_dev = ip_mc_find_dev(net, imr);
	if (!imr->imr_ifindex && !imr->imr_address.s_addr && !in_dev)
		return -ENODEV;
	ifindex = (u32)imr->imr_ifindex;
	for (imlp = &inet->mc_list; (iml = rtnl_dereference(*imlp)) != nullptr;
	     imlp = &iml->next_rcu) {
		if (iml->multi.imr_multiaddr.s_addr != group)
			continue;
		if (ifindex) {
			if ((u32)iml->multi.imr_ifindex != ifindex)
				continue;
		} else if (imr->imr_address.s_addr &&
			   imr->imr_address.s_addr != iml->multi.imr_address.s_addr) {
			continue;
		}
		(void)ip_mc_leave_src(sk, iml, in_dev);
		*imlp = iml->next_rcu;
		if (in_dev)
			ip_mc_dec_group(in_dev, group);
		ip_mc_socklist_free(sk, iml);
		return 0;
	}
	return ret;
}
EXPORT_SYMBOL(ip_mc_leave_group);

static struct ip_mc_socklist *ip_mc_sock_find(struct inet_sock *inet, __be32 group, int ifindex)
{
	for (struct ip_mc_socklist *pmc = rtnl_dereference(inet->mc_list); pmc;
	     pmc = rtnl_dereference(pmc->next_rcu))
		if (pmc->multi.imr_multiaddr.s_addr == group && pmc->multi.imr_ifindex == ifindex)
			return pmc;
	return nullptr;
}

int ip_mc_source(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex)
{
	struct ip_mreqn imr;
	__be32 addr = mreqs->imr_multiaddr;
	struct ip_mc_socklist *pmc;
	struct in_device *in_dev;
	struct inet_sock *inet = inet_sk(sk);
	struct ip_sf_socklist *psl;
	struct net *net = sock_net(sk);
	unsigned int i, j;
	int leavegroup = 0;
	int err;

	ASSERT_RTNL();
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	imr.imr_multiaddr.s_addr = mreqs->imr_multiaddr;
	imr.imr_address.s_addr = mreqs->imr_interface;
	imr.imr_ifindex = ifindex;
	in_dev = ip_mc_find_dev(net, &imr);
	if (!in_dev)
		return -ENODEV;
	pmc = ip_mc_sock_find(inet, addr, imr.imr_ifindex);
	if (!pmc)
		return -EINVAL;

	psl = rtnl_dereference(pmc->sflist);
	if (psl) {
		if (pmc->sfmode != (unsigned int)omode)
			return -EINVAL;
	} else if (pmc->sfmode != (unsigned int)omode) {
		/* A membership without sources changes mode by swapping its
		 * sourceless filter. */
		ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 0, nullptr, 0);
		ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, (int)pmc->sfmode, 0, nullptr, 0);
		pmc->sfmode = (unsigned int)omode;
	}

	if (!add) {
		if (!psl)
			return -EADDRNOTAVAIL;
		for (i = 0; i < psl->sl_count; i++)
			if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
				break;
		if (i == psl->sl_count)
			return -EADDRNOTAVAIL;
		/* Include with no sources is no membership at all. */
		if (psl->sl_count == 1 && omode == MCAST_INCLUDE) {
			leavegroup = 1;
			goto done;
		}
		(void)ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, omode, 1,
				    &mreqs->imr_sourceaddr, 1);
		for (j = i + 1; j < psl->sl_count; j++)
			psl->sl_addr[j - 1] = psl->sl_addr[j];
		psl->sl_count--;
		return 0;
	}

	if (psl && psl->sl_count >= (unsigned int)net->ipv4.sysctl_igmp_max_msf)
		return -ENOBUFS;
	if (!psl || psl->sl_count == psl->sl_max) {
		struct ip_sf_socklist *newpsl;
		unsigned int count = IP_SFBLOCK;

		if (psl)
			count += psl->sl_max;
		newpsl = (struct ip_sf_socklist *)sock_kmalloc(sk, (int)IP_SFLSIZE(count),
							       GFP_KERNEL);
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = count;
		newpsl->sl_count = 0;
		if (psl) {
			for (i = 0; i < psl->sl_count; i++)
				newpsl->sl_addr[i] = psl->sl_addr[i];
			newpsl->sl_count = psl->sl_count;
			sk->sk_omem_alloc.sub((int)IP_SFLSIZE(psl->sl_max));
			kfree_call_rcu(&psl->rcu, offsetof(struct ip_sf_socklist, rcu));
		}
		rcu_assign_pointer(pmc->sflist, newpsl);
		psl = newpsl;
	}
	for (i = 0; i < psl->sl_count; i++)
		if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
			return -EADDRNOTAVAIL;
	err = ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 1, &mreqs->imr_sourceaddr, 1);
	if (err)
		return err;
	psl->sl_addr[psl->sl_count++] = mreqs->imr_sourceaddr;
	return 0;
done:
	if (leavegroup)
		return ip_mc_leave_group(sk, &imr);
	return 0;
}

int ip_mc_msfilter(struct sock *sk, struct ip_msfilter *msf, int ifindex)
{
	struct ip_mreqn imr;
	__be32 addr = msf->imsf_multiaddr;
	struct ip_mc_socklist *pmc;
	struct in_device *in_dev;
	struct inet_sock *inet = inet_sk(sk);
	struct ip_sf_socklist *newpsl, *psl;
	struct net *net = sock_net(sk);
	int err;

	ASSERT_RTNL();
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	if (msf->imsf_fmode != MCAST_INCLUDE && msf->imsf_fmode != MCAST_EXCLUDE)
		return -EINVAL;
	imr.imr_multiaddr.s_addr = msf->imsf_multiaddr;
	imr.imr_address.s_addr = msf->imsf_interface;
	imr.imr_ifindex = ifindex;
	in_dev = ip_mc_find_dev(net, &imr);
	if (!in_dev)
		return -ENODEV;
	if (msf->imsf_fmode == MCAST_INCLUDE && msf->imsf_numsrc == 0)
		return ip_mc_leave_group(sk, &imr);
	pmc = ip_mc_sock_find(inet, addr, imr.imr_ifindex);
	if (!pmc)
		return -EINVAL;
	if (msf->imsf_numsrc) {
		newpsl = (struct ip_sf_socklist *)sock_kmalloc(sk, (int)IP_SFLSIZE(msf->imsf_numsrc),
							       GFP_KERNEL);
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = newpsl->sl_count = msf->imsf_numsrc;
		memcpy(newpsl->sl_addr, msf->imsf_slist, msf->imsf_numsrc * sizeof(__be32));
		err = ip_mc_add_src(in_dev, &msf->imsf_multiaddr, (int)msf->imsf_fmode,
				    (int)newpsl->sl_count, newpsl->sl_addr, 0);
		if (err) {
			sock_kfree_s(sk, newpsl, (int)IP_SFLSIZE(newpsl->sl_max));
			return err;
		}
	} else {
		newpsl = nullptr;
		(void)ip_mc_add_src(in_dev, &msf->imsf_multiaddr, (int)msf->imsf_fmode, 0, nullptr,
				    0);
	}
	psl = rtnl_dereference(pmc->sflist);
	if (psl) {
		(void)ip_mc_del_src(in_dev, &msf->imsf_multiaddr, (int)pmc->sfmode,
				    (int)psl->sl_count, psl->sl_addr, 0);
		sk->sk_omem_alloc.sub((int)IP_SFLSIZE(psl->sl_max));
		kfree_call_rcu(&psl->rcu, offsetof(struct ip_sf_socklist, rcu));
	} else {
		(void)ip_mc_del_src(in_dev, &msf->imsf_multiaddr, (int)pmc->sfmode, 0, nullptr, 0);
	}
	rcu_assign_pointer(pmc->sflist, newpsl);
	pmc->sfmode = msf->imsf_fmode;
	return 0;
}

int ip_mc_msfget(struct sock *sk, struct ip_msfilter *msf, struct ip_msfilter __user *optval,
		 int __user *optlen)
{
	struct ip_mreqn imr;
	__be32 addr = msf->imsf_multiaddr;
	struct ip_mc_socklist *pmc;
	struct in_device *in_dev;
	struct inet_sock *inet = inet_sk(sk);
	struct ip_sf_socklist *psl;
	struct net *net = sock_net(sk);
	unsigned int count, copycount;
	int len;

	ASSERT_RTNL();
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	imr.imr_multiaddr.s_addr = msf->imsf_multiaddr;
	imr.imr_address.s_addr = msf->imsf_interface;
	imr.imr_ifindex = 0;
	in_dev = ip_mc_find_dev(net, &imr);
	if (!in_dev)
		return -ENODEV;
	pmc = ip_mc_sock_find(inet, addr, imr.imr_ifindex);
	if (!pmc)
		return -EADDRNOTAVAIL;
	msf->imsf_fmode = pmc->sfmode;
	psl = rtnl_dereference(pmc->sflist);
	count = psl ? psl->sl_count : 0;
	copycount = count < msf->imsf_numsrc ? count : msf->imsf_numsrc;
	len = (int)(copycount * sizeof(__be32) + IP_MSFILTER_SIZE(0));
	msf->imsf_numsrc = count;
	if (put_user(len, optlen) ||
	    copy_to_user(optval, msf, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	if (copycount &&
	    copy_to_user(&optval->imsf_slist[0], psl->sl_addr, copycount * sizeof(__be32)))
		return -EFAULT;
	return 0;
}

int ip_mc_gsfget(struct sock *sk, struct group_filter *gsf, struct group_filter __user *optval,
		 int __user *optlen)
{
	struct sockaddr_in *psin;
	__be32 addr;
	struct ip_mc_socklist *pmc;
	struct inet_sock *inet = inet_sk(sk);
	struct ip_sf_socklist *psl;
	unsigned int count, copycount, i;

	ASSERT_RTNL();
	psin = (struct sockaddr_in *)&gsf->gf_group;
	if (psin->sin_family != AF_INET)
		return -EINVAL;
	addr = psin->sin_addr.s_addr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	pmc = ip_mc_sock_find(inet, addr, (int)gsf->gf_interface);
	if (!pmc)
		return -EADDRNOTAVAIL;
	gsf->gf_fmode = pmc->sfmode;
	psl = rtnl_dereference(pmc->sflist);
	count = psl ? psl->sl_count : 0;
	copycount = count < gsf->gf_numsrc ? count : gsf->gf_numsrc;
	gsf->gf_numsrc = count;
	if (put_user((int)GROUP_FILTER_SIZE(copycount), optlen) ||
	    copy_to_user(optval, gsf, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	for (i = 0; i < copycount; i++) {
		struct __kernel_sockaddr_storage ss;

		memset(&ss, 0, sizeof(ss));
		psin = (struct sockaddr_in *)&ss;
		psin->sin_family = AF_INET;
		psin->sin_addr.s_addr = psl->sl_addr[i];
		if (copy_to_user(&optval->gf_slist[i], &ss, sizeof(ss)))
			return -EFAULT;
	}
	return 0;
}

int ip_mc_sf_allow(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_mc_socklist *pmc;
	struct ip_sf_socklist *psl;
	unsigned int i;
	int ret = 1;

	if (!ipv4_is_multicast(loc_addr))
		return 1;
	rcu_read_lock();
	for (pmc = rcu_dereference(inet->mc_list); pmc; pmc = rcu_dereference(pmc->next_rcu))
		if (pmc->multi.imr_multiaddr.s_addr == loc_addr && pmc->multi.imr_ifindex == dif)
			break;
	if (!pmc) {
		ret = inet->mc_all;
		goto unlock;
	}
	psl = rcu_dereference(pmc->sflist);
	ret = pmc->sfmode == MCAST_EXCLUDE;
	if (!psl)
		goto unlock;
	for (i = 0; i < psl->sl_count; i++)
		if (psl->sl_addr[i] == rmt_addr)
			break;
	if (pmc->sfmode == MCAST_INCLUDE)
		ret = i < psl->sl_count;
	else
		ret = i >= psl->sl_count;
unlock:
	rcu_read_unlock();
	return ret;
}

void ip_mc_drop_socket(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_mc_socklist *iml;
	struct net *net = sock_net(sk);

	if (!inet->mc_list)
		return;
	rtnl_lock();
	while ((iml = rtnl_dereference(inet->mc_list)) != nullptr) {
		struct in_device *in_dev;

		inet->mc_list = iml->next_rcu;
		in_dev = inetdev_by_index(net, iml->multi.imr_ifindex);
		(void)ip_mc_leave_src(sk, iml, in_dev);
		if (in_dev)
			ip_mc_dec_group(in_dev, iml->multi.imr_multiaddr.s_addr);
		ip_mc_socklist_free(sk, iml);
	}
	rtnl_unlock();
}

int ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	struct ip_mc_list *im;
	struct ip_sf_list *psf;
	int rv = 0;

	im = ip_mc_find_group(in_dev, mc_addr);
	if (!im)
		return 0;
	if (proto == IPPROTO_IGMP || !src_addr)
		return 1;
	spin_lock_bh(&im->lock);
	for (psf = im->sources; psf; psf = psf->sf_next)
		if (psf->sf_inaddr == src_addr)
			break;
	if (psf)
		rv = psf->sf_count[MCAST_INCLUDE] ||
		     psf->sf_count[MCAST_EXCLUDE] != im->sfcount[MCAST_EXCLUDE];
	else
		rv = im->sfcount[MCAST_EXCLUDE] != 0;
	spin_unlock_bh(&im->lock);
	return rv;
}

/* /proc/net/igmp and /proc/net/mcfilter walk the namespace's devices
 * under RCU; the position is the device and its IPv4 state (and, for
 * mcfilter, the group, whose lock is held while its sources print). */

static struct net_device *igmp_next_dev(struct net *net, struct net_device *dev)
{
	struct list_head *next = dev ? rcu_dereference(list_next_rcu(&dev->dev_list))
				     : rcu_dereference(list_next_rcu(&net->dev_base_head));

	if (next == &net->dev_base_head)
		return nullptr;
	return container_of(next, struct net_device, dev_list);
}

struct igmp_mc_iter_state {
	struct seq_net_private p;
	struct net_device *dev;
	struct in_device *in_dev;
};

static struct ip_mc_list *igmp_mc_get_first(struct seq_file *seq)
{
	struct net *net = seq_file_net(seq);
	struct igmp_mc_iter_state *state = (struct igmp_mc_iter_state *)seq->private_;
	struct ip_mc_list *im = nullptr;

	state->in_dev = nullptr;
	for (state->dev = igmp_next_dev(net, nullptr); state->dev;
	     state->dev = igmp_next_dev(net, state->dev)) {
		struct in_device *in_dev = __in_dev_get_rcu(state->dev);

		if (!in_dev)
			continue;
		im = rcu_dereference(in_dev->mc_list);
		if (im) {
			state->in_dev = in_dev;
			break;
		}
	}
	return im;
}

static struct ip_mc_list *igmp_mc_get_next(struct seq_file *seq, struct ip_mc_list *im)
{
	struct net *net = seq_file_net(seq);
	struct igmp_mc_iter_state *state = (struct igmp_mc_iter_state *)seq->private_;

	im = rcu_dereference(im->next_rcu);
	while (!im) {
		state->dev = igmp_next_dev(net, state->dev);
		if (!state->dev) {
			state->in_dev = nullptr;
			break;
		}
		state->in_dev = __in_dev_get_rcu(state->dev);
		if (!state->in_dev)
			continue;
		im = rcu_dereference(state->in_dev->mc_list);
	}
	return im;
}

static void *igmp_mc_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	struct ip_mc_list *im;
	loff_t n = *pos;

	rcu_read_lock();
	if (!n)
		return SEQ_START_TOKEN;
	im = igmp_mc_get_first(seq);
	while (im && --n)
		im = igmp_mc_get_next(seq, im);
	return im;
}

static void *igmp_mc_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	if (v == SEQ_START_TOKEN)
		return igmp_mc_get_first(seq);
	return igmp_mc_get_next(seq, (struct ip_mc_list *)v);
}

static void igmp_mc_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	struct igmp_mc_iter_state *state = (struct igmp_mc_iter_state *)seq->private_;

	state->in_dev = nullptr;
	state->dev = nullptr;
	rcu_read_unlock();
}

static int igmp_mc_seq_show(struct seq_file *seq, void *v)
{
	static const char *const querier[] = { "V1", "V2", "V3" };
	struct igmp_mc_iter_state *state = (struct igmp_mc_iter_state *)seq->private_;
	struct ip_mc_list *im = (struct ip_mc_list *)v;
	long delta;

	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n");
		return 0;
	}
	if (rcu_access_pointer(state->in_dev->mc_list) == im)
		seq_printf(seq, "%d\t%-10s: %5d %7s\n", state->dev->ifindex, state->dev->name,
			   state->in_dev->mc_count, querier[igmp_version(state->in_dev) - 1]);
	delta = (long)(im->timer.expires - jiffies);
	seq_printf(seq, "\t\t\t\t%08X %5d %d:%08lX\t\t%d\n", im->multiaddr, im->users,
		   im->tm_running,
		   im->tm_running && delta > 0 ? jiffies_to_clock_t((unsigned long)delta) : 0UL,
		   im->reporter);
	return 0;
}

static const struct seq_operations igmp_mc_seq_ops = {
	.start = igmp_mc_seq_start,
	.stop = igmp_mc_seq_stop,
	.next = igmp_mc_seq_next,
	.show = igmp_mc_seq_show,
};

static int igmp_mc_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &igmp_mc_seq_ops, sizeof(struct igmp_mc_iter_state));
}

static const struct file_operations igmp_mc_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp_mc_seq_open,
	.release = seq_release_net,
};

struct igmp_mcf_iter_state {
	struct seq_net_private p;
	struct net_device *dev;
	struct in_device *idev;
	struct ip_mc_list *im;
};

/* The first source at or after im (im locked on return when a source is
 * found). */
static struct ip_sf_list *igmp_mcf_scan(struct seq_file *seq, struct ip_mc_list *im) __no_thread_safety_analysis
{
	struct net *net = seq_file_net(seq);
	struct igmp_mcf_iter_state *state = (struct igmp_mcf_iter_state *)seq->private_;

	for (;;) {
		for (; im; im = rcu_dereference(im->next_rcu)) {
			spin_lock_bh(&im->lock);
			if (im->sources) {
				state->im = im;
				return im->sources;
			}
			spin_unlock_bh(&im->lock);
		}
		state->dev = igmp_next_dev(net, state->dev);
		if (!state->dev)
			break;
		state->idev = __in_dev_get_rcu(state->dev);
		im = state->idev ? rcu_dereference(state->idev->mc_list) : nullptr;
	}
	state->idev = nullptr;
	state->im = nullptr;
	return nullptr;
}

static struct ip_sf_list *igmp_mcf_get_first(struct seq_file *seq)
{
	struct igmp_mcf_iter_state *state = (struct igmp_mcf_iter_state *)seq->private_;

	state->dev = nullptr;
	state->idev = nullptr;
	state->im = nullptr;
	return igmp_mcf_scan(seq, nullptr);
}

static struct ip_sf_list *igmp_mcf_get_next(struct seq_file *seq, struct ip_sf_list *psf) __no_thread_safety_analysis
{
	struct igmp_mcf_iter_state *state = (struct igmp_mcf_iter_state *)seq->private_;
	struct ip_mc_list *im = state->im;

	if (psf->sf_next)
		return psf->sf_next;
	spin_unlock_bh(&im->lock);
	return igmp_mcf_scan(seq, rcu_dereference(im->next_rcu));
}

static void *igmp_mcf_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	struct ip_sf_list *psf;
	loff_t n = *pos;

	rcu_read_lock();
	if (!n)
		return SEQ_START_TOKEN;
	psf = igmp_mcf_get_first(seq);
	while (psf && --n)
		psf = igmp_mcf_get_next(seq, psf);
	return psf;
}

static void *igmp_mcf_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	if (v == SEQ_START_TOKEN)
		return igmp_mcf_get_first(seq);
	return igmp_mcf_get_next(seq, (struct ip_sf_list *)v);
}

static void igmp_mcf_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	struct igmp_mcf_iter_state *state = (struct igmp_mcf_iter_state *)seq->private_;

	if (state->im) {
		spin_unlock_bh(&state->im->lock);
		state->im = nullptr;
	}
	state->idev = nullptr;
	state->dev = nullptr;
	rcu_read_unlock();
}

static int igmp_mcf_seq_show(struct seq_file *seq, void *v)
{
	struct igmp_mcf_iter_state *state = (struct igmp_mcf_iter_state *)seq->private_;
	struct ip_sf_list *psf = (struct ip_sf_list *)v;

	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Idx Device        MCA        SRC    INC    EXC\n");
		return 0;
	}
	seq_printf(seq, "%3d %6.6s 0x%08x 0x%08x %6lu %6lu\n", state->dev->ifindex,
		   state->dev->name, ntohl(state->im->multiaddr), ntohl(psf->sf_inaddr),
		   psf->sf_count[MCAST_INCLUDE], psf->sf_count[MCAST_EXCLUDE]);
	return 0;
}

static const struct seq_operations igmp_mcf_seq_ops = {
	.start = igmp_mcf_seq_start,
	.stop = igmp_mcf_seq_stop,
	.next = igmp_mcf_seq_next,
	.show = igmp_mcf_seq_show,
};

static int igmp_mcf_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &igmp_mcf_seq_ops, sizeof(struct igmp_mcf_iter_state));
}

static const struct file_operations igmp_mcf_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp_mcf_seq_open,
	.release = seq_release_net,
};

static int igmp_net_init(struct net *net)
{
	struct proc_dir_entry *pde;
	int err;

	pde = proc_create("igmp", 0444, net->proc_net, &igmp_mc_seq_fops);
	if (!pde)
		goto out_igmp;
	pde = proc_create("mcfilter", 0444, net->proc_net, &igmp_mcf_seq_fops);
	if (!pde)
		goto out_mcfilter;
	err = inet_ctl_sock_create(&net->ipv4.mc_autojoin_sk, AF_INET, SOCK_DGRAM, 0, net);
	if (err < 0) {
		pr_err("Failed to initialize the IGMP autojoin socket (err %d)\n", err);
		goto out_sock;
	}
	return 0;

out_sock:
	remove_proc_entry("mcfilter", net->proc_net);
out_mcfilter:
	remove_proc_entry("igmp", net->proc_net);
out_igmp:
	return -ENOMEM;
}

static void igmp_net_exit(struct net *net)
{
	remove_proc_entry("mcfilter", net->proc_net);
	remove_proc_entry("igmp", net->proc_net);
	if (net->ipv4.mc_autojoin_sk) {
		sock_release(net->ipv4.mc_autojoin_sk->sk_socket);
		net->ipv4.mc_autojoin_sk = nullptr;
	}
}

static struct pernet_operations igmp_net_ops = {
	.init = igmp_net_init,
	.exit = igmp_net_exit,
};

static struct notifier_block igmp_notifier = {
	.notifier_call = igmp_netdev_event,
};

int igmp_mc_init(void)
{
	int err;

	err = register_pernet_subsys(&igmp_net_ops);
	if (err)
		return err;
	err = register_netdevice_notifier(&igmp_notifier);
	if (err)
		unregister_pernet_subsys(&igmp_net_ops);
	return err;
}

KOVRA_END_DECLS
