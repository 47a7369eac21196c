/* The ioctls of /dev/random and /dev/urandom and the getrandom flags.
 * C libraries define the flags with the same values; theirs are kept. */
#ifndef _UAPI_KOVRA_RANDOM_H
#define _UAPI_KOVRA_RANDOM_H

#define RNDGETENTCNT	0x80045200	/* int out: the input pool's entropy bits */
#define RNDADDTOENTCNT	0x40045201	/* int in: bits to credit */
#define RNDADDENTROPY	0x40085203	/* struct rand_pool_info in */
#define RNDZAPENTCNT	0x5204
#define RNDCLEARPOOL	0x5206

/* RNDADDENTROPY's record: the credit, then buf_size bytes of noise. */
struct rand_pool_info {
	int entropy_count;
	int buf_size;
	unsigned int buf[];
};

#ifndef GRND_NONBLOCK
#define GRND_NONBLOCK	0x0001
#define GRND_RANDOM	0x0002
#endif

#endif
