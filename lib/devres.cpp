/* Managed I/O mappings: each mapping is a managed resource of the device
 * holding the mapped address, so it is unmapped when the driver unbinds,
 * its probe fails or the device goes.  The record is allocated before
 * mapping, so a mapping never exists without the record that undoes it. */
#include <kovra/io.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/ioport.h>
#include <asm/io.h>

KOVRA_BEGIN_DECLS

static void devm_ioremap_release(struct device *dev, void *res)
{
	iounmap(*(void __iomem **)res);
}

static void devm_ioport_map_release(struct device *dev, void *res)
{
	ioport_unmap(*(void __iomem **)res);
}

static int devm_mapping_match(struct device *dev, void *res, void *match_data)
{
	return *(void **)res == match_data;
}

/* Hands a fresh mapping to its record, or frees the record when mapping
 * failed. */
static void __iomem *devm_keep_mapping(struct device *dev, void __iomem **ptr, void __iomem *addr)
{
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

static void __iomem *__devm_ioremap(struct device *dev, resource_size_t offset,
				    resource_size_t size, bool wc)
{
	void __iomem **ptr;

	ptr = (void __iomem **)devres_alloc(devm_ioremap_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	return devm_keep_mapping(dev, ptr, wc ? ioremap_wc(offset, size) :
						ioremap_nocache(offset, size));
}

void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, false);
}
EXPORT_SYMBOL(devm_ioremap);

void __iomem *devm_ioremap_nocache(struct device *dev, resource_size_t offset,
				   resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, false);
}
EXPORT_SYMBOL(devm_ioremap_nocache);

void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, true);
}
EXPORT_SYMBOL(devm_ioremap_wc);

void devm_iounmap(struct device *dev, void __iomem *addr)
{
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_mapping_match, (void *)addr));
	iounmap(addr);
}
EXPORT_SYMBOL(devm_iounmap);

void __iomem *devm_ioremap_resource(struct device *dev, struct resource *res)
{
	resource_size_t size;
	const char *name;
	void __iomem *dest_ptr;

	BUG_ON(!dev);

	if (!res || (res->flags & RESF_TYPE_MASK) != RESF_MEM) {
		dev_err(dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}

	size = resource_size(res);
	name = res->name ? res->name : dev_name(dev);

	if (!__devm_request_region(dev, &iomem_resource, res->start, size, name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return ERR_PTR(-EBUSY);
	}

	dest_ptr = devm_ioremap(dev, res->start, size);
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		__devm_release_region(dev, &iomem_resource, res->start, size);
		dest_ptr = ERR_PTR(-ENOMEM);
	}
	return dest_ptr;
}
EXPORT_SYMBOL(devm_ioremap_resource);

void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr)
{
	void __iomem **ptr;

	ptr = (void __iomem **)devres_alloc(devm_ioport_map_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	return devm_keep_mapping(dev, ptr, ioport_map(port, nr));
}
EXPORT_SYMBOL(devm_ioport_map);

void devm_ioport_unmap(struct device *dev, void __iomem *addr)
{
	ioport_unmap(addr);
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_mapping_match, (void *)addr));
}
EXPORT_SYMBOL(devm_ioport_unmap);

KOVRA_END_DECLS
