/* The forwarding trie against a linear longest-prefix model, the request
 * semantics of insert and delete, resumable dumps, flushing and the split
 * of merged tables; and the arithmetic of route attributes: multipath
 * bounds and metric clamping. */
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string.h>
#include <fib_env.h>
#include <kovra/errno.h>
#include <kovra/byteorder.h>
#include <kovra/skbuff.h>
#include <kovra/netlink.h>
#include <kovra/ip_fib.h>
#include "../../net/ipv4/fib_trie_internal.h"
#include "../../net/ipv4/fib_lookup.h"

#undef min
#undef max

using namespace kovra;

namespace {

u32 ip(int a, int b, int c, int d)
{
	return ((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | (u32)d;
}

struct Route {
	u32 dst;	/* host order */
	int plen;
	u8 tos;
	u32 prio;
	int id;		/* the next hop's interface index names the route */
	u8 type;
};

class FibTrie : public ::testing::Test {
protected:
	struct fib_table *tb = nullptr;

	static void SetUpTestSuite() { fib_trie_init(); }

	void SetUp() override
	{
		tb = fib_trie_table(RT_TABLE_MAIN, nullptr);
		ASSERT_NE(tb, nullptr);
		fib_env_notices.clear();
		fib_env_dump.clear();
	}

	void TearDown() override
	{
		if (tb) {
			clear(tb);
			fib_free_table(tb);
		}
		fib_env_rcu_drain();
		EXPECT_EQ(fib_env_infos, 0);
	}

	/* Marks everything dead and flushes it. */
	void clear(struct fib_table *t)
	{
		struct trie *tr = (struct trie *)t->tb_data;
		std::vector<struct fib_info *> seen;

		collect(tr->kv[0].tnode[0], seen);
		for (struct fib_info *fi : seen)
			fi->fib_flags |= NH_FLAG_DEAD;
		fib_table_flush(nullptr, t);
		fib_env_rcu_drain();
		EXPECT_EQ(tr->kv[0].tnode[0], nullptr);
	}

	void collect(struct key_vector *n, std::vector<struct fib_info *> &out)
	{
		struct fib_alias *fa;

		if (!n)
			return;
		if (IS_LEAF(n)) {
			hlist_for_each_entry(fa, &n->leaf, fa_list)
				out.push_back(fa->fa_info);
			return;
		}
		for (unsigned long i = 0; i < (1ul << n->bits); i++)
			collect(n->tnode[i], out);
	}

	static struct fib_config cfg_of(const Route &r, u32 nlflags = NLM_F_CREATE, u32 table = 0)
	{
		struct fib_config cfg = {};

		cfg.fc_dst = htonl(r.dst);
		cfg.fc_dst_len = r.plen;
		cfg.fc_tos = r.tos;
		cfg.fc_priority = r.prio;
		cfg.fc_oif = r.id;
		cfg.fc_type = r.type ? r.type : (u8)RTN_UNICAST;
		cfg.fc_table = table;
		cfg.fc_nlflags = nlflags;
		return cfg;
	}

	int insert(const Route &r, u32 nlflags = NLM_F_CREATE, struct fib_table *t = nullptr)
	{
		struct fib_config cfg = cfg_of(r, nlflags);
		int err = fib_table_insert(nullptr, t ? t : tb, &cfg);

		fib_env_rcu_drain();
		return err;
	}

	int remove(const Route &r, struct fib_table *t = nullptr)
	{
		struct fib_config cfg = cfg_of(r, 0);
		int err;

		cfg.fc_scope = RT_SCOPE_NOWHERE;
		err = fib_table_delete(nullptr, t ? t : tb, &cfg);
		fib_env_rcu_drain();
		return err;
	}

	/* The id of the route found, or the error. */
	int lookup(u32 dst, u8 tos = 0, struct fib_table *t = nullptr)
	{
		struct flowi4 fl4 = {};
		struct fib_result res = {};
		int err;

		fl4.daddr = htonl(dst);
		fl4.flowi4_tos = tos;
		err = fib_table_lookup(t ? t : tb, &fl4, &res, FIB_LOOKUP_F_NOREF);
		if (err)
			return err;
		return res.fi->fib_nh[0].nh_oif;
	}

	/* Structure: parents, child slots, suffix lengths, counters and the
	 * order of each leaf's entries. */
	void check_node(struct key_vector *n, struct key_vector *parent, int *leaves)
	{
		ASSERT_EQ(tn_info(n)->parent, parent);
		if (IS_LEAF(n)) {
			struct fib_alias *fa;
			int last = -1;

			(*leaves)++;
			ASSERT_FALSE(hlist_empty(&n->leaf));
			hlist_for_each_entry(fa, &n->leaf, fa_list) {
				ASSERT_GE((int)fa->fa_slen, last);
				last = fa->fa_slen;
			}
			ASSERT_EQ(n->slen, last);
			return;
		}
		unsigned char slen = n->pos;
		unsigned long empty = 0, full = 0;

		ASSERT_LE(n->pos + n->bits, KEYLENGTH);
		for (unsigned long i = 0; i < (1ul << n->bits); i++) {
			struct key_vector *c = n->tnode[i];

			if (!c) {
				empty++;
				continue;
			}
			ASSERT_EQ(((unsigned long)(c->key ^ n->key)) >> n->pos, i);
			if (c->bits && c->pos + c->bits == n->pos)
				full++;
			check_node(c, n, leaves);
			slen = std::max(slen, c->slen);
		}
		ASSERT_EQ(n->slen, slen);
		ASSERT_EQ(tn_info(n)->empty_children, empty);
		ASSERT_EQ(tn_info(n)->full_children, full);
		/* A node with one child would have been collapsed. */
		ASSERT_GE((1ul << n->bits) - empty, 2ul);
	}

	int check_trie(struct fib_table *t = nullptr)
	{
		struct trie *tr = (struct trie *)(t ? t : tb)->tb_data;
		int leaves = 0;

		if (tr->kv[0].tnode[0])
			check_node(tr->kv[0].tnode[0], tr->kv, &leaves);
		return leaves;
	}

	int max_bits(struct key_vector *n)
	{
		int m = 0;

		if (!n || IS_LEAF(n))
			return 0;
		m = n->bits;
		for (unsigned long i = 0; i < (1ul << n->bits); i++)
			m = std::max(m, max_bits(n->tnode[i]));
		return m;
	}
};

/* The model: the longest matching prefix; within it the entry bound to
 * the flow's tos before a tos-0 one; then the lowest priority. */
int model_lookup(const std::vector<Route> &routes, u32 dst, u8 tos)
{
	const Route *best = nullptr;

	for (const Route &r : routes) {
		u32 mask = r.plen ? ~0u << (32 - r.plen) : 0;

		if ((dst & mask) != r.dst)
			continue;
		if (r.tos && r.tos != tos)
			continue;
		if (!best || r.plen > best->plen ||
		    (r.plen == best->plen &&
		     (r.tos > best->tos || (r.tos == best->tos && r.prio < best->prio))))
			best = &r;
	}
	if (!best)
		return -EAGAIN;
	if (fib_props[best->type ? best->type : (u8)RTN_UNICAST].error)
		return fib_props[best->type].error;
	return best->id;
}

TEST_F(FibTrie, LookupTable)
{
	struct Case {
		const char *what;
		std::vector<Route> routes;
		u32 dst;
		u8 tos;
		int want;
	};
	const std::vector<Case> cases = {
		{ "empty table", {}, ip(10, 0, 0, 1), 0, -EAGAIN },
		{ "a /32 beside a /0: the host",
		  { { ip(10, 1, 2, 3), 32, 0, 0, 1 }, { 0, 0, 0, 0, 2 } }, ip(10, 1, 2, 3), 0, 1 },
		{ "a /32 beside a /0: any other by backtracking",
		  { { ip(10, 1, 2, 3), 32, 0, 0, 1 }, { 0, 0, 0, 0, 2 } }, ip(10, 1, 2, 2), 0, 2 },
		{ "no match without a default",
		  { { ip(10, 1, 2, 0), 24, 0, 0, 1 } }, ip(10, 1, 3, 0), 0, -EAGAIN },
		{ "nested prefixes: the longest",
		  { { ip(10, 0, 0, 0), 8, 0, 0, 1 }, { ip(10, 1, 0, 0), 16, 0, 0, 2 },
		    { ip(10, 1, 2, 0), 24, 0, 0, 3 } }, ip(10, 1, 9, 9), 0, 2 },
		{ "a tos-bound entry for its tos",
		  { { ip(10, 0, 0, 0), 8, 0, 0, 1 }, { ip(10, 0, 0, 0), 8, 0x10, 0, 2 } },
		  ip(10, 2, 3, 4), 0x10, 2 },
		{ "a tos-bound entry not for another tos",
		  { { ip(10, 0, 0, 0), 8, 0, 0, 1 }, { ip(10, 0, 0, 0), 8, 0x10, 0, 2 } },
		  ip(10, 2, 3, 4), 0x08, 1 },
		{ "only a tos-bound entry: shorter prefix instead",
		  { { 0, 0, 0, 0, 1 }, { ip(10, 0, 0, 0), 8, 0x10, 0, 2 } }, ip(10, 2, 3, 4), 0, 1 },
		{ "priorities: the lower value first",
		  { { ip(10, 0, 0, 0), 8, 0, 20, 1 }, { ip(10, 0, 0, 0), 8, 0, 10, 2 } },
		  ip(10, 0, 0, 1), 0, 2 },
		{ "a blackhole answers its error",
		  { { 0, 0, 0, 0, 1 }, { ip(192, 168, 0, 0), 16, 0, 0, 0, RTN_BLACKHOLE } },
		  ip(192, 168, 1, 1), 0, -EINVAL },
		{ "an unreachable route answers its error",
		  { { ip(192, 168, 0, 0), 16, 0, 0, 0, RTN_UNREACHABLE } }, ip(192, 168, 1, 1), 0,
		  -EHOSTUNREACH },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (!tb)
			SetUp();
		for (const Route &r : c.routes)
			ASSERT_EQ(insert(r), 0);
		EXPECT_EQ(lookup(c.dst, c.tos), c.want);
		EXPECT_EQ(model_lookup(c.routes, c.dst, c.tos), c.want);
		check_trie();
		clear(tb);
		fib_free_table(tb);
		tb = nullptr;
		fib_env_rcu_drain();
		EXPECT_EQ(fib_env_infos, 0);
	}
}

TEST_F(FibTrie, RequestSemantics)
{
	Route r = { ip(10, 1, 0, 0), 16, 0, 5, 1 };

	EXPECT_EQ(insert(r, 0), -ENOENT);
	ASSERT_EQ(insert(r), 0);
	ASSERT_EQ(fib_env_notices.size(), 1u);
	EXPECT_EQ(fib_env_notices[0].event, RTM_NEWROUTE);
	EXPECT_EQ(fib_env_notices[0].flags, (unsigned)(NLM_F_EXCL | NLM_F_CREATE));

	EXPECT_EQ(insert(r, NLM_F_CREATE | NLM_F_EXCL), -EEXIST);
	EXPECT_EQ(insert(r), -EEXIST);	/* the very same entry */
	fib_env_notices.clear();
	EXPECT_EQ(insert(r, NLM_F_CREATE | NLM_F_REPLACE), 0);
	EXPECT_TRUE(fib_env_notices.empty());

	/* Replacing with other attributes swaps the entry in place. */
	Route r2 = r;
	r2.id = 2;
	EXPECT_EQ(insert(r2, NLM_F_CREATE | NLM_F_REPLACE), 0);
	ASSERT_EQ(fib_env_notices.size(), 1u);
	EXPECT_EQ(fib_env_notices[0].flags, (unsigned)NLM_F_REPLACE);
	EXPECT_EQ(lookup(ip(10, 1, 2, 3)), 2);

	/* An append goes behind the entries of the same key. */
	Route r3 = r;
	r3.id = 3;
	fib_env_notices.clear();
	EXPECT_EQ(insert(r3, NLM_F_CREATE | NLM_F_APPEND), 0);
	EXPECT_EQ(fib_env_notices[0].flags, (unsigned)(NLM_F_APPEND | NLM_F_CREATE));
	EXPECT_EQ(lookup(ip(10, 1, 2, 3)), 2);

	Route bad = { ip(10, 1, 0, 1), 16, 0, 0, 1 };
	EXPECT_EQ(insert(bad), -EINVAL);
	EXPECT_EQ(remove(bad), -EINVAL);
	Route toolong = { ip(10, 1, 0, 1), 33, 0, 0, 1 };
	EXPECT_EQ(insert(toolong), -EINVAL);

	EXPECT_EQ(remove(r2), 0);
	EXPECT_EQ(lookup(ip(10, 1, 2, 3)), 3);
	EXPECT_EQ(remove(r2), -ESRCH);
	EXPECT_EQ(remove(r3), 0);
	EXPECT_EQ(lookup(ip(10, 1, 2, 3)), -EAGAIN);
	EXPECT_EQ(check_trie(), 0);
}

TEST_F(FibTrie, DefaultRoutesAreCounted)
{
	Route d1 = { 0, 0, 0, 1, 1 }, d2 = { 0, 0, 0, 2, 2 };

	ASSERT_EQ(insert(d1), 0);
	ASSERT_EQ(insert(d2), 0);
	EXPECT_EQ(tb->tb_num_default, 2);
	ASSERT_EQ(remove(d1), 0);
	EXPECT_EQ(tb->tb_num_default, 1);
}

/* Random prefixes dense enough to inflate nodes, then removed until the
 * nodes halve and collapse; every step is checked against the model. */
TEST_F(FibTrie, RandomAgainstModel)
{
	std::mt19937 rng(94);
	std::vector<Route> routes;
	std::set<std::tuple<u32, int, u8, u32>> keys;
	const int plens[] = { 0, 8, 12, 16, 20, 22, 24, 25, 28, 30, 31, 32, 32, 32, 32 };
	int id = 1;

	while (routes.size() < 3000) {
		int plen = plens[rng() % (sizeof(plens) / sizeof(plens[0]))];
		/* Mostly inside 10.0.0.0/14, some anywhere. */
		u32 addr = (rng() % 8) ? (ip(10, 0, 0, 0) | (rng() & 0x3ffff)) : (u32)rng();
		u32 mask = plen ? ~0u << (32 - plen) : 0;
		u8 tos = (rng() % 10) ? 0 : 0x10;
		u32 prio = rng() % 3;
		Route r = { addr & mask, plen, tos, prio, id };

		if (!keys.insert({ r.dst, plen, tos, prio }).second)
			continue;
		id++;
		routes.push_back(r);
		ASSERT_EQ(insert(r), 0);
	}
	EXPECT_GT(check_trie(), 100);
	EXPECT_GE(max_bits(((struct trie *)tb->tb_data)->kv[0].tnode[0]), 4);

	auto probe = [&](const char *stage) {
		SCOPED_TRACE(stage);
		for (int i = 0; i < 4000; i++) {
			u32 dst;

			if (i % 2 && !routes.empty()) {
				/* At, just inside and just past a prefix. */
				const Route &r = routes[rng() % routes.size()];
				u32 span = r.plen ? (1u << (32 - r.plen)) - 1 : ~0u;

				dst = r.dst + (i % 4 == 1 ? 0 : (i % 4 == 3 ? span : span + 1));
			} else {
				dst = (rng() % 2) ? (ip(10, 0, 0, 0) | (rng() & 0x3ffff)) : (u32)rng();
			}
			u8 tos = (i % 3 == 0) ? 0x10 : 0;
			ASSERT_EQ(lookup(dst, tos), model_lookup(routes, dst, tos))
				<< std::hex << dst << " tos " << (int)tos;
		}
	};
	probe("full");

	std::shuffle(routes.begin(), routes.end(), rng);
	while (routes.size() > 40) {
		Route r = routes.back();

		routes.pop_back();
		ASSERT_EQ(remove(r), 0);
		if (routes.size() % 500 == 0) {
			check_trie();
			probe("shrinking");
		}
	}
	check_trie();
	probe("few left");
	EXPECT_LE(max_bits(((struct trie *)tb->tb_data)->kv[0].tnode[0]), 6);
}

/* A dump stopped by a full buffer goes on with the next entry, also in
 * the middle of a leaf, and ends at 255.255.255.255 without wrapping. */
TEST_F(FibTrie, DumpResumes)
{
	std::vector<Route> routes = {
		{ 0, 0, 0, 0, 1 },
		{ ip(10, 0, 0, 0), 8, 0, 0, 2 },
		{ ip(10, 0, 0, 0), 16, 0, 0, 3 },
		{ ip(10, 0, 0, 0), 24, 0x10, 0, 4 },
		{ ip(10, 0, 0, 0), 24, 0, 1, 5 },
		{ ip(10, 0, 0, 0), 24, 0, 2, 6 },
		{ ip(10, 9, 0, 0), 16, 0, 0, 7 },
		{ ip(255, 255, 255, 255), 32, 0, 0, 8 },
	};
	for (const Route &r : routes)
		ASSERT_EQ(insert(r), 0);

	/* The order of a dump: by key, then the leaf's own order. */
	std::vector<int> want;
	fib_env_dump_room = 100;
	{
		struct netlink_callback cb = {};
		struct sk_buff *req = (struct sk_buff *)::calloc(1, sizeof(struct sk_buff));
		struct sk_buff *out = (struct sk_buff *)::calloc(1, sizeof(struct sk_buff));
		struct nlmsghdr nlh = {};

		cb.skb = req;
		cb.nlh = &nlh;
		EXPECT_EQ(fib_table_dump(tb, out, &cb), 8);
		for (auto &d : fib_env_dump)
			want.push_back(d.oif);
		::free(req);
		::free(out);
	}
	EXPECT_EQ(want, (std::vector<int>{ 1, 4, 5, 6, 3, 2, 7, 8 }));

	for (unsigned int room = 1; room <= 3; room++) {
		SCOPED_TRACE(room);
		struct netlink_callback cb = {};
		struct sk_buff *req = (struct sk_buff *)::calloc(1, sizeof(struct sk_buff));
		struct nlmsghdr nlh = {};
		std::vector<int> got;
		int calls = 0;

		cb.skb = req;
		cb.nlh = &nlh;
		for (;;) {
			struct sk_buff *out = (struct sk_buff *)::calloc(1, sizeof(struct sk_buff));
			int ret;

			fib_env_dump.clear();
			fib_env_dump_room = room;
			ret = fib_table_dump(tb, out, &cb);
			for (auto &d : fib_env_dump)
				got.push_back(d.oif);
			::free(out);
			calls++;
			ASSERT_LT(calls, 20);
			/* A full buffer answers -1; the end, the length. */
			if (ret >= 0)
				break;
		}
		EXPECT_EQ(got, want);
		::free(req);
	}
}

/* Flushing removes the entries of dead records, keeps the rest, and
 * leaves a sound trie. */
TEST_F(FibTrie, FlushDead)
{
	std::vector<Route> keep, dead;

	for (int i = 0; i < 200; i++) {
		Route r = { ip(10, 0, i, 0), 24, 0, 0, i + 1 };

		ASSERT_EQ(insert(r), 0);
		(i % 3 ? keep : dead).push_back(r);
	}
	{
		struct trie *tr = (struct trie *)tb->tb_data;
		std::vector<struct fib_info *> all;

		collect(tr->kv[0].tnode[0], all);
		for (struct fib_info *fi : all)
			if ((fi->fib_nh[0].nh_oif - 1) % 3 == 0)
				fi->fib_flags |= NH_FLAG_DEAD;
	}
	EXPECT_EQ(fib_table_flush(nullptr, tb), (int)dead.size());
	fib_env_rcu_drain();
	EXPECT_EQ(check_trie(), (int)keep.size());
	for (const Route &r : dead)
		EXPECT_EQ(lookup(r.dst + 1), -EAGAIN);
	for (const Route &r : keep)
		EXPECT_EQ(lookup(r.dst + 1), r.id);
}

/* Merged local and main tables share one trie until they are split. */
TEST_F(FibTrie, UnmergeSplitsTheLocalEntries)
{
	struct fib_table *local = fib_trie_table(RT_TABLE_LOCAL, tb);
	struct fib_table *split;

	ASSERT_NE(local, nullptr);
	for (int i = 0; i < 50; i++) {
		Route m = { ip(10, 0, i, 0), 24, 0, 0, i + 1 };
		Route l = { ip(10, 0, i, 7), 32, 0, 0, 1000 + i, RTN_LOCAL };

		ASSERT_EQ(insert(m, NLM_F_CREATE, tb), 0);
		ASSERT_EQ(insert(l, NLM_F_CREATE, local), 0);
	}
	/* Shared: the main table sees the local entries too. */
	EXPECT_EQ(lookup(ip(10, 0, 3, 7), 0, tb), 1003);

	split = fib_trie_unmerge(local);
	ASSERT_NE(split, nullptr);
	ASSERT_NE(split, local);
	EXPECT_EQ(split->tb_id, (u32)RT_TABLE_LOCAL);
	fib_table_flush_external(tb);
	fib_free_table(local);
	fib_env_rcu_drain();

	EXPECT_EQ(check_trie(tb), 50);
	EXPECT_EQ(check_trie(split), 50);
	EXPECT_EQ(lookup(ip(10, 0, 3, 7), 0, tb), 4);
	EXPECT_EQ(lookup(ip(10, 0, 3, 7), 0, split), 1003);
	EXPECT_EQ(lookup(ip(10, 0, 3, 8), 0, split), -EAGAIN);
	/* A table with its own trie stays as it is. */
	EXPECT_EQ(fib_trie_unmerge(split), split);

	clear(split);
	fib_free_table(split);
}

/* An output-interface-bound flow takes only next hops on it, unless told
 * to skip the check; link-down next hops are passed over when the device
 * says so. */
TEST_F(FibTrie, NextHopChoice)
{
	Route a = { ip(10, 0, 0, 0), 8, 0, 1, 5 }, b = { ip(10, 0, 0, 0), 8, 0, 2, 6 };
	struct flowi4 fl4 = {};
	struct fib_result res = {};

	ASSERT_EQ(insert(a), 0);
	ASSERT_EQ(insert(b), 0);
	fl4.daddr = htonl(ip(10, 1, 1, 1));
	fl4.flowi4_oif = 6;
	ASSERT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), 0);
	EXPECT_EQ(res.fi->fib_nh[0].nh_oif, 6);
	EXPECT_EQ(res.prefixlen, 8);
	fl4.flowi4_flags = FLOW_FLAG_SKIP_NEXTHOP_OIF;
	ASSERT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), 0);
	EXPECT_EQ(res.fi->fib_nh[0].nh_oif, 5);

	/* A reference is taken unless asked not to. */
	int before = res.fi->fib_clntref.read();
	ASSERT_EQ(fib_table_lookup(tb, &fl4, &res, 0), 0);
	EXPECT_EQ(res.fi->fib_clntref.read(), before + 1);
	res.fi->fib_clntref.dec();

	res.fi->fib_nh[0].nh_flags |= NH_FLAG_LINKDOWN;
	fib_env_ignore_linkdown = true;
	ASSERT_EQ(fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_F_NOREF), 0);
	EXPECT_EQ(res.fi->fib_nh[0].nh_oif, 6);
	ASSERT_EQ(fib_table_lookup(tb, &fl4, &res,
				   FIB_LOOKUP_F_NOREF | FIB_LOOKUP_F_IGNORE_LINKSTATE), 0);
	EXPECT_EQ(res.fi->fib_nh[0].nh_oif, 5);
	fib_env_ignore_linkdown = false;
}

/* Route attributes. */

struct fib_info *two_hops(int w1, int w2)
{
	struct fib_info *fi =
		(struct fib_info *)::calloc(1, sizeof(*fi) + 2 * sizeof(struct fib_nh));

	fi->fib_nhs = 2;
	fi->fib_nh[0].nh_weight = w1;
	fi->fib_nh[1].nh_weight = w2;
	return fi;
}

TEST(FibAttributes, MultipathBounds)
{
	struct fib_info *fi = two_hops(1, 3);

	fib_rebalance(fi);
	EXPECT_EQ(fi->fib_nh[0].nh_upper_bound.read(), 536870911);
	EXPECT_EQ(fi->fib_nh[1].nh_upper_bound.read(), 2147483647);

	/* A dead next hop is never chosen: the other takes the whole range. */
	fi->fib_nh[0].nh_flags |= NH_FLAG_DEAD;
	fib_rebalance(fi);
	EXPECT_EQ(fi->fib_nh[0].nh_upper_bound.read(), -1);
	EXPECT_EQ(fi->fib_nh[1].nh_upper_bound.read(), 2147483647);

	/* Link-down counts as dead only where the device says so. */
	fi->fib_nh[0].nh_flags = NH_FLAG_LINKDOWN;
	fib_rebalance(fi);
	EXPECT_EQ(fi->fib_nh[0].nh_upper_bound.read(), 536870911);
	fib_env_ignore_linkdown = true;
	fib_rebalance(fi);
	EXPECT_EQ(fi->fib_nh[0].nh_upper_bound.read(), -1);
	fib_env_ignore_linkdown = false;
	::free(fi);
}

/* Builds RTAX attributes into buf; returns the length. */
int put_metric(char *buf, int len, int type, const void *val, int vlen)
{
	struct nlattr *nla = (struct nlattr *)(buf + len);

	nla->nla_type = type;
	nla->nla_len = nla_attr_size(vlen);
	::memcpy(nla_data(nla), val, vlen);
	return len + nla_total_size(vlen);
}

TEST(FibAttributes, Metrics)
{
	struct M {
		int type;
		u32 value;
		int err;
		u32 stored;
	};
	const std::vector<M> cases = {
		{ RTAX_HOPLIMIT, 1000, 0, 255 },
		{ RTAX_HOPLIMIT, 64, 0, 64 },
		{ RTAX_MTU, 70000, 0, 65520 },
		{ RTAX_MTU, 1500, 0, 1500 },
		{ RTAX_ADVMSS, 70000, 0, 65495 },
		{ RTAX_FEATURES, 0x10, -EINVAL, 0 },
		{ RTAX_FEATURES, 0x1, 0, 0x1 },
		{ RTAX_MAX + 1, 1, -EINVAL, 0 },
	};

	for (const M &m : cases) {
		SCOPED_TRACE(m.type);
		u32 metrics[RTAX_MAX] = {};
		struct fib_info fi = {};
		struct fib_config cfg = {};
		alignas(4) char buf[64];

		fi.fib_metrics = metrics;
		cfg.fc_mx = (struct nlattr *)buf;
		cfg.fc_mx_len = put_metric(buf, 0, m.type, &m.value, 4);
		EXPECT_EQ(fib_convert_metrics(&fi, &cfg), m.err);
		if (!m.err) {
			EXPECT_EQ(metrics[m.type - 1], m.stored);
		}
	}

	/* A congestion-control name stores its key; one that needs ECN sets
	 * the features bit; an unknown one is refused. */
	u32 metrics[RTAX_MAX] = {};
	struct fib_info fi = {};
	struct fib_config cfg = {};
	alignas(4) char buf[64];

	fi.fib_metrics = metrics;
	cfg.fc_mx = (struct nlattr *)buf;
	cfg.fc_mx_len = put_metric(buf, 0, RTAX_CC_ALGO, "dctcp", 6);
	EXPECT_EQ(fib_convert_metrics(&fi, &cfg), 0);
	EXPECT_EQ(metrics[RTAX_CC_ALGO - 1], 7u);
	EXPECT_EQ(metrics[RTAX_FEATURES - 1], DST_FEATURE_ECN_CA);
	cfg.fc_mx_len = put_metric(buf, 0, RTAX_CC_ALGO, "nosuch", 7);
	EXPECT_EQ(fib_convert_metrics(&fi, &cfg), -EINVAL);
}

TEST(FibAttributes, NextHopRecords)
{
	alignas(4) unsigned char buf[64] = {};
	struct rtnexthop *a = (struct rtnexthop *)buf;
	struct rtnexthop *b = (struct rtnexthop *)(buf + 8);

	a->rtnh_len = 8;
	b->rtnh_len = 8;
	EXPECT_EQ(fib_count_nexthops(a, 16), 2);
	EXPECT_EQ(fib_count_nexthops(a, 20), 0);	/* bytes left over */
	EXPECT_EQ(fib_count_nexthops(a, 0), 0);
	b->rtnh_len = 12;				/* longer than what remains */
	EXPECT_EQ(fib_count_nexthops(a, 16), 0);
}

} // namespace
