/* Boot-time probing of old Ethernet cards for eth0 to eth7.  No such
 * driver is part of this system, so both probe tables are empty. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/netdevice.h>
#include <kovra/netdev_probe.h>

KOVRA_BEGIN_DECLS

static struct devprobe2 m68k_probes[] = {
	{ nullptr, 0 },
};

static struct devprobe2 isa_probes[] = {
	{ nullptr, 0 },
};

int probe_list2(int unit, struct devprobe2 *p, int autoprobe)
{
	for (; p->probe; p++) {
		struct net_device *dev;

		/* An automatic probe that failed once is not tried again. */
		if (autoprobe && p->status)
			continue;
		dev = p->probe(unit);
		if (!IS_ERR(dev))
			return 0;
		if (autoprobe)
			p->status = PTR_ERR(dev);
	}
	return -ENODEV;
}

static void ethif_probe2(int unit)
{
	unsigned long base_addr = netdev_boot_base("eth", unit);

	/* Taken already, or switched off with base address 1. */
	if (base_addr == 1)
		return;
	if (probe_list2(unit, m68k_probes, base_addr == 0))
		probe_list2(unit, isa_probes, base_addr == 0);
}

static int __init net_olddevs_init(void)
{
	for (int unit = 0; unit < 8; unit++)
		ethif_probe2(unit);
	return 0;
}
device_initcall(net_olddevs_init);

KOVRA_END_DECLS
