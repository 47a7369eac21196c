/* Managed I/O mappings: memory windows and port ranges mapped for a
 * device and unmapped when its managed resources are released. */
#ifndef KOVRA_IO_H
#define KOVRA_IO_H

#include <kovra/types.h>
#include <kovra/iomap.h>

struct device;
struct resource;

KOVRA_BEGIN_DECLS
/* Uncached (the first two) or write-combining mapping of a physical
 * range; null on failure. */
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_ioremap_nocache(struct device *dev, resource_size_t offset,
				   resource_size_t size);
void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size);
/* Unmaps addr early; warns when dev holds no such mapping (and still
 * unmaps). */
void devm_iounmap(struct device *dev, void __iomem *addr);
/* Claims a memory resource for dev and maps it: the mapping, or
 * ERR_PTR(-EINVAL) (not a memory resource), -EBUSY (claimed by another)
 * or -ENOMEM (mapping failed). */
void __iomem *devm_ioremap_resource(struct device *dev, struct resource *res);
/* A port range as an I/O cookie; null on failure. */
void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr);
/* Unmaps addr early; warns when dev holds no such mapping. */
void devm_ioport_unmap(struct device *dev, void __iomem *addr);
KOVRA_END_DECLS

#endif
