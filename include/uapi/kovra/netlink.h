/* Netlink attributes as they travel in message payloads. */
#ifndef _UAPI_KOVRA_NETLINK_H
#define _UAPI_KOVRA_NETLINK_H

/* Header of one attribute: length (header and payload, padding not
 * included) and type, in host byte order; payload and padding follow. */
struct nlattr {
	unsigned short nla_len;
	unsigned short nla_type;
};

/* Flags in nla_type above the 14 bits of the type proper. */
#define NLA_F_NESTED		(1 << 15)
#define NLA_F_NET_BYTEORDER	(1 << 14)
#define NLA_TYPE_MASK		(~(NLA_F_NESTED | NLA_F_NET_BYTEORDER))

#define NLA_ALIGNTO		4
#define NLA_ALIGN(len)		(((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN		((int)NLA_ALIGN(sizeof(struct nlattr)))

#endif
