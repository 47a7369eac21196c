/* Raw SCSI commands from user space: the SG_IO header, the CD-ROM packet
 * command record and the ioctl numbers of the generic SCSI interface.
 * Shared with user programs, so plain C with fixed-size types. */
#ifndef UAPI_KOVRA_SG_H
#define UAPI_KOVRA_SG_H

#include <stdint.h>

/* sg_io_hdr.dxfer_direction */
#define SG_DXFER_NONE		(-1)
#define SG_DXFER_TO_DEV		(-2)
#define SG_DXFER_FROM_DEV	(-3)
#define SG_DXFER_TO_FROM_DEV	(-4)
#define SG_DXFER_UNKNOWN	(-5)

/* sg_io_hdr.flags: queue at the head instead of the tail. */
#define SG_FLAG_Q_AT_HEAD	0x20
/* sg_io_hdr.info: a status worth looking at came back. */
#define SG_INFO_CHECK		0x1

/* Read and written back in place by SG_IO; 88 bytes. */
struct sg_io_hdr {
	int32_t interface_id;		/* 'S' */
	int32_t dxfer_direction;
	uint8_t cmd_len;
	uint8_t mx_sb_len;		/* room for sense data */
	uint16_t iovec_count;		/* 0: dxferp is a buffer */
	uint32_t dxfer_len;
	uint64_t dxferp;
	uint64_t cmdp;
	uint64_t sbp;
	uint32_t timeout;		/* ms; 0: the default */
	uint32_t flags;
	int32_t pack_id;
	uint32_t pad0;
	uint64_t usr_ptr;
	uint8_t status;
	uint8_t masked_status;		/* status >> 1, 7 bits */
	uint8_t msg_status;
	uint8_t sb_len_wr;
	uint16_t host_status;
	uint16_t driver_status;
	int32_t resid;
	uint32_t duration;		/* ms */
	uint32_t info;
	uint32_t pad1;
};

/* cdrom_generic_command.data_direction */
#define CGC_DATA_UNKNOWN	0
#define CGC_DATA_WRITE		1
#define CGC_DATA_READ		2
#define CGC_DATA_NONE		3

/* A CD-ROM packet command; 64 bytes. */
struct cdrom_generic_command {
	uint8_t cmd[12];
	uint32_t pad0;
	uint64_t buffer;
	uint32_t buflen;
	int32_t stat;
	uint64_t sense;
	uint8_t data_direction;
	uint8_t pad1[3];
	int32_t quiet;
	int32_t timeout;		/* clock ticks */
	uint32_t pad2;
	uint64_t reserved;
};

/* The old command interface: inlen and outlen, then the command block
 * followed by the input; the output or the sense bytes come back in
 * data. */
struct scsi_legacy_command {
	uint32_t inlen;
	uint32_t outlen;
	uint8_t data[];
};

#define SG_QUERY_VERSION	0x2282
#define SG_TIMEOUT_SET		0x2201
#define SG_TIMEOUT_GET		0x2202
#define SG_HOST_EMULATION_QUERY	0x2203
#define SG_RESERVE_GET		0x2272
#define SG_RESERVE_SET		0x2275
#define SG_IO			0x2285
#define SCSI_LEGACY_COMMAND	0x0001
#define SCSI_QUERY_ID_LUN	0x5382
#define SCSI_QUERY_HOST		0x5385
#define SCSI_QUERY_BUS		0x5386
#define SCSI_QUERY_PCI_SLOT	0x5387
#define CD_TRAY_EJECT		0x5309
#define CD_TRAY_CLOSE		0x5319
#define CD_CAPABILITY_QUERY	0x5331
#define CD_PACKET_COMMAND	0x5393

/* The version SG_QUERY_VERSION reports. */
#define SG_VERSION_NUM		30527

#endif
