/*
 * Netlink attributes: validation against a family's policy, parsing into
 * a table indexed by type, lookup and comparison, and building attributes
 * at the tail of a packet buffer.
 */
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* Smallest payload of each kind when the policy gives no length. */
static const u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = {
	[NLA_UNSPEC] = 0,
	[NLA_U8] = sizeof(u8),
	[NLA_U16] = sizeof(u16),
	[NLA_U32] = sizeof(u32),
	[NLA_U64] = sizeof(u64),
	[NLA_STRING] = 0,
	[NLA_FLAG] = 0,
	[NLA_MSECS] = sizeof(u64),
	[NLA_NESTED] = NLA_HDRLEN,
	[NLA_NESTED_COMPAT] = 0,
	[NLA_NUL_STRING] = 0,
	[NLA_BINARY] = 0,
	[NLA_S8] = sizeof(s8),
	[NLA_S16] = sizeof(s16),
	[NLA_S32] = sizeof(s32),
	[NLA_S64] = sizeof(s64),
};

static int validate_nla(const struct nlattr *nla, int maxtype, const struct nla_policy *policy)
{
	const struct nla_policy *pt;
	int minlen = 0, attrlen = nla_len(nla), type = nla_type(nla);

	if (type <= 0 || type > maxtype)
		return 0;
	pt = &policy[type];
	BUG_ON(pt->type > NLA_TYPE_MAX);

	switch (pt->type) {
	case NLA_FLAG:
		if (attrlen > 0)
			return -ERANGE;
		break;
	case NLA_NUL_STRING:
		minlen = pt->len ? min_t(int, attrlen, pt->len + 1) : attrlen;
		if (!minlen || !memchr(nla_data(nla), '\0', minlen))
			return -EINVAL;
		[[fallthrough]];
	case NLA_STRING:
		if (attrlen < 1)
			return -ERANGE;
		if (pt->len) {
			const char *buf = (const char *)nla_data(nla);

			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				return -ERANGE;
		}
		break;
	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			return -ERANGE;
		break;
	case NLA_NESTED_COMPAT: {
		int fixed = NLA_ALIGN(pt->len);

		if (attrlen < pt->len)
			return -ERANGE;
		if (attrlen < fixed)
			break;
		if (attrlen < fixed + NLA_HDRLEN)
			return -ERANGE;
		/* The nested attribute after the fixed part must fit. */
		nla = (const struct nlattr *)((const char *)nla_data(nla) + fixed);
		if (attrlen < fixed + NLA_HDRLEN + nla_len(nla))
			return -ERANGE;
		break;
	}
	case NLA_NESTED:
		/* an empty nest is allowed */
		if (attrlen == 0)
			break;
		[[fallthrough]];
	default:
		if (pt->len)
			minlen = pt->len;
		else
			minlen = nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			return -ERANGE;
	}
	return 0;
}

int nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy)
{
	const struct nlattr *nla;
	int rem;

	nla_for_each_attr(nla, head, len, rem) {
		int err = validate_nla(nla, maxtype, policy);

		if (err < 0)
			return err;
	}
	return 0;
}
EXPORT_SYMBOL(nla_validate);

int nla_policy_len(const struct nla_policy *p, int n)
{
	int i, len = 0;

	for (i = 0; i < n; i++, p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (p->type <= NLA_TYPE_MAX && nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}
EXPORT_SYMBOL(nla_policy_len);

static DEFINE_RATELIMIT_STATE(nla_leftover_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
	      const struct nla_policy *policy)
{
	const struct nlattr *nla;
	int rem;

	memset(tb, 0, sizeof(struct nlattr *) * (maxtype + 1));
	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);

		if (type > 0 && type <= maxtype) {
			if (policy) {
				int err = validate_nla(nla, maxtype, policy);

				if (err < 0)
					return err;
			}
			tb[type] = (struct nlattr *)nla;
		}
	}
	if (unlikely(rem > 0) && __ratelimit(&nla_leftover_rs))
		printk(KERN_WARNING "netlink: %d bytes leftover after parsing attributes in process `%s'.\n",
		       rem, current->comm);
	return 0;
}
EXPORT_SYMBOL(nla_parse);

struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype)
{
	const struct nlattr *nla;
	int rem;

	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (struct nlattr *)nla;
	return NULL;
}
EXPORT_SYMBOL(nla_find);

size_t nla_strlcpy(char *dst, const struct nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = srclen >= dstsize ? dstsize - 1 : srclen;

		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}
EXPORT_SYMBOL(nla_strlcpy);

int nla_memcpy(void *dest, const struct nlattr *src, int count)
{
	int minlen = min_t(int, count, nla_len(src));

	memcpy(dest, nla_data(src), minlen);
	if (count > minlen)
		memset((char *)dest + minlen, 0, count - minlen);
	return minlen;
}
EXPORT_SYMBOL(nla_memcpy);

int nla_memcmp(const struct nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;

	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}
EXPORT_SYMBOL(nla_memcmp);

int nla_strcmp(const struct nlattr *nla, const char *str)
{
	int len = (int)strlen(str);
	const char *buf = (const char *)nla_data(nla);
	int attrlen = nla_len(nla);
	int d;

	if (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;
	d = attrlen - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}
EXPORT_SYMBOL(nla_strcmp);

struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	struct nlattr *nla = (struct nlattr *)skb_put(skb, nla_total_size(attrlen));

	nla->nla_type = (u16)attrtype;
	nla->nla_len = (u16)nla_attr_size(attrlen);
	memset((unsigned char *)nla + nla->nla_len, 0, nla_padlen(attrlen));
	return nla;
}
EXPORT_SYMBOL(__nla_reserve);

/* Unaligned 64-bit loads cost nothing here: no pad attribute is needed. */
struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	return __nla_reserve(skb, attrtype, attrlen);
}
EXPORT_SYMBOL(__nla_reserve_64bit);

void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	unsigned char *start = (unsigned char *)skb_put(skb, NLA_ALIGN(attrlen));

	memset(start + attrlen, 0, NLA_ALIGN(attrlen) - attrlen);
	return start;
}
EXPORT_SYMBOL(__nla_reserve_nohdr);

struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return NULL;
	return __nla_reserve(skb, attrtype, attrlen);
}
EXPORT_SYMBOL(nla_reserve);

struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	return nla_reserve(skb, attrtype, attrlen);
}
EXPORT_SYMBOL(nla_reserve_64bit);

void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return NULL;
	return __nla_reserve_nohdr(skb, attrlen);
}
EXPORT_SYMBOL(nla_reserve_nohdr);

void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	struct nlattr *nla = __nla_reserve(skb, attrtype, attrlen);

	memcpy(nla_data(nla), data, attrlen);
}
EXPORT_SYMBOL(__nla_put);

void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	__nla_put(skb, attrtype, attrlen, data);
}
EXPORT_SYMBOL(__nla_put_64bit);

void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	memcpy(__nla_reserve_nohdr(skb, attrlen), data, attrlen);
}
EXPORT_SYMBOL(__nla_put_nohdr);

int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}
EXPORT_SYMBOL(nla_put);

int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	return nla_put(skb, attrtype, attrlen, data);
}
EXPORT_SYMBOL(nla_put_64bit);

int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}
EXPORT_SYMBOL(nla_put_nohdr);

int nla_append(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}
EXPORT_SYMBOL(nla_append);

KOVRA_END_DECLS
