/* Boot layer: translate QEMU's PVH start information into the boot
 * parameter block of the x86 boot protocol.  Runs before startup_64, on the
 * boot layer's own page tables, before the kernel clears its .bss: the block
 * and the command line therefore live in start-up data. */
#include <kovra/types.h>
#include <kovra/init.h>
#include <asm/bootparam.h>
#include <asm/page.h>

namespace {

constexpr u32 PVH_START_MAGIC = 0x336ec578;

struct hvm_start_info {
	u32 magic;
	u32 version;
	u32 flags;
	u32 nr_modules;
	u64 modlist_paddr;
	u64 cmdline_paddr;
	u64 rsdp_paddr;
	u64 memmap_paddr;       /* version 1 */
	u32 memmap_entries;
	u32 reserved;
};
static_assert(sizeof(hvm_start_info) == 56);

struct hvm_modlist_entry {
	u64 paddr;
	u64 size;
	u64 cmdline_paddr;
	u64 reserved;
};

struct hvm_memmap_table_entry {
	u64 addr;
	u64 size;
	u32 type;
	u32 reserved;
};

/* BIOS data area fields describing the text screen SeaBIOS left behind. */
constexpr unsigned long BDA_VIDEO_MODE = 0x449;
constexpr unsigned long BDA_VIDEO_COLS = 0x44a;
constexpr unsigned long BDA_CURSOR_POS = 0x450;
constexpr unsigned long BDA_VIDEO_ROWS = 0x484;

/* Reads a physical address below 4 GiB (identity-mapped here).  The
 * address is passed through a register so that the compiler does not take
 * a small constant for a null-based array. */
template <typename T>
T phys_read(u64 addr)
{
	const volatile T *p;
	__asm__("" : "=r"(p) : "0"(addr));
	return *p;
}

void zero(void *p, size_t n)
{
	volatile u8 *b = (volatile u8 *)p;
	for (size_t i = 0; i < n; i++)
		b[i] = 0;
}

void fill_screen_info(struct screen_info *si)
{
	u8 mode = phys_read<u8>(BDA_VIDEO_MODE);
	u16 cols = phys_read<u16>(BDA_VIDEO_COLS);
	u16 cursor = phys_read<u16>(BDA_CURSOR_POS);
	u8 rows = phys_read<u8>(BDA_VIDEO_ROWS);

	si->orig_x = cursor & 0xff;
	si->orig_y = cursor >> 8;
	si->orig_video_mode = mode & 0x7f;
	si->orig_video_cols = cols ? (u8)cols : 80;
	si->orig_video_lines = rows ? rows + 1 : 25;
	si->orig_video_points = 16;
	/* Modes 0-3 and 7 are text modes. */
	si->orig_video_isVGA = ((mode & 0x7f) <= 3 || (mode & 0x7f) == 7) ? 1 : 0;
}

} // namespace

extern "C" {
/* Outside .bss: clear_bss runs before copy_bootdata reads them. */
__section(".init.data..page_aligned") __aligned(4096) struct boot_params pvh_boot_params;
__section(".init.data") char pvh_cmdline[COMMAND_LINE_SIZE];

void pvh_build_boot_params(u32 start_info_pa);
}

void pvh_build_boot_params(u32 start_info_pa)
{
	const hvm_start_info *si = (const hvm_start_info *)(unsigned long)start_info_pa;
	struct boot_params *bp = &pvh_boot_params;

	zero(bp, sizeof(*bp));
	zero(pvh_cmdline, sizeof(pvh_cmdline));

	fill_screen_info(&bp->screen_info);

	bp->hdr.boot_flag = 0xaa55;
	bp->hdr.header = 0x53726448; /* "HdrS" */
	bp->hdr.version = 0x020d;
	bp->hdr.type_of_loader = 0xff;
	bp->hdr.loadflags = LOADED_HIGH;
	bp->hdr.hardware_subarch = 0;
	bp->hdr.root_flags = 1;
	bp->hdr.vid_mode = 0xffff;

	if (si->magic != PVH_START_MAGIC)
		return;

	if (si->cmdline_paddr) {
		const char *src = (const char *)(unsigned long)si->cmdline_paddr;
		size_t i = 0;
		for (; i < COMMAND_LINE_SIZE - 1 && src[i]; i++)
			pvh_cmdline[i] = src[i];
		pvh_cmdline[i] = 0;
	}
	bp->hdr.cmd_line_ptr = (u32)__pa_symbol(pvh_cmdline);
	bp->ext_cmd_line_ptr = (u32)((u64)__pa_symbol(pvh_cmdline) >> 32);

	if (si->nr_modules && si->modlist_paddr) {
		const hvm_modlist_entry *mod = (const hvm_modlist_entry *)(unsigned long)si->modlist_paddr;
		bp->hdr.ramdisk_image = (u32)mod->paddr;
		bp->ext_ramdisk_image = (u32)(mod->paddr >> 32);
		bp->hdr.ramdisk_size = (u32)mod->size;
		bp->ext_ramdisk_size = (u32)(mod->size >> 32);
	}

	if (si->version >= 1 && si->memmap_paddr) {
		const hvm_memmap_table_entry *m =
			(const hvm_memmap_table_entry *)(unsigned long)si->memmap_paddr;
		u32 n = si->memmap_entries;
		if (n > E820MAX)
			n = E820MAX;
		for (u32 i = 0; i < n; i++) {
			bp->e820_map[i].addr = m[i].addr;
			bp->e820_map[i].size = m[i].size;
			bp->e820_map[i].type = m[i].type;
		}
		bp->e820_entries = (u8)n;
	}
}
