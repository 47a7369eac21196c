/* Self-tests of the I/O iterator in the image: user segments whose copy
 * runs into an unmapped guard page (the fault fix-ups turn it into a short
 * count), kernel and page segments, and a pipe ring filled with pages
 * from the page allocator; scatter-gather tables from pages and from the
 * chunk pools made at start-up; a FIFO in allocator memory described for
 * a device. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/uio.h>
#include <kovra/bvec.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/scatterlist.h>
#include <kovra/kfifo.h>
#include <kovra/iomap.h>
#include <kovra/checksum.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

KSELFTEST(libio_iov_user_fault)
{
	/* The last 5 bytes of a mapping, then its guard page. */
	char *area = (char *)vmalloc(PAGE_SIZE);
	static char src[64];
	mm_segment_t fs = get_fs();

	if (!KT_EXPECT(area))
		return;
	for (unsigned k = 0; k < sizeof(src); k++)
		src[k] = (char)(k + 1);
	struct iovec v[2] = { { kt_user(area + PAGE_SIZE - 5), 32 }, { kt_user(area), 32 } };
	struct iov_iter i;

	/* A limit above every kernel address, but not kernel addressing. */
	set_fs((mm_segment_t){ ~0UL - 1 });
	iov_iter_init(&i, READ, v, 2, 64);
	KT_EXPECT(iter_is_iovec(&i));
	KT_EXPECT_EQ(copy_to_iter(src, 64, &i), 5);
	KT_EXPECT_EQ(i.iov_offset, 5);
	KT_EXPECT_EQ(i.count, 59);
	KT_EXPECT_EQ(memcmp(area + PAGE_SIZE - 5, src, 5), 0);

	__wsum sum = 0;
	iov_iter_init(&i, READ, v, 2, 64);
	KT_EXPECT_EQ(csum_and_copy_to_iter(src, 64, &sum, &i), 0);
	KT_EXPECT_EQ(iov_iter_fault_in_readable(&i, 64), -EFAULT);
	set_fs(fs);
	vfree(area);
}

KSELFTEST(libio_iov_kernel_and_pages)
{
	static char a[10], c[200], src[300];
	struct kvec kv[3] = { { a, 10 }, { NULL, 0 }, { c, 200 } };
	struct iov_iter i;

	for (unsigned k = 0; k < sizeof(src); k++)
		src[k] = (char)(k * 3);
	iov_iter_kvec(&i, READ | ITER_KVEC, kv, 3, 210);
	KT_EXPECT_EQ(copy_to_iter(src, 100, &i), 100);
	KT_EXPECT_EQ(i.nr_segs, 1);
	KT_EXPECT_EQ(i.iov_offset, 90);
	KT_EXPECT_EQ(memcmp(c, src + 10, 90), 0);

	struct page *pg = alloc_page(GFP_KERNEL);
	if (!KT_EXPECT(pg))
		return;
	struct bio_vec bv[2] = { { pg, 3, 4093 }, { pg, 297, 0 } };
	__wsum sum = 0;
	iov_iter_bvec(&i, READ | ITER_BVEC, bv, 2, 300);
	KT_EXPECT_EQ(csum_and_copy_to_iter(src, 300, &sum, &i), 300);
	KT_EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(src, 300, 0)));
	KT_EXPECT_EQ(memcmp((char *)page_address(pg), src + 3, 297), 0);
	__free_page(pg);
}

KSELFTEST(libio_pipe_fill)
{
	static struct pipe_buffer bufs[16];
	static struct pipe_inode_info pipe;
	static char src[5100];
	struct iov_iter i;

	memset(bufs, 0, sizeof(bufs));
	memset(&pipe, 0, sizeof(pipe));
	/* No file points at the pipe: the lock is a statement, as for the
	 * internal pipe of direct splicing. */
	pipe_lock(&pipe);
	pipe.buffers = 16;
	pipe.bufs = bufs;
	for (unsigned k = 0; k < sizeof(src); k++)
		src[k] = (char)(k * 5);
	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100000);
	KT_EXPECT_EQ(copy_to_iter(src, 5000, &i), 5000);
	KT_EXPECT_EQ(copy_to_iter(src + 5000, 100, &i), 100);
	KT_EXPECT_EQ(pipe.nrbufs, 2);
	KT_EXPECT_EQ(bufs[1].len, 1004);
	KT_EXPECT_EQ(memcmp(page_address(bufs[1].page), src + 4096, 1004), 0);
	/* Cut back to the end of the first page: the second goes back to the
	 * allocator. */
	iov_iter_pipe(&i, ITER_PIPE, &pipe, 100);
	i.idx = 0;
	i.iov_offset = 4096;
	iov_iter_advance(&i, 0);
	KT_EXPECT_EQ(pipe.nrbufs, 1);
	while (pipe.nrbufs) {
		pipe_buf_release(&pipe, &bufs[pipe.curbuf]);
		pipe.curbuf = (pipe.curbuf + 1) & 15;
		pipe.nrbufs--;
	}
	pipe_unlock(&pipe);
}

KSELFTEST_LATE(libio_sg_tables)
{
	struct sg_table t;
	static char src[5000], back[5000];

	/* Three chunks from the page and general allocators. */
	if (!KT_EXPECT_EQ(sg_alloc_table(&t, 300, GFP_KERNEL), 0))
		return;
	KT_EXPECT_EQ(sg_nents(t.sgl), 300);
	struct page *pg = alloc_pages(GFP_KERNEL, 1);
	if (KT_EXPECT(pg)) {
		struct scatterlist *sg = t.sgl;
		for (int k = 0; k < 300; k++, sg = sg_next(sg))
			sg_set_page(sg, pg, k == 1 ? 4000 : 3, k == 1 ? 4000 : 100 + k * 3);
		for (unsigned k = 0; k < sizeof(src); k++)
			src[k] = (char)(k * 7);
		KT_EXPECT_EQ(sg_copy_from_buffer(t.sgl, 300, src, sizeof(src)), 3 + 4000 + 298 * 3);
		KT_EXPECT_EQ(sg_pcopy_to_buffer(t.sgl, 300, back, 4000, 3), 4000);
		KT_EXPECT_EQ(memcmp(back, src + 3, 4000), 0);
		__free_pages(pg, 1);
	}
	sg_free_table(&t);

	/* Pool chunks, as a driver in atomic context would take them. */
	static struct scatterlist first[SG_CHUNK_SIZE];
	t.sgl = first;
	KT_EXPECT_EQ(sg_alloc_table_chained(&t, 1000, first), 0);
	KT_EXPECT_EQ(sg_nents(t.sgl), 1000);
	sg_free_table_chained(&t, true);
}

KSELFTEST(libio_kfifo)
{
	struct __kfifo f;
	struct scatterlist sg[4];
	static char rec[300], out[300];

	if (!KT_EXPECT_EQ(__kfifo_alloc(&f, 3 * PAGE_SIZE, 1, GFP_KERNEL), 0))
		return;
	KT_EXPECT_EQ(f.mask, 4 * PAGE_SIZE - 1);
	for (unsigned k = 0; k < sizeof(rec); k++)
		rec[k] = (char)k;
	f.in = f.out = 4 * PAGE_SIZE - 100;
	KT_EXPECT_EQ(__kfifo_in_r(&f, rec, 300, 1), 255);
	KT_EXPECT_EQ(__kfifo_out_r(&f, out, 300, 1), 255);
	KT_EXPECT_EQ(memcmp(out, rec, 255), 0);

	/* The free part wraps: at least two entries, covering it all. */
	sg_init_table(sg, 4);
	f.in = f.out = 4 * PAGE_SIZE - 100;
	unsigned n = __kfifo_dma_in_prepare(&f, sg, 4, 1000);
	KT_EXPECT(n >= 2);
	unsigned total = 0;
	for (unsigned k = 0; k < n; k++)
		total += sg[k].length;
	KT_EXPECT_EQ(total, 1000);
	KT_EXPECT_EQ((char *)page_address(sg_page(&sg[0])) + sg[0].offset,
		     (char *)f.data + (f.in & f.mask));
	__kfifo_free(&f);
}

/* The serial port's line status through a port cookie: an idle
 * transmitter shows its holding and shift registers empty. */
KSELFTEST(libio_iomap_ports)
{
	void __iomem *uart = ioport_map(0x3f8, 8);
	u8 lsr[2];

	KT_EXPECT_EQ((unsigned long)uart, 0x103f8);
	KT_EXPECT_EQ(ioread8((char __iomem *)uart + 5) & 0x60, 0x60);
	ioread8_rep((char __iomem *)uart + 5, lsr, 2);
	KT_EXPECT_EQ(lsr[0] & 0x60, 0x60);
	KT_EXPECT_EQ(lsr[1] & 0x60, 0x60);
	/* the scratch register holds what is written, in either order */
	iowrite8(0xa5, (char __iomem *)uart + 7);
	KT_EXPECT_EQ(ioread8((char __iomem *)uart + 7), 0xa5);
	static const u8 s[2] = { 0x5a, 0x3c };
	iowrite8_rep((char __iomem *)uart + 7, s, 2);
	KT_EXPECT_EQ(ioread8((char __iomem *)uart + 7), 0x3c);
}

KOVRA_END_DECLS
