/* The first page of a swap area and the checks swapon makes on it, free
 * of kernel state so that the host tests check the very code the kernel
 * runs.  The page is in the byte order of the machine that wrote it; a
 * header from the other byte order is converted in place. */
#ifndef KOVRA_MM_SWAP_HEADER_H
#define KOVRA_MM_SWAP_HEADER_H

#include <kovra/types.h>

#define SWAP_HEADER_SIZE	4096
#define SWAP_SIGNATURE		"SWAPSPACE2"
#define SWAP_SIGNATURE_LEN	10
/* Bad-page entries between the list's start and the signature. */
#define SWAP_BADPAGES_MAX	637

union swap_header {
	struct {
		char reserved[SWAP_HEADER_SIZE - SWAP_SIGNATURE_LEN];
		char magic[SWAP_SIGNATURE_LEN];
	} magic;
	struct {
		char bootbits[1024];
		u32 version;
		u32 last_page;
		u32 nr_badpages;
		unsigned char sws_uuid[16];
		unsigned char sws_volume[16];
		u32 padding[117];
		u32 badpages[SWAP_BADPAGES_MAX];
	} info;
};
static_assert(sizeof(union swap_header) == SWAP_HEADER_SIZE);
static_assert(__builtin_offsetof(union swap_header, info.badpages) == 1536);
static_assert(SWAP_BADPAGES_MAX == (4086 - 1536) / 4);

/* What a header check found; the caller logs the message that goes with
 * it and fails with -EINVAL for anything but SWAP_HDR_OK. */
enum swap_header_verdict {
	SWAP_HDR_OK,
	SWAP_HDR_NO_SIGNATURE,	/* "Unable to find swap-space signature" */
	SWAP_HDR_BAD_VERSION,	/* "Unable to handle swap header version %d" */
	SWAP_HDR_SHORT,		/* "Swap area shorter than signature indicates" */
	SWAP_HDR_REFUSED,	/* refused without a message */
};

struct swap_header_result {
	unsigned long maxpages;		/* slots, header slot included */
	bool truncated;			/* last_page lay beyond the entry limit */
};

/* Checks the header of an area of size_pages whole pages (0: size not
 * known), whose slot offsets can reach limit_pages - 1 in a swap entry;
 * regular tells a regular file, which may list no bad pages. */
static inline enum swap_header_verdict swap_header_check(union swap_header *h,
							 unsigned long limit_pages,
							 unsigned long long size_pages,
							 bool regular,
							 struct swap_header_result *res)
{
	unsigned long maxpages;

	res->maxpages = 0;
	res->truncated = false;
	if (__builtin_memcmp(h->magic.magic, SWAP_SIGNATURE, SWAP_SIGNATURE_LEN))
		return SWAP_HDR_NO_SIGNATURE;

	/* Written on a machine of the other byte order. */
	if (__builtin_bswap32(h->info.version) == 1) {
		h->info.version = __builtin_bswap32(h->info.version);
		h->info.last_page = __builtin_bswap32(h->info.last_page);
		h->info.nr_badpages = __builtin_bswap32(h->info.nr_badpages);
		if (h->info.nr_badpages > SWAP_BADPAGES_MAX)
			return SWAP_HDR_REFUSED;
		for (u32 i = 0; i < h->info.nr_badpages; i++)
			h->info.badpages[i] = __builtin_bswap32(h->info.badpages[i]);
	}
	if (h->info.version != 1)
		return SWAP_HDR_BAD_VERSION;

	maxpages = limit_pages;
	if (h->info.last_page > maxpages)
		res->truncated = true;
	if (maxpages > h->info.last_page) {
		maxpages = (unsigned long)h->info.last_page + 1;
		if (maxpages == 1UL << 32)
			maxpages = 0xffffffffUL;
	}
	res->maxpages = maxpages;

	if (size_pages && size_pages < maxpages)
		return SWAP_HDR_SHORT;
	if ((h->info.nr_badpages && regular) || h->info.nr_badpages > SWAP_BADPAGES_MAX)
		return SWAP_HDR_REFUSED;
	return SWAP_HDR_OK;
}

#endif
