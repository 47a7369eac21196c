/* Native asynchronous I/O as programs see it: the context id, the control
 * block a program submits, the event it collects and the header of the
 * completion ring mapped into its address space. */
#ifndef UAPI_KOVRA_AIO_ABI_H
#define UAPI_KOVRA_AIO_ABI_H

#include <stdint.h>

/* The user address of the context's ring mapping. */
typedef unsigned long aio_context_t;

enum {
	IOCB_CMD_PREAD = 0,
	IOCB_CMD_PWRITE = 1,
	IOCB_CMD_FSYNC = 2,
	IOCB_CMD_FDSYNC = 3,
	/* 4 and 5 were never assigned. */
	IOCB_CMD_NOOP = 6,
	IOCB_CMD_PREADV = 7,
	IOCB_CMD_PWRITEV = 8,
};

/* aio_flags: also signal the eventfd named by aio_resfd. */
#define IOCB_RESFD_FLAG		(1 << 0)

/* The ring header's magic and the features this kernel writes there. */
#define AIO_RING_MAGIC			0xa10a10a1
#define AIO_RING_COMPAT_FEATURES	1
#define AIO_RING_INCOMPAT_FEATURES	0

struct io_event {
	uint64_t data;		/* the request's aio_data */
	uint64_t obj;		/* user address of its control block */
	int64_t res;		/* bytes transferred, or a negative error */
	int64_t res2;
};

struct iocb {
	uint64_t aio_data;
	uint32_t aio_key;	/* written by submission; what io_cancel expects */
	uint32_t aio_reserved1;
	uint16_t aio_lio_opcode;
	int16_t aio_reqprio;
	uint32_t aio_fildes;
	uint64_t aio_buf;	/* buffer, or iovec array for vectored commands */
	uint64_t aio_nbytes;	/* bytes, or iovec entries */
	int64_t aio_offset;
	uint64_t aio_reserved2;
	uint32_t aio_flags;
	uint32_t aio_resfd;
};

/* The start of the ring mapping; the event slots follow it. */
struct aio_ring {
	uint32_t id;		/* the context's table index */
	uint32_t nr;		/* event slots */
	uint32_t head;		/* consumer index, the program may advance it */
	uint32_t tail;		/* producer index */
	uint32_t magic;
	uint32_t compat_features;
	uint32_t incompat_features;
	uint32_t header_length;
	struct io_event io_events[];
};

#ifdef __cplusplus
static_assert(sizeof(struct io_event) == 32, "io_event is 32 bytes");
static_assert(sizeof(struct iocb) == 64, "iocb is 64 bytes");
static_assert(__builtin_offsetof(struct iocb, aio_key) == 8, "aio_key at 8");
static_assert(__builtin_offsetof(struct iocb, aio_lio_opcode) == 16, "aio_lio_opcode at 16");
static_assert(__builtin_offsetof(struct iocb, aio_fildes) == 20, "aio_fildes at 20");
static_assert(__builtin_offsetof(struct iocb, aio_buf) == 24, "aio_buf at 24");
static_assert(__builtin_offsetof(struct iocb, aio_offset) == 40, "aio_offset at 40");
static_assert(__builtin_offsetof(struct iocb, aio_flags) == 56, "aio_flags at 56");
static_assert(__builtin_offsetof(struct iocb, aio_resfd) == 60, "aio_resfd at 60");
static_assert(sizeof(struct aio_ring) == 32, "the ring header is 32 bytes");
static_assert(__builtin_offsetof(struct aio_ring, magic) == 16, "magic at 16");
static_assert(__builtin_offsetof(struct aio_ring, header_length) == 28, "header_length at 28");
#endif

#endif
