/* Hardware types of network devices as user space sees them. */
#ifndef KOVRA_UAPI_IF_ARP_H
#define KOVRA_UAPI_IF_ARP_H

#define ARPHRD_ETHER	1
#define ARPHRD_IEEE802	6
#define ARPHRD_TUNNEL	768
#define ARPHRD_TUNNEL6	769
#define ARPHRD_LOOPBACK	772
#define ARPHRD_FDDI	774
#define ARPHRD_SIT	776
#define ARPHRD_IPGRE	778
#define ARPHRD_HIPPI	780
#define ARPHRD_NONE	0xFFFE
#define ARPHRD_VOID	0xFFFF

#endif
