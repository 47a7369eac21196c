// The area tree of an address space: the gap augmentation against a
// brute-force walk of the list under random inserts and removals, the
// lookups, and the two free-range searches against brute-force answers.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <mmap_env.h>

using namespace kovra;

namespace {

constexpr unsigned long P = 4096;
constexpr unsigned long NOMEM = (unsigned long)-ENOMEM;

class AreaTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		mmap_host_reset();
		mm = current->mm;
	}
	void TearDown() override
	{
		while (mm->mmap)
			erase(mm->mmap);
	}

	struct vm_area_struct *insert(unsigned long start, unsigned long end)
	{
		struct vm_area_struct *prev;
		struct rb_node **link, *parent;

		if (find_vma_links(mm, start, end, &prev, &link, &parent))
			return nullptr;
		auto *vma = new vm_area_struct{};
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_mm = mm;
		__vma_link_list(mm, vma, prev, parent);
		__vma_link_rb(mm, vma, link, parent);
		mm->map_count++;
		return vma;
	}

	void erase(struct vm_area_struct *vma)
	{
		__vma_unlink(mm, vma);
		mm->map_count--;
		delete vma;
	}

	// Largest gap below any area of the subtree, computed from the list.
	static unsigned long brute_gap(struct rb_node *rb)
	{
		if (!rb)
			return 0;
		auto *vma = rb_entry(rb, struct vm_area_struct, vm_rb);
		unsigned long gap = vma->vm_start - (vma->vm_prev ? vma->vm_prev->vm_end : 0);
		unsigned long left = brute_gap(rb->rb_left), right = brute_gap(rb->rb_right);

		if (left > gap)
			gap = left;
		return right > gap ? right : gap;
	}

	static void check_node(struct rb_node *rb, int *bad)
	{
		if (!rb)
			return;
		auto *vma = rb_entry(rb, struct vm_area_struct, vm_rb);
		if (vma->rb_subtree_gap != brute_gap(rb))
			(*bad)++;
		check_node(rb->rb_left, bad);
		check_node(rb->rb_right, bad);
	}

	void check_tree()
	{
		int bad = 0, n = 0;
		unsigned long last_end = 0;

		check_node(mm->mm_rb.rb_node, &bad);
		EXPECT_EQ(bad, 0) << "stale rb_subtree_gap values";
		for (auto *v = mm->mmap; v; v = v->vm_next, n++) {
			EXPECT_LE(last_end, v->vm_start);
			if (v->vm_next) {
				EXPECT_EQ(v->vm_next->vm_prev, v);
			}
			last_end = v->vm_end;
		}
		EXPECT_EQ(n, mm->map_count);
		EXPECT_EQ(mm->highest_vm_end, last_end);
	}

	struct gap {
		unsigned long start, end;
	};
	std::vector<gap> gaps() const
	{
		std::vector<gap> g;
		unsigned long prev = 0;

		for (auto *v = mm->mmap; v; v = v->vm_next) {
			g.push_back({ prev, v->vm_start });
			prev = v->vm_end;
		}
		return g;
	}

	// The lowest gap in address order that the padded length fits, as
	// the search defines it.
	unsigned long brute_bottom_up(const vm_unmapped_area_info &info) const
	{
		unsigned long len = info.length + info.align_mask;
		if (len < info.length || info.high_limit < len || info.low_limit > info.high_limit - len)
			return -ENOMEM;
		unsigned long top = info.high_limit - len, bottom = info.low_limit + len;
		unsigned long start = 0;
		bool found = false;

		for (auto g : gaps()) {
			if (g.start <= top && g.end >= bottom && g.end - g.start >= len) {
				start = g.start;
				found = true;
				break;
			}
		}
		if (!found) {
			if (mm->highest_vm_end > top)
				return -ENOMEM;
			start = mm->highest_vm_end;
		}
		if (start < info.low_limit)
			start = info.low_limit;
		return start + ((info.align_offset - start) & info.align_mask);
	}

	unsigned long brute_top_down(const vm_unmapped_area_info &info) const
	{
		unsigned long len = info.length + info.align_mask;
		if (len < info.length || info.high_limit < len || info.low_limit > info.high_limit - len)
			return -ENOMEM;
		unsigned long top = info.high_limit - len, bottom = info.low_limit + len;
		unsigned long end;

		if (mm->highest_vm_end <= top) {
			end = info.high_limit;
		} else {
			auto g = gaps();
			size_t i = g.size();

			while (i > 0 && !(g[i - 1].start <= top && g[i - 1].end >= bottom &&
					  g[i - 1].end - g[i - 1].start >= len))
				i--;
			if (i == 0)
				return -ENOMEM;
			end = g[i - 1].end < info.high_limit ? g[i - 1].end : info.high_limit;
		}
		end -= info.length;
		return end - ((end - info.align_offset) & info.align_mask);
	}

	struct mm_struct *mm;
};

TEST_F(AreaTree, GapsStayExactUnderRandomInsertAndErase)
{
	std::mt19937_64 rng(24);
	std::vector<struct vm_area_struct *> live;

	for (int i = 0; i < 3000; i++) {
		if (live.empty() || rng() % 3) {
			unsigned long s = (16 + rng() % 4000) * P, e = s + (1 + rng() % 8) * P;
			if (auto *v = insert(s, e))
				live.push_back(v);
		} else {
			size_t k = rng() % live.size();
			erase(live[k]);
			live.erase(live.begin() + (long)k);
		}
		if (i % 50 == 0)
			check_tree();
	}
	check_tree();

	// The searches agree with brute force on the resulting layout.
	for (int i = 0; i < 2000; i++) {
		vm_unmapped_area_info info = {};
		info.length = (1 + rng() % 32) * P;
		info.low_limit = (rng() % 2000) * P;
		info.high_limit = info.low_limit + (rng() % 5000) * P;
		info.align_mask = (rng() % 4 == 0) ? ((1UL << (12 + rng() % 6)) - 1) & ~(P - 1) : 0;
		info.align_offset = (rng() % 64) * P;
		EXPECT_EQ(unmapped_area(&info), brute_bottom_up(info)) << "bottom-up request " << i;
		EXPECT_EQ(unmapped_area_topdown(&info), brute_top_down(info)) << "top-down request " << i;
	}
}

TEST_F(AreaTree, LookupsFindTheNextAreaAndTheLastOne)
{
	auto *a = insert(10 * P, 12 * P);
	auto *b = insert(20 * P, 30 * P);
	struct vm_area_struct *prev = a;

	EXPECT_EQ(find_vma(mm, 0), a);
	EXPECT_EQ(find_vma(mm, 11 * P), a);
	EXPECT_EQ(find_vma(mm, 12 * P), b);	// in the hole: the next area above
	EXPECT_EQ(find_vma(mm, 30 * P), nullptr);
	EXPECT_EQ(find_vma_prev(mm, 31 * P, &prev), nullptr);
	EXPECT_EQ(prev, b);			// above everything: the last area
	EXPECT_EQ(find_vma_prev(mm, 25 * P, &prev), b);
	EXPECT_EQ(prev, a);
	EXPECT_EQ(find_vma_intersection(mm, 12 * P, 20 * P), nullptr);
	EXPECT_EQ(find_vma_intersection(mm, 12 * P, 20 * P + 1), b);

	erase(b);
	EXPECT_EQ(mm->highest_vm_end, 12 * P);
	erase(a);
	EXPECT_EQ(mm->highest_vm_end, 0UL);
	EXPECT_EQ(find_vma_prev(mm, 0, &prev), nullptr);
	EXPECT_EQ(prev, nullptr);
}

TEST_F(AreaTree, OverlappingInsertIsRefused)
{
	insert(10 * P, 20 * P);
	struct vm_area_struct *prev;
	struct rb_node **link, *parent;

	EXPECT_EQ(find_vma_links(mm, 19 * P, 21 * P, &prev, &link, &parent), -ENOMEM);
	EXPECT_EQ(find_vma_links(mm, 5 * P, 11 * P, &prev, &link, &parent), -ENOMEM);
	EXPECT_EQ(find_vma_links(mm, 20 * P, 21 * P, &prev, &link, &parent), 0);
}

struct search_case {
	const char *what;
	unsigned long length, low, high, mask, offset;
	unsigned long bottom_up, top_down;
};

// Areas at [16, 20) and [40, 48) pages.
TEST_F(AreaTree, SearchEdgeCases)
{
	const search_case cases[] = {
		{ "length plus mask overflows", P, 0, ~0UL, ~0UL - P + 2, 0, NOMEM, NOMEM },
		{ "high limit below the length", 8 * P, 0, 4 * P, 0, 0, NOMEM, NOMEM },
		{ "window too small", 8 * P, 10 * P, 12 * P, 0, 0, NOMEM, NOMEM },
		{ "mask 0 gives gap edges", 4 * P, P, 100 * P, 0, 0, P, 100 * P - 4 * P },
		{ "free above the last area", 4 * P, 48 * P, 100 * P, 0, 0, 48 * P, 96 * P },
		{ "only the hole between fits", 20 * P, 20 * P, 60 * P, 0, 0, 20 * P, 20 * P },
		{ "hole too small for the padding", 16 * P, 20 * P, 60 * P, 7 * P, 0, NOMEM,
		  NOMEM },
		{ "aligned within the first gap", 2 * P, P, 16 * P, 3 * P, 0, 4 * P, 12 * P },
		{ "alignment offset", 2 * P, P, 16 * P, 3 * P, P, P, 13 * P },
	};

	insert(16 * P, 20 * P);
	insert(40 * P, 48 * P);
	for (const auto &c : cases) {
		vm_unmapped_area_info info = { 0, c.length, c.low, c.high, c.mask, c.offset };
		EXPECT_EQ(unmapped_area(&info), c.bottom_up) << c.what;
		info.flags = VM_UNMAPPED_AREA_TOPDOWN;
		EXPECT_EQ(vm_unmapped_area(&info), c.top_down) << c.what;
	}
}

TEST_F(AreaTree, EmptySpaceSearches)
{
	vm_unmapped_area_info info = { 0, 3 * P, 5 * P, 1000 * P, 3 * P, 0 };

	// Bottom-up: the first aligned address at or above the low limit.
	EXPECT_EQ(unmapped_area(&info), 8 * P);
	// Top-down: the high limit less the length, aligned down, no walk.
	EXPECT_EQ(unmapped_area_topdown(&info), 996 * P);
}

} // namespace
