/*
 * The legacy option-ROM area below 1 MiB: the video ROM, the system and
 * extension ROMs and up to six adapter ROMs are published as read-only
 * resources.  Every byte is read with the fault-tolerant probe, so a hole
 * in the mapping reads as a missing signature or a bad checksum.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <asm/page.h>
#include <asm/uaccess.h>
#include <asm/x86_init_defaults.h>

#define ROMSIGNATURE 0xaa55
#define ROM_RES_FLAGS (RESF_BUSY | RESF_READONLY | RESF_MEM)

KOVRA_BEGIN_DECLS

struct resource system_rom_resource = {
	.start = 0xf0000, .end = 0xfffff, .name = "System ROM", .flags = ROM_RES_FLAGS,
};

struct resource extension_rom_resource = {
	.start = 0xe0000, .end = 0xeffff, .name = "Extension ROM", .flags = ROM_RES_FLAGS,
};

/* The first slot's start bounds the video scan; the others are empty
 * until found. */
struct resource adapter_rom_resources[6] = {
	{ .start = 0xc8000, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_RES_FLAGS },
};

struct resource video_rom_resource = {
	.start = 0xc0000, .end = 0xc7fff, .name = "Video ROM", .flags = ROM_RES_FLAGS,
};

/* The ISA memory area through the direct mapping. */
static const unsigned char *isa_bus_to_virt(unsigned long addr)
{
	return (const unsigned char *)__va(addr);
}

bool romsignature(const unsigned char *rom)
{
	unsigned short sig;

	return __probe_kernel_read(&sig, rom, sizeof(sig)) == 0 && sig == ROMSIGNATURE;
}

/* The bytes come in pieces of 256, one fault-tolerant read each: a read
 * per byte costs a hundred times the byte, and the extension ROM alone has
 * 65536.  A piece that cannot be read fails the check, as its first
 * unreadable byte would; no read goes past the length. */
bool romchecksum(const unsigned char *rom, unsigned long length)
{
	unsigned char buf[256], sum = 0;

	while (length) {
		unsigned long n = length < sizeof(buf) ? length : sizeof(buf);

		if (__probe_kernel_read(buf, rom, n))
			return false;
		for (unsigned long i = 0; i < n; i++)
			sum = (unsigned char)(sum + buf[i]);
		rom += n;
		length -= n;
	}
	return !sum;
}

void __init probe_roms(void)
{
	const unsigned char *rom;
	unsigned long start, length, upper;
	unsigned char c;
	size_t i;

	/* The video ROM, somewhere below the first adapter slot. */
	upper = adapter_rom_resources[0].start;
	for (start = video_rom_resource.start; start < upper; start += 2048) {
		rom = isa_bus_to_virt(start);
		if (!romsignature(rom))
			continue;

		video_rom_resource.start = start;

		if (__probe_kernel_read(&c, rom + 2, 1) != 0)
			continue;

		/* The length byte is trusted only with a good checksum. */
		length = c * 512;
		if (length && romchecksum(rom, length))
			video_rom_resource.end = start + length - 1;

		request_resource(&iomem_resource, &video_rom_resource);
		break;
	}

	start = (video_rom_resource.end + 1 + 2047) & ~2047UL;
	if (start < upper)
		start = upper;

	request_resource(&iomem_resource, &system_rom_resource);
	upper = system_rom_resource.start;

	/* The extension ROM's length byte means nothing: all 64 KiB count. */
	rom = isa_bus_to_virt(extension_rom_resource.start);
	if (romsignature(rom)) {
		length = resource_size(&extension_rom_resource);
		if (romchecksum(rom, length)) {
			request_resource(&iomem_resource, &extension_rom_resource);
			upper = extension_rom_resource.start;
		}
	}

	/* Adapter ROMs on 2 KiB boundaries. */
	for (i = 0; i < ARRAY_SIZE(adapter_rom_resources) && start < upper; start += 2048) {
		rom = isa_bus_to_virt(start);
		if (!romsignature(rom))
			continue;

		if (__probe_kernel_read(&c, rom + 2, 1) != 0)
			continue;

		length = c * 512;
		if (!length || start + length > upper || !romchecksum(rom, length))
			continue;

		adapter_rom_resources[i].start = start;
		adapter_rom_resources[i].end = start + length - 1;
		request_resource(&iomem_resource, &adapter_rom_resources[i]);

		start = adapter_rom_resources[i++].end & ~2047UL;
	}
}

KOVRA_END_DECLS
