/* Netlink attributes: policies, validation and parsing, lookup, and
 * building attributes into packet buffers. */
#ifndef KOVRA_NETLINK_H
#define KOVRA_NETLINK_H

#include <kovra/types.h>
#include <uapi/kovra/netlink.h>

struct sk_buff;
struct sock;
struct file;
struct net;
struct module;

/* Netlink protocols of kernel sockets. */
#define NETLINK_KOBJECT_UEVENT	15

/* The netlink control block of a packet buffer. */
struct netlink_skb_parms {
	u32 portid;
	u32 dst_group;
	u32 flags;
	struct sock *sk;
};
#define NETLINK_CB(skb) (*(struct netlink_skb_parms *)&((skb)->cb))

/* A kernel socket's configuration: multicast groups and flags. */
struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
};
/* Unprivileged sockets may receive the socket's broadcasts. */
#define NL_CFG_F_NONROOT_RECV	(1 << 0)

/* What a policy expects of an attribute's payload. */
enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_COMPAT,
	NLA_NUL_STRING,
	NLA_BINARY,
	NLA_S8,
	NLA_S16,
	NLA_S32,
	NLA_S64,
	__NLA_TYPE_MAX,
};
static_assert(NLA_S64 == 15 && __NLA_TYPE_MAX == 16);
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

struct nla_policy {
	u16 type;
	u16 len;
};

KOVRA_BEGIN_DECLS
static inline int nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}
static inline int nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
}
static inline int nla_padlen(int payload)
{
	return nla_total_size(payload) - nla_attr_size(payload);
}
static inline int nla_type(const struct nlattr *nla)
{
	return nla->nla_type & NLA_TYPE_MASK;
}
static inline void *nla_data(const struct nlattr *nla)
{
	return (char *)nla + NLA_HDRLEN;
}
static inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}
/* The attribute's header and payload lie within the `remaining` bytes. */
static inline bool nla_ok(const struct nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) &&
	       nla->nla_len <= remaining;
}
static inline struct nlattr *nla_next(const struct nlattr *nla, int *remaining)
{
	unsigned int totlen = NLA_ALIGN(nla->nla_len);

	*remaining -= totlen;
	return (struct nlattr *)((char *)nla + totlen);
}

int nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy);
int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
	      const struct nla_policy *policy);
int nla_policy_len(const struct nla_policy *policy, int n);
struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype);
size_t nla_strlcpy(char *dst, const struct nlattr *nla, size_t dstsize);
int nla_memcpy(void *dest, const struct nlattr *src, int count);
int nla_memcmp(const struct nlattr *nla, const void *data, size_t size);
int nla_strcmp(const struct nlattr *nla, const char *str);

struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
int nla_append(struct sk_buff *skb, int attrlen, const void *data);

/* Kernel netlink sockets. */
struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module,
				     struct netlink_kernel_cfg *cfg);
void netlink_kernel_release(struct sock *sk);
int netlink_has_listeners(struct sock *sk, unsigned int group);
/* The netlink socket behind an open file, with a reference, or an error
 * pointer (-ENOTSOCK, -ECONNREFUSED). */
struct sock *netlink_getsockbyfilp(struct file *filp);
/* Charges skb to sk's receive memory: 0; 1 (try again) after waiting for
 * room and dropping the reference; or an error, with the reference dropped
 * and skb freed. */
int netlink_attachskb(struct sock *sk, struct sk_buff *skb, long *timeo, struct sock *ssk);
/* Frees an attached skb and drops the socket reference. */
void netlink_detachskb(struct sock *sk, struct sk_buff *skb);
/* Queues an attached skb on sk and wakes its reader; the reference goes. */
int netlink_sendskb(struct sock *sk, struct sk_buff *skb);
/* Hands skb (consumed) to every member of group but portid's socket,
 * skipping those filter refuses (non-zero); 0, -ENOBUFS or -ESRCH. */
int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data);
KOVRA_END_DECLS

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = head, rem = len; nla_ok(pos, rem); pos = nla_next(pos, &(rem)))

#endif
