/* Boot-time probe tables of old network cards. */
#ifndef KOVRA_NETDEV_PROBE_H
#define KOVRA_NETDEV_PROBE_H

#include <kovra/types.h>

struct net_device;

struct devprobe2 {
	struct net_device *(*probe)(int unit);	/* the device or an error pointer */
	int status;	/* the error of the last automatic probe */
};

KOVRA_BEGIN_DECLS
/* Tries the table's probes for a unit in order: 0 at the first success,
 * -ENODEV at the end of the table. */
int probe_list2(int unit, struct devprobe2 *p, int autoprobe);
KOVRA_END_DECLS

#endif
