/* The block ioctls of 32-bit programs, run by t_blkioctl (not a test of
 * its own) with the disk, a sparse 3 TiB testblk answering SCSI commands,
 * open for reading and writing on descriptor 3 (this program has no open
 * of its own): the size in bytes, the size in sectors modulo 2^32, the
 * 32-bit block-size commands, SG_IO with its 32-bit header, FIONBIO on a
 * pipe, and ENOTTY for unknown commands.  Each failed check prints a
 * line; the exit status is the number of failures. */
#define IA32_PROG "t_blkioctl"
#include "ia32.h"

#define NR_read		3
#define NR_close	6
#define NR_pipe		42
#define NR_ioctl	54

#define EAGAIN		11
#define EINVAL		22
#define ENOTTY		25

#define DISK		3
#define FIONBIO		0x5421
#define BLKROGET	0x125e
#define BLKGETSIZE	0x1260
#define BLKRAGET	0x1263
#define BLKSSZGET	0x1268
#define BLKBSZGET_32	0x80041270
#define BLKBSZSET_32	0x40041271
#define BLKGETSIZE64_32	0x80041272
#define HDIO_GETGEO	0x0301
#define SG_IO		0x2285

/* The header as a 32-bit program lays it out: 64 bytes. */
struct sg_io_hdr32 {
	s32 interface_id;
	s32 dxfer_direction;
	unsigned char cmd_len;
	unsigned char mx_sb_len;
	unsigned short iovec_count;
	u32 dxfer_len;
	u32 dxferp;
	u32 cmdp;
	u32 sbp;
	u32 timeout;
	u32 flags;
	s32 pack_id;
	u32 usr_ptr;
	unsigned char status;
	unsigned char masked_status;
	unsigned char msg_status;
	unsigned char sb_len_wr;
	unsigned short host_status;
	unsigned short driver_status;
	s32 resid;
	u32 duration;
	u32 info;
};

static unsigned char data[96];
static unsigned char sense[32];

static long ioctl(long fd, long cmd, long arg)
{
	return sys(NR_ioctl, fd, cmd, arg, 0);
}

int main(void)
{
	static const unsigned char inquiry[6] = { 0x12, 0, 0, 0, 96, 0 };
	struct sg_io_hdr32 h;
	u64 bytes = 0;
	u32 words[2] = { 0x5a5a5a5a, 0x5a5a5a5a };
	int val = 0, fds[2];
	long r;
	char c;

	r = ioctl(DISK, BLKGETSIZE64_32, (long)&bytes);
	check(r == 0 && bytes == 3298534883328ULL, "BLKGETSIZE64 gives the 64-bit answer",
	      r ? r : (long)(bytes >> 20));
	r = ioctl(DISK, BLKGETSIZE, (long)words);
	check(r == 0 && words[0] == 0x80000000u, "BLKGETSIZE is the sector count modulo 2^32",
	      r ? r : (long)words[0]);
	check(words[1] == 0x5a5a5a5a, "BLKGETSIZE stores 4 bytes only", (long)words[1]);
	r = ioctl(DISK, BLKSSZGET, (long)&val);
	check(r == 0 && val == 512, "BLKSSZGET", r ? r : val);
	words[0] = 0x5a5a5a5a;
	words[1] = 0x5a5a5a5a;
	r = ioctl(DISK, BLKRAGET, (long)words);
	check(r == 0 && words[0] != 0x5a5a5a5a && words[1] == 0x5a5a5a5a,
	      "BLKRAGET stores a 32-bit long", r ? r : (long)words[1]);
	r = ioctl(DISK, BLKRAGET, 0);
	check(r == -EINVAL, "BLKRAGET without a pointer", r);

	val = 4096;
	r = ioctl(DISK, BLKBSZSET_32, (long)&val);
	check(r == 0, "0x40041271 with 4096 sets the block size", r);
	val = 0;
	r = ioctl(DISK, BLKBSZGET_32, (long)&val);
	check(r == 0 && val == 4096, "the block size reads back as 4096", r ? r : val);
	val = 512;
	r = ioctl(DISK, BLKBSZSET_32, (long)&val);
	check(r == 0, "and goes back to 512", r);

	r = ioctl(DISK, HDIO_GETGEO, (long)data);
	check(r == -ENOTTY, "HDIO_GETGEO of a driver without geometry", r);
	r = ioctl(DISK, 0x12ff, 0);
	check(r == -ENOTTY, "an unknown block command gives ENOTTY", r);

	/* SG_IO reaches the responder through the translated header. */
	for (unsigned i = 0; i < sizeof(h); i++)
		((unsigned char *)&h)[i] = 0;
	h.interface_id = 'S';
	h.dxfer_direction = -3;		/* from the device */
	h.cmd_len = 6;
	h.mx_sb_len = sizeof(sense);
	h.dxfer_len = sizeof(data);
	h.dxferp = (u32)data;
	h.cmdp = (u32)inquiry;
	h.sbp = (u32)sense;
	h.pack_id = 77;
	h.usr_ptr = 0x1234;
	h.resid = -1;
	r = ioctl(DISK, SG_IO, (long)&h);
	check(r == 0 && h.status == 0, "SG_IO INQUIRY from a 32-bit program", r ? r : h.status);
	check(data[8] == 'K' && data[9] == 'O' && data[15] == ' ', "the responder's vendor",
	      data[8]);
	/* The responder answers 36 of the 96 bytes asked for. */
	check(h.pack_id == 77 && h.usr_ptr == 0x1234 && h.resid == 96 - (data[4] + 5),
	      "pack_id, usr_ptr and resid come back", h.resid);
	h.interface_id = 'Q';
	r = ioctl(DISK, SG_IO, (long)&h);
	check(r < 0, "SG_IO of another interface reaches SG_IO unchanged and is refused", r);

	/* FIONBIO on a pipe: an empty read then fails at once. */
	r = sys(NR_pipe, (long)fds, 0, 0, 0);
	check(r == 0, "pipe", r);
	if (r == 0) {
		val = 1;
		r = ioctl(fds[0], FIONBIO, (long)&val);
		check(r == 0, "FIONBIO 1", r);
		r = sys(NR_read, fds[0], (long)&c, 1, 0);
		check(r == -EAGAIN, "an empty non-blocking read gives EAGAIN", r);
		r = ioctl(fds[0], 0x7f01, 0);
		check(r == -ENOTTY, "an unknown command on a file without a 32-bit entry", r);
		sys(NR_close, fds[0], 0, 0, 0);
		sys(NR_close, fds[1], 0, 0, 0);
	}
	r = ioctl(DISK, BLKROGET, (long)&val);
	check(r == 0 && val == 0, "BLKROGET", r ? r : val);
	r = ioctl(99, FIONBIO, (long)&val);
	check(r == -9, "a closed descriptor gives EBADF", r);
	return failures;
}
