/* Userfault descriptors: the messages read from one and the records of
 * its ioctl commands.  The layouts are the same for 32-bit and 64-bit
 * callers. */
#ifndef UAPI_KOVRA_USERFAULTFD_H
#define UAPI_KOVRA_USERFAULTFD_H

#include <stdint.h>

#define UFFD_API_VERSION	0xAAULL
#define UFFD_API_FEATURES	0ULL

/* Command numbers (type 0xAA); the command masks are bit sets over them. */
#define _UFFDIO_REGISTER	0x00
#define _UFFDIO_UNREGISTER	0x01
#define _UFFDIO_WAKE		0x02
#define _UFFDIO_COPY		0x03
#define _UFFDIO_ZEROPAGE	0x04
#define _UFFDIO_API		0x3F

#define UFFD_IOC_REGISTER	0xC020AA00U
#define UFFD_IOC_UNREGISTER	0x8010AA01U
#define UFFD_IOC_WAKE		0x8010AA02U
#define UFFD_IOC_COPY		0xC028AA03U
#define UFFD_IOC_ZEROPAGE	0xC020AA04U
#define UFFD_IOC_API		0xC018AA3FU

/* What the handshake offers, what a registered range offers. */
#define UFFD_API_IOCTLS                                                    \
	((1ULL << _UFFDIO_REGISTER) | (1ULL << _UFFDIO_UNREGISTER) | (1ULL << _UFFDIO_API))
#define UFFD_API_RANGE_IOCTLS                                              \
	((1ULL << _UFFDIO_WAKE) | (1ULL << _UFFDIO_COPY) | (1ULL << _UFFDIO_ZEROPAGE))

#define UFFD_EVENT_PAGEFAULT	0x12

#define UFFD_PAGEFAULT_FLAG_WRITE	(1ULL << 0)
#define UFFD_PAGEFAULT_FLAG_WP		(1ULL << 1)

struct uffd_msg {
	uint8_t event;
	uint8_t reserved1;
	uint16_t reserved2;
	uint32_t reserved3;
	union {
		struct {
			uint64_t flags;
			uint64_t address;
		} pagefault;
		struct {
			uint64_t reserved1;
			uint64_t reserved2;
			uint64_t reserved3;
		} reserved;
	} arg;
} __attribute__((packed));

struct uffdio_api {
	uint64_t api;
	uint64_t features;
	uint64_t ioctls;
};

struct uffdio_range {
	uint64_t start;
	uint64_t len;
};

#define UFFD_REGISTER_MISSING	(1ULL << 0)
#define UFFD_REGISTER_WP	(1ULL << 1)

struct uffdio_register {
	struct uffdio_range range;
	uint64_t mode;
	uint64_t ioctls;
};

#define UFFD_COPY_DONTWAKE	(1ULL << 0)

struct uffdio_copy {
	uint64_t dst;
	uint64_t src;
	uint64_t len;
	uint64_t mode;
	int64_t copy;
};

#define UFFD_ZEROPAGE_DONTWAKE	(1ULL << 0)

struct uffdio_zeropage {
	struct uffdio_range range;
	uint64_t mode;
	int64_t zeropage;
};

#endif
