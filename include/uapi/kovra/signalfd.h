/* The record a signal descriptor's read returns for each signal taken,
 * and its creation flags.  C libraries define the same names with the
 * same layout. */
#ifndef _UAPI_KOVRA_SIGNALFD_H
#define _UAPI_KOVRA_SIGNALFD_H

#include <stdint.h>
#include <uapi/kovra/openflags.h>

#define SFD_CLOEXEC	O_CLOEXEC
#define SFD_NONBLOCK	O_NONBLOCK

/* 128 bytes; the fields that the signal's class does not carry are 0. */
struct signalfd_siginfo {
	uint32_t ssi_signo;
	int32_t ssi_errno;
	int32_t ssi_code;
	uint32_t ssi_pid;
	uint32_t ssi_uid;
	int32_t ssi_fd;
	uint32_t ssi_tid;
	uint32_t ssi_band;
	uint32_t ssi_overrun;
	uint32_t ssi_trapno;
	int32_t ssi_status;
	int32_t ssi_int;
	uint64_t ssi_ptr;
	uint64_t ssi_utime;
	uint64_t ssi_stime;
	uint64_t ssi_addr;
	uint16_t ssi_addr_lsb;
	uint8_t __pad[46];
};

#endif
