/* Bringing the device model up, after the secondary processors and before
 * the initcall levels. */
#include "base.h"
#include <kovra/device.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

void driver_init(void)
{
	/* The core directories first: everything after registers into them. */
	devices_init();
	buses_init();
	classes_init();
	cpu_dev_init();
}

KOVRA_END_DECLS
