/* The checks swapon makes on the first page of a swap area. */
#include <gtest/gtest.h>
#include <cstring>
#include "../../mm/swap_header.h"

namespace {

/* The entry limit of x86-64 swap entries. */
constexpr unsigned long kLimit = 1UL << 50;

struct Header {
	union swap_header h;

	Header(uint32_t version, uint32_t last_page, uint32_t nr_bad = 0, bool signature = true)
	{
		memset(&h, 0, sizeof(h));
		h.info.version = version;
		h.info.last_page = last_page;
		h.info.nr_badpages = nr_bad;
		if (signature)
			memcpy(h.magic.magic, "SWAPSPACE2", 10);
	}
};

TEST(SwapHeader, Verdicts)
{
	struct Case {
		const char *what;
		uint32_t version, last_page, nr_bad;
		bool signature, regular;
		unsigned long long size_pages;
		enum swap_header_verdict verdict;
		unsigned long maxpages;
	} cases[] = {
		{ "plain device", 1, 1023, 0, true, false, 1024, SWAP_HDR_OK, 1024 },
		{ "size unknown", 1, 1023, 0, true, false, 0, SWAP_HDR_OK, 1024 },
		{ "bigger device than header", 1, 99, 0, true, false, 1024, SWAP_HDR_OK, 100 },
		{ "no signature", 1, 1023, 0, false, false, 1024, SWAP_HDR_NO_SIGNATURE, 0 },
		{ "version 2", 2, 1023, 0, true, false, 1024, SWAP_HDR_BAD_VERSION, 0 },
		{ "header beyond the end", 1, 1024, 0, true, false, 1024, SWAP_HDR_SHORT, 1025 },
		/* Empty: one slot, the header; swapon finds no good page. */
		{ "last_page 0", 1, 0, 0, true, false, 1024, SWAP_HDR_OK, 1 },
		{ "bad pages on a file", 1, 1023, 1, true, true, 1024, SWAP_HDR_REFUSED, 1024 },
		{ "bad pages on a device", 1, 1023, 1, true, false, 1024, SWAP_HDR_OK, 1024 },
		{ "too many bad pages", 1, 1023, 638, true, false, 1024, SWAP_HDR_REFUSED, 1024 },
		{ "the most bad pages", 1, 1023, 637, true, false, 1024, SWAP_HDR_OK, 1024 },
		{ "last_page 2^32-1", 1, 0xffffffffu, 0, true, false, 0, SWAP_HDR_OK, 0xffffffffUL },
	};
	for (const Case &c : cases) {
		Header hd(c.version, c.last_page, c.nr_bad, c.signature);
		struct swap_header_result res;

		EXPECT_EQ(swap_header_check(&hd.h, kLimit, c.size_pages, c.regular, &res), c.verdict)
			<< c.what;
		EXPECT_EQ(res.maxpages, c.maxpages) << c.what;
		EXPECT_FALSE(res.truncated) << c.what;
	}
}

TEST(SwapHeader, OtherByteOrderIsConverted)
{
	Header hd(__builtin_bswap32(1), __builtin_bswap32(1023), __builtin_bswap32(2));
	struct swap_header_result res;

	hd.h.info.badpages[0] = __builtin_bswap32(7);
	hd.h.info.badpages[1] = __builtin_bswap32(300);
	ASSERT_EQ(hd.h.info.version, 0x01000000u);
	EXPECT_EQ(swap_header_check(&hd.h, kLimit, 1024, false, &res), SWAP_HDR_OK);
	EXPECT_EQ(res.maxpages, 1024u);
	EXPECT_EQ(hd.h.info.version, 1u);
	EXPECT_EQ(hd.h.info.last_page, 1023u);
	EXPECT_EQ(hd.h.info.nr_badpages, 2u);
	EXPECT_EQ(hd.h.info.badpages[0], 7u);
	EXPECT_EQ(hd.h.info.badpages[1], 300u);
}

TEST(SwapHeader, OtherByteOrderWithTooManyBadPages)
{
	Header hd(__builtin_bswap32(1), __builtin_bswap32(1023), __builtin_bswap32(638));
	struct swap_header_result res;

	/* Refused before the list, which would run into the signature, is
	 * converted. */
	EXPECT_EQ(swap_header_check(&hd.h, kLimit, 1024, false, &res), SWAP_HDR_REFUSED);
	EXPECT_EQ(memcmp(hd.h.magic.magic, "SWAPSPACE2", 10), 0);
}

TEST(SwapHeader, AreaBeyondTheEntryLimitIsTruncated)
{
	Header hd(1, 5000);
	struct swap_header_result res;

	EXPECT_EQ(swap_header_check(&hd.h, 4096, 0, false, &res), SWAP_HDR_OK);
	EXPECT_TRUE(res.truncated);
	EXPECT_EQ(res.maxpages, 4096u);
}

} // namespace
