/* The boot parameter block of the x86 boot protocol (4096 bytes, little
 * endian), as the boot loader hands it to the kernel in RSI. */
#ifndef ASM_BOOTPARAM_H
#define ASM_BOOTPARAM_H

#include <kovra/types.h>

#define E820MAX 128
#define E820_X_MAX 320

#define E820_RAM        1
#define E820_RESERVED   2
#define E820_ACPI       3
#define E820_NVS        4
#define E820_UNUSABLE   5
#define E820_PMEM       7
#define E820_PRAM       12
#define E820_RESERVED_KERN 128

#define SETUP_NONE  0
#define SETUP_E820_EXT 1
#define SETUP_DTB   2
#define SETUP_PCI   3
#define SETUP_EFI   4

#define LOADED_HIGH   (1 << 0)
#define KASLR_FLAG    (1 << 1)

struct e820entry {
	u64 addr;
	u64 size;
	u32 type;
} __packed;
static_assert(sizeof(struct e820entry) == 20);

struct e820map {
	u32 nr_map;
	struct e820entry map[E820_X_MAX];
} __packed;

struct setup_data {
	u64 next;
	u32 type;
	u32 len;
	u8 data[];
};

struct screen_info {
	u8  orig_x;
	u8  orig_y;
	u16 ext_mem_k;
	u16 orig_video_page;
	u8  orig_video_mode;
	u8  orig_video_cols;
	u8  flags;
	u8  unused2;
	u16 orig_video_ega_bx;
	u16 unused3;
	u8  orig_video_lines;
	u8  orig_video_isVGA;
	u16 orig_video_points;
	u16 lfb_width;
	u16 lfb_height;
	u16 lfb_depth;
	u32 lfb_base;
	u32 lfb_size;
	u16 cl_magic, cl_offset;
	u16 lfb_linelength;
	u8  red_size, red_pos, green_size, green_pos;
	u8  blue_size, blue_pos, rsvd_size, rsvd_pos;
	u16 vesapm_seg;
	u16 vesapm_off;
	u16 pages;
	u16 vesa_attributes;
	u32 capabilities;
	u32 ext_lfb_base;
	u8  _reserved[2];
} __packed;
static_assert(sizeof(struct screen_info) == 64);
static_assert(__builtin_offsetof(struct screen_info, orig_video_lines) == 0x0e);
static_assert(__builtin_offsetof(struct screen_info, lfb_base) == 0x18);
static_assert(__builtin_offsetof(struct screen_info, capabilities) == 0x36);

#define VIDEO_TYPE_VGAC 0x22
#define VIDEO_TYPE_VLFB 0x23
#define VIDEO_TYPE_EFI  0x70

struct setup_header {
	u8  setup_sects;
	u16 root_flags;
	u32 syssize;
	u16 ram_size;
	u16 vid_mode;
	u16 root_dev;
	u16 boot_flag;
	u16 jump;
	u32 header;
	u16 version;
	u32 realmode_swtch;
	u16 start_sys_seg;
	u16 kernel_version;
	u8  type_of_loader;
	u8  loadflags;
	u16 setup_move_size;
	u32 code32_start;
	u32 ramdisk_image;
	u32 ramdisk_size;
	u32 bootsect_kludge;
	u16 heap_end_ptr;
	u8  ext_loader_ver;
	u8  ext_loader_type;
	u32 cmd_line_ptr;
	u32 initrd_addr_max;
	u32 kernel_alignment;
	u8  relocatable_kernel;
	u8  min_alignment;
	u16 xloadflags;
	u32 cmdline_size;
	u32 hardware_subarch;
	u64 hardware_subarch_data;
	u32 payload_offset;
	u32 payload_length;
	u64 setup_data;
	u64 pref_address;
	u32 init_size;
	u32 handover_offset;
} __packed;
static_assert(sizeof(struct setup_header) == 119);

struct efi_info {
	u32 efi_loader_signature;
	u32 efi_systab;
	u32 efi_memdesc_size;
	u32 efi_memdesc_version;
	u32 efi_memmap;
	u32 efi_memmap_size;
	u32 efi_systab_hi;
	u32 efi_memmap_hi;
};
static_assert(sizeof(struct efi_info) == 32);

/* One BIOS enhanced-disk-drive record as the real-mode set-up code stores
 * it: kept opaque here, only copied. */
#define EDDMAXNR 6
#define EDD_MBR_SIG_MAX 16
struct edd_info {
	u8 device;
	u8 version;
	u16 interface_support;
	u16 legacy_max_cylinder;
	u8 legacy_max_head;
	u8 legacy_sectors_per_track;
	u8 params[74];
} __packed;
static_assert(sizeof(struct edd_info) == 82);

struct boot_params {
	struct screen_info screen_info;        /* 0x000 */
	u8  apm_bios_info[0x14];               /* 0x040 */
	u8  _pad2[4];                          /* 0x054 */
	u64 tboot_addr;                        /* 0x058 */
	u8  ist_info[0x10];                    /* 0x060 */
	u8  _pad3[16];                         /* 0x070 */
	u8  hd0_info[16];                      /* 0x080 */
	u8  hd1_info[16];                      /* 0x090 */
	u8  sys_desc_table[0x10];              /* 0x0a0 */
	u8  olpc_ofw_header[0x10];             /* 0x0b0 */
	u32 ext_ramdisk_image;                 /* 0x0c0 */
	u32 ext_ramdisk_size;                  /* 0x0c4 */
	u32 ext_cmd_line_ptr;                  /* 0x0c8 */
	u8  _pad4[116];                        /* 0x0cc */
	u8  edid_info[0x80];                   /* 0x140 */
	struct efi_info efi_info;              /* 0x1c0 */
	u32 alt_mem_k;                         /* 0x1e0 */
	u32 scratch;                           /* 0x1e4 */
	u8  e820_entries;                      /* 0x1e8 */
	u8  eddbuf_entries;                    /* 0x1e9 */
	u8  edd_mbr_sig_buf_entries;           /* 0x1ea */
	u8  kbd_status;                        /* 0x1eb */
	u8  secure_boot;                       /* 0x1ec */
	u8  _pad5[2];                          /* 0x1ed */
	u8  sentinel;                          /* 0x1ef */
	u8  _pad6[1];                          /* 0x1f0 */
	struct setup_header hdr;               /* 0x1f1 */
	u8  _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];
	u32 edd_mbr_sig_buffer[EDD_MBR_SIG_MAX]; /* 0x290 */
	struct e820entry e820_map[E820MAX];    /* 0x2d0 */
	u8  _pad8[48];                         /* 0xcd0 */
	struct edd_info eddbuf[EDDMAXNR];      /* 0xd00 */
	u8  _pad9[276];                        /* 0xeec */
} __packed;

#define BP_OFF(f) __builtin_offsetof(struct boot_params, f)
static_assert(sizeof(struct boot_params) == 4096);
static_assert(BP_OFF(ext_ramdisk_image) == 0x0c0);
static_assert(BP_OFF(ext_cmd_line_ptr) == 0x0c8);
static_assert(BP_OFF(edid_info) == 0x140);
static_assert(BP_OFF(efi_info) == 0x1c0);
static_assert(BP_OFF(alt_mem_k) == 0x1e0);
static_assert(BP_OFF(e820_entries) == 0x1e8);
static_assert(BP_OFF(kbd_status) == 0x1eb);
static_assert(BP_OFF(secure_boot) == 0x1ec);
static_assert(BP_OFF(sentinel) == 0x1ef);
static_assert(BP_OFF(hdr) == 0x1f1);
static_assert(BP_OFF(hdr.root_flags) == 0x1f2);
static_assert(BP_OFF(hdr.vid_mode) == 0x1fa);
static_assert(BP_OFF(hdr.root_dev) == 0x1fc);
static_assert(BP_OFF(hdr.boot_flag) == 0x1fe);
static_assert(BP_OFF(hdr.header) == 0x202);
static_assert(BP_OFF(hdr.version) == 0x206);
static_assert(BP_OFF(hdr.type_of_loader) == 0x210);
static_assert(BP_OFF(hdr.loadflags) == 0x211);
static_assert(BP_OFF(hdr.ramdisk_image) == 0x218);
static_assert(BP_OFF(hdr.ramdisk_size) == 0x21c);
static_assert(BP_OFF(hdr.ext_loader_ver) == 0x226);
static_assert(BP_OFF(hdr.ext_loader_type) == 0x227);
static_assert(BP_OFF(hdr.cmd_line_ptr) == 0x228);
static_assert(BP_OFF(hdr.hardware_subarch) == 0x23c);
static_assert(BP_OFF(hdr.setup_data) == 0x250);
static_assert(BP_OFF(_pad7) == 0x268);
static_assert(BP_OFF(edd_mbr_sig_buffer) == 0x290);
static_assert(BP_OFF(e820_map) == 0x2d0);
static_assert(BP_OFF(_pad8) == 0xcd0);
static_assert(BP_OFF(eddbuf) == 0xd00);
static_assert(BP_OFF(_pad9) == 0xeec);
#undef BP_OFF

#define COMMAND_LINE_SIZE 2048

#endif
