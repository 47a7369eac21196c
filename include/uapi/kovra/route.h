/* The routing table request of the SIOCADDRT and SIOCDELRT ioctls.  The
 * includer supplies struct sockaddr (the C library's or the kernel's). */
#ifndef _UAPI_KOVRA_ROUTE_H
#define _UAPI_KOVRA_ROUTE_H

struct rtentry {
	unsigned long rt_pad1;
	struct sockaddr rt_dst;
	struct sockaddr rt_gateway;
	struct sockaddr rt_genmask;
	unsigned short rt_flags;	/* RTF_* */
	short rt_pad2;
	unsigned long rt_pad3;
	void *rt_pad4;
	short rt_metric;		/* priority + 1; 0: none */
	char *rt_dev;			/* a user pointer to a device name */
	unsigned long rt_mtu;
	unsigned long rt_window;
	unsigned short rt_irtt;
};

#define RTF_UP		0x0001
#define RTF_GATEWAY	0x0002
#define RTF_HOST	0x0004
#define RTF_MTU		0x0040
#define RTF_WINDOW	0x0080
#define RTF_IRTT	0x0100
#define RTF_REJECT	0x0200

#ifdef __cplusplus
static_assert(sizeof(struct rtentry) == 120);
static_assert(__builtin_offsetof(struct rtentry, rt_flags) == 56);
static_assert(__builtin_offsetof(struct rtentry, rt_metric) == 80);
static_assert(__builtin_offsetof(struct rtentry, rt_dev) == 88);
static_assert(__builtin_offsetof(struct rtentry, rt_irtt) == 112);
#endif

#endif
