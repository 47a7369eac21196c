/* Raw SCSI commands through the generic ioctls of a disk, on the testblk
 * RAM disk's SCSI responder: SG_IO with its header checks, timeouts,
 * sense data and the command filter for unprivileged callers, the query
 * and tuning ioctls, and the old command interface. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "wait_for.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../include/uapi/kovra/sg.h"

#define DISK "/dev/testblk0"
#define DBG "/sys/kernel/debug"
#define PC_TIMEOUT DBG "/testblk0/pc_timeout"

/* debugfs, for the driver's note of the last command's timeout: 1 when
 * this program mounted it (and unmounts it at the end). */
static int debugfs_mount(void)
{
	if (mkdir(DBG, 0755) && errno != EEXIST)
		return 0;
	return !mount("debugfs", DBG, "debugfs", 0, NULL);
}

static unsigned char data[4096];
static unsigned char sense[32];

/* SG_IO of cmd; 0 or -errno. */
static int sgio(int fd, struct sg_io_hdr *h, const unsigned char *cmd, int cmd_len, int dir,
		void *buf, unsigned int len, unsigned int timeout_ms)
{
	memset(h, 0, sizeof(*h));
	h->interface_id = 'S';
	h->dxfer_direction = dir;
	h->cmd_len = (uint8_t)cmd_len;
	h->cmdp = (uintptr_t)cmd;
	h->dxferp = (uintptr_t)buf;
	h->dxfer_len = len;
	h->sbp = (uintptr_t)sense;
	h->mx_sb_len = sizeof(sense);
	h->timeout = timeout_ms;
	return ioctl(fd, SG_IO, h) ? -errno : 0;
}

static long pc_timeout(void)
{
	char buf[32];

	return read_text(PC_TIMEOUT, buf, sizeof(buf)) > 0 ? strtol(buf, NULL, 10) : -1;
}

static void sg_io_commands(int fd)
{
	static const unsigned char inquiry[6] = { 0x12, 0, 0, 0, 96, 0 };
	static const unsigned char tur[6] = { 0 };
	static const unsigned char capacity[10] = { 0x25 };
	static const unsigned char log_sense[10] = { 0x4D };
	static const struct {
		const char *name;
		int dir;
		unsigned int len;
		int err;
	} bad_dirs[] = {
		{ "data with direction none is refused", SG_DXFER_NONE, 4096, -EINVAL },
		{ "data with direction unknown is refused", SG_DXFER_UNKNOWN, 4096, -EINVAL },
		{ "more data than the device takes in one command", SG_DXFER_FROM_DEV, 1025 * 512, -EIO },
	};
	unsigned char cmd32[32] = { 0 };
	struct sg_io_hdr h;
	int r;

	memset(data, 0, sizeof(data));
	r = sgio(fd, &h, inquiry, 6, SG_DXFER_FROM_DEV, data, 96, 0);
	check(r == 0 && h.status == 0 && h.info == 0 && !memcmp(data + 8, "KOVRA   ", 8) &&
		      h.resid == 96 - 36,
	      "INQUIRY returns the device's vendor", "r %d status %d resid %d vendor %.8s", r, h.status,
	      h.resid, (char *)data + 8);

	r = sgio(fd, &h, capacity, 10, SG_DXFER_FROM_DEV, data, 8, 0);
	check(r == 0 && data[0] == 0 && data[1] == 0 && data[2] == 0x1f && data[3] == 0xff &&
		      data[6] == 2 && data[7] == 0,
	      "READ CAPACITY(10): last block 8191 of 512 bytes", "r %d: %02x%02x%02x%02x %02x%02x", r,
	      data[0], data[1], data[2], data[3], data[6], data[7]);

	for (unsigned i = 0; i < sizeof(bad_dirs) / sizeof(bad_dirs[0]); i++) {
		static unsigned char big[1025 * 512];

		r = sgio(fd, &h, tur, 6, bad_dirs[i].dir, big, bad_dirs[i].len, 0);
		check(r == bad_dirs[i].err, bad_dirs[i].name, "got %d, want %d", r, bad_dirs[i].err);
	}
	h.interface_id = 'Q';
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == -EINVAL, "a header that is not 'S' is refused", "got %d", r);

	/* The device gets at least 7 s, whatever the caller asked for. */
	r = sgio(fd, &h, tur, 6, SG_DXFER_NONE, NULL, 0, 1);
	check(r == 0 && pc_timeout() == 7 * 250, "a 1 ms timeout runs with 7 s", "r %d, timeout %ld",
	      r, pc_timeout());
	r = sgio(fd, &h, tur, 6, SG_DXFER_NONE, NULL, 0, 20000);
	check(r == 0 && pc_timeout() == 20 * 250, "a 20 s timeout is kept", "r %d, timeout %ld", r,
	      pc_timeout());

	/* An opcode the device does not know: CHECK CONDITION with sense,
	 * cut to the room the caller gave. */
	memset(sense, 0, sizeof(sense));
	r = sgio(fd, &h, log_sense, 10, SG_DXFER_NONE, NULL, 0, 0);
	check(r == 0 && h.status == 2 && h.masked_status == 1 && (h.info & SG_INFO_CHECK) &&
		      h.sb_len_wr == 18 && sense[0] == 0x70 && (sense[2] & 0xf) == 5,
	      "an unknown opcode comes back with CHECK CONDITION and sense",
	      "r %d status %d masked %d info %u sense %d bytes key %d", r, h.status, h.masked_status,
	      h.info, h.sb_len_wr, sense[2] & 0xf);
	memset(sense, 0, sizeof(sense));
	memset(&h, 0, sizeof(h));
	h.interface_id = 'S';
	h.dxfer_direction = SG_DXFER_NONE;
	h.cmd_len = 10;
	h.cmdp = (uintptr_t)log_sense;
	h.sbp = (uintptr_t)sense;
	h.mx_sb_len = 8;
	r = ioctl(fd, SG_IO, &h) ? -errno : 0;
	check(r == 0 && h.sb_len_wr == 8 && sense[8] == 0, "sense is cut to mx_sb_len",
	      "r %d, %d bytes", r, h.sb_len_wr);

	/* A 32-byte command block lives outside the request. */
	r = sgio(fd, &h, cmd32, 32, SG_DXFER_NONE, NULL, 0, 0);
	check(r == 0 && h.status == 0, "a 32-byte command block", "r %d status %d", r, h.status);
}

/* WRITE(10) then READ(10) of blocks 100-107 through SG_IO, and what a
 * plain read of the disk sees. */
static void sg_io_data(int fd)
{
	unsigned char write10[10] = { 0x2A, 0, 0, 0, 0, 100, 0, 0, 8, 0 };
	unsigned char read10[10] = { 0x28, 0, 0, 0, 0, 100, 0, 0, 8, 0 };
	static unsigned char back[4096];
	struct sg_io_hdr h;
	int r, w;

	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (unsigned char)(i * 13 + 1);
	w = sgio(fd, &h, write10, 10, SG_DXFER_TO_DEV, data, 4096, 0);
	memset(back, 0, sizeof(back));
	r = sgio(fd, &h, read10, 10, SG_DXFER_FROM_DEV, back, 4096, 0);
	check(w == 0 && r == 0 && h.resid == 0 && !memcmp(back, data, 4096),
	      "WRITE(10) and READ(10) move the data", "write %d read %d resid %d", w, r, h.resid);
	memset(back, 0, sizeof(back));
	r = (int)pread(fd, back, 4096, 100 * 512);
	check(r == 4096 && !memcmp(back, data, 4096), "the disk holds what WRITE(10) wrote",
	      "pread %d", r);
}

/* An unprivileged caller on a read-only open may read, not write. */
static void sg_io_filter(void)
{
	pid_t pid = fork();
	int status = 0;

	if (pid == 0) {
		unsigned char write10[10] = { 0x2A, 0, 0, 0, 0, 200, 0, 0, 1, 0 };
		unsigned char read10[10] = { 0x28, 0, 0, 0, 0, 200, 0, 0, 1, 0 };
		struct sg_io_hdr h;
		int fd = open(DISK, O_RDONLY);
		int r, w;

		if (fd < 0 || setuid(65534))
			_exit(10);
		r = sgio(fd, &h, read10, 10, SG_DXFER_FROM_DEV, data, 512, 0);
		w = sgio(fd, &h, write10, 10, SG_DXFER_TO_DEV, data, 512, 0);
		_exit(r == 0 && w == -EPERM ? 0 : w == 0 ? 2 : 1);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "unprivileged on a read-only open: READ(10) passes, WRITE(10) gets EPERM", "status %#x",
	      status);

	/* With the raw-I/O capability the same write passes. */
	{
		unsigned char write10[10] = { 0x2A, 0, 0, 0, 0, 200, 0, 0, 1, 0 };
		struct sg_io_hdr h;
		int fd = open(DISK, O_RDONLY);
		int w = fd < 0 ? -errno : sgio(fd, &h, write10, 10, SG_DXFER_TO_DEV, data, 512, 0);

		check(w == 0, "root writes through a read-only open", "got %d", w);
		if (fd >= 0)
			close(fd);
	}
}

static void sg_queries(int fd)
{
	static const struct {
		const char *name;
		unsigned long cmd;
		int want;
	} ints[] = {
		{ "SG_QUERY_VERSION", SG_QUERY_VERSION, SG_VERSION_NUM },
		{ "SCSI_QUERY_ID_LUN", SCSI_QUERY_ID_LUN, 0 },
		{ "SCSI_QUERY_BUS", SCSI_QUERY_BUS, 0 },
		{ "SG_HOST_EMULATION_QUERY", SG_HOST_EMULATION_QUERY, 1 },
	};
	int v, r;

	for (unsigned i = 0; i < sizeof(ints) / sizeof(ints[0]); i++) {
		v = -7;
		r = ioctl(fd, ints[i].cmd, &v) ? -errno : 0;
		check(r == 0 && v == ints[i].want, ints[i].name, "r %d value %d", r, v);
	}

	v = 1 << 30;
	r = ioctl(fd, SG_RESERVE_SET, &v) ? -errno : 0;
	v = 0;
	r = r ? r : ioctl(fd, SG_RESERVE_GET, &v) ? -errno : 0;
	check(r == 0 && v == 524288, "SG_RESERVE_SET of 1 GiB keeps 1024 sectors' worth",
	      "r %d value %d", r, v);
	v = -1;
	r = ioctl(fd, SG_RESERVE_SET, &v) ? -errno : 0;
	check(r == -EINVAL, "a negative reserve is refused", "got %d", r);

	v = 500;
	r = ioctl(fd, SG_TIMEOUT_SET, &v) ? -errno : 0;
	check(r == 0 && ioctl(fd, SG_TIMEOUT_GET, 0) == 500, "SG_TIMEOUT_SET then GET in ticks",
	      "set %d get %d", r, ioctl(fd, SG_TIMEOUT_GET, 0));
	v = 0;
	ioctl(fd, SG_TIMEOUT_SET, &v);

	r = ioctl(fd, CD_TRAY_EJECT, 0) ? -errno : 0;
	check(r == 0, "CD_TRAY_EJECT sends START STOP", "got %d", r);
	r = ioctl(fd, 0x5300, 0) ? -errno : 0;
	check(r == -ENOTTY, "another ioctl is unknown", "got %d", r);
}

/* CD-ROM packet commands ride on SG_IO: the record's own command bytes,
 * its buffer, the residual in buflen. */
static void cd_packet(int fd)
{
	struct cdrom_generic_command cgc;
	int r;

	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = 0x12;
	cgc.cmd[4] = 96;
	cgc.buffer = (uintptr_t)data;
	cgc.buflen = 96;
	cgc.data_direction = CGC_DATA_READ;
	memset(data, 0, sizeof(data));
	r = ioctl(fd, CD_PACKET_COMMAND, &cgc) ? -errno : 0;
	check(r == 0 && cgc.stat == 0 && cgc.buflen == 60 && !memcmp(data + 8, "KOVRA   ", 8),
	      "CD_PACKET_COMMAND INQUIRY", "r %d stat %d buflen %u", r, cgc.stat, cgc.buflen);

	cgc.data_direction = 9;
	r = ioctl(fd, CD_PACKET_COMMAND, &cgc) ? -errno : 0;
	check(r == -EINVAL, "a packet command with no known direction", "got %d", r);

	/* A SCSI error status fails the packet command. */
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = 0x4D;
	cgc.data_direction = CGC_DATA_NONE;
	r = ioctl(fd, CD_PACKET_COMMAND, &cgc) ? -errno : 0;
	check(r == -EIO && cgc.stat == -EIO, "CHECK CONDITION fails a packet command with EIO",
	      "r %d stat %d", r, cgc.stat);
}

/* The old interface: INQUIRY's data comes back in place; oversized
 * transfers are refused. */
static void legacy_command(int fd)
{
	static unsigned char rec[8 + 4096];
	uint32_t *len = (uint32_t *)rec;
	int r;

	memset(rec, 0, sizeof(rec));
	len[0] = 0;
	len[1] = 36;
	rec[8] = 0x12;
	rec[8 + 4] = 36;
	r = ioctl(fd, SCSI_LEGACY_COMMAND, rec);
	check(r == 0 && !memcmp(rec + 8 + 8, "KOVRA   ", 8), "SCSI_LEGACY_COMMAND INQUIRY",
	      "got %d (errno %d) vendor %.8s", r, errno, (char *)rec + 16);

	len[0] = 5000;
	r = ioctl(fd, SCSI_LEGACY_COMMAND, rec) ? -errno : 0;
	check(r == -EINVAL, "SCSI_LEGACY_COMMAND with inlen 5000 is refused", "got %d", r);

	/* An unknown opcode: the SCSI status, and the sense in data. */
	memset(rec, 0, sizeof(rec));
	len[1] = 16;
	rec[8] = 0x4D;
	r = ioctl(fd, SCSI_LEGACY_COMMAND, rec);
	check(r == 2 && rec[8] == 0x70 && (rec[10] & 0xf) == 5,
	      "SCSI_LEGACY_COMMAND returns the status with the sense", "got %d, %02x %02x", r,
	      rec[8], rec[10]);
}

int main(int argc, char **argv)
{
	int fd, ours;

	tap_start(argv[0]);
	check(load("mode=rq scsi=1 capacity=8192") == 0, "testblk loads with its SCSI responder",
	      "load failed");
	ours = debugfs_mount();
	WAIT_FOR(access(DISK, F_OK) == 0);
	fd = open(DISK, O_RDWR);
	check(fd >= 0, "the disk opens", "open: %s", strerror(errno));
	if (fd >= 0) {
		sg_io_commands(fd);
		sg_io_data(fd);
		sg_io_filter();
		sg_queries(fd);
		cd_packet(fd);
		legacy_command(fd);
		close(fd);
	}
	check(unload() == 0, "testblk unloads", "unload: %s", strerror(errno));
	if (ours)
		umount(DBG);
	return tap_end();
}
