/* Architecture set-up: take over what the boot loader and the firmware left
 * behind, in one fixed order, on the boot processor with interrupts off and
 * only the early page tables. */
#include <asm/realmode.h>
#include <kovra/clocksource.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <kovra/memblock.h>
#include <kovra/cmdline.h>
#include <kovra/ioport.h>
#include <asm/bootparam.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <asm/pci-direct.h>
#include <asm/acpi.h>
#include <asm/mpspec.h>
#include <kovra/acpi.h>

KOVRA_BEGIN_DECLS

/* Outside .bss in effect: cleared by clear_bss before copy_bootdata fills
 * it, never touched by the loader. */
struct boot_params boot_params;
struct screen_info screen_info;
u8 edid_info[128];
u16 saved_video_mode;
int bootloader_type, bootloader_version;
unsigned long ROOT_DEV;
unsigned long max_pfn, max_low_pfn, max_pfn_mapped, max_possible_pfn, min_low_pfn;
void *high_memory;
unsigned long mmu_cr4_features;
u32 reserve_low = 0x10000;
u64 relocated_ramdisk;
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
struct edd edd;

static char command_line[COMMAND_LINE_SIZE] __initdata;

static struct resource code_resource = {
	.start = 0, .end = 0, .name = "Kernel code",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM,
};
static struct resource data_resource = {
	.start = 0, .end = 0, .name = "Kernel data",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM,
};
static struct resource bss_resource = {
	.start = 0, .end = 0, .name = "Kernel bss",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM,
};

/* ------------------------------------------------------------- brk area */

void *__init extend_brk(size_t size, size_t align)
{
	size_t mask = align - 1;
	void *ret;

	BUG_ON(_brk_start == 0);
	BUG_ON(align & mask);

	_brk_end = (_brk_end + mask) & ~mask;
	BUG_ON((char *)(_brk_end + size) > __brk_limit);

	ret = (void *)_brk_end;
	_brk_end += size;
	memset(ret, 0, size);
	return ret;
}

static void __init reserve_brk(void)
{
	if (_brk_end > _brk_start)
		memblock_reserve(__pa_symbol(_brk_start), _brk_end - _brk_start);
	/* Closed: no more allocations. */
	_brk_start = 0;
}

/* ------------------------------------------------------- initial RAM disk */

static u64 __init get_ramdisk_image(void)
{
	return boot_params.hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
}

static u64 __init get_ramdisk_size(void)
{
	return boot_params.hdr.ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);
}

static void __init early_reserve_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 ramdisk_end = PAGE_ALIGN(ramdisk_image + ramdisk_size);

	if (!boot_params.hdr.type_of_loader || !ramdisk_image || !ramdisk_size)
		return;
	memblock_reserve(ramdisk_image, ramdisk_end - ramdisk_image);
}

static void __init relocate_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 area_size = PAGE_ALIGN(ramdisk_size);

	relocated_ramdisk = memblock_find_in_range(0, PFN_PHYS(max_pfn_mapped), area_size, PAGE_SIZE);
	if (!relocated_ramdisk)
		panic("Cannot find place for new RAMDISK of size %lld\n", (long long)ramdisk_size);

	memblock_reserve(relocated_ramdisk, area_size);
	initrd_start = relocated_ramdisk + page_offset_base;
	initrd_end = initrd_start + ramdisk_size;
	printk(KERN_INFO "Allocated new RAMDISK: [mem %#010llx-%#010llx]\n",
	       (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));
	copy_from_early_mem((void *)initrd_start, ramdisk_image, ramdisk_size);
	printk(KERN_INFO "Move RAMDISK from [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx]\n",
	       (unsigned long long)ramdisk_image, (unsigned long long)(ramdisk_image + ramdisk_size - 1),
	       (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));
}

static void __init reserve_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 ramdisk_end = PAGE_ALIGN(ramdisk_image + ramdisk_size);
	u64 mapped_size;

	if (!boot_params.hdr.type_of_loader || !ramdisk_image || !ramdisk_size)
		return;

	initrd_start = 0;
	mapped_size = memblock_mem_size(max_pfn_mapped);
	if (ramdisk_size >= (mapped_size >> 1))
		panic("initrd too large to handle, disabling initrd (%lld needed, %lld available)\n",
		      (long long)ramdisk_size, (long long)(mapped_size >> 1));

	printk(KERN_INFO "RAMDISK: [mem %#010llx-%#010llx]\n", (unsigned long long)ramdisk_image,
	       (unsigned long long)(ramdisk_end - 1));

	if (pfn_range_is_mapped(PFN_DOWN(ramdisk_image), PFN_DOWN(ramdisk_end))) {
		initrd_start = ramdisk_image + page_offset_base;
		initrd_end = initrd_start + ramdisk_size;
		return;
	}

	relocate_initrd();
	memblock_free(ramdisk_image, ramdisk_end - ramdisk_image);
}

/* ------------------------------------------------------------ setup data */

static void __init parse_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data)
			break;
		u32 data_len = data->len + sizeof(struct setup_data);
		u32 data_type = data->type;
		u64 pa_next = data->next;
		early_memunmap(data, sizeof(*data));

		switch (data_type) {
		case SETUP_E820_EXT:
			parse_e820_ext(pa_data, data_len);
			break;
		case SETUP_EFI:
			parse_efi_setup(pa_data, data_len);
			break;
		default:
			break;
		}
		pa_data = pa_next;
	}
}

static void __init memblock_x86_reserve_range_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data)
			break;
		memblock_reserve(pa_data, sizeof(*data) + data->len);
		u64 next = data->next;
		early_memunmap(data, sizeof(*data));
		pa_data = next;
	}
}

static void __init e820_reserve_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	if (!pa_data)
		return;
	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data)
			break;
		e820_update_range(pa_data, sizeof(*data) + data->len, E820_RAM, E820_RESERVED_KERN);
		u64 next = data->next;
		early_memunmap(data, sizeof(*data));
		pa_data = next;
	}

	sanitize_e820_map(e820->map, ARRAY_SIZE(e820->map), &e820->nr_map);
	memcpy(e820_saved, e820, sizeof(struct e820map));
	printk(KERN_INFO "extended physical RAM map:\n");
	e820_print_map("reserve setup_data");
}

static void __init copy_edd(void)
{
	memcpy(edd.mbr_signature, boot_params.edd_mbr_sig_buffer, sizeof(edd.mbr_signature));
	memcpy(edd.edd_info, boot_params.eddbuf, sizeof(edd.edd_info));
	edd.mbr_signature_nr = boot_params.edd_mbr_sig_buf_entries;
	edd.edd_info_nr = boot_params.eddbuf_entries;
}

/* -------------------------------------------------- memory-map fix-ups */

/* Does a word of physical memory keep what is written to it?  Addresses
 * beyond what the processor can address have no memory at all; the word's
 * value is put back, since it may be RAM in use. */
static bool __init ram_word_holds(u64 phys)
{
	static const u64 patterns[] = { 0x5aa5c33c0ff0a55aULL, 0xa55a3cc3f00f5aa5ULL };
	volatile u64 *p;
	bool holds = true;
	u64 old;

	if (phys > iomem_resource.end - 7)
		return false;
	p = (volatile u64 *)early_memremap(phys, sizeof(u64));
	if (!p)
		return false;
	old = *p;
	for (u64 v : patterns) {
		*p = v;
		holds = holds && *p == v;
	}
	*p = old;
	early_memunmap((void *)p, sizeof(u64));
	return holds;
}

static void __init e820_add_kernel_range(void)
{
	u64 start = __pa_symbol(_text);
	u64 size = __pa_symbol(_end) - start;

	if (e820_all_mapped(start, start + size, E820_RAM))
		return;
	pr_warn(".text .data .bss are not marked as E820_RAM!\n");
	e820_remove_range(start, size, E820_RAM, 0);
	e820_add_region(start, size, E820_RAM);
}

static void __init trim_bios_range(void)
{
	/* The first page holds BIOS data, whatever the firmware says. */
	e820_update_range(0, PAGE_SIZE, E820_RAM, E820_RESERVED);
	/* The legacy VGA and BIOS area is never RAM. */
	e820_remove_range(0xa0000, 0x100000 - 0xa0000, E820_RAM, 1);
	sanitize_e820_map(e820->map, ARRAY_SIZE(e820->map), &e820->nr_map);
}

/* Sandy Bridge graphics cannot use these pages. */
static void __init trim_snb_memory(void)
{
	static const unsigned long bad_pages[] __initconst = {
		0x20050000, 0x20110000, 0x20130000, 0x20138000, 0x40004000,
	};
	static const u16 snb_ids[] __initconst = {
		0x0102, 0x0112, 0x0122, 0x0106, 0x0116, 0x0126, 0x010a,
	};
	u32 id;
	bool snb = false;

	if (!early_pci_allowed())
		return;
	id = read_pci_config(0, 0, 0, 0);
	if ((id & 0xffff) != 0x8086)
		return;
	for (u16 dev : snb_ids)
		if ((id >> 16) == dev)
			snb = true;
	if (!snb)
		return;

	printk(KERN_DEBUG "reserving inaccessible SNB gfx pages\n");
	memblock_reserve(0, 1 << 20);
	for (unsigned long page : bad_pages)
		if (memblock_reserve(page, PAGE_SIZE))
			printk(KERN_WARNING "failed to reserve 0x%08lx\n", page);
}

static void __init trim_platform_memory_ranges(void)
{
	trim_snb_memory();
}

static void __init trim_low_memory_range(void)
{
	memblock_reserve(0, ALIGN(reserve_low, PAGE_SIZE));
}

static int __init parse_reservelow(char *p)
{
	unsigned long long size;

	if (!p)
		return -EINVAL;
	size = memparse(p, &p);
	if (size < 4096)
		size = 4096;
	if (size > 640 * 1024)
		size = 640 * 1024;
	reserve_low = size;
	return 0;
}
early_param("reservelow", parse_reservelow);

/* ------------------------------------------------------- crash kernel */

#define CRASH_ALIGN (16 << 20)
#define CRASH_ADDR_LOW_MAX 0x38000000ULL
#define CRASH_ADDR_HIGH_MAX (1ULL << 46)

static int __init reserve_crashkernel_low(void)
{
	unsigned long long base, low_base = 0, low_size = 0;
	unsigned long long total_low_mem;
	int ret;

	total_low_mem = memblock_mem_size(1UL << (32 - PAGE_SHIFT));
	ret = parse_crashkernel_low(boot_command_line, total_low_mem, &low_size, &base);
	if (ret) {
		low_size = swiotlb_size_or_default() + (8UL << 20);
		if (low_size < (256ULL << 20))
			low_size = 256ULL << 20;
	} else if (!low_size) {
		/* An explicit size of 0: no low area wanted. */
		return 0;
	}

	low_base = memblock_find_in_range(0, 1ULL << 32, low_size, CRASH_ALIGN);
	if (!low_base) {
		pr_err("Cannot reserve %ldMB crashkernel low memory, please try smaller size.\n",
		       (unsigned long)(low_size >> 20));
		return -ENOMEM;
	}
	if (memblock_reserve(low_base, low_size)) {
		pr_err("%s: Error reserving crashkernel low memblock.\n", "reserve_crashkernel_low");
		return -ENOMEM;
	}
	pr_info("Reserving %ldMB of low memory at %ldMB for crashkernel (System low RAM: %ldMB)\n",
		(unsigned long)(low_size >> 20), (unsigned long)(low_base >> 20),
		(unsigned long)(total_low_mem >> 20));
	crashk_low_res.start = low_base;
	crashk_low_res.end = low_base + low_size - 1;
	insert_resource(&iomem_resource, &crashk_low_res);
	return 0;
}

static void __init reserve_crashkernel(void)
{
	unsigned long long crash_size, crash_base, total_mem;
	bool high = false;
	int ret;

	total_mem = memblock_phys_mem_size();
	ret = parse_crashkernel(boot_command_line, total_mem, &crash_size, &crash_base);
	if (ret != 0 || crash_size <= 0) {
		ret = parse_crashkernel_high(boot_command_line, total_mem, &crash_size, &crash_base);
		if (ret != 0 || crash_size <= 0)
			return;
		high = true;
	}

	if (crash_base <= 0) {
		crash_base = memblock_find_in_range(CRASH_ALIGN,
						    high ? CRASH_ADDR_HIGH_MAX : CRASH_ADDR_LOW_MAX,
						    crash_size, CRASH_ALIGN);
		if (!crash_base) {
			pr_info("crashkernel reservation failed - No suitable area found.\n");
			return;
		}
	} else {
		unsigned long long start = memblock_find_in_range(crash_base, crash_base + crash_size,
								  crash_size, 1 << 20);
		if (start != crash_base) {
			pr_info("crashkernel reservation failed - memory is in use.\n");
			return;
		}
	}
	ret = memblock_reserve(crash_base, crash_size);
	if (ret) {
		pr_err("%s: Error reserving crashkernel memblock.\n", "reserve_crashkernel");
		return;
	}

	if (crash_base >= (1ULL << 32) && reserve_crashkernel_low()) {
		memblock_free(crash_base, crash_size);
		return;
	}

	pr_info("Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
		(unsigned long)(crash_size >> 20), (unsigned long)(crash_base >> 20),
		(unsigned long)(total_mem >> 20));
	crashk_res.start = crash_base;
	crashk_res.end = crash_base + crash_size - 1;
	insert_resource(&iomem_resource, &crashk_res);
}

/* ---------------------------------------------------- small services */

static struct resource standard_io_resources[] = {
	{ .start = 0x00, .end = 0x1f, .name = "dma1", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x20, .end = 0x21, .name = "pic1", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x40, .end = 0x43, .name = "timer0", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x50, .end = 0x53, .name = "timer1", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x60, .end = 0x60, .name = "keyboard", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x64, .end = 0x64, .name = "keyboard", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0x80, .end = 0x8f, .name = "dma page reg", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0xa0, .end = 0xa1, .name = "pic2", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0xc0, .end = 0xdf, .name = "dma2", .flags = RESF_BUSY | RESF_IO },
	{ .start = 0xf0, .end = 0xff, .name = "fpu", .flags = RESF_BUSY | RESF_IO },
};

void __init reserve_standard_io_resources(void)
{
	for (auto &r : standard_io_resources)
		request_resource(&ioport_resource, &r);
}

static int dump_kernel_offset(struct notifier_block *self, unsigned long v, void *p)
{
	if (boot_params.hdr.loadflags & KASLR_FLAG)
		pr_emerg("Kernel Offset: 0x%lx from 0x%lx (relocation range: 0x%lx-0x%lx)\n",
			 kaslr_offset(), (unsigned long)__START_KERNEL,
			 (unsigned long)__START_KERNEL_map, 0xffffffffbfffffffUL);
	else
		pr_emerg("Kernel Offset: disabled\n");
	return 0;
}

static struct notifier_block kernel_offset_notifier = {
	dump_kernel_offset, nullptr, 0,
};

static int __init register_kernel_offset_dumper(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
	return 0;
}
device_initcall(register_kernel_offset_dumper);

/* ------------------------------------------------------------- setup_arch */

void __init setup_arch(char **cmdline_p)
{
	memblock_reserve(__pa_symbol(_text), (unsigned long)__bss_stop - (unsigned long)_text);
	early_reserve_initrd();

	printk(KERN_INFO "Command line: %s\n", boot_command_line);

	early_trap_init();
	early_cpu_init();
	early_ioremap_init();

	ROOT_DEV = old_decode_dev(boot_params.hdr.root_dev);
	screen_info = boot_params.screen_info;
	memcpy(edid_info, boot_params.edid_info, sizeof(edid_info));
	saved_video_mode = boot_params.hdr.vid_mode;
	bootloader_type = boot_params.hdr.type_of_loader;
	if ((bootloader_type >> 4) == 0xe) {
		bootloader_type &= 0xf;
		bootloader_type |= (boot_params.hdr.ext_loader_type + 0x10) << 4;
	}
	bootloader_version = bootloader_type & 0xf;
	bootloader_version |= boot_params.hdr.ext_loader_ver << 4;

	if (!memcmp(&boot_params.efi_info.efi_loader_signature, "EL32", 4))
		set_bit_ul(EFI_BOOT, &efi.flags);
	else if (!memcmp(&boot_params.efi_info.efi_loader_signature, "EL64", 4)) {
		set_bit_ul(EFI_BOOT, &efi.flags);
		set_bit_ul(EFI_64BIT, &efi.flags);
	}
	if (efi_enabled(EFI_BOOT))
		efi_memblock_x86_reserve_range();

	x86_init.oem.arch_setup();

	iomem_resource.end = (1ULL << boot_cpu_data.x86_phys_bits) - 1;
	setup_memory_map();
	parse_setup_data();
	copy_edd();

	if (!boot_params.hdr.root_flags)
		root_mountflags &= ~MS_RDONLY;

	code_resource.start = __pa_symbol(_text);
	code_resource.end = __pa_symbol(_etext) - 1;
	data_resource.start = __pa_symbol(_etext);
	data_resource.end = __pa_symbol(_edata) - 1;
	bss_resource.start = __pa_symbol(__bss_start);
	bss_resource.end = __pa_symbol(__bss_stop) - 1;

	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();
	x86_report_nx();

	memblock_x86_reserve_range_setup_data();

	if (acpi_mps_check()) {
		disable_apic = 1;
		setup_clear_cpu_cap(0 * 32 + 9);
	}

	if (pci_early_dump_regs)
		early_dump_pci_devices();

	e820_reserve_setup_data();
	finish_e820_parsing();
	e820_check_user_map(__pa_symbol(_text), __pa_symbol(_end), ram_word_holds);

	if (efi_enabled(EFI_BOOT))
		efi_init();
	dmi_scan_machine();
	dmi_memdev_walk();
	dmi_set_dump_stack_arch_desc();
	init_hypervisor_platform();

	x86_init.resources.probe_roms();
	insert_resource(&iomem_resource, &code_resource);
	insert_resource(&iomem_resource, &data_resource);
	insert_resource(&iomem_resource, &bss_resource);

	e820_add_kernel_range();
	trim_bios_range();
	early_gart_iommu_check();

	max_pfn = e820_end_of_ram_pfn();
	mtrr_bp_init();
	if (mtrr_trim_uncached_memory(max_pfn))
		max_pfn = e820_end_of_ram_pfn();
	max_possible_pfn = max_pfn;

	kernel_randomize_memory();
	check_x2apic();

	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820_end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;
	high_memory = (void *)((char *)__va(max_pfn * PAGE_SIZE - 1) + 1);

	x86_init.mpparse.find_smp_config();
	reserve_ibft_region();
	early_alloc_pgt_buf();
	reserve_brk();
	cleanup_highmap();

	memblock_set_current_limit(0x100000);
	memblock_x86_fill();
	reserve_bios_regions();

	if (efi_enabled(EFI_MEMMAP)) {
		efi_find_mirror();
		efi_esrt_init();
		efi_reserve_boot_services();
	}

	early_reserve_e820_mpc_new();
	reserve_real_mode();
	trim_platform_memory_ranges();
	trim_low_memory_range();

	init_mem_mapping();
	early_trap_pf_init();

	mmu_cr4_features = __read_cr4();
	memblock_set_current_limit(PFN_PHYS(max_pfn_mapped));

	setup_log_buf(1);
	if (boot_params.secure_boot)
		set_securelevel(1);

	reserve_initrd();

	acpi_table_upgrade();
	vsmp_init();
	io_delay_init();
	acpi_boot_table_init();
	early_acpi_boot_init();
	initmem_init();

	reserve_crashkernel();

	memblock_find_dma_reserve();
	qelclock_init();
	x86_init.paging.pagetable_init();
	map_vsyscall();
	early_quirks();
	acpi_boot_init();
	sfi_init();
	x86_init.mpparse.get_smp_config(0);
	init_apic_mappings();
	prefill_possible_map();
	init_cpu_to_node();
	io_apic_init_mappings();
	qel_guest_init();

	e820_reserve_resources();
	e820_mark_nosave_regions(max_low_pfn);
	x86_init.resources.reserve_resources();
	e820_setup_gap();

	if (!efi_enabled(EFI_BOOT) || efi_mem_type(0xa0000) != EFI_CONVENTIONAL_MEMORY)
		conswitchp = &vga_con;

	x86_init.oem.banner();
	x86_init.timers.wallclock_init();
	mcheck_init();
	arch_init_ideal_nops();
	register_refined_jiffies(1193182);

	if (efi_enabled(EFI_BOOT))
		efi_apply_memmap_quirks();
}

KOVRA_END_DECLS
