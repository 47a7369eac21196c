/* Interface flags, operational states and link modes as user space sees
 * them, and the I/O settings record of old interfaces. */
#ifndef KOVRA_UAPI_IF_H
#define KOVRA_UAPI_IF_H

#define IFF_UP		0x1
#define IFF_BROADCAST	0x2
#define IFF_DEBUG	0x4
#define IFF_LOOPBACK	0x8
#define IFF_POINTOPOINT	0x10
#define IFF_NOTRAILERS	0x20
#define IFF_RUNNING	0x40
#define IFF_NOARP	0x80
#define IFF_PROMISC	0x100
#define IFF_ALLMULTI	0x200
#define IFF_MASTER	0x400
#define IFF_SLAVE	0x800
#define IFF_MULTICAST	0x1000
#define IFF_PORTSEL	0x2000
#define IFF_AUTOMEDIA	0x4000
#define IFF_DYNAMIC	0x8000
#define IFF_LOWER_UP	0x10000
#define IFF_DORMANT	0x20000
#define IFF_ECHO	0x40000

#define IFF_VOLATILE (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_BROADCAST | IFF_ECHO | \
		      IFF_MASTER | IFF_SLAVE | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)

/* RFC 2863 operational states. */
#define IF_OPER_UNKNOWN		0
#define IF_OPER_NOTPRESENT	1
#define IF_OPER_DOWN		2
#define IF_OPER_LOWERLAYERDOWN	3
#define IF_OPER_TESTING		4
#define IF_OPER_DORMANT		5
#define IF_OPER_UP		6

#define IF_LINK_MODE_DEFAULT	0
#define IF_LINK_MODE_DORMANT	1

struct ifmap {
	unsigned long mem_start;
	unsigned long mem_end;
	unsigned short base_addr;
	unsigned char irq;
	unsigned char dma;
	unsigned char port;
};

#define IFNAMSIZ 16

/* The 40-byte record of every interface ioctl. */
struct ifreq {
	union {
		char ifrn_name[IFNAMSIZ];
	} ifr_ifrn;
	union {
		struct {
			unsigned short sa_family;
			char sa_data[14];
		} ifru_hwaddr;
		short ifru_flags;
		int ifru_ivalue;
		int ifru_mtu;
		struct ifmap ifru_map;
		char ifru_newname[IFNAMSIZ];
		void *ifru_data;
	} ifr_ifru;
};

/* The interface list's request. */
struct ifconf {
	int ifc_len;
	union {
		char *ifcu_buf;
		struct ifreq *ifcu_req;
	} ifc_ifcu;
};

#endif
