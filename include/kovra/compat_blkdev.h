/* The 32-bit layouts of the block ioctl records that hold longs or
 * pointers. */
#ifndef KOVRA_COMPAT_BLKDEV_H
#define KOVRA_COMPAT_BLKDEV_H

#include <kovra/types.h>

struct compat_hd_geometry {
	u8 heads;
	u8 sectors;
	u16 cylinders;
	u32 start;
};
static_assert(sizeof(struct compat_hd_geometry) == 8);

struct compat_blkpg_ioctl_arg {
	s32 op;
	s32 flags;
	s32 datalen;
	u32 data;
};
static_assert(sizeof(struct compat_blkpg_ioctl_arg) == 16);

struct compat_cdrom_read_audio {
	u8 addr[4];
	u8 addr_format;
	s32 nframes;
	u32 buf;
};
static_assert(sizeof(struct compat_cdrom_read_audio) == 16);

struct compat_cdrom_generic_command {
	u8 cmd[12];
	u32 buffer;
	u32 buflen;
	s32 stat;
	u32 sense;
	u8 data_direction;
	s32 quiet;
	s32 timeout;
	u32 reserved[1];
};
static_assert(sizeof(struct compat_cdrom_generic_command) == 44);

struct compat_floppy_struct {
	u32 size, sect, head, track, stretch;
	u8 gap, rate, spec1, fmt_gap;
	u32 name;
};
static_assert(sizeof(struct compat_floppy_struct) == 28);

struct compat_floppy_max_errors {
	u32 abort, read_track, reset, recal, reporting;
};

struct compat_floppy_drive_params {
	s8 cmos;
	u32 max_dtr, hlt, hut, srt, spinup, spindown;
	u8 spindown_offset, select_delay, rps, tracks;
	u32 timeout;
	u8 interleave_sect;
	struct compat_floppy_max_errors max_errors;
	s8 flags, read_track;
	s16 autodetect[8];
	s32 checkfreq;
	s32 native_format;
};
static_assert(sizeof(struct compat_floppy_drive_params) == 88);

struct compat_floppy_drive_struct {
	s8 flags;
	u32 spinup_date, select_date, first_read_date;
	s16 probed_format, track, maxblock, maxtrack;
	s32 generation, keep_data, fd_ref, fd_device;
	u32 last_checked;
	u32 dmabuf;
	s32 bufblocks;
};
static_assert(sizeof(struct compat_floppy_drive_struct) == 52);

struct compat_floppy_fdc_state {
	s32 spec1, spec2, dtr;
	u8 version, dor;
	u32 address;
	u32 bits;		/* the bit fields of the native record */
	u32 driver_version;
	u8 track[4];
};
static_assert(sizeof(struct compat_floppy_fdc_state) == 32);

struct compat_floppy_write_errors {
	u32 write_errors;
	u32 first_error_sector;
	s32 first_error_generation;
	u32 last_error_sector;
	s32 last_error_generation;
	u32 badness;
};
static_assert(sizeof(struct compat_floppy_write_errors) == 24);

#endif
