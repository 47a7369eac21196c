/* Firmware nodes: the handle by which a device or an interrupt controller
 * is known to the firmware description it came from. */
#ifndef KOVRA_FWNODE_H
#define KOVRA_FWNODE_H

enum fwnode_type {
	FWNODE_INVALID = 0,
	FWNODE_OF = 1,
	FWNODE_ACPI = 2,
	FWNODE_ACPI_DATA = 3,
	FWNODE_PDATA = 4,
	FWNODE_IRQCHIP = 5,	/* made up for a controller without firmware node */
};

struct fwnode_handle {
	enum fwnode_type type;
	struct fwnode_handle *secondary;
};

#endif
