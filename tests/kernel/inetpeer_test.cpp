/* Inet peers on a private base: the balanced tree under many insertions,
 * lookups that do not create, revival of a released peer, collection of
 * unused peers on the insertion path once the base is full, and the
 * ICMP token bucket. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>
#include <kovra/slab.h>
#include <kovra/byteorder.h>
#include <kovra/inetpeer.h>
#include "../../net/ipv4/inetpeer_internal.h"

/* Height of a subtree, -1 when its AVL shape or key order is wrong. */
static int kt_peer_check(const struct inet_peer *p, const struct inet_peer *lo,
			 const struct inet_peer *hi, int *count)
{
	int l, r;

	if (p->avl_height == 0)
		return 0;	/* the empty sentinel */
	if ((lo && inetpeer_addr_cmp(&lo->daddr, &p->daddr) >= 0) ||
	    (hi && inetpeer_addr_cmp(&p->daddr, &hi->daddr) >= 0))
		return -1;
	l = kt_peer_check(p->avl_left, lo, p, count);
	r = kt_peer_check(p->avl_right, p, hi, count);
	if (l < 0 || r < 0 || l - r > 1 || r - l > 1 || (int)p->avl_height != (l > r ? l : r) + 1)
		return -1;
	(*count)++;
	return p->avl_height;
}

#define KT_NPEERS 1000

KSELFTEST(inetpeer_tree)
{
	struct inet_peer_base *base = (struct inet_peer_base *)kmalloc(sizeof(*base), GFP_KERNEL);
	struct inet_peer **held = (struct inet_peer **)kcalloc(KT_NPEERS, sizeof(*held), GFP_KERNEL);
	int count = 0, height;
	int saved = inet_peer_threshold;

	if (!KT_EXPECT(base && held)) {
		kfree(base);
		kfree(held);
		return;
	}
	inet_peer_base_init(base);
	KT_EXPECT(inet_getpeer_v4(base, htonl(0x0a000001), 0, 0) == nullptr);

	/* Ascending keys: the worst order for an unbalanced tree. */
	for (int i = 0; i < KT_NPEERS; i++) {
		held[i] = inet_getpeer_v4(base, htonl(0x0a000000 + i), 0, 1);
		if (!KT_EXPECT(held[i]))
			goto out;
		KT_EXPECT_EQ(held[i]->metrics[0], INETPEER_METRICS_NEW);
	}
	KT_EXPECT_EQ(base->total, KT_NPEERS);
	height = kt_peer_check(base->root, nullptr, nullptr, &count);
	KT_EXPECT(height > 0 && height <= 15);	/* 1.44 log2(1000) */
	KT_EXPECT_EQ(count, KT_NPEERS);

	/* Same key, same record; the L3 domain is part of the key. */
	{
		struct inet_peer *p = inet_getpeer_v4(base, htonl(0x0a000005), 0, 0);
		struct inet_peer *q = inet_getpeer_v4(base, htonl(0x0a000005), 3, 1);

		KT_EXPECT(p == held[5]);
		KT_EXPECT(q && q != held[5]);
		if (p)
			inet_putpeer(p);
		if (q)
			inet_putpeer(q);
	}

	/* Released, then asked for before collection: the same record
	 * comes back with a reference. */
	inet_putpeer(held[7]);
	{
		struct inet_peer *p = inet_getpeer_v4(base, htonl(0x0a000007), 0, 0);

		KT_EXPECT(p == held[7]);
		KT_EXPECT_EQ(p ? p->refcnt.read() : 0, 1);
	}

	/* A full base collects every unused peer on the insertion path,
	 * however young; held peers stay. */
	for (int i = 0; i < KT_NPEERS; i += 2)
		inet_putpeer(held[i]);
	inet_peer_threshold = base->total;
	{
		int before = base->total;
		struct inet_peer *p = inet_getpeer_v4(base, htonl(0x0a000000 + KT_NPEERS), 0, 1);

		KT_EXPECT(p != nullptr);
		KT_EXPECT(base->total < before + 1);
		count = 0;
		KT_EXPECT(kt_peer_check(base->root, nullptr, nullptr, &count) > 0);
		KT_EXPECT_EQ(count, base->total);
		for (int i = 1; i < KT_NPEERS; i += 2)
			KT_EXPECT(inet_getpeer_v4(base, htonl(0x0a000000 + i), 0, 0) == held[i]);
		for (int i = 1; i < KT_NPEERS; i += 2)
			inet_putpeer(held[i]);	/* the lookups' references */
		if (p)
			inet_putpeer(p);
	}
	inet_peer_threshold = saved;
	for (int i = 1; i < KT_NPEERS; i += 2)
		inet_putpeer(held[i]);
out:
	inet_peer_threshold = saved;
	inetpeer_invalidate_tree(base);
	KT_EXPECT_EQ(base->total, 0);
	kfree(base);
	kfree(held);
}

KSELFTEST(inetpeer_token_bucket)
{
	struct inet_peer_base base;
	struct inet_peer *p;
	unsigned long t;
	int allowed = 0;

	KT_EXPECT(__inet_peer_xrlim_allow(nullptr, 250, jiffies));
	inet_peer_base_init(&base);
	p = inet_getpeer_v4(&base, htonl(0xc0000201), 0, 1);
	if (!KT_EXPECT(p))
		return;
	/* A new peer starts with a full bucket: a burst of six. */
	t = p->rate_last + 60 * HZ;
	for (int i = 0; i < 10; i++)
		allowed += __inet_peer_xrlim_allow(p, 250, t);
	KT_EXPECT_EQ(allowed, 6);
	/* Then one per timeout. */
	KT_EXPECT(!__inet_peer_xrlim_allow(p, 250, t + 249));
	KT_EXPECT(__inet_peer_xrlim_allow(p, 250, t + 250));
	KT_EXPECT(!__inet_peer_xrlim_allow(p, 250, t + 260));
	/* A long pause refills only up to the burst. */
	t += 100000;
	allowed = 0;
	for (int i = 0; i < 10; i++)
		allowed += __inet_peer_xrlim_allow(p, 250, t);
	KT_EXPECT_EQ(allowed, 6);
	inet_putpeer(p);
	inetpeer_invalidate_tree(&base);
}
