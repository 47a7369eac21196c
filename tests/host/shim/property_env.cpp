/* Host stand-ins for what the property layer asks of its neighbours: an
 * ACPI layer that knows no properties, and the device's firmware-node
 * slots (a set added alone becomes the device's node; with a primary it
 * hangs below it). */
#include <kovra/acpi_property.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>

namespace kovra {

int acpi_node_prop_get(struct fwnode_handle *, const char *, void **) { return -EINVAL; }
int acpi_node_prop_read(struct fwnode_handle *, const char *, enum dev_prop_type, void *, size_t)
{
	return -EINVAL;
}
struct fwnode_handle *acpi_get_next_subnode(struct device *, struct fwnode_handle *)
{
	return nullptr;
}
struct acpi_device *to_acpi_device_node(struct fwnode_handle *) { return nullptr; }
bool acpi_dma_supported(struct acpi_device *) { return false; }
enum dev_dma_attr acpi_get_dma_attr(struct acpi_device *) { return DEV_DMA_NOT_SUPPORTED; }

void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
}

void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = (struct fwnode_handle *)ERR_PTR(-ENODEV);
	if (dev->fwnode && !IS_ERR(dev->fwnode->secondary))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}

} // namespace kovra
