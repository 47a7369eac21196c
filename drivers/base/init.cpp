/* Bringing the device model up, after the secondary processors and before
 * the initcall levels.  Each step registers into what the ones before it
 * made, so the order is fixed; a failing step leaves its directory out and
 * the rest go on. */
#include "base.h"
#include <kovra/device.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

void driver_init(void)
{
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	hypervisor_init();
	platform_bus_init();
	cpu_dev_init();
	memory_dev_init();
	container_dev_init();
}

KOVRA_END_DECLS
