/* Netlink attributes: validation of each policy kind, parsing with its
 * stopping rules and the leftover warning, lookup and comparison, and
 * building attributes into a packet buffer. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/errno.h>
#include <string.h>

namespace kovra {
extern std::string host_log;
extern int nl_host_ratelimit_calls;
}

using namespace kovra;

namespace {

/* A stream of attributes built by hand: type, payload, and an optional
 * nla_len that lies about the length. */
struct Stream {
	std::vector<unsigned char> b;
	Stream &add(int type, std::string payload, int lie = -1)
	{
		size_t at = b.size();
		u16 len = lie >= 0 ? (u16)lie : (u16)(4 + payload.size());
		b.resize(at + NLA_ALIGN(4 + payload.size()), 0);
		memcpy(&b[at], &len, 2);
		u16 t = (u16)type;
		memcpy(&b[at + 2], &t, 2);
		memcpy(&b[at + 4], payload.data(), payload.size());
		return *this;
	}
	Stream &raw(std::string bytes)
	{
		b.insert(b.end(), bytes.begin(), bytes.end());
		return *this;
	}
	const struct nlattr *head() const { return (const struct nlattr *)b.data(); }
	int len() const { return (int)b.size(); }
};

struct ValidateCase {
	u16 kind, plen;
	std::string payload;
	int want;
};

TEST(Nlattr, ValidateEachKind)
{
	using S = std::string;
	const ValidateCase cases[] = {
		{ NLA_U32, 0, S(2, 'x'), -ERANGE },
		{ NLA_U32, 0, S(4, 'x'), 0 },
		{ NLA_U32, 0, S(8, 'x'), 0 },	/* longer is fine */
		{ NLA_U8, 0, S(), -ERANGE },
		{ NLA_U16, 0, S(1, 'x'), -ERANGE },
		{ NLA_U64, 0, S(7, 'x'), -ERANGE },
		{ NLA_MSECS, 0, S(7, 'x'), -ERANGE },
		{ NLA_S16, 0, S(2, 'x'), 0 },
		{ NLA_S64, 0, S(8, 'x'), 0 },
		{ NLA_U32, 6, S(5, 'x'), -ERANGE },	/* the policy's length wins */
		{ NLA_UNSPEC, 0, S(), 0 },
		{ NLA_FLAG, 0, S(), 0 },
		{ NLA_FLAG, 0, S(1, '\0'), -ERANGE },
		{ NLA_STRING, 4, S("abcd", 5), 0 },	/* trailing NUL not counted */
		{ NLA_STRING, 4, S("abcde"), -ERANGE },
		{ NLA_STRING, 0, S(), -ERANGE },
		{ NLA_STRING, 0, S("anything long"), 0 },
		{ NLA_NUL_STRING, 3, S("abcd"), -EINVAL },
		{ NLA_NUL_STRING, 3, S("abc", 4), 0 },
		{ NLA_NUL_STRING, 0, S("ab"), -EINVAL },
		{ NLA_NUL_STRING, 0, S(), -EINVAL },
		{ NLA_NUL_STRING, 2, S("a\0", 2), 0 },
		{ NLA_NUL_STRING, 2, S("a\0cd", 4), -ERANGE },	/* then as a string */
		{ NLA_BINARY, 3, S(4, 'x'), -ERANGE },
		{ NLA_BINARY, 0, S(400, 'x'), 0 },
		{ NLA_NESTED, 0, S(), 0 },
		{ NLA_NESTED, 0, S(3, 'x'), -ERANGE },
		{ NLA_NESTED, 0, S(4, 'x'), 0 },
		{ NLA_NESTED_COMPAT, 6, S(5, 'x'), -ERANGE },
		{ NLA_NESTED_COMPAT, 6, S(7, 'x'), 0 },	/* below the aligned fixed part */
		{ NLA_NESTED_COMPAT, 6, S(10, 'x'), -ERANGE },	/* no room for a header */
	};
	for (const auto &c : cases) {
		struct nla_policy pol[3] = {};
		pol[2] = { c.kind, c.plen };
		Stream s;
		s.add(2, c.payload);
		EXPECT_EQ(nla_validate(s.head(), s.len(), 2, pol), c.want)
			<< "kind " << c.kind << " len " << c.plen << " payload " << c.payload.size();
	}
}

TEST(Nlattr, NestedCompatChecksInnerLength)
{
	struct nla_policy pol[2] = { {}, { NLA_NESTED_COMPAT, 6 } };
	/* 8 bytes of fixed part, then an inner attribute of 4 + 4. */
	std::string inner_ok = std::string(8, 'f') + std::string("\x08\x00\x01\x00", 4) + "dddd";
	std::string inner_long = std::string(8, 'f') + std::string("\x0c\x00\x01\x00", 4) + "dddd";
	Stream a, b;
	a.add(1, inner_ok);
	b.add(1, inner_long);
	EXPECT_EQ(nla_validate(a.head(), a.len(), 1, pol), 0);
	EXPECT_EQ(nla_validate(b.head(), b.len(), 1, pol), -ERANGE);
}

TEST(Nlattr, TypesOutsideThePolicyAreSkipped)
{
	struct nla_policy pol[3] = { {}, { NLA_U32, 0 }, { NLA_U32, 0 } };
	Stream s;
	s.add(0, "").add(7, "").add(2 | NLA_F_NESTED, "1234");
	EXPECT_EQ(nla_validate(s.head(), s.len(), 2, pol), 0);
	Stream t;
	t.add(2 | NLA_F_NET_BYTEORDER, "12");	/* flags are masked off */
	EXPECT_EQ(nla_validate(t.head(), t.len(), 2, pol), -ERANGE);
	struct nla_policy bad[3] = { {}, {}, { 16, 0 } };
	EXPECT_DEATH(nla_validate(t.head(), t.len(), 2, bad), "BUG");
}

TEST(Nlattr, ParseFillsTableAndStopsOnError)
{
	struct nla_policy pol[4] = { {}, { NLA_U32, 0 }, { NLA_STRING, 0 }, { NLA_U8, 0 } };
	struct nlattr *tb[4];
	Stream s;
	s.add(1, "aaaa").add(2, "first").add(2, "second").add(9, "").add(3, "x");

	host_log.clear();
	ASSERT_EQ(nla_parse(tb, 3, s.head(), s.len(), pol), 0);
	EXPECT_EQ(tb[0], nullptr);
	ASSERT_NE(tb[2], nullptr);
	EXPECT_EQ(nla_strcmp(tb[2], "second"), 0);	/* the later one wins */
	ASSERT_NE(tb[3], nullptr);
	EXPECT_EQ(*(char *)nla_data(tb[3]), 'x');
	EXPECT_EQ(host_log, "");

	/* An error ends the parse; what was stored stays. */
	Stream e;
	e.add(1, "aaaa").add(3, "").add(2, "later");
	EXPECT_EQ(nla_parse(tb, 3, e.head(), e.len(), pol), -ERANGE);
	EXPECT_NE(tb[1], nullptr);
	EXPECT_EQ(tb[2], nullptr);
	/* Without a policy nothing is checked. */
	EXPECT_EQ(nla_parse(tb, 3, e.head(), e.len(), nullptr), 0);
	EXPECT_NE(tb[3], nullptr);
}

TEST(Nlattr, BrokenLengthEndsWalkWithLeftoverWarning)
{
	struct nla_policy pol[3] = { {}, { NLA_U32, 0 }, { NLA_U32, 0 } };
	struct nlattr *tb[3];
	struct { int lie; int leftover; } cases[] = { { 3, 8 }, { 100, 8 }, { 0, 8 } };
	for (auto c : cases) {
		Stream s;
		s.add(1, "aaaa").add(2, "bbbb", c.lie);
		host_log.clear();
		int calls = nl_host_ratelimit_calls;
		EXPECT_EQ(nla_parse(tb, 2, s.head(), s.len(), pol), 0);
		EXPECT_NE(tb[1], nullptr);
		EXPECT_EQ(tb[2], nullptr);
		std::string want = "\0014netlink: " + std::to_string(c.leftover) +
				   " bytes leftover after parsing attributes in process `nltest'.\n";
		EXPECT_EQ(host_log, want);
		EXPECT_EQ(nl_host_ratelimit_calls, calls + 1);
	}
	/* Fewer than 4 bytes left over count too. */
	Stream t;
	t.add(1, "aaaa").raw("zz");
	host_log.clear();
	EXPECT_EQ(nla_parse(tb, 2, t.head(), t.len(), pol), 0);
	EXPECT_NE(host_log.find("netlink: 2 bytes leftover"), std::string::npos);
}

TEST(Nlattr, PolicyLen)
{
	struct nla_policy pol[] = {
		{ NLA_U8, 0 },		/* 8 */
		{ NLA_U64, 0 },		/* 12 */
		{ NLA_STRING, 0 },	/* nothing */
		{ NLA_STRING, 10 },	/* 16 */
		{ NLA_NESTED, 0 },	/* 8 */
	};
	EXPECT_EQ(nla_policy_len(pol, 5), 8 + 12 + 16 + 8);
	EXPECT_EQ(nla_policy_len(pol, 0), 0);
}

TEST(Nlattr, FindCopyCompare)
{
	Stream s;
	s.add(5, "hello").add(6 | NLA_F_NESTED, std::string("eth0", 5)).add(6, "other");
	struct nlattr *a = nla_find(s.head(), s.len(), 6);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(nla_len(a), 5);
	EXPECT_EQ(nla_find(s.head(), s.len(), 7), nullptr);
	EXPECT_EQ(nla_find(s.head(), 3, 5), nullptr);

	char small[3] = { 'z', 'z', 'z' };
	EXPECT_EQ(nla_strlcpy(small, a, 3), 4u);
	EXPECT_STREQ(small, "et");
	char big[8];
	memset(big, 'z', 8);
	EXPECT_EQ(nla_strlcpy(big, a, 8), 4u);
	EXPECT_EQ(memcmp(big, "eth0\0\0\0\0", 8), 0);
	EXPECT_EQ(nla_strlcpy(nullptr, a, 0), 4u);

	struct nlattr *h = nla_find(s.head(), s.len(), 5);
	unsigned char buf[8];
	memset(buf, 0xaa, 8);
	EXPECT_EQ(nla_memcpy(buf, h, 8), 5);
	EXPECT_EQ(memcmp(buf, "hello\0\0\0", 8), 0);
	EXPECT_EQ(nla_memcpy(buf, h, 2), 2);

	EXPECT_EQ(nla_memcmp(h, "hello", 5), 0);
	EXPECT_EQ(nla_memcmp(h, "hell", 4), 1);
	EXPECT_LT(nla_memcmp(h, "hellp", 5), 0);
	EXPECT_EQ(nla_strcmp(a, "eth0"), 0);
	EXPECT_EQ(nla_strcmp(h, "hello"), 0);
	EXPECT_LT(nla_strcmp(a, "eth00"), 0);
	EXPECT_NE(nla_strcmp(a, "eth1"), 0);
}

struct Skb {
	unsigned char mem[64];
	struct sk_buff skb;
	Skb(unsigned room)
	{
		memset(mem, 0xee, sizeof(mem));
		memset(&skb, 0, sizeof(skb));
		skb.head = skb.data = mem;
		skb.end = room;
	}
};

TEST(Nlattr, PutAppendsPaddedAttribute)
{
	Skb b(64);
	ASSERT_EQ(nla_put(&b.skb, 3, 5, "abcde"), 0);
	EXPECT_EQ(b.skb.len, 12u);
	const struct nlattr *nla = (const struct nlattr *)b.mem;
	EXPECT_EQ(nla->nla_len, 9);
	EXPECT_EQ(nla->nla_type, 3);
	EXPECT_EQ(memcmp(b.mem + 4, "abcde\0\0\0", 8), 0);

	ASSERT_EQ(nla_put_nohdr(&b.skb, 3, "xyz"), 0);
	EXPECT_EQ(memcmp(b.mem + 12, "xyz\0", 4), 0);
	struct nlattr *r = nla_reserve_64bit(&b.skb, 9, 8, 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ((unsigned char *)r, b.mem + 16);	/* no pad attribute */
	EXPECT_EQ(b.skb.len, 28u);
	ASSERT_EQ(nla_put_64bit(&b.skb, 4, 8, "12345678", 0), 0);
	EXPECT_EQ(b.skb.len, 40u);

	/* Appending adds exactly the bytes given, without padding. */
	ASSERT_EQ(nla_append(&b.skb, 3, "pqr"), 0);
	EXPECT_EQ(b.skb.len, 43u);
	EXPECT_EQ(memcmp(b.mem + 40, "pqr", 3), 0);
	EXPECT_EQ(b.mem[43], 0xee);
}

TEST(Nlattr, PutWithoutRoomAppendsNothing)
{
	struct { unsigned room; int len; bool fits; } cases[] = {
		{ 12, 5, true }, { 11, 5, false }, { 8, 4, true }, { 7, 4, false }, { 4, 0, true },
	};
	for (auto c : cases) {
		Skb b(c.room);
		EXPECT_EQ(nla_put(&b.skb, 1, c.len, "abcdefgh"), c.fits ? 0 : -EMSGSIZE) << c.room;
		EXPECT_EQ(b.skb.len, c.fits ? (unsigned)nla_total_size(c.len) : 0u);
		Skb r(c.room);
		EXPECT_EQ(nla_reserve(&r.skb, 1, c.len) != nullptr, c.fits);
	}
	Skb n(7);
	EXPECT_EQ(nla_put_nohdr(&n.skb, 5, "abcde"), -EMSGSIZE);
	EXPECT_EQ(nla_reserve_nohdr(&n.skb, 5), nullptr);
	EXPECT_EQ(nla_append(&n.skb, 5, "abcde"), -EMSGSIZE);
	EXPECT_EQ(nla_append(&n.skb, 4, "abcd"), 0);

	/* Paged data leaves no tail room. */
	Skb p(64);
	p.skb.data_len = 1;
	EXPECT_EQ(nla_put(&p.skb, 1, 1, "a"), -EMSGSIZE);
}

} // namespace
