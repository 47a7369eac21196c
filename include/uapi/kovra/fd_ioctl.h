/* Floppy and optical-drive commands whose records carry longs or
 * pointers, with their native records (the packet command is in sg.h). */
#ifndef _UAPI_KOVRA_FD_IOCTL_H
#define _UAPI_KOVRA_FD_IOCTL_H

#include <stdint.h>

#define FDSETPRM	0x40200242
#define FDDEFPRM	0x40200243
#define FDGETPRM	0x80200204
#define FDSETDRVPRM	0x40800290
#define FDGETDRVPRM	0x80800211
#define FDGETDRVSTAT	0x80500212
#define FDPOLLDRVSTAT	0x80500213
#define FDGETFDCSTAT	0x80280215
#define FDWERRORGET	0x80280217

/* The same commands as 32-bit programs number them. */
#define FDSETPRM32	0x401c0242
#define FDDEFPRM32	0x401c0243
#define FDGETPRM32	0x801c0204
#define FDSETDRVPRM32	0x40580290
#define FDGETDRVPRM32	0x80580211
#define FDGETDRVSTAT32	0x80340212
#define FDPOLLDRVSTAT32	0x80340213
#define FDGETFDCSTAT32	0x80200215
#define FDWERRORGET32	0x80180217

#define CDROMREADAUDIO		0x530e

struct floppy_struct {
	unsigned int size, sect, head, track, stretch;
	unsigned char gap, rate, spec1, fmt_gap;
	const char *name;
};

struct floppy_max_errors {
	unsigned int abort, read_track, reset, recal, reporting;
};

struct floppy_drive_params {
	signed char cmos;
	unsigned long max_dtr, hlt, hut, srt, spinup, spindown;
	unsigned char spindown_offset, select_delay, rps, tracks;
	unsigned long timeout;
	unsigned char interleave_sect;
	struct floppy_max_errors max_errors;
	char flags, read_track;
	short autodetect[8];
	int checkfreq;
	int native_format;
};

struct floppy_drive_struct {
	unsigned long flags;
	unsigned long spinup_date, select_date, first_read_date;
	short probed_format, track, maxblock, maxtrack;
	int generation, keep_data, fd_ref, fd_device;
	unsigned long last_checked;
	char *dmabuf;
	int bufblocks;
};

/* bits: rawcmd (2 bits), reset, need_configure (1 each), perp_mode (2),
 * has_fifo (1), from the lowest bit up. */
struct floppy_fdc_state {
	int spec1, spec2, dtr;
	unsigned char version, dor;
	unsigned long address;
	unsigned int bits;
	unsigned int driver_version;
	unsigned char track[4];
};

struct floppy_write_errors {
	unsigned int write_errors;
	unsigned long first_error_sector;
	int first_error_generation;
	unsigned long last_error_sector;
	int last_error_generation;
	unsigned int badness;
};

struct cdrom_read_audio {
	unsigned char addr[4];
	unsigned char addr_format;
	int nframes;
	unsigned char *buf;
};


#if defined(__cplusplus) && defined(__x86_64__)
static_assert(sizeof(struct floppy_struct) == 32, "floppy_struct is 32 bytes");
static_assert(sizeof(struct floppy_drive_params) == 128, "floppy_drive_params is 128 bytes");
static_assert(__builtin_offsetof(struct floppy_drive_params, max_errors) == 76, "max_errors at 76");
static_assert(__builtin_offsetof(struct floppy_drive_params, native_format) == 120, "at 120");
static_assert(sizeof(struct floppy_drive_struct) == 80, "floppy_drive_struct is 80 bytes");
static_assert(__builtin_offsetof(struct floppy_drive_struct, dmabuf) == 64, "dmabuf at 64");
static_assert(sizeof(struct floppy_fdc_state) == 40, "floppy_fdc_state is 40 bytes");
static_assert(sizeof(struct floppy_write_errors) == 40, "floppy_write_errors is 40 bytes");
static_assert(sizeof(struct cdrom_read_audio) == 24, "cdrom_read_audio is 24 bytes");
#endif

#endif
