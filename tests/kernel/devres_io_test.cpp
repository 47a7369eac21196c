/* Self-tests of the managed I/O mappings on a fixture device: resources
 * checked, claimed and mapped, the claim refused to a second caller,
 * mappings and port cookies undone early or with the device, and the
 * warnings for addresses the device never mapped. */
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/io.h>
#include <kovra/ioport.h>
#include <kovra/kselftest.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/io.h>
#include <asm/pat.h>
#include "../../drivers/base/base.h"
#include "log_capture.h"

/* An MMIO page no device of the test machines decodes and no driver
 * claims (the TPM's, absent here). */
#define KTIO_MMIO	0xfed40000UL

KOVRA_BEGIN_DECLS

static void ktio_release(struct device *dev)
{
	kfree(dev);
}

/* A device that is never registered: its managed resources go when its
 * last reference does. */
static struct device *ktio_device(void)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (dev) {
		device_initialize(dev);
		dev->release = ktio_release;
		dev_set_name(dev, "ktio");
	}
	return dev;
}

static bool ktio_mapped(void __iomem *addr)
{
	return find_vm_area((const void *)((unsigned long)addr & PAGE_MASK)) != nullptr;
}

/* Whether the range is free to claim (taken and given back again). */
static bool ktio_region_free(resource_size_t start, resource_size_t n)
{
	struct resource *r = request_mem_region(start, n, "ktio-probe");

	if (r)
		release_mem_region(start, n);
	return r != nullptr;
}

KSELFTEST(devm_ioremap_resource_checks_claims_and_maps)
{
	struct resource port = { .start = 0x3f8, .end = 0x3ff, .name = "ktio-port", .flags = RESF_IO };
	struct resource mem = { .start = KTIO_MMIO, .end = KTIO_MMIO + 0xfff, .name = "ktio-mem",
				.flags = RESF_MEM };
	struct device *dev = ktio_device(), *other = ktio_device();
	void __iomem *addr;

	if (!KT_EXPECT(dev && other))
		goto out;

	/* Only memory resources. */
	kt_capture(true);
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(dev, &port)), -EINVAL);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "ktio: invalid resource\n") != nullptr);
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(dev, nullptr)), -EINVAL);

	addr = devm_ioremap_resource(dev, &mem);
	if (!KT_EXPECT(!IS_ERR_OR_NULL(addr)))
		goto out;
	KT_EXPECT(ktio_mapped(addr));
	KT_EXPECT(!ktio_region_free(KTIO_MMIO, 0x1000));

	/* A second claim of the same window is refused and leaves nothing. */
	kt_capture(true);
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(other, &mem)), -EBUSY);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text,
			 "ktio: can't request region for resource [mem 0xfed40000-0xfed40fff]\n") !=
		  nullptr);

	/* The device's last reference takes the mapping and the claim. */
	put_device(dev);
	dev = nullptr;
	KT_EXPECT(!ktio_mapped(addr));
	KT_EXPECT(ktio_region_free(KTIO_MMIO, 0x1000));
out:
	if (dev)
		put_device(dev);
	if (other)
		put_device(other);
}

KSELFTEST(devm_ioremap_unmaps_early_or_with_the_device)
{
	struct device *dev = ktio_device();
	void __iomem *nc, *wc, *stray;

	if (!KT_EXPECT(dev))
		return;

	wc = devm_ioremap_wc(dev, KTIO_MMIO, 0x1000);
	if (KT_EXPECT(wc)) {
		KT_EXPECT(ktio_mapped(wc));
		if (pat_enabled())
			KT_EXPECT_EQ(lookup_memtype(KTIO_MMIO), _PAGE_CACHE_MODE_WC);
		/* Undone early: the record goes too, so release finds none. */
		devm_iounmap(dev, wc);
		KT_EXPECT(!ktio_mapped(wc));
		KT_EXPECT_EQ(devres_release_all(dev), 0);
	}

	nc = devm_ioremap_nocache(dev, KTIO_MMIO + 0x10, 0x20);
	if (KT_EXPECT(nc)) {
		KT_EXPECT_EQ((unsigned long)nc & ~PAGE_MASK, 0x10);
		if (pat_enabled())
			KT_EXPECT_EQ(lookup_memtype(KTIO_MMIO), _PAGE_CACHE_MODE_UC_MINUS);
	}

	/* An address the device never mapped: a warning, and unmapped all
	 * the same. */
	stray = ioremap_nocache(KTIO_MMIO, 0x1000);
	if (KT_EXPECT(stray)) {
		KT_EXPECT_WARNING("lib/devres");
		kt_capture(true);
		devm_iounmap(dev, stray);
		kt_capture(false);
		KT_EXPECT(strstr(kt_log_text, "WARNING:") != nullptr);
		KT_EXPECT(!ktio_mapped(stray));
	}

	put_device(dev);
	if (nc)
		KT_EXPECT(!ktio_mapped(nc));
}

KSELFTEST(devm_ioport_map_cookies)
{
	struct device *dev = ktio_device();
	void __iomem *cookie;

	if (!KT_EXPECT(dev))
		return;

	cookie = devm_ioport_map(dev, 0x2f8, 8);
	KT_EXPECT(cookie == ioport_map(0x2f8, 8));
	KT_EXPECT(devm_ioport_map(dev, 0x10000, 1) == nullptr);

	/* Unmapped early: no warning, and its record is gone. */
	kt_capture(true);
	devm_ioport_unmap(dev, cookie);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "WARNING:") == nullptr);
	KT_EXPECT_EQ(devres_release_all(dev), 0);

	KT_EXPECT_WARNING("lib/devres");
	/* A cookie the device never mapped warns. */
	kt_capture(true);
	devm_ioport_unmap(dev, cookie);
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "WARNING:") != nullptr);

	/* One kept to the end is released with the others. */
	KT_EXPECT(devm_ioport_map(dev, 0x2f8, 8) != nullptr);
	KT_EXPECT_EQ(devres_release_all(dev), 1);
	put_device(dev);
}

KOVRA_END_DECLS
