/* Whether a kernel virtual address refers to a page that has a page
 * descriptor: in the image mapping or in the direct map, within the
 * processor's physical address width. */
#include <kovra/kernel.h>
#include <kovra/mmzone.h>
#include <asm/page.h>
#include <asm/setup_arch.h>

/* The image mapping spans 1 GiB from the kernel image base. */
#define KERNEL_IMAGE_SPAN (1UL << 30)

KOVRA_BEGIN_DECLS

bool __virt_addr_valid(unsigned long addr)
{
	unsigned long phys;

	if (addr >= __START_KERNEL_map) {
		unsigned long offset = addr - __START_KERNEL_map;

		if (offset >= KERNEL_IMAGE_SPAN)
			return false;
		phys = offset + phys_base;
	} else {
		if (addr < page_offset_base)
			return false;
		phys = addr - page_offset_base;
		if (phys >> boot_cpu_data.x86_phys_bits)
			return false;
	}
	return pfn_valid(phys >> PAGE_SHIFT);
}

KOVRA_END_DECLS
