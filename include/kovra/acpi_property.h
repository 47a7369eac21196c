/* The ACPI device-properties interface (_DSD) and the firmware nodes it
 * answers for, as the device-property layer reads them. */
#ifndef KOVRA_ACPI_PROPERTY_H
#define KOVRA_ACPI_PROPERTY_H

#include <kovra/types.h>
#include <kovra/fwnode.h>
#include <kovra/property.h>

struct device;
struct acpi_device;

/* A data node below an ACPI device: named, with its own properties. */
struct acpi_data_node {
	const char *name;
	struct fwnode_handle fwnode;
};

KOVRA_BEGIN_DECLS
/* 0 with the raw property, or -EINVAL when the node does not have it. */
int acpi_node_prop_get(struct fwnode_handle *fwnode, const char *propname, void **valptr);
/* Reads nval elements of the kind; with val null the element count. */
int acpi_node_prop_read(struct fwnode_handle *fwnode, const char *propname,
			enum dev_prop_type proptype, void *val, size_t nval);
/* The next data node below dev's ACPI companion after child; null at the end. */
struct fwnode_handle *acpi_get_next_subnode(struct device *dev, struct fwnode_handle *child);
/* The ACPI device whose node fwnode is (type FWNODE_ACPI), else null. */
struct acpi_device *to_acpi_device_node(struct fwnode_handle *fwnode);
bool acpi_dma_supported(struct acpi_device *adev);
enum dev_dma_attr acpi_get_dma_attr(struct acpi_device *adev);
KOVRA_END_DECLS

#endif
