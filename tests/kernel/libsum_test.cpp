/* Self-tests of the checksums and digests as the image builds them (the
 * kernel's code generation, the tables in read-only data), and of the T10
 * DIF front end after its initcall chose its implementation. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/crc32.h>
#include <kovra/crc-t10dif.h>
#include <kovra/cryptohash.h>
#include <kovra/chacha20.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/uaccess.h>
#include <asm/checksum.h>
#include <asm/uaccess.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

static const unsigned char kst_digits[] = "123456789";

KSELFTEST_LATE(libsum_crc)
{
	KT_EXPECT_EQ(~crc32_le(~0u, kst_digits, 9), 0xcbf43926u);
	KT_EXPECT_EQ(~__crc32c_le(~0u, kst_digits, 9), 0xe3069283u);
	KT_EXPECT_EQ(~crc32_be(~0u, kst_digits, 9), 0xfc891918u);

	/* Unaligned starts through the eight-byte body, and two halves
	 * combined by shifting. */
	static unsigned char buf[300];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 37 + 11);
	for (unsigned align = 0; align < 8; align++) {
		u32 whole = crc32_le(~0u, buf + align, 250);
		u32 split = crc32_le(crc32_le(~0u, buf + align, 97), buf + align + 97, 153);
		KT_EXPECT_EQ(whole, split);
		KT_EXPECT_EQ(crc32_le_shift(crc32_le(~0u, buf + align, 97), 153) ^
			     crc32_le(0, buf + align + 97, 153), whole);
		u32 wc = __crc32c_le(~0u, buf + align, 250);
		KT_EXPECT_EQ(__crc32c_le_shift(__crc32c_le(~0u, buf + align, 101), 149) ^
			     __crc32c_le(0, buf + align + 101, 149), wc);
	}
}

KSELFTEST_LATE(libsum_t10dif)
{
	KT_EXPECT_EQ(crc_t10dif(kst_digits, 9), 0xd0db);
	KT_EXPECT_EQ(crc_t10dif_update(crc_t10dif(kst_digits, 4), kst_digits + 4, 5), 0xd0db);
}

KSELFTEST_LATE(libsum_digests)
{
	/* "abc", padded to one block. */
	static char block[64];
	memset(block, 0, sizeof(block));
	memcpy(block, "abc", 3);
	block[3] = (char)0x80;
	block[63] = 24;
	u32 digest[SHA_DIGEST_WORDS], ws[SHA_WORKSPACE_WORDS];
	sha_init(digest);
	sha_transform(digest, block, ws);
	static const u32 sha_abc[5] = { 0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d };
	KT_EXPECT(memcmp(digest, sha_abc, sizeof(sha_abc)) == 0);

	u32 in[16] = { 0x80636261 };
	in[14] = 24;
	u32 hash[MD5_DIGEST_WORDS] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
	md5_transform(hash, in);
	static const u32 md5_abc[4] = { 0x98500190, 0xb04fd23c, 0x7d3f96d6, 0x727fe128 };
	KT_EXPECT(memcmp(hash, md5_abc, sizeof(md5_abc)) == 0);

	u32 state[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	for (int i = 0; i < 8; i++)
		state[4 + i] = (u32)(4 * i) | (u32)(4 * i + 1) << 8 | (u32)(4 * i + 2) << 16 |
			       (u32)(4 * i + 3) << 24;
	state[12] = 1;
	state[13] = 0x09000000;
	state[14] = 0x4a000000;
	unsigned char out[CHACHA20_BLOCK_SIZE];
	chacha20_block(state, out);
	static const unsigned char head[8] = { 0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15 };
	static const unsigned char tail[8] = { 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e };
	KT_EXPECT(memcmp(out, head, 8) == 0);
	KT_EXPECT(memcmp(out + 56, tail, 8) == 0);
	KT_EXPECT_EQ(state[12], 2u);
}

/* The byte-by-byte Internet checksum, folded, as the reference. */
static u16 kst_csum_ref(const unsigned char *p, int len, u32 sum)
{
	u64 acc = sum;
	for (int i = 0; i + 1 < len; i += 2)
		acc += (u32)p[i] | (u32)p[i + 1] << 8;
	if (len & 1)
		acc += p[len - 1];
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return (u16)acc;
}

KSELFTEST_LATE(libsum_csum_agrees_with_reference)
{
	static unsigned char src[300], dst[310];
	for (unsigned i = 0; i < sizeof(src); i++)
		src[i] = (unsigned char)(i * 97 + 5);
	static const int lens[] = { 0, 1, 2, 3, 4, 5, 6, 7, 63, 64, 65, 127, 128, 200, 291 };
	int bad = 0;
	for (int align = 0; align < 8; align++)
		for (int len : lens) {
			u16 want = kst_csum_ref(src + align, len, 0xabcd);
			if (from32to16(csum_partial(src + align, len, 0xabcd)) != want)
				bad++;
			memset(dst, 0xee, sizeof(dst));
			__wsum c = csum_partial_copy_nocheck(src + align, dst + 7 - align, len, 0xabcd);
			if (from32to16(c) != want || memcmp(dst + 7 - align, src + align, len) ||
			    dst[7 - align + len] != 0xee)
				bad++;
		}
	KT_EXPECT_EQ(bad, 0);
	static const unsigned char ffff0100[] = { 0xff, 0xff, 0x01, 0x00 };
	KT_EXPECT_EQ(ip_compute_csum(ffff0100, 4), 0xfffe);
}

#define KST_CSUM_SLOT 12
#define KST_CSUM_VADDR (0xffffffffff400000UL + KST_CSUM_SLOT * PAGE_SIZE)
static __page_aligned_bss unsigned char kst_csum_page[PAGE_SIZE];

/* Copies between "user" memory (a page followed by a hole, or a limit set
 * just past a buffer) and the kernel. */
KSELFTEST(libsum_csum_user_copies)
{
	mm_segment_t fs = get_fs();
	unsigned char *user = (unsigned char *)KST_CSUM_VADDR;
	static unsigned char kbuf[256];
	int err;

	KT_EXPECT(!level1_fixmap_pgt[KST_CSUM_SLOT].pte && !level1_fixmap_pgt[KST_CSUM_SLOT + 1].pte);
	level1_fixmap_pgt[KST_CSUM_SLOT].pte = __pa_symbol(kst_csum_page) | 0x63;
	__asm__ __volatile__("invlpg (%0)" :: "r"(user) : "memory");
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		kst_csum_page[i] = (unsigned char)(i * 13 + 1);

	set_fs(KERNEL_DS);
	/* Whole copies from every user alignment, through the 16-bit steps. */
	for (int a = 0; a < 8; a++) {
		const unsigned char *u = user + 64 + a;
		__wsum s = csum_partial_copy_from_user(kt_user(u), kbuf, 151, 0, &err);
		KT_EXPECT_EQ(err, 0);
		KT_EXPECT_EQ(from32to16(s), kst_csum_ref(kst_csum_page + 64 + a, 151, 0));
		KT_EXPECT(memcmp(kbuf, kst_csum_page + 64 + a, 151) == 0);
	}
	/* A fault in the bulk stage zeroes that whole stage: the user side
	 * starts 2 bytes off alignment, so the first 6 bytes come through the
	 * 16-bit steps and keep their values. */
	memset(kbuf, 0x77, sizeof(kbuf));
	csum_partial_copy_from_user(kt_user(user + PAGE_SIZE - 102), kbuf, 200, 0, &err);
	KT_EXPECT_EQ(err, -EFAULT);
	KT_EXPECT(memcmp(kbuf, kst_csum_page + PAGE_SIZE - 102, 6) == 0);
	bool zero = true;
	for (int i = 6; i < 200; i++)
		zero &= kbuf[i] == 0;
	KT_EXPECT(zero);
	KT_EXPECT_EQ(kbuf[200], 0x77);

	/* To user: the bytes before the hole are written, then -EFAULT. */
	memset(kbuf, 'k', sizeof(kbuf));
	csum_partial_copy_to_user(kbuf, kt_user(user + PAGE_SIZE - 40), 100, 0, &err);
	KT_EXPECT_EQ(err, -EFAULT);
	KT_EXPECT_EQ(kst_csum_page[PAGE_SIZE - 1], 'k');
	KT_EXPECT_EQ(kst_csum_page[PAGE_SIZE - 40], 'k');

	/* A range ending exactly at the limit passes; one byte more is refused
	 * before any access, with the destination zeroed. */
	set_fs((mm_segment_t){ (unsigned long)(user + 100) });
	memset(kbuf, 0x77, sizeof(kbuf));
	csum_partial_copy_from_user(kt_user(user + 50), kbuf, 50, 0, &err);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT(memcmp(kbuf, kst_csum_page + 50, 50) == 0);
	memset(kbuf, 0x77, sizeof(kbuf));
	KT_EXPECT_EQ(csum_partial_copy_from_user(kt_user(user + 50), kbuf, 51, 0x1234, &err), 0x1234u);
	KT_EXPECT_EQ(err, -EFAULT);
	KT_EXPECT(kbuf[0] == 0 && kbuf[50] == 0 && kbuf[51] == 0x77);
	KT_EXPECT_EQ(csum_partial_copy_to_user(kbuf, kt_user(user + 50), 51, 0x1234, &err), 0u);
	KT_EXPECT_EQ(err, -EFAULT);
	/* Length 0: no error, the incoming sum back. */
	KT_EXPECT_EQ(csum_partial_copy_from_user(kt_user(user), kbuf, 0, 0x4321, &err), 0x4321u);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(csum_partial_copy_to_user(kbuf, kt_user(user), 0, 0x4321, &err), 0x4321u);
	KT_EXPECT_EQ(err, 0);
	set_fs(fs);

	level1_fixmap_pgt[KST_CSUM_SLOT].pte = 0;
	__asm__ __volatile__("invlpg (%0)" :: "r"(user) : "memory");
}

KOVRA_END_DECLS
