/* The IPv4 forwarding tables in the running kernel: shared route records,
 * the notifier chain of entry events, address types and the lookup entry
 * of the initial namespace. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/byteorder.h>
#include <kovra/notifier.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/net_namespace.h>
#include <kovra/ip_fib.h>

KOVRA_BEGIN_DECLS

/* A table no start-up code uses. */
#define KT_FIB_TABLE 201

static struct fib_config kt_blackhole(u32 dst, int plen)
{
	struct fib_config cfg = {};

	cfg.fc_dst = htonl(dst);
	cfg.fc_dst_len = plen;
	cfg.fc_type = RTN_BLACKHOLE;
	cfg.fc_scope = RT_SCOPE_UNIVERSE;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = KT_FIB_TABLE;
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
	cfg.fc_nlinfo.nl_net = &init_net;
	return cfg;
}

static int kt_fib_events[4];
static u32 kt_fib_last_dst, kt_fib_last_flags;

static int kt_fib_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct fib_entry_notifier_info *info = (struct fib_entry_notifier_info *)ptr;

	if (info->tb_id != KT_FIB_TABLE || event > FIB_EVENT_RULE_DEL)
		return NOTIFY_DONE;
	kt_fib_events[event]++;
	kt_fib_last_dst = info->dst;
	kt_fib_last_flags = info->nlflags;
	return NOTIFY_DONE;
}

static struct notifier_block kt_fib_nb = {
	.notifier_call = kt_fib_event,
};

KSELFTEST(fib_shared_route_records)
{
	struct fib_config a = kt_blackhole(0x0a320000, 16);	/* 10.50.0.0/16 */
	struct fib_config b = kt_blackhole(0x0a330000, 16);	/* 10.51.0.0/16 */
	struct flowi4 fl4 = {};
	struct fib_result res = {};
	struct fib_table *tb;
	struct fib_info *fi;

	rtnl_lock();
	tb = fib_new_table(&init_net, KT_FIB_TABLE);
	if (!KT_EXPECT(tb)) {
		rtnl_unlock();
		return;
	}
	KT_EXPECT(fib_get_table(&init_net, KT_FIB_TABLE) == tb);
	KT_EXPECT_EQ(register_fib_notifier(&kt_fib_nb), 0);

	KT_EXPECT_EQ(fib_table_insert(&init_net, tb, &a), 0);
	KT_EXPECT_EQ(kt_fib_events[FIB_EVENT_ENTRY_ADD], 1);
	KT_EXPECT_EQ(kt_fib_last_dst, 0x0a320000u);
	KT_EXPECT_EQ(kt_fib_last_flags, (u32)(NLM_F_CREATE | NLM_F_EXCL));
	KT_EXPECT_EQ(fib_table_insert(&init_net, tb, &a), -EEXIST);
	KT_EXPECT_EQ(fib_table_insert(&init_net, tb, &b), 0);

	/* The same attributes once more: the record both routes use. */
	fi = fib_create_info(&a);
	if (KT_EXPECT(!IS_ERR(fi))) {
		KT_EXPECT_EQ(fi->fib_treeref, 3);
		fib_release_info(fi);
	}

	fl4.daddr = htonl(0x0a330101);
	KT_EXPECT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), -EINVAL);

	a.fc_nlflags = 0;
	KT_EXPECT_EQ(fib_table_delete(&init_net, tb, &a), 0);
	KT_EXPECT_EQ(kt_fib_events[FIB_EVENT_ENTRY_DEL], 1);
	KT_EXPECT_EQ(fib_table_delete(&init_net, tb, &a), -ESRCH);
	/* The other route keeps the record and still answers. */
	KT_EXPECT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), -EINVAL);
	fi = fib_create_info(&b);
	if (KT_EXPECT(!IS_ERR(fi))) {
		KT_EXPECT_EQ(fi->fib_treeref, 2);
		fib_release_info(fi);
	}
	b.fc_nlflags = 0;
	KT_EXPECT_EQ(fib_table_delete(&init_net, tb, &b), 0);
	fl4.daddr = htonl(0x0a330101);
	KT_EXPECT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), -EAGAIN);

	KT_EXPECT_EQ(unregister_fib_notifier(&kt_fib_nb), 0);
	rtnl_unlock();
}

KSELFTEST(fib_request_checks)
{
	struct fib_config cfg = kt_blackhole(0x0a340000, 16);
	struct fib_info *fi;

	rtnl_lock();
	/* An error type takes no next hop. */
	cfg.fc_oif = 1;
	fi = fib_create_info(&cfg);
	KT_EXPECT(IS_ERR(fi) && PTR_ERR(fi) == -EINVAL);
	/* A host route has no gateway. */
	cfg = kt_blackhole(0x0a340000, 16);
	cfg.fc_type = RTN_UNICAST;
	cfg.fc_scope = RT_SCOPE_HOST;
	cfg.fc_oif = 1;
	cfg.fc_gw = htonl(0x0a000001);
	fi = fib_create_info(&cfg);
	KT_EXPECT(IS_ERR(fi) && PTR_ERR(fi) == -EINVAL);
	/* A local route cannot be wider than host scope allows. */
	cfg = kt_blackhole(0x0a340000, 16);
	cfg.fc_type = RTN_LOCAL;
	cfg.fc_scope = RT_SCOPE_LINK;
	fi = fib_create_info(&cfg);
	KT_EXPECT(IS_ERR(fi) && PTR_ERR(fi) == -EINVAL);
	/* Dead next hops cannot be asked for. */
	cfg = kt_blackhole(0x0a340000, 16);
	cfg.fc_flags = NH_FLAG_DEAD;
	fi = fib_create_info(&cfg);
	KT_EXPECT(IS_ERR(fi) && PTR_ERR(fi) == -EINVAL);
	rtnl_unlock();
}

KSELFTEST(fib_address_types)
{
	struct flowi4 fl4 = {};
	struct fib_result res = {};

	/* Without a local table every address counts as broadcast. */
	rtnl_lock();
	KT_EXPECT(fib_new_table(&init_net, RT_TABLE_LOCAL));
	rtnl_unlock();
	KT_EXPECT_EQ(inet_addr_type(&init_net, 0), (unsigned)RTN_BROADCAST);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(0xffffffff)), (unsigned)RTN_BROADCAST);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(0xe0000001)), (unsigned)RTN_MULTICAST);
	/* With no route for it, an ordinary address is unicast. */
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(0xc6336401)), (unsigned)RTN_UNICAST);
	fl4.daddr = htonl(0xc6336401);	/* 198.51.100.1: nothing routes it */
	KT_EXPECT_EQ(fib_lookup(&init_net, &fl4, &res, 0), -ENETUNREACH);
}

KOVRA_END_DECLS
