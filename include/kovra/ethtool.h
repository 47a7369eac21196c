/* ethtool: a driver's operations for link settings and offloads.  Only
 * the table itself exists so far; its operations come with ethtool. */
#ifndef KOVRA_ETHTOOL_H
#define KOVRA_ETHTOOL_H

#include <kovra/types.h>

struct net_device;
struct net;
struct ifreq;

#define SPEED_UNKNOWN	-1
#define DUPLEX_HALF	0x00
#define DUPLEX_FULL	0x01
#define DUPLEX_UNKNOWN	0xff

/* What a driver reports of itself (texts truncated to their fields). */
struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
};

struct ethtool_ops {
	void (*get_drvinfo)(struct net_device *dev, struct ethtool_drvinfo *info);
	u32 (*get_link)(struct net_device *dev);
};

KOVRA_BEGIN_DECLS
/* The table of drivers that set none. */
extern const struct ethtool_ops default_ethtool_ops;
/* An ethtool command through the interface ioctl, under RTNL. */
int dev_ethtool(struct net *net, struct ifreq *ifr);
KOVRA_END_DECLS

#endif
