/* Self-tests of the page-batch side of splicing that no system call shows
 * directly: every page a batch or a single buffer could not place in the
 * ring goes back, and the ring's own pages go with the pipe. */
#include <kovra/kselftest.h>
#include <kovra/splice.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/errno.h>

namespace {

constexpr int NPAGES = PIPE_DEF_BUFFERS + 4;

}

KSELFTEST(splice_batch_overflow_releases_pages)
{
	struct page *pages[NPAGES] = {};
	struct partial_page partial[NPAGES] = {};
	struct splice_pipe_desc spd = {};
	struct pipe_buffer extra = {};
	struct pipe_inode_info *pipe;
	int i, got = 0;

	pipe = alloc_pipe_info();
	if (!KT_EXPECT(pipe))
		return;
	pipe_lock(pipe);		/* no file: a statement only */
	pipe->readers = 1;
	for (i = 0; i < NPAGES; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		if (!pages[i])
			break;
		got++;
		get_page(pages[i]);	/* ours, besides the one the batch hands over */
		partial[i].offset = (unsigned int)i;
		partial[i].len = 100;
	}
	if (!KT_EXPECT_EQ(got, NPAGES))
		goto out;

	spd.pages = pages;
	spd.partial = partial;
	spd.nr_pages = NPAGES;
	spd.nr_pages_max = NPAGES;
	spd.ops = &default_pipe_buf_ops;
	spd.spd_release = spd_release_page;
	KT_EXPECT_EQ(splice_to_pipe(pipe, &spd), PIPE_DEF_BUFFERS * 100);
	KT_EXPECT_EQ(pipe->nrbufs, (unsigned)PIPE_DEF_BUFFERS);
	KT_EXPECT_EQ(pipe->bufs[3].offset, 3u);
	for (i = 0; i < NPAGES; i++)
		KT_EXPECT_EQ(page_count(pages[i]), i < PIPE_DEF_BUFFERS ? 2 : 1);

	/* A full ring refuses one more buffer and releases it. */
	get_page(pages[NPAGES - 1]);
	extra.page = pages[NPAGES - 1];
	extra.len = 10;
	extra.ops = &default_pipe_buf_ops;
	KT_EXPECT_EQ(add_to_pipe(pipe, &extra), -EAGAIN);
	KT_EXPECT_EQ(page_count(pages[NPAGES - 1]), 1);

	/* An empty batch adds nothing. */
	spd.nr_pages = 0;
	KT_EXPECT_EQ(splice_to_pipe(pipe, &spd), 0);

	/* A batch for a full ring: EAGAIN, and the batch's pages go back. */
	get_page(pages[NPAGES - 2]);
	spd.pages = &pages[NPAGES - 2];
	spd.nr_pages = 1;
	KT_EXPECT_EQ(splice_to_pipe(pipe, &spd), -EAGAIN);
	KT_EXPECT_EQ(page_count(pages[NPAGES - 2]), 1);
out:
	pipe_unlock(pipe);
	free_pipe_info(pipe);
	for (i = 0; i < got; i++) {
		KT_EXPECT_EQ(page_count(pages[i]), 1);
		put_page(pages[i]);
	}
}
