/* Hardware types of network devices as user space sees them. */
#ifndef KOVRA_UAPI_IF_ARP_H
#define KOVRA_UAPI_IF_ARP_H

#define ARPHRD_NETROM	0
#define ARPHRD_ETHER	1
#define ARPHRD_AX25	3
#define ARPHRD_IEEE802	6
#define ARPHRD_DLCI	15
#define ARPHRD_IEEE1394	24
#define ARPHRD_INFINIBAND 32
#define ARPHRD_TUNNEL	768
#define ARPHRD_TUNNEL6	769
#define ARPHRD_LOOPBACK	772
#define ARPHRD_FDDI	774
#define ARPHRD_SIT	776
#define ARPHRD_IPGRE	778
#define ARPHRD_HIPPI	780
#define ARPHRD_NONE	0xFFFE
#define ARPHRD_VOID	0xFFFF

/* Flags of an ARP ioctl request. */
#define ATF_COM		0x02	/* complete: the hardware address is known */
#define ATF_PERM	0x04	/* permanent */
#define ATF_PUBL	0x08	/* published: answered for others (proxy) */
#define ATF_NETMASK	0x20	/* the netmask is given */
#define ATF_DONTPUB	0x40	/* do not answer for it */

#endif
